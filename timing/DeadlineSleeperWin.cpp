// SPDX-License-Identifier: GPL-3.0-or-later
#include "timing/DeadlineSleeper.h"

#include <windows.h>

#include <algorithm>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace kv {

namespace {
// Without the high-resolution flag (before Windows 10 1803) a waitable timer
// keeps the system's timer period: the period is raised to 1 ms instead, for
// as long as the program runs.
void* MakeTimer() {
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer != nullptr) return timer;
    static const bool periodRaised = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)periodRaised;
    return ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}
}  // namespace

DeadlineSleeper::DeadlineSleeper() : m_timer(MakeTimer()) {}

DeadlineSleeper::~DeadlineSleeper() {
    if (m_timer != nullptr) ::CloseHandle(m_timer);
}

void DeadlineSleeper::SleepUntil(const Clock::time_point* deadline) noexcept {
    HANDLE handles[2] = {m_wake.EventHandle(), m_timer};
    DWORD count = 1;
    DWORD timeoutMs = INFINITE;
    if (deadline != nullptr) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return;
        // Relative, in 100 ns units: the steady clock is not the clock an
        // absolute due time of a waitable timer is read on.
        LARGE_INTEGER due;
        due.QuadPart = -std::max<long long>(1, (left + 99) / 100);
        if (m_timer != nullptr && ::SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE))
            count = 2;
        else
            timeoutMs = 1;
    }
    if (handles[0] == nullptr) {
        if (count == 2) {
            ::WaitForSingleObject(m_timer, 1);
            return;
        }
        ::Sleep(1);
        return;
    }
    (void)::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (count == 2) ::CancelWaitableTimer(m_timer);
}

// A waitable timer made with the high-resolution flag keeps its own time.
void DeadlineSleeper::PrepareTimerThread() noexcept {}

}  // namespace kv
