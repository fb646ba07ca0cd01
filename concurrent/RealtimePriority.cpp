// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/RealtimePriority.h"

#include <algorithm>

namespace kv {

void RealtimePriority::FollowJack(int jackPriority) noexcept {
    // One below JACK's process threads, never above what it was without
    // JACK; a JACK server that does not run real-time asks nothing of us.
    const int wanted = jackPriority > 0 ? std::clamp(jackPriority - 1, 1, kWithoutJack) : kWithoutJack;
    if (s_wanted.exchange(wanted, std::memory_order_acq_rel) != wanted)
        s_generation.fetch_add(1, std::memory_order_acq_rel);
}

void RealtimePriority::ApplyIfChanged(uint32_t& seen) noexcept {
    const uint32_t generation = s_generation.load(std::memory_order_acquire);
    if (generation == seen) return;
    seen = generation;
    ApplyToThisThread(Wanted());
}

}  // namespace kv
