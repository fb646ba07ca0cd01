// SPDX-License-Identifier: GPL-3.0-or-later
// The words --list-ports prints on Windows, pasted into a cmd.exe console
// after a program's name: each comes back to the program, split from its
// command line as korvanta.exe splits it (CommandLineToArgvW), as the one
// argument it stands for, unchanged.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/ShellWord.h"

namespace kv::test {
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD size = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, size);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

// What the driver beside this program prints of its arguments after "args"
// for the line "kv_window_driver.exe args WORD", run by cmd.exe from the
// driver's folder as a user runs it there. The driver splits its command
// line as korvanta.exe does and prints each argument on a line of its own.
std::string ArgumentsThroughCmd(const std::string& word, DWORD* exitCode) {
    // /s /c "LINE": cmd runs LINE as typed. Without /s, cmd /c keeps the
    // outer quotes or drops the first and the last quote of the command by
    // how many there are and what stands between them, so a word holding
    // quotes would be read otherwise than at the prompt. /d: no AutoRun
    // commands of the registry in between.
    std::wstring command = L"cmd.exe /d /s /c \"kv_window_driver.exe args " + Wide(word) + L"\"";
    wchar_t system[MAX_PATH] = {};
    const UINT systemSize = ::GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring cmd = std::wstring(system, systemSize) + L"\\cmd.exe";

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "<no pipe>";
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const std::wstring folder = OwnFolder();
    const BOOL started = ::CreateProcessW(cmd.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, folder.c_str(), &startup, &process);
    ::CloseHandle(writeEnd);
    std::string out;
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(readEnd);
    return started ? out : "<cmd.exe not started>";
}

TEST(ShellWordWin, EveryNameComesBackAsOneArgumentThroughCmd) {
    // Variables cmd would put in place of a %NAME% (or a !NAME!) in the word.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"OS", L"Windows_NT"));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"KV_PORT", L"expanded"));
    const std::string names[] = {
        "winmm:Keys #2",
        "winmm:USB MIDI Interface 1",
        "#first",
        "winmm:it's",
        "winmm:\"quoted\"",
        "winmm:\"",
        "\"winmm:Keys\"",
        "winmm:a\"&b\"|c",
        "winmm:a&b|c<d>e^f(g)h",
        "winmm:a&&b||c",
        "winmm:a,b;c=d",
        "winmm:caret^",
        "winmm:100% sure",
        "winmm:%PATH%",
        "winmm:%OS%",
        "winmm:%KV_PORT%%OS%",
        "winmm:%%OS%%",
        "winmm:%KV_PORT:~0,3%",
        "winmm:%KV_PORT:e=x%",
        "winmm:%\"%OS%\"%",
        "winmm:a\\%OS%\\",
        "%",
        "winmm:!OS! !KV_PORT!",
        "winmm:back\\slash",
        "winmm:trailing\\",
        "winmm:trailing\\\\",
        "winmm:trailing space\\",
        "winmm:\\\"quote",
        "winmm:\\\\\"quotes\\\"",
        "\\\\server\\pipe\\",
        "winmm:tab\there",
        "winmm:シンセ:入力 1",
        " winmm:spaced ",
        "-dash",
        "/c",
        "",
    };
    for (const std::string& name : names) {
        const std::string word = ShellWord(name);
        SCOPED_TRACE("name [" + name + "] as [" + word + "]");
        DWORD exitCode = 1;
        EXPECT_EQ(ArgumentsThroughCmd(word, &exitCode), name + "\n");
        EXPECT_EQ(exitCode, 0u);
    }
    // Names with nothing special stay as they are, to read.
    for (const char* name : {"winmm:Keys", "simulator", "winmm:C:\\Ports\\1.0_a-b+c#2"})
        EXPECT_EQ(ShellWord(name), name);
}

}  // namespace
}  // namespace kv::test
