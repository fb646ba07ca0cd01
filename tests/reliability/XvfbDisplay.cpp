// SPDX-License-Identifier: GPL-3.0-or-later
#include "XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

namespace {

std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}


std::string FindXvfb() {
    for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb", "/bin/Xvfb"})
        if (access(candidate, X_OK) == 0) return candidate;
    return {};
}

}  // namespace

XvfbDisplay::~XvfbDisplay() { Stop(); }

bool XvfbDisplay::Start(std::string* error) {
    if (Running()) return true;
    const std::string xvfb = FindXvfb();
    if (xvfb.empty()) {
        *error = "Xvfb is not installed (Debian package xvfb)";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        *error = std::string("pipe failed: ") + std::strerror(errno);
        return false;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string displayFd = std::to_string(fds[1]);
    std::vector<std::string> args = {xvfb, "-displayfd", displayFd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                     "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork failed: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    m_pid = pid;

    // Xvfb writes the display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool done = false;
    while (!done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // Xvfb ended without naming a display
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') done = true;
            else if (!done) number += buffer[i];
        }
    }
    close(fds[0]);
    if (!done || number.empty()) {
        *error = "Xvfb did not start (no display number within 20 s)";
        Stop();
        return false;
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    return true;
}

void XvfbDisplay::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::vector<std::string> XvfbDisplay::MappedWindows(const std::string& title) const {
    std::vector<std::string> mapped;
    std::istringstream tree(CommandOutput("xwininfo -display " + m_display + " -root -tree 2>/dev/null"));
    for (std::string line; std::getline(tree, line);) {
        const size_t id = line.find("0x");
        if (id == std::string::npos || line.find(" \"" + title + "\": ") == std::string::npos) continue;
        const std::string window = line.substr(id, line.find(' ', id) - id);
        if (CommandOutput("xwininfo -display " + m_display + " -id " + window + " 2>/dev/null")
                .find("Map State: IsViewable") != std::string::npos)
            mapped.push_back(window);
    }
    return mapped;
}

}  // namespace kv::test
