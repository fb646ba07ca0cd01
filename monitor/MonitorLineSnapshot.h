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
    explicit MonitorLineSnapshot(size_t capacity)
        : m_values(MakeHugePageArray<uint32_t>(capacity)), m_capacity(capacity) {}

    // Adds what fits of values[0, count).
    void Append(const uint32_t* values, size_t count);

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    uint32_t operator[](size_t i) const { return m_values[i]; }

private:
    HugePageArray<uint32_t> m_values;
    size_t m_capacity = 0;
    size_t m_size = 0;
};

}  // namespace kv
