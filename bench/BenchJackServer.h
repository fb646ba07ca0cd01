// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private jackd (dummy driver) for the benchmarks, under a name of its own;
// this process and the children it starts reach it through JACK_DEFAULT_SERVER.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kv::bench {

class BenchJackServer {
public:
    BenchJackServer(uint32_t rate, uint32_t period);
    ~BenchJackServer();  // Stop()
    BenchJackServer(const BenchJackServer&) = delete;
    BenchJackServer& operator=(const BenchJackServer&) = delete;

    // Starts jackd and returns once a client can connect; false with the
    // reason in *error otherwise. The server ends when this process does.
    bool Start(std::string* error);
    void Stop();

    const std::string& Name() const { return m_name; }
    uint32_t Rate() const { return m_rate; }
    uint32_t Period() const { return m_period; }

private:
    bool StartOnce(std::string* error);

    uint32_t m_rate;
    uint32_t m_period;
    std::string m_name;
    std::string m_logPath;
    pid_t m_pid = -1;
};

}  // namespace kv::bench
