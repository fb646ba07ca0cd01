#pragma once
// A copy of monitor lines' values, taken on the user-interface thread for a
// thread that formats them (copy, save). It lies on huge pages where the
// system offers them: ten million lines then cost a few page faults instead
// of ten thousand, which on a virtual machine is 5 ms instead of 200 ms of
// a window standing still.

#include <cstddef>
#include <cstdint>

#include "concurrent/HugePageArray.h"

namespace kv {

class MonitorLineSnapshot {
public:
    MonitorLineSnapshot() = default;
    // withTimes: the lines' times are taken too (they are shown).
    explicit MonitorLineSnapshot(size_t capacity, bool withTimes = false)
        : m_values(MakeHugePageArray<uint32_t>(capacity)),
          m_times(withTimes ? MakeHugePageArray<int64_t>(capacity) : HugePageArray<int64_t>()),
          m_capacity(capacity) {}

    // Adds what fits of values[0, count); their times are set after.
    void Append(const uint32_t* values, size_t count);

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    uint32_t operator[](size_t i) const { return m_values[i]; }

    bool HasTimes() const { return m_times != nullptr; }
    // Milliseconds since 1970-01-01 UTC; 0 for a snapshot without times.
    int64_t TimeMs(size_t i) const { return HasTimes() && i < m_size ? m_times[i] : 0; }
    void SetTimeMs(size_t i, int64_t timeMs) {
        if (HasTimes() && i < m_size) m_times[i] = timeMs;
    }

private:
    HugePageArray<uint32_t> m_values;
    HugePageArray<int64_t> m_times;
    size_t m_capacity = 0;
    size_t m_size = 0;
};

}  // namespace kv
