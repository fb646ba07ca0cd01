// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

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

namespace {
// True when text is what the ANSI code page makes of wide: main's argv is
// the process's own command line, seen through that code page.
bool SameInAnsi(const char* text, const wchar_t* wide) {
    const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    std::string ansi(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi.data(), size, nullptr, nullptr);
    return std::strcmp(ansi.c_str(), text) == 0;
}
}  // namespace

QStringList ProgramArguments(int argc, char** argv) {
    int wideCount = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
    bool own = wide != nullptr && wideCount == argc;
    for (int i = 1; own && i < argc; ++i) own = SameInAnsi(argv[i], wide[i]);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << (own ? QString::fromWCharArray(wide[i]) : QString::fromLocal8Bit(argv[i]));
    if (wide != nullptr) ::LocalFree(wide);
    return arguments;
}

int StandardOutput() { return _fileno(stdout); }

}  // namespace kv
