// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's one-shot timers. A delay started from the JACK client's
// process callback while the output is JACK too waits on the client's frame
// clock and leaves at its exact frame (the input event's frame plus the
// delay); every other delay (ALSA on either side, a JACK input with an ALSA
// output) goes to the timer thread.
//
// Ids of the two kinds never collide (frame-clock ids carry
// FrameTimers::kIdTag), so Kill and Armed reach the timer that Start made,
// whichever thread calls them.

#include <cstdint>

#include "routing/OneShotTimers.h"

namespace kv {

class MidiDevices;
class TimerService;

class DelayTimers final : public OneShotTimers {
public:
    // Delays longer than this always go to the timer thread: the frame clock
    // is 32 bits wide and wraps.
    static constexpr uint32_t kLongestFrameClockDelayMs = 3'600'000;

    DelayTimers(TimerService& timerThread, MidiDevices& devices) noexcept
        : m_timerThread(timerThread), m_devices(devices) {}

    TimerId Start(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept override;
    void Kill(TimerId timerId) noexcept override;
    bool Armed(TimerId timerId) const noexcept override;

    // User-interface thread: cancels every timer of both kinds pending now
    // and returns once no callback of an earlier firing runs. Both keep
    // running for timers started later.
    void CancelAll() noexcept;

    // User-interface thread, once the input is closed: cancels every pending
    // timer of both kinds and returns when no callback runs; nothing fires
    // afterwards and later Starts return 0.
    void Stop();

private:
    TimerService& m_timerThread;
    MidiDevices& m_devices;
};

}  // namespace kv
