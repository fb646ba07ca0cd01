// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "concurrent/RealtimePriority.h"

namespace kv {

void RealtimePriority::ApplyToThisThread(int) noexcept {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

}  // namespace kv
