// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A child process of a benchmark, with extra environment variables, its
// standard input on a pipe (closing it asks the child to end) and its
// output to a log file.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kv::bench {

class BenchProcess {
public:
    BenchProcess() = default;
    ~BenchProcess();  // Stop()
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

    bool Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
               const std::string& logPath);
    // True once the log holds the text; false when the child ended or the time ran out.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    bool Running();
    // Closes its input, then SIGTERM, then SIGKILL after a grace time.
    void Stop();
    pid_t Pid() const { return m_pid; }
    std::string Log() const;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_logPath;
};

}  // namespace kv::bench
