// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ShellWord.h"

#include <string_view>

namespace kv {

namespace {

// Special to no POSIX shell (bash, dash, zsh), wherever they stand in a word.
bool Plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-+.,/:@%=").find(c) != std::string_view::npos;
}

}  // namespace

std::string ShellWord(const std::string& text) {
    bool plain = !text.empty();
    for (const char c : text) plain = plain && Plain(c);
    if (plain) return text;
    // Within single quotes nothing is special but the quote itself, which
    // ends the quotes, comes escaped, and opens them again.
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    word += '\'';
    return word;
}

}  // namespace kv
