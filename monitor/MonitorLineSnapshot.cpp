// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorLineSnapshot.h"

#include <algorithm>

namespace kv {

int64_t MonitorLineSnapshot::TimeOfLine(size_t line) const {
    const size_t block = (line >> kBlockShift) - m_firstBlock;
    if ((line >> kBlockShift) < m_firstBlock || block >= m_timeBlocks.size()) return 0;
    const int32_t offset = m_timeBlocks[block][line & ((size_t{1} << kBlockShift) - 1)];
    if (offset != kTimeAside) return m_blockTimes[block] + offset;
    const auto aside = std::lower_bound(m_timesAside.begin(), m_timesAside.end(), line,
                                        [](const std::pair<size_t, int64_t>& a, size_t l) { return a.first < l; });
    return aside != m_timesAside.end() && aside->first == line ? aside->second : 0;
}

}  // namespace kv
