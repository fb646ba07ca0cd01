// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One-shot timers on an audio frame clock (JACK's), for sends that must
// leave at an exact frame.
//
// One thread owns the timers (the process thread): it starts them and, once
// per cycle and before each input event, fires those that have fallen due,
// in order of due frame and, at equal frames, in the order they were
// started. Kill works from any thread; Stop from any thread but the owner.
// Nothing allocates, locks or waits on the owner's side: the table is
// preallocated, a full table drops the timer and counts it.
//
// Frame times are 32-bit and wrap; due frames of pending timers must lie
// within 2^30 frames of the frames passed to FireDue.

#include <atomic>
#include <cstdint>
#include <memory>

#include "concurrent/HugePageArray.h"
#include "routing/OneShotTimers.h"

namespace kv {

class FrameTimers {
public:
    static constexpr uint32_t kDefaultCapacity = 1 << 16;
    // Every id has the top bit; TimerService ids never do, so one cell can
    // hold either kind and Kill and Armed go to the right one.
    static constexpr TimerId kIdTag = TimerId{1} << 63;
    static constexpr bool IsFrameTimerId(TimerId id) noexcept { return (id & kIdTag) != 0; }

    // Called right before each timer's callback with its due frame, so the
    // owner can place what the callback sends.
    using BeforeFire = void (*)(void* context, uint32_t dueFrame) noexcept;

    explicit FrameTimers(uint32_t capacity = kDefaultCapacity);
    FrameTimers(const FrameTimers&) = delete;
    FrameTimers& operator=(const FrameTimers&) = delete;

    // Owner thread. Returns a non-zero id (never that of another timer still
    // pending), or 0 when the table is full (counted in Dropped) or after Stop.
    TimerId Start(uint32_t dueFrame, TimerCallback callback, void* context, uint32_t userValue) noexcept;
    // Any thread. A pending timer with this id never fires; other ids, fired
    // or unknown, change nothing.
    void Kill(TimerId id) noexcept;
    // Any thread: the timer with this id is pending (neither fired, firing
    // nor killed).
    bool Armed(TimerId id) const noexcept;
    // Owner thread: fires every pending timer due at or before lastFrame.
    // A callback may start and kill timers; one it starts due by lastFrame
    // fires in this call too.
    void FireDue(uint32_t lastFrame, BeforeFire before = nullptr, void* beforeContext = nullptr) noexcept;
    // Any thread but the owner: cancels every pending timer and returns once
    // no callback runs; none fires afterwards and later Starts return 0.
    void Stop() noexcept;
    // Any thread but the owner: cancels every timer pending now and returns
    // once no callback of an earlier firing runs. Unlike Stop, Start keeps
    // working.
    void CancelAll() noexcept;
    // Only while no cycle runs (the client that owned them is gone): drops
    // every pending timer unfired. Their due frames belong to a server that
    // went away; a new one counts its frames afresh.
    void Discard() noexcept;

    // Owner thread: nothing to fire, now or later.
    bool Empty() const noexcept { return m_heapSize == 0; }
    // Started and neither fired nor cancelled yet.
    uint32_t Pending() const noexcept { return m_pending.load(std::memory_order_relaxed); }
    // Timers not started because the table was full.
    uint64_t Dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    uint32_t Capacity() const noexcept { return m_capacity; }

private:
    enum State : uint64_t { kFree = 0, kArmed = 1, kCancelled = 2, kFiring = 3 };

    struct Slot {
        // Timer id without its tag above two bits of State; so the untagged
        // id stays below 2^62, and the generation gets every bit of that the
        // slot index leaves.
        std::atomic<uint64_t> state{0};
        uint32_t due = 0;
        uint32_t userValue = 0;
        uint64_t order = 0;  // when it was started, among all timers
        TimerCallback callback = nullptr;
        void* context = nullptr;
        uint64_t generation = 0;  // raised at every start; wraps after 2^(62 - index bits)
    };

    bool Earlier(uint32_t a, uint32_t b) const noexcept;
    void HeapPush(uint32_t index) noexcept;
    uint32_t HeapPop() noexcept;
    void Release(uint32_t index) noexcept;
    // The slot of an id, or m_capacity when no slot could have issued it.
    uint32_t IndexOf(TimerId id) const noexcept;
    void CancelArmed() noexcept;
    void WaitWhileFiring() const noexcept;

    const uint32_t m_capacity;
    uint32_t m_indexBits = 0;
    HugePageArray<Slot> m_slots;

    // Owner thread only. Slots never used come first, then the freed ones
    // in a ring, oldest freed first, so a slot (and with it an id) comes
    // back as late as possible.
    uint32_t m_neverUsed = 0;
    std::unique_ptr<uint32_t[]> m_free;
    uint32_t m_freeHead = 0;
    uint32_t m_freeCount = 0;
    // Pending (and cancelled, until due) slots, earliest first.
    std::unique_ptr<uint32_t[]> m_heap;
    uint32_t m_heapSize = 0;
    uint64_t m_started = 0;

    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_firing{false};
    std::atomic<uint32_t> m_pending{0};
    std::atomic<uint64_t> m_dropped{0};
};

}  // namespace kv
