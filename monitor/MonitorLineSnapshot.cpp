// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorLineSnapshot.h"

#include <algorithm>
#include <cstring>

namespace kv {

size_t MonitorLineSnapshot::Append(const uint32_t* values, size_t count, const int32_t* timeOffsets,
                                   int64_t timeBase) {
    count = std::min(count, m_capacity - m_size);
    if (count == 0) return 0;
    std::memcpy(&m_values[m_size], values, count * sizeof(uint32_t));
    if (HasTimes()) {
        if (timeOffsets == nullptr) {
            std::memset(&m_timeOffsets[m_size], 0, count * sizeof(int32_t));
            timeBase = 0;
        } else {
            std::memcpy(&m_timeOffsets[m_size], timeOffsets, count * sizeof(int32_t));
        }
        // Runs of one block of the list, as around hidden lines, share one.
        if (m_timeRuns.empty() || m_timeRuns.back().base != timeBase) m_timeRuns.push_back({m_size, timeBase});
    }
    m_size += count;
    return count;
}

void MonitorLineSnapshot::SetTimeAside(size_t i, int64_t timeMs) {
    if (!HasTimes() || i >= m_size) return;
    const auto at = std::lower_bound(m_timesAside.begin(), m_timesAside.end(), i,
                                     [](const std::pair<size_t, int64_t>& a, size_t line) { return a.first < line; });
    if (at != m_timesAside.end() && at->first == i)
        at->second = timeMs;
    else
        m_timesAside.emplace(at, i, timeMs);
}

int64_t MonitorLineSnapshot::TimeMs(size_t i) const {
    if (!HasTimes() || i >= m_size) return 0;
    const int32_t offset = m_timeOffsets[i];
    if (offset != kTimeAside) {
        // The last run starting at or before i; the first starts at 0.
        const auto after = std::upper_bound(m_timeRuns.begin(), m_timeRuns.end(), i,
                                            [](size_t line, const TimeRun& run) { return line < run.first; });
        return std::prev(after)->base + offset;
    }
    const auto aside = std::lower_bound(m_timesAside.begin(), m_timesAside.end(), i,
                                        [](const std::pair<size_t, int64_t>& a, size_t line) { return a.first < line; });
    return aside != m_timesAside.end() && aside->first == i ? aside->second : 0;
}

}  // namespace kv
