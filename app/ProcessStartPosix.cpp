// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include <csignal>

#include "app/ProcessStart.h"

namespace kv {

void PrepareProcess() { std::signal(SIGPIPE, SIG_IGN); }

int StandardOutput() { return STDOUT_FILENO; }

}  // namespace kv
