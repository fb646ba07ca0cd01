// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The priority the program's own real-time threads (the ALSA client's, the
// timer thread) run at, and the one place that asks the system for it.
//
// Without JACK they run above every ordinary thread, as JACK's own threads
// do. With a JACK server that runs real-time they stay below its process
// threads: ALSA input and delayed sends must never preempt a JACK cycle.
// Each thread looks at the setting when it wakes and takes a changed one
// itself, so whoever opens a JACK client needs to know none of them.

#include <atomic>
#include <cstdint>

namespace kv {

class RealtimePriority {
public:
    // SCHED_FIFO priority without JACK, and the most asked for ever.
    static constexpr int kWithoutJack = 20;

    // jackPriority: jack_client_real_time_priority of a client just opened
    // (-1 when the server does not run real-time). Any thread.
    static void FollowJack(int jackPriority) noexcept;
    // The priority the threads should have now.
    static int Wanted() noexcept { return s_wanted.load(std::memory_order_acquire); }

    // The calling thread takes Wanted() when it changed since seen (0 at
    // first); where the user may not have real-time scheduling it stays as
    // it is. Never waits; a system call only when something changed.
    static void ApplyIfChanged(uint32_t& seen) noexcept;

private:
    // SCHED_FIFO at priority on POSIX; on Windows the priority that
    // multimedia timers' callbacks run at, whatever the number.
    static void ApplyToThisThread(int priority) noexcept;

    static inline std::atomic<int> s_wanted{kWithoutJack};
    static inline std::atomic<uint32_t> s_generation{1};
};

}  // namespace kv
