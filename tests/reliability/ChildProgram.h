#pragma once
// The real executable as a child process, with its settings under configHome
// (XDG_CONFIG_HOME) and its output in a log there. On the offscreen platform,
// or on an X display when one is named.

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

private:
    pid_t m_pid = -1;
    int m_status = 0;
    std::filesystem::path m_log;
};

}  // namespace kv::test
