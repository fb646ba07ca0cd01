#pragma once
// The language of the program's texts, from the locale as POSIX programs read
// it for messages: LC_ALL, then LC_MESSAGES, then LANG, the first that is set
// and not empty. Japanese locales, C and POSIX (and no locale at all) keep the
// Japanese the program was written in; every other locale gets English.
// LANGUAGE is not read. Qt-free, so the headless run and the window agree.

namespace kv {

enum class UiLanguage { Japanese, English };

// Any argument may be null (not set).
UiLanguage ChooseUiLanguage(const char* lcAll, const char* lcMessages, const char* lang);
UiLanguage UiLanguageFromEnvironment();

}  // namespace kv
