// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real executable as a child process, with its settings under configHome
// (XDG_CONFIG_HOME) and its output in a log there. On the offscreen platform,
// on an X display when one is named, or headless with no display at all.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

class ChildProgram {
public:
    struct Options {
        // ":N": the X server there; empty: the offscreen platform.
        std::string display;
        std::vector<std::string> arguments;
        // No display, no Wayland and no Qt platform named; stdout apart from
        // the log (StdOut()).
        bool noDisplay = false;
        // "NAME=value" over the test's own environment; a bare "NAME" unsets it.
        // NSM_URL is never inherited: only a test that names a session manager
        // has one.
        std::vector<std::string> environment = {};
        // stdout to this descriptor (a pipe's end the test reads) instead;
        // the test keeps and closes its own copy.
        int stdoutFd = -1;
        // What is run (empty: the program under test) and the name it is
        // given as argv[0], as a shell gives it after finding it on PATH.
        std::string executable = {};
        std::string argv0 = "korvanta";
    };

    explicit ChildProgram(const std::filesystem::path& configHome) : ChildProgram(configHome, Options{}) {}
    ChildProgram(const std::filesystem::path& configHome, const Options& options);
    ~ChildProgram();  // SIGKILL when still running
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool Started() const { return m_pid > 0; }
    bool Exited();  // without waiting
    void Signal(int signal);
    // Waits until the program catches SIGTERM, which it does once the
    // toolkit has connected to the display; false when it ended or the limit
    // passed first.
    bool WaitUntilRunning(std::chrono::seconds limit);
    // Waits for the end; false (and SIGKILL) when it does not come in time.
    bool WaitForExit(std::chrono::seconds limit);
    int Status() const { return m_status; }
    // Ended by itself with exit code 0.
    bool EndedCleanly() const;
    std::string Log() const;
    // What it wrote to stdout, when kept apart (noDisplay).
    std::string StdOut() const;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    std::filesystem::path m_log;
    std::filesystem::path m_stdout;
};

}  // namespace kv::test
