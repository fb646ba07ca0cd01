// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Receives short messages, logs them, maps them through the table and sends
// the result at once or after the entry's delay.
//
// Runs on the input thread (MidiInProc, OnShortMsg, ApplyAssign), the timer
// thread (DelayTimerProc, SendAndLog) and the user-interface thread
// (SendAndLog for the simulator). It never allocates, never waits and takes
// no lock of its own.

#include <atomic>
#include <cstdint>

#include "routing/AssignTable.h"
#include "routing/MidiOutput.h"
#include "routing/MonitorSink.h"
#include "routing/OneShotTimers.h"

namespace kv {

// Codes an input port hands to MidiInProc.
constexpr uint32_t MIM_DATA = 0x3C3;
constexpr uint32_t MIM_LONGDATA = 0x3C4;

class RoutingEngine {
public:
    RoutingEngine(const AssignTable& table, MidiOutput& output, OneShotTimers& timers, MonitorSink& monitor);

    // Input-port callback in the form ports call it: context is the engine.
    static void MidiInProc(void* context, uint32_t code, uint32_t param1) noexcept;
    // Timer callback: userValue is the packed message to send.
    static void DelayTimerProc(void* context, TimerId timerId, uint32_t userValue) noexcept;

    void OnShortMsg(uint32_t msg) noexcept;
    // 1 when an entry matched (whatever it then did), 0 when none did.
    int32_t ApplyAssign(uint8_t status, uint8_t data1, uint8_t data2) noexcept;
    void SendAndLog(uint32_t msg) noexcept;

    // Empties the note-off cells whose timer is no longer pending (after the
    // timers were cancelled). A cell taken meanwhile by a note off started
    // on another thread keeps it, so that note off can still be superseded.
    void ForgetCancelledNoteOffTimers() noexcept;
    TimerId NoteOffTimer(int channel, int note) const noexcept {
        return m_noteOffTimer[channel][note].load(std::memory_order_relaxed);
    }

private:
    int32_t ApplyAssign(const AssignTable::Snapshot& table, uint8_t status, uint8_t data1, uint8_t data2) noexcept;
    // Sends, then writes the OUT line, and a line saying so when the output
    // did not take the message.
    void SendOut(uint32_t msg, MonitorKind kind, uint32_t shown) noexcept;
    // firedTimer: the delayed note off's own timer, or 0 for any other send.
    void SendAndLog(uint32_t msg, TimerId firedTimer) noexcept;
    void Log(MonitorList list, MonitorKind kind, uint32_t msg) noexcept { m_monitor.Append({list, kind, msg}); }

    const AssignTable& m_table;
    MidiOutput& m_output;
    OneShotTimers& m_timers;
    MonitorSink& m_monitor;
    // Pending delayed note off by output channel and note; 0 when none.
    std::atomic<TimerId> m_noteOffTimer[16][128];
    static_assert(std::atomic<TimerId>::is_always_lock_free);
};

}  // namespace kv
