#pragma once
// A copy of monitor lines' values, taken on the user-interface thread for a
// thread that formats them (copy, save). It lies on huge pages where the
// system offers them: ten million lines then cost a few page faults instead
// of ten thousand, which on a virtual machine is 5 ms instead of 200 ms of
// a window standing still.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "concurrent/HugePageArray.h"

namespace kv {

class MonitorLineSnapshot {
public:
    MonitorLineSnapshot() = default;
    // withTimes: the lines' times are taken too (they are shown).
    explicit MonitorLineSnapshot(size_t capacity, bool withTimes = false)
        : m_values(MakeHugePageArray<uint32_t>(capacity)),
          m_timeOffsets(withTimes ? MakeHugePageArray<int32_t>(capacity) : HugePageArray<int32_t>()),
          m_capacity(capacity) {}

    // Adds what fits of values[0, count); their times are set after.
    void Append(const uint32_t* values, size_t count);

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    uint32_t operator[](size_t i) const { return m_values[i]; }

    bool HasTimes() const { return m_timeOffsets != nullptr; }
    // Line i's time in milliseconds since 1970-01-01 UTC, set once, lines
    // in order.
    void SetTimeMs(size_t i, int64_t timeMs) {
        if (!HasTimes() || i >= m_size) return;
        if (!m_timeBaseSet) {
            m_timeBase = timeMs;
            m_timeBaseSet = true;
        }
        const int64_t offset = timeMs - m_timeBase;
        if (offset > INT32_MAX || offset <= kTimeAside) {
            m_timeOffsets[i] = kTimeAside;
            m_timesAside.emplace_back(i, timeMs);
        } else {
            m_timeOffsets[i] = static_cast<int32_t>(offset);
        }
    }
    // 0 for a snapshot without times.
    int64_t TimeMs(size_t i) const;

private:
    HugePageArray<uint32_t> m_values;
    // 32 bits a line, as in the list: a copy of ten million lines' times
    // then costs as much memory, and as many page faults on the window's
    // thread, as their values. Far-off times are kept aside, by line.
    static constexpr int32_t kTimeAside = INT32_MIN;
    HugePageArray<int32_t> m_timeOffsets;
    int64_t m_timeBase = 0;
    bool m_timeBaseSet = false;
    std::vector<std::pair<size_t, int64_t>> m_timesAside;
    size_t m_capacity = 0;
    size_t m_size = 0;
};

}  // namespace kv
