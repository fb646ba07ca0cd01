#include "monitor/MonitorLineSnapshot.h"

#include <algorithm>
#include <cstring>

namespace kv {

void MonitorLineSnapshot::Append(const uint32_t* values, size_t count) {
    count = std::min(count, m_capacity - m_size);
    if (count == 0) return;
    std::memcpy(&m_values[m_size], values, count * sizeof(uint32_t));
    m_size += count;
}

int64_t MonitorLineSnapshot::TimeMs(size_t i) const {
    if (!HasTimes() || i >= m_size) return 0;
    const int32_t offset = m_timeOffsets[i];
    if (offset != kTimeAside) return m_timeBase + offset;
    const auto aside = std::lower_bound(m_timesAside.begin(), m_timesAside.end(), i,
                                        [](const std::pair<size_t, int64_t>& a, size_t line) { return a.first < line; });
    return aside != m_timesAside.end() && aside->first == i ? aside->second : 0;
}

}  // namespace kv
