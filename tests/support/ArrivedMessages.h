// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a test's peer received, packed (status | data1 << 8 | data2 << 16),
// and when each came: added by the peer's reading thread, read and waited
// for by the test.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kv::test {

class ArrivedMessages {
public:
    using Clock = std::chrono::steady_clock;

    void Add(uint32_t packed, Clock::time_point at) {
        std::lock_guard lock(m_mutex);
        m_packed.push_back(packed);
        m_times.push_back(at);
        m_arrived.notify_all();
    }
    std::vector<uint32_t> Packed() const {
        std::lock_guard lock(m_mutex);
        return m_packed;
    }
    std::vector<Clock::time_point> Times() const {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    // True once count have come, false after timeout.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, timeout, [&] { return m_packed.size() >= count; });
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_packed.clear();
        m_times.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<uint32_t> m_packed;
    std::vector<Clock::time_point> m_times;
};

}  // namespace kv::test
