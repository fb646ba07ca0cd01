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

}  // namespace

std::string ShellWord(const std::string& text) {
    bool plain = !text.empty();
    for (const char c : text) plain = plain && Plain(c);
    if (plain) return text;
    // Double quotes, as the C runtime reads them: a quote inside comes as
    // \", and the backslashes just before a quote (or before the closing
    // one) are doubled.
    std::string word = "\"";
    size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        word.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        word += c;
    }
    word.append(backslashes * 2, '\\');
    word += '"';
    return word;
}

}  // namespace kv
