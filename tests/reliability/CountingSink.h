// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A JACK client that only listens: every short message that reaches its input
// is stored, in order, in memory reserved up front, so that a long run costs
// the test process no memory of its own while it runs.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {

class CountingSink {
public:
    CountingSink(const std::string& name, size_t capacity);
    ~CountingSink();
    CountingSink(const CountingSink&) = delete;
    CountingSink& operator=(const CountingSink&) = delete;

    bool Ok() const { return m_client != nullptr; }
    std::string InPort() const;

    size_t Count() const { return m_count.load(std::memory_order_acquire); }
    // Messages that did not fit (beyond the capacity, or longer than 3 bytes).
    size_t Overflow() const { return m_overflow.load(std::memory_order_acquire); }
    // Packed like the program's messages: status in bits 0-7, data in 8-23.
    std::vector<uint32_t> Messages() const;

private:
    static int Process(jack_nframes_t frames, void* arg);

    jack_client_t* m_client = nullptr;
    jack_port_t* m_in = nullptr;
    std::string m_name;
    std::unique_ptr<uint32_t[]> m_messages;
    size_t m_capacity;
    std::atomic<size_t> m_count{0};
    std::atomic<size_t> m_overflow{0};
};

}  // namespace kv::test
