// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UiLanguage.h"

#include <string_view>

namespace kv {

namespace {

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

// "ja_JP.UTF-8@variant" -> "ja"; "C.UTF-8" -> "C".
std::string_view LanguagePart(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@"));
}

}  // namespace

UiLanguage ChooseUiLanguage(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* locale = IsSet(lcAll) ? lcAll : IsSet(lcMessages) ? lcMessages : IsSet(lang) ? lang : nullptr;
    if (locale == nullptr) return UiLanguage::Japanese;
    const std::string_view language = LanguagePart(locale);
    if (language == "ja" || language == "C" || language == "POSIX") return UiLanguage::Japanese;
    return UiLanguage::English;
}

UiLanguage ChooseWindowsUiLanguage(uint16_t languageId) {
    // The primary language is the low ten bits; Japanese is 0x11.
    return (languageId & 0x3ff) == 0x11 ? UiLanguage::Japanese : UiLanguage::English;
}

}  // namespace kv
