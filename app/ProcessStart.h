// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the process needs from its system before anything else runs.

#include <QStringList>

namespace kv {

// POSIX: a reader that went away (| head) becomes an error to handle, not
// the end (SIGPIPE ignored). Windows: a window program started from a
// console prints there (--help, --version, --headless --print), unless its
// output was redirected.
void PrepareProcess();

// The program's arguments as the user wrote them. POSIX: argv in the
// locale's encoding. Windows: from the wide command line when argv is the
// process's own, since main's argv holds only what the ANSI code page can
// say (a device or file name in Japanese would not survive).
QStringList ProgramArguments(int argc, char** argv);

// The descriptor of the standard output.
int StandardOutput();

}  // namespace kv
