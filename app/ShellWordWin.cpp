// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ShellWord.h"

#include <string_view>

namespace kv {

namespace {

// Special neither to cmd.exe nor to the C runtime's split of the command
// line (which the program's arguments go through).
bool Plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-+./:\\#").find(c) != std::string_view::npos;
}

// What cmd.exe acts on outside its double quotes.
bool CmdSpecial(char c) { return std::string_view("^&|<>()%!\"").find(c) != std::string_view::npos; }

// Double quotes, as the C runtime reads them: a quote inside comes as \",
// and the backslashes just before a quote (or before the closing one) are
// doubled. Each % stands between the quotes, after a closing and before an
// opening one: cmd.exe puts a variable in place of a %NAME% even within its
// quotes, and at the prompt no % can be escaped, but no variable's name
// starts with a quote. (A ^ in the name, %^NAME%, keeps Windows' cmd off too,
// but not Wine's, which takes the ^ away first.)
std::string RuntimeQuoted(const std::string& text) {
    std::string word = "\"";
    size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, a backslash is doubled.
        word.append(c == '"' || c == '%' ? backslashes * 2 : backslashes, '\\');
        backslashes = 0;
        if (c == '"')
            word += "\\\"";
        else if (c == '%')
            word += "\"%\"";
        else
            word += c;
    }
    word.append(backslashes * 2, '\\');
    word += '"';
    return word;
}

}  // namespace

std::string ShellWord(const std::string& text) {
    bool plain = !text.empty();
    for (const char c : text) plain = plain && Plain(c);
    if (plain) return text;
    const std::string quoted = RuntimeQuoted(text);
    // Within its double quotes cmd.exe takes everything as it is, and a %
    // between them is nothing to it but a % (see above); but a quote ends
    // them, and cmd knows nothing of the runtime's \".
    if (text.find('"') == std::string::npos) return quoted;
    // Else a ^ before each character cmd acts on, quotes too: cmd never
    // enters quotes and hands the word on as it is.
    std::string word;
    for (const char c : quoted) {
        if (CmdSpecial(c)) word += '^';
        word += c;
    }
    return word;
}

}  // namespace kv
