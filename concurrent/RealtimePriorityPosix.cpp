// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/RealtimePriority.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace kv {

void RealtimePriority::ApplyToThisThread(int priority) noexcept {
#if defined(__linux__)
    sched_param param{};
    param.sched_priority = priority;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#else
    (void)priority;
#endif
}

}  // namespace kv
