// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

namespace kv {

// Non-zero for a started timer. 64 bits, so that an identifier is never
// handed out twice in the life of a process and a stale one matches nothing.
using TimerId = uint64_t;

using TimerCallback = void (*)(void* context, TimerId timerId, uint32_t userValue);

// One-shot timers with cancellation, as the engine needs them.
class OneShotTimers {
public:
    virtual ~OneShotTimers() = default;
    // Returns a non-zero identifier, or 0 when no timer can be started.
    virtual TimerId Start(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept = 0;
    // A pending timer that has not fired never fires afterwards.
    virtual void Kill(TimerId timerId) noexcept = 0;
    // True while the timer is pending: neither fired (nor firing) nor killed.
    virtual bool Armed(TimerId timerId) const noexcept = 0;
};

}  // namespace kv
