// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchJackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kv::bench {

BenchJackServer::BenchJackServer(uint32_t rate, uint32_t period)
    : m_rate(rate), m_period(period), m_name("kvbench" + std::to_string(getpid())) {}

BenchJackServer::~BenchJackServer() {
    Stop();
    if (!m_logPath.empty()) unlink(m_logPath.c_str());
}

bool BenchJackServer::Start(std::string* error) {
    // JACK allows only a few servers on a machine at once; on a machine shared
    // with test runs the limit can be reached for a while, so keep trying.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        if (StartOnce(error)) return true;
        if (error->find("Too many servers") == std::string::npos || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
}

bool BenchJackServer::StartOnce(std::string* error) {
    m_logPath = "/tmp/" + m_name + ".log";
    const std::string rate = std::to_string(m_rate);
    const std::string period = std::to_string(m_period);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) {
        *error = "fork failed";
        return false;
    }
    if (m_pid == 0) {
        // The server goes with the benchmark, also when that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        execlp("jackd", "jackd", "-n", m_name.c_str(), "-d", "dummy", "-r", rate.c_str(), "-p", period.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    // Tries before the server is up would each print a complaint.
    jack_set_error_function([](const char*) {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            std::ifstream log(m_logPath);
            std::stringstream text;
            text << log.rdbuf();
            *error = "jackd ended at start:\n" + text.str();
            return false;
        }
        jack_status_t jackStatus;
        if (jack_client_t* probe = jack_client_open("kvb_probe", JackNoStartServer, &jackStatus)) {
            jack_client_close(probe);
            jack_set_error_function([](const char* message) { std::fprintf(stderr, "jack: %s\n", message); });
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    *error = "jackd did not come up within 15 s";
    Stop();
    return false;
}

void BenchJackServer::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

}  // namespace kv::bench
