#pragma once
// Carries monitor lines from the input, timer and user-interface threads to
// the user-interface thread, which drains it in batches.

#include <atomic>
#include <cstdint>

#include "platform/BoundedQueue.h"
#include "routing/MonitorSink.h"

namespace kv {

class MonitorQueue final : public MonitorSink {
public:
    static constexpr size_t kDefaultCapacity = 1 << 16;

    explicit MonitorQueue(size_t capacity = kDefaultCapacity) : m_queue(capacity) {}

    void Append(MonitorRecord record) noexcept override {
        if (!m_queue.TryPush(record)) m_dropped.fetch_add(1, std::memory_order_relaxed);
    }

    // Consumer side (one thread). Calls sink(record) for each line, oldest
    // first, at most maxRecords of them; returns how many.
    template <typename Sink>
    size_t Drain(Sink&& sink, size_t maxRecords = SIZE_MAX) {
        size_t n = 0;
        MonitorRecord record;
        while (n < maxRecords && m_queue.TryPop(record)) {
            sink(record);
            ++n;
        }
        return n;
    }

    // Lines lost because the queue was full.
    uint64_t Dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }

private:
    BoundedQueue<MonitorRecord> m_queue;
    std::atomic<uint64_t> m_dropped{0};
};

}  // namespace kv
