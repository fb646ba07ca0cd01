// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line, read before anything starts: --help and
// --version print and end the program; anything else it does not know ends
// it with one line on stderr. Qt's own options (-platform, -style, -display,
// ...) are left for Qt, in a form it takes.

#include <optional>
#include <string>
#include <vector>

namespace kv {

struct CommandLine {
    // Set when the program must end at once with this exit code.
    std::optional<int> exitCode;
    // --headless: no window and no display; --print: its monitor lines on stdout.
    bool headless = false;
    bool print = false;
    // Qt's -platform and -display values ("" when not given): they decide
    // whether a display is needed and which one.
    std::string platform;
    std::string display;
    // The arguments for Qt, the program's name first: Qt's options with a
    // value written "--name=value" or "-name=value" (which Qt would not
    // recognise) come as "-name" "value".
    std::vector<std::string> qtArguments;
};

// Prints what --help, --version or an error ask for.
CommandLine ReadCommandLine(int argc, char** argv);

}  // namespace kv
