// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line, read before anything starts: --help and
// --version print and end the program; anything else it does not know, a
// port it cannot take or a mapping file it cannot read ends it with one line
// on stderr. Qt's own options (-platform, -style, -display, ...) are left
// for Qt, in a form it takes. Started as korvanta-headless (a link to the
// program: session managers start a program by its name alone) it runs as
// with --headless.

#include <optional>
#include <string>
#include <vector>

#include "midi/PortChoice.h"
#include "routing/SetupData.h"

namespace kv {

struct CommandLine {
    // Set when the program must end at once with this exit code.
    std::optional<int> exitCode;
    // --headless: no window and no display; --print: its monitor lines on stdout.
    bool headless = false;
    bool print = false;
    // --list-ports: print the ports to choose from and end.
    bool listPorts = false;
    // --in and --out: the ports chosen by name (api 0: the input simulator).
    std::optional<PortId> inPort;
    std::optional<PortId> outPort;
    // --mapping: the entries of the file, read already.
    std::optional<std::vector<AssignEntry>> table;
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

// The name the program runs headless under, without a display.
inline constexpr char kHeadlessProgramName[] = "korvanta-headless";
// True when argv[0] names that program (a path to it, too).
bool StartedAsHeadless(const std::string& argv0);

}  // namespace kv
