// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// korvanta --list-ports: the ports the window's lists would offer, printed
// one a line as the option that chooses each ("--in jack:keys:out"), the
// name quoted for the shell where it needs it, so that a line pasted into a
// command line chooses that port. A MIDI system that cannot be reached now
// (no JACK server) is said on stderr; its ports are simply not there.

#include <cstdio>

namespace kv {

// Opens the program's MIDI clients for a moment, prints, closes them.
// Returns the exit code: 0.
int ListPorts(std::FILE* out = stdout, std::FILE* notes = stderr);

}  // namespace kv
