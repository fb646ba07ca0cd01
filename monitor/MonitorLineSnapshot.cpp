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

}  // namespace kv
