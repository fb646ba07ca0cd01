// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Places the sends of an output that is written once per audio cycle (JACK)
// at frames within the cycles.
//
// Sends made in the cycle's own thread go out at once, at the frame given.
// Sends from other threads go through one preallocated single-producer ring
// per sending thread and go out one period after their send time, at the same
// offset within the cycle, so their spacing is kept; across threads they keep
// the order in which they were made, and no send goes out after a send the
// cycle makes later (a delayed note on must never be overtaken by its note
// off): order matters more than spacing. What does not fit into a cycle goes
// first in the next one. Nothing here allocates, locks or waits; a full ring
// drops the send and counts it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "concurrent/SpscRing.h"

namespace kv {

class MidiSendScheduler {
public:
    static constexpr int kSenderThreads = 16;
    // A whole burst of delayed messages may fall due within one period.
    static constexpr size_t kRingCapacity = 1 << 14;
    static constexpr size_t kCarryCapacity = 1 << 14;
    // Send times at most this many periods after the cycle's start are
    // waited for (a late cycle lets the frame time run ahead); later ones
    // are due at once.
    static constexpr uint32_t kMaxPeriodsAhead = 64;

    // Writes one message into the cycle's buffer; false when it has no room.
    using WriteFn = bool (*)(void* context, uint32_t offset, uint32_t packed, uint32_t length) noexcept;

    MidiSendScheduler();

    // Any thread except the cycle's: a send made at frame time now. False
    // (and counted, unless countDrop is false) when the ring is full or no
    // ring is free for this thread.
    bool Push(uint32_t now, uint32_t packed, uint32_t length, bool countDrop = true) noexcept;

    // The cycle's thread, in this order per cycle: Begin (writes what was
    // carried over), then for each input event Flush up to its offset and
    // WriteAt for sends it causes, then End.
    void BeginCycle(uint32_t cycleStart, uint32_t frames, WriteFn write, void* context) noexcept;
    void Flush(uint32_t lastOffset) noexcept;
    // A send of the cycle itself. Every send already made by another thread
    // goes out first, at its own offset or at this one, whichever is earlier.
    // False when the message had to be dropped.
    bool WriteAt(uint32_t offset, uint32_t packed, uint32_t length) noexcept;
    void EndCycle() noexcept;

    // The cycle's thread, between Flush and EndCycle: true when every send
    // made so far has gone out (nothing in a ring, nothing carried over).
    bool AllWritten() const noexcept { return m_carryCount == 0 && OldestVisibleRing() < 0; }
    // Messages the cycle has written so far.
    uint32_t WrittenThisCycle() const noexcept { return m_cycleWrites; }
    // Writes at the offset (or later, never back in time) when there is
    // room; only while AllWritten(), so nothing sent before is overtaken.
    bool WriteAfterAll(uint32_t offset, uint32_t packed, uint32_t length) noexcept {
        return m_carryCount == 0 && WriteNow(offset, packed, length);
    }
    // Sends from other threads that had to be dropped since the last call,
    // after Push had taken them (the carry-over was full): their senders
    // were told all was well. The cycle's thread.
    uint32_t TakeLateDrops() noexcept {
        const uint32_t n = m_lateDrops;
        m_lateDrops = 0;
        return n;
    }
    // Drops every send waiting in the rings and the carry-over. Only while
    // no cycle runs and no thread sends (a client that is being replaced):
    // their frame times belong to the server that went away.
    void Discard() noexcept;

    // Any thread.
    uint64_t Cycles() const noexcept { return m_cycles.load(std::memory_order_acquire); }
    size_t CarriedOver() const noexcept { return m_carryPending.load(std::memory_order_acquire); }
    // True when every send this thread pushed has been taken by a cycle.
    bool TakenFromThisThread() const noexcept;
    uint64_t Dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    void CountDrop() noexcept { m_dropped.fetch_add(1, std::memory_order_relaxed); }

    // This thread's ring, claimed on first use and given back when the
    // thread ends; -1 when all are taken.
    static int SenderSlot() noexcept;

private:
    // Trivial, so the rings' storage stays untouched until used.
    struct Event {
        uint32_t frame;     // send time
        uint32_t sequence;  // order of the sends across rings
        uint32_t packed;
        uint32_t length;
    };

    int OldestRing() const noexcept;
    // The ring with the oldest send, or -1 when all are empty.
    int OldestVisibleRing() const noexcept;
    uint32_t DueOffset(const Event& event) const noexcept;
    // Writes at the offset, or carries it to the next cycle.
    bool Place(uint32_t offset, uint32_t packed, uint32_t length) noexcept;
    bool WriteNow(uint32_t offset, uint32_t packed, uint32_t length) noexcept;

    std::unique_ptr<SpscRing<Event>> m_rings[kSenderThreads];
    std::atomic<uint32_t> m_sequence{0};

    // The cycle under way (cycle thread only).
    WriteFn m_write = nullptr;
    void* m_context = nullptr;
    uint32_t m_cycleStart = 0;
    uint32_t m_frames = 0;
    uint32_t m_lastOffset = 0;
    uint32_t m_cycleWrites = 0;
    uint32_t m_lateDrops = 0;
    std::unique_ptr<Event[]> m_carry;
    size_t m_carryHead = 0;
    size_t m_carryCount = 0;

    std::atomic<uint64_t> m_cycles{0};
    std::atomic<size_t> m_carryPending{0};
    std::atomic<uint64_t> m_dropped{0};
};

}  // namespace kv
