// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <cstdio>

#include "app/ProcessStart.h"

namespace kv {

namespace {
bool Redirected(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void PrepareProcess() {
    const bool outRedirected = Redirected(STD_OUTPUT_HANDLE);
    const bool errRedirected = Redirected(STD_ERROR_HANDLE);
    if ((outRedirected && errRedirected) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!outRedirected) (void)std::freopen("CONOUT$", "w", stdout);
    if (!errRedirected) (void)std::freopen("CONOUT$", "w", stderr);
}

int StandardOutput() { return _fileno(stdout); }

}  // namespace kv
