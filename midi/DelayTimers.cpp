// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/DelayTimers.h"

#include "midi/MidiDevices.h"
#include "timing/FrameTimers.h"
#include "timing/TimerService.h"

namespace kv {

TimerId DelayTimers::Start(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept {
    if (delayMs <= kLongestFrameClockDelayMs && m_devices.FrameClockHere())
        return m_devices.StartOnFrameClock(delayMs, callback, context, userValue);
    return m_timerThread.Start(delayMs, callback, context, userValue);
}

void DelayTimers::Kill(TimerId timerId) noexcept {
    if (FrameTimers::IsFrameTimerId(timerId))
        m_devices.KillOnFrameClock(timerId);
    else
        m_timerThread.Kill(timerId);
}

bool DelayTimers::Armed(TimerId timerId) const noexcept {
    if (FrameTimers::IsFrameTimerId(timerId)) return m_devices.ArmedOnFrameClock(timerId);
    return m_timerThread.Armed(timerId);
}

void DelayTimers::CancelAll() noexcept {
    m_timerThread.CancelAll();
    m_devices.CancelFrameClockTimers();
}

void DelayTimers::Stop() {
    m_timerThread.Stop();
    m_devices.StopFrameClock();
}

}  // namespace kv
