// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One-shot timers on one thread with deadlines on the steady clock.
//
// Start and Kill never block and never allocate: timers live in a
// preallocated pool, requests reach the timer thread through a lock-free
// queue, and the thread keeps the deadline order to itself. Callbacks run on
// the timer thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "concurrent/BoundedQueue.h"
#include "concurrent/HugePageArray.h"
#include "routing/OneShotTimers.h"
#include "timing/DeadlineSleeper.h"

namespace kv {

class TimerService final : public OneShotTimers {
public:
    static constexpr uint32_t kDefaultCapacity = 1 << 17;

    explicit TimerService(uint32_t capacity = kDefaultCapacity);
    ~TimerService() override;  // Stop()

    // Ids stay below 2^62: the top bit is left to other timer sources (the
    // JACK frame clock), which tag theirs with it.
    TimerId Start(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept override;
    void Kill(TimerId timerId) noexcept override;
    bool Armed(TimerId timerId) const noexcept override;

    // Cancels every pending timer and returns when no callback runs; later
    // Starts return 0. Safe to call more than once.
    void Stop();
    // Any thread but the timer thread: cancels every timer pending now and
    // returns once the callback of any timer already firing has finished.
    // The service keeps running; timers started meanwhile may stay pending.
    void CancelAll() noexcept;

    // Timers started and neither fired nor cancelled yet.
    uint32_t Pending() const noexcept { return m_pending.load(std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;
    enum State : uint64_t { kFree = 0, kArmed = 1, kCancelled = 2, kFiring = 3 };

    struct Slot {
        // Timer id above two bits of State; so ids stay below 2^62, and the
        // generation gets every bit of that the slot index leaves.
        std::atomic<uint64_t> state{0};
        Clock::time_point due{};
        TimerCallback callback = nullptr;
        void* context = nullptr;
        uint32_t userValue = 0;
        uint32_t nextFree = 0;
        uint64_t generation = 0;  // raised at every start; wraps after 2^(62 - index bits)
    };

    void Run();
    // Wakes the thread only when it sleeps past due: a timer that falls due
    // after the thread's deadline is taken up when it wakes for that.
    void WakeIfSleepingPast(Clock::time_point due) noexcept;
    uint32_t AllocateSlot() noexcept;
    void ReleaseSlot(uint32_t index) noexcept;
    TimerId MakeId(uint32_t index, uint64_t generation) const noexcept;
    // The slot of an id, or m_capacity when no slot could have issued it.
    uint32_t IndexOf(TimerId id) const noexcept;

    const uint32_t m_capacity;
    uint32_t m_indexBits = 1;
    HugePageArray<Slot> m_slots;
    // Free list: index + 1 of the first free slot (0 = empty) and an ABA tag.
    std::atomic<uint64_t> m_freeHead{0};
    BoundedQueue<uint32_t> m_requests;  // slot indices of started timers
    std::vector<uint32_t> m_heap;       // timer thread only, capacity reserved
    // The timer thread sleeps until the earliest deadline, or until Start
    // wakes it, which it does only for a timer due before that deadline.
    DeadlineSleeper m_sleeper;
    // While the thread sleeps: its deadline in steady-clock nanoseconds
    // (kNoDeadline: none); kAwake otherwise.
    static constexpr int64_t kAwake = INT64_MIN;
    static constexpr int64_t kNoDeadline = INT64_MAX;
    std::atomic<int64_t> m_sleepsUntil{kAwake};
    std::atomic<bool> m_stopping{false};
    std::atomic<uint32_t> m_pending{0};
    std::thread m_thread;
};

}  // namespace kv
