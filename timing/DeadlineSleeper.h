// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the timer thread sleeps: until an absolute deadline on the steady
// clock, or until another thread wakes it. The deadline is kept by the
// system's own precise timer (a timer descriptor on Linux, a
// high-resolution waitable timer on Windows), which wakes at the deadline
// whatever the length of the wait; a plain timed wait gets a slack that
// grows with its length.

#include <chrono>

#include "concurrent/WakeEvent.h"

namespace kv {

class DeadlineSleeper {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineSleeper();
    ~DeadlineSleeper();
    DeadlineSleeper(const DeadlineSleeper&) = delete;
    DeadlineSleeper& operator=(const DeadlineSleeper&) = delete;

    // Any thread, the MIDI path's included: ends the current or next sleep.
    void Wake() noexcept { m_wake.Signal(); }
    // Sleeping thread: forgets a wake that came.
    void ClearWake() noexcept { m_wake.Consume(); }
    // Until *deadline (none: until woken), or until Wake(). Returns at once
    // when the deadline has passed.
    void SleepUntil(const Clock::time_point* deadline) noexcept;

    // The calling thread is the timer thread: asks the system to wake it as
    // close to a deadline as it can.
    static void PrepareTimerThread() noexcept;

private:
    WakeEvent m_wake;
    // Each system's file uses its own one.
    [[maybe_unused]] int m_deadlineFd = -1;    // POSIX
    [[maybe_unused]] void* m_timer = nullptr;  // Windows
};

}  // namespace kv
