// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include <csignal>

#include "app/ProcessStart.h"

namespace kv {

void PrepareProcess() { std::signal(SIGPIPE, SIG_IGN); }

QStringList ProgramArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int StandardOutput() { return STDOUT_FILENO; }

}  // namespace kv
