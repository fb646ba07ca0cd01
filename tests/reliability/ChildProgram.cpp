// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace kv::test {

namespace {

bool CatchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    return false;
}

bool Named(const char* entry, const char* const* names) {
    for (const char* const* name = names; *name != nullptr; ++name) {
        const size_t length = std::strlen(*name);
        if (std::strncmp(entry, *name, length) == 0 && entry[length] == '=') return true;
    }
    return false;
}

bool NamedIn(const char* entry, const std::vector<std::string>& settings) {
    for (const std::string& setting : settings) {
        const std::string name = setting.substr(0, setting.find('='));
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
    }
    return false;
}

}  // namespace

ChildProgram::ChildProgram(const std::filesystem::path& configHome, const Options& options)
    : m_log(configHome / "korvanta.log"), m_stdout(configHome / "korvanta.out") {
    std::filesystem::create_directories(configHome);
    // Everything the child needs is made before the fork: the test process
    // has threads, and the child may only exec.
    std::vector<std::string> args = {options.argv0};
    const std::string executable = options.executable.empty() ? std::string(KV_KORVANTA_EXE) : options.executable;
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    static const char* const kReplaced[] = {"XDG_CONFIG_HOME", "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "NSM_URL", nullptr};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!Named(*entry, kReplaced) && !NamedIn(*entry, options.environment)) env.emplace_back(*entry);
    for (const std::string& setting : options.environment)
        if (setting.find('=') != std::string::npos) env.push_back(setting);
    env.push_back("XDG_CONFIG_HOME=" + configHome.string());
    // Headless: nothing at all to draw on.
    if (!options.noDisplay && options.display.empty())
        env.emplace_back("QT_QPA_PLATFORM=offscreen");
    else if (!options.noDisplay)
        env.push_back("DISPLAY=" + options.display);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int log = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int out = options.noDisplay ? ::open(m_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : log;

    const pid_t pid = fork();
    if (pid < 0) {
        if (log >= 0) ::close(log);
        if (out != log && out >= 0) ::close(out);
        return;
    }
    if (pid == 0) {
        if (options.stdoutFd >= 0)
            dup2(options.stdoutFd, STDOUT_FILENO);
        else if (out >= 0)
            dup2(out, STDOUT_FILENO);
        if (log >= 0) dup2(log, STDERR_FILENO);
        // As from a shell: no signal blocked or ignored that the test process
        // blocks or ignores (its JACK clients block SIGPIPE), since both
        // outlive exec.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        execve(executable.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (log >= 0) ::close(log);
    if (out != log && out >= 0) ::close(out);
    m_pid = pid;
}

ChildProgram::~ChildProgram() {
    if (m_pid > 0 && !Exited()) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
}

bool ChildProgram::Exited() {
    if (m_pid <= 0) return true;
    const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
    if (done == m_pid || (done < 0 && errno == ECHILD)) {
        m_pid = -1;
        return true;
    }
    return false;
}

void ChildProgram::Signal(int signal) {
    if (m_pid > 0) kill(m_pid, signal);
}

bool ChildProgram::WaitUntilRunning(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Exited()) {
        if (CatchesSigterm(m_pid)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool ChildProgram::WaitForExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Exited()) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ChildProgram::EndedCleanly() const { return m_pid <= 0 && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }

std::string ChildProgram::Log() const {
    std::ifstream in(m_log, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ChildProgram::StdOut() const {
    std::ifstream in(m_stdout, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kv::test
