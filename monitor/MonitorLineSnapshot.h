// SPDX-License-Identifier: GPL-3.0-or-later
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
    // A time offset that stands for a far-off time, given by SetTimeAside.
    static constexpr int32_t kTimeAside = INT32_MIN;

    MonitorLineSnapshot() = default;
    // withTimes: the lines' times are taken too (they are shown).
    explicit MonitorLineSnapshot(size_t capacity, bool withTimes = false)
        : m_values(MakeHugePageArray<uint32_t>(capacity)),
          m_timeOffsets(withTimes ? MakeHugePageArray<int32_t>(capacity) : HugePageArray<int32_t>()),
          m_capacity(capacity) {}

    // Adds what fits of values[0, count) and returns how many. With times,
    // line k's time is timeBase + timeOffsets[k] (milliseconds since
    // 1970-01-01 UTC), or for kTimeAside the one SetTimeAside gives; lines
    // given no offsets read 0.
    size_t Append(const uint32_t* values, size_t count, const int32_t* timeOffsets = nullptr, int64_t timeBase = 0);
    // The far-off time of line i, whose offset was kTimeAside.
    void SetTimeAside(size_t i, int64_t timeMs);

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    uint32_t operator[](size_t i) const { return m_values[i]; }

    bool HasTimes() const { return m_timeOffsets != nullptr; }
    // Line i's time in milliseconds since 1970-01-01 UTC; 0 for a snapshot
    // without times.
    int64_t TimeMs(size_t i) const;

private:
    HugePageArray<uint32_t> m_values;
    // The list's own 32-bit offsets, copied run by run as its values are,
    // and per run of lines that share a base (a block of the list) its first
    // line here: taking the times costs one more memcpy, not a pass per line.
    HugePageArray<int32_t> m_timeOffsets;
    struct TimeRun {
        size_t first;
        int64_t base;
    };
    std::vector<TimeRun> m_timeRuns;
    // Far-off times, by line here, in order.
    std::vector<std::pair<size_t, int64_t>> m_timesAside;
    size_t m_capacity = 0;
    size_t m_size = 0;
};

}  // namespace kv
