#pragma once
#include <cstdint>

namespace kv {

using TimerCallback = void (*)(void* context, uint32_t timerId, uint32_t userValue);

// One-shot timers with cancellation, as the engine needs them.
class OneShotTimers {
public:
    virtual ~OneShotTimers() = default;
    // Returns a non-zero identifier, or 0 when no timer can be started.
    virtual uint32_t Start(uint32_t delayMs, TimerCallback callback, void* context,
                           uint32_t userValue) noexcept = 0;
    // A pending timer that has not fired never fires afterwards.
    virtual void Kill(uint32_t timerId) noexcept = 0;
};

}  // namespace kv
