// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/TextTranslation.h"

#include <atomic>

namespace kv {

namespace {
// Boxes come from any thread.
std::atomic<TextTranslator> g_translator{nullptr};
}  // namespace

void SetTextTranslator(TextTranslator translator) { g_translator.store(translator); }

std::string TranslateText(const char* context, const char* text) {
    const TextTranslator translator = g_translator.load();
    return translator != nullptr ? translator(context, text) : std::string(text);
}

}  // namespace kv
