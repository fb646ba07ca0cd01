// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Carries monitor lines from the input, timer and user-interface threads to
// the user-interface thread, which drains it in batches.
//
// A line that finds the queue full is not lost silently: each list keeps a
// count of its lines lost since its last gap line, and that count goes into
// the queue as one Dropped line ahead of the list's next line that fits (or,
// when no line follows, the drain hands it out once the queue is empty). An
// Unsent line that finds the queue full is kept as a pending count the same
// way. Producers never block and never allocate.
//
// The consumer may sleep when nothing comes: Sleep() succeeds only on an
// empty queue, and the first producer to add a line after that signals
// WakeFd() once (one non-blocking write).
//
// A Lost line without a count (the input knows only that messages were lost)
// that finds the queue full is kept pending as such: any number of them is
// one such line, never added into a counted one.
//
// Every line takes its time as it comes in, from the queue's clock. A gap
// line placed ahead of a line takes that line's time; one handed out by the
// drain, with no line after it, takes the drain's time.

#include <atomic>
#include <cstdint>

#include "concurrent/BoundedQueue.h"
#include "concurrent/WakeEvent.h"
#include "routing/MonitorSink.h"

namespace kv {

class MonitorQueue final : public MonitorSink {
public:
    static constexpr size_t kDefaultCapacity = 1 << 16;
    // The largest count one gap line holds (24 bits of the record).
    static constexpr uint32_t kMaxGapCount = 0xFFFFFF;

    explicit MonitorQueue(size_t capacity = kDefaultCapacity, MonitorClock clock = &SystemMonitorClock)
        : m_queue(capacity), m_clock(clock) {}

    void Append(MonitorRecord record) noexcept override {
        record.timeMs = m_clock();
        Pending& pending = PendingOf(record.list);
        if (!PushPending(record.list, pending, record.timeMs) || !m_queue.TryPush(record)) Lose(record, pending);
        if (m_sleeping.load(std::memory_order_seq_cst) && m_sleeping.exchange(false, std::memory_order_seq_cst))
            m_wake.Signal();
    }

    // Consumer side (one thread). Calls sink(record) for each line, oldest
    // first, at most maxRecords of them; returns how many. Once the queue is
    // empty, counts of lost lines still pending are handed out as gap lines.
    template <typename Sink>
    size_t Drain(Sink&& sink, size_t maxRecords = SIZE_MAX) {
        size_t n = 0;
        MonitorRecord record;
        while (n < maxRecords && m_queue.TryPop(record)) {
            sink(record);
            ++n;
        }
        // Only on a truly empty queue: a push still under way ahead of a
        // list's earlier lines would otherwise put the gap before them.
        if (n < maxRecords && m_queue.Empty()) {
            for (MonitorList list : {MonitorList::In, MonitorList::Out}) {
                Pending& pending = PendingOf(list);
                for (const GapSlot& slot : kGapSlots) {
                    std::atomic<uint64_t>& counter = pending.*slot.counter;
                    if (counter.load(std::memory_order_relaxed) == 0) continue;
                    uint64_t count = counter.exchange(0, std::memory_order_seq_cst);
                    // The queue was empty, so every line lost so far came
                    // before every line pushed since, unless so many were
                    // pushed since that the queue was full and could lose
                    // lines after them: then the next producer places the
                    // count.
                    if (m_queue.Size() >= m_queue.Capacity()) {
                        counter.fetch_add(count, std::memory_order_seq_cst);
                        continue;
                    }
                    const int64_t now = m_clock();
                    while (count > 0) {
                        const uint32_t line = LineCount(slot, count);
                        sink(MonitorRecord{list, slot.kind, line, now});
                        count -= Taken(slot, count);
                        ++n;
                    }
                }
            }
        }
        return n;
    }

    // Consumer side: announces that it stops looking until woken. False when
    // lines are waiting (the consumer should go on draining).
    bool Sleep() noexcept {
        m_sleeping.store(true, std::memory_order_seq_cst);
        if (Empty()) return true;
        m_sleeping.store(false, std::memory_order_seq_cst);
        return false;
    }
    bool Sleeping() const noexcept { return m_sleeping.load(std::memory_order_relaxed); }
    // Readable once a line came after Sleep(); ConsumeWake() clears it.
    int WakeFd() const noexcept { return m_wake.Fd(); }
    const WakeEvent& Wake() const noexcept { return m_wake; }
    void ConsumeWake() noexcept { m_wake.Consume(); }

    // Lines lost because the queue was full (the gap lines count them).
    uint64_t Dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    // True when no line waits: neither in the queue nor as a pending count.
    bool Empty() const noexcept {
        if (!m_queue.Empty()) return false;
        for (const Pending& p : m_pending)
            for (const GapSlot& slot : kGapSlots)
                if ((p.*slot.counter).load(std::memory_order_seq_cst) != 0) return false;
        return true;
    }

private:
    struct alignas(64) Pending {
        std::atomic<uint64_t> dropped{0};  // lines lost
        std::atomic<uint64_t> unsent{0};   // sum of the counts of Unsent lines lost
        std::atomic<uint64_t> lost{0};     // sum of the counts of Lost lines lost
        std::atomic<uint64_t> lostUncounted{0};  // Lost lines without a count lost
    };

    // A pending count and the gap lines it becomes, in the order they go
    // out. Uncounted losses all become one line.
    struct GapSlot {
        MonitorKind kind;
        std::atomic<uint64_t> Pending::*counter;
        bool counted;
    };
    static constexpr GapSlot kGapSlots[] = {{MonitorKind::Dropped, &Pending::dropped, true},
                                            {MonitorKind::Unsent, &Pending::unsent, true},
                                            {MonitorKind::Lost, &Pending::lost, true},
                                            {MonitorKind::Lost, &Pending::lostUncounted, false}};
    // The next gap line's count for count pending, and how much of it that
    // line takes.
    static uint32_t LineCount(const GapSlot& slot, uint64_t count) noexcept {
        if (!slot.counted) return kLostUncounted;
        return static_cast<uint32_t>(count < kMaxGapCount ? count : kMaxGapCount);
    }
    static uint64_t Taken(const GapSlot& slot, uint64_t count) noexcept {
        return slot.counted ? LineCount(slot, count) : count;
    }

    Pending& PendingOf(MonitorList list) noexcept { return m_pending[list == MonitorList::In ? 0 : 1]; }

    // Puts the list's pending counts into the queue as gap lines; false when
    // one did not fit (its count then stays pending).
    bool PushPending(MonitorList list, Pending& pending, int64_t timeMs) noexcept {
        for (const GapSlot& slot : kGapSlots) {
            std::atomic<uint64_t>& counter = pending.*slot.counter;
            if (counter.load(std::memory_order_relaxed) == 0) continue;
            const uint64_t count = counter.exchange(0, std::memory_order_acq_rel);
            if (count == 0) continue;  // another producer took it
            if (!m_queue.TryPush(MonitorRecord{list, slot.kind, LineCount(slot, count), timeMs})) {
                counter.fetch_add(count, std::memory_order_acq_rel);
                return false;
            }
            const uint64_t taken = Taken(slot, count);
            if (count > taken) counter.fetch_add(count - taken, std::memory_order_acq_rel);
        }
        return true;
    }

    void Lose(const MonitorRecord& record, Pending& pending) noexcept {
        if (IsGapKind(record.kind)) {
            // A gap line keeps its count; only its place may move.
            const uint32_t count = record.msg & kMaxGapCount;
            const bool counted = record.kind != MonitorKind::Lost || count != kLostUncounted;
            for (const GapSlot& slot : kGapSlots) {
                if (slot.kind != record.kind || slot.counted != counted) continue;
                (pending.*slot.counter).fetch_add(counted ? count : 1, std::memory_order_seq_cst);
                return;
            }
        }
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        pending.dropped.fetch_add(1, std::memory_order_seq_cst);
    }

    BoundedQueue<MonitorRecord> m_queue;
    const MonitorClock m_clock;
    Pending m_pending[2];
    std::atomic<uint64_t> m_dropped{0};
    alignas(64) std::atomic<bool> m_sleeping{false};
    WakeEvent m_wake;
};

}  // namespace kv
