// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The language of the program's texts, from the locale as POSIX programs read
// it for messages: LC_ALL, then LC_MESSAGES, then LANG, the first that is set
// and not empty. Japanese locales, C and POSIX (and no locale at all) keep the
// Japanese the program was written in; every other locale gets English.
// LANGUAGE is not read. Qt-free, so the headless run and the window agree.

#include <cstdint>

namespace kv {

enum class UiLanguage { Japanese, English };

// Any argument may be null (not set).
UiLanguage ChooseUiLanguage(const char* lcAll, const char* lcMessages, const char* lang);
// On Windows: from the user interface language (a LANGID); Japanese gives
// Japanese, every other language English.
UiLanguage ChooseWindowsUiLanguage(uint16_t languageId);
// The language of this run: the locale on POSIX systems, the user
// interface language on Windows.
UiLanguage UiLanguageFromEnvironment();

}  // namespace kv
