// SPDX-License-Identifier: GPL-3.0-or-later
#include "timing/DeadlineSleeper.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <ctime>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace kv {

DeadlineSleeper::DeadlineSleeper() : m_deadlineFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

DeadlineSleeper::~DeadlineSleeper() {
    if (m_deadlineFd >= 0) ::close(m_deadlineFd);
}

void DeadlineSleeper::SleepUntil(const Clock::time_point* deadline) noexcept {
    // The deadline goes to a timer descriptor as an absolute time: poll's own
    // timeout gets a slack of a thousandth of its length from the kernel
    // (3 ms late after 3 s), a timer descriptor none.
    pollfd fds[2] = {{m_wake.Fd(), POLLIN, 0}, {m_deadlineFd, POLLIN, 0}};
    itimerspec when{};
    if (deadline != nullptr) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
        if (ns <= 0) return;
        when.it_value = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }
    const bool timed = deadline != nullptr && m_deadlineFd >= 0 &&
                       ::timerfd_settime(m_deadlineFd, TFD_TIMER_ABSTIME, &when, nullptr) == 0;
    int timeoutMs = -1;
    // Without descriptors (none given by the system) it looks again every millisecond.
    if ((deadline != nullptr && !timed) || m_wake.Fd() < 0) timeoutMs = 1;
    (void)::poll(fds, timed ? 2 : 1, timeoutMs);
    if (timed) {
        uint64_t expirations;
        [[maybe_unused]] const ssize_t n = ::read(m_deadlineFd, &expirations, sizeof expirations);
    }
}

void DeadlineSleeper::PrepareTimerThread() noexcept {
#if defined(__linux__)
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);  // wake as close to the deadline as the kernel can
#endif
}

}  // namespace kv
