// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Marks a text shown to the user in code without Qt, for Qt's lupdate (run
// with -tr-function-alias QT_TRANSLATE_NOOP+=KV_TRANSLATE_NOOP). The text
// stays the source text; the code that shows it looks up its translation
// under the same context.
#define KV_TRANSLATE_NOOP(context, text) text
