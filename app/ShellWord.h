// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A text written so that the system's usual shell hands it to a program as
// one argument, unchanged: what the program prints for the user to paste
// back into a command line (a port name with spaces, quotes, '#').

#include <string>

namespace kv {

// The text as it is where nothing in it is special to the shell.
std::string ShellWord(const std::string& text);

}  // namespace kv
