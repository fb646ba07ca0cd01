// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the process needs from its system before anything else runs.

namespace kv {

// POSIX: a reader that went away (| head) becomes an error to handle, not
// the end (SIGPIPE ignored). Windows: a window program started from a
// console prints there (--help, --version, --headless --print), unless its
// output was redirected.
void PrepareProcess();

// The descriptor of the standard output.
int StandardOutput();

}  // namespace kv
