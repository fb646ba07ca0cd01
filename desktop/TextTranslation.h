// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Translation for the rooms without Qt: the program installs a translator
// once its language is known; until then (and in tests) every text is its
// source text.

#include <string>

#include "routing/TranslatableText.h"

namespace kv {

using TextTranslator = std::string (*)(const char* context, const char* text);

// Null restores the source texts.
void SetTextTranslator(TextTranslator translator);
std::string TranslateText(const char* context, const char* text);

}  // namespace kv
