// SPDX-License-Identifier: GPL-3.0-or-later
#include "routing/RoutingEngine.h"

namespace kv {

namespace {
constexpr uint32_t Pack(uint8_t status, uint8_t data1, uint8_t data2) {
    return static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 | static_cast<uint32_t>(data2) << 16;
}
}  // namespace

RoutingEngine::RoutingEngine(const AssignTable& table, MidiOutput& output, OneShotTimers& timers,
                             MonitorSink& monitor)
    : m_table(table), m_output(output), m_timers(timers), m_monitor(monitor) {
    for (auto& row : m_noteOffTimer)
        for (auto& cell : row) cell.store(0, std::memory_order_relaxed);
}

void RoutingEngine::SendOut(uint32_t msg, MonitorKind kind, uint32_t shown) noexcept {
    const bool taken = m_output.Send(msg);
    Log(MonitorList::Out, kind, shown);
    if (!taken) Log(MonitorList::Out, MonitorKind::Unsent, 1);
}

void RoutingEngine::ForgetCancelledNoteOffTimers() noexcept {
    for (auto& row : m_noteOffTimer) {
        for (auto& cell : row) {
            TimerId id = cell.load();
            // Only the id just looked at: the input thread may have put a
            // newer, pending one there since.
            if (id != 0 && !m_timers.Armed(id)) cell.compare_exchange_strong(id, 0);
        }
    }
}

void RoutingEngine::MidiInProc(void* context, uint32_t code, uint32_t param1) noexcept {
    auto* engine = static_cast<RoutingEngine*>(context);
    if (code == MIM_DATA) {
        engine->OnShortMsg(param1);
    } else if (code == MIM_LONGDATA) {
        engine->Log(MonitorList::In, MonitorKind::LongData, 0);
        engine->Log(MonitorList::Out, MonitorKind::LongData, 0);
    }
}

void RoutingEngine::DelayTimerProc(void* context, TimerId timerId, uint32_t userValue) noexcept {
    static_cast<RoutingEngine*>(context)->SendAndLog(userValue, timerId);
}

void RoutingEngine::OnShortMsg(uint32_t msg) noexcept {
    const auto status = static_cast<uint8_t>(msg);
    if ((status & 0xF0) == 0xF0) {
        // The line keeps the message, so the lists can tell clock and
        // active sensing from the rest; it still reads "System Msg".
        Log(MonitorList::In, MonitorKind::System, msg & 0xFFFFFF);
        SendOut(msg, MonitorKind::System, msg & 0xFFFFFF);
        return;
    }
    const auto data1 = static_cast<uint8_t>(msg >> 8);
    const auto data2 = static_cast<uint8_t>(msg >> 16);
    // One snapshot for the lookup and the pass-through, so an edit in between
    // cannot change the velocity-0 rule halfway.
    AssignTable::Reader table(m_table);
    if (ApplyAssign(*table, status, data1, data2) != 0) return;

    uint32_t toSend = msg;
    uint8_t shown = status;
    if ((status & 0xF0) == 0x90 && data2 == 0 && table->vel0AsNoteOff) {
        shown = static_cast<uint8_t>(0x80 | (status & 0x0F));
        toSend = Pack(shown, data1, 0);
    }
    SendOut(toSend, MonitorKind::Short, Pack(shown, data1, data2));
}

int32_t RoutingEngine::ApplyAssign(uint8_t status, uint8_t data1, uint8_t data2) noexcept {
    return ApplyAssign(*AssignTable::Reader(m_table), status, data1, data2);
}

int32_t RoutingEngine::ApplyAssign(const AssignTable::Snapshot& table, uint8_t status, uint8_t data1,
                                   uint8_t data2) noexcept {
    if (table.vel0AsNoteOff && (status & 0xF0) == 0x90 && data2 == 0)
        status = static_cast<uint8_t>(0x80 | (status & 0x0F));
    Log(MonitorList::In, MonitorKind::Short, Pack(status, data1, data2));

    const int i = table.Find(status, data1);
    if (i == AssignTable::kNoEntry) return 0;
    const uint8_t outStatus = table.outStatus[i];
    const uint8_t outValue = table.outValue[i];
    const uint16_t delay = table.delayMs[i];

    const uint8_t type = outStatus & 0xF0;
    if (type == 0) return 1;  // "nop" swallows the message
    const uint32_t out = Pack(outStatus, outValue, data2);
    if (delay == 0) {
        SendOut(out, MonitorKind::Short, out);
        return 1;
    }
    const TimerId id = m_timers.Start(delay, &RoutingEngine::DelayTimerProc, this, out);
    if (id == 0) return 1;  // no timer: the message is dropped, as the platform would
    if (type == 0x80 && outValue < 128) {
        // Only the latest delayed note off for a channel and note is sent.
        std::atomic<TimerId>& cell = m_noteOffTimer[outStatus & 0x0F][outValue];
        const TimerId superseded = cell.exchange(id);
        if (superseded != 0) m_timers.Kill(superseded);
        // A short delay can run out before the id got here: the timer then
        // found its cell without its id and left it. Clear it for it, unless
        // a later note off has taken the cell meanwhile.
        TimerId mine = id;
        if (!m_timers.Armed(id)) cell.compare_exchange_strong(mine, 0);
    }
    return 1;
}

void RoutingEngine::SendAndLog(uint32_t msg) noexcept { SendAndLog(msg, 0); }

void RoutingEngine::SendAndLog(uint32_t msg, TimerId firedTimer) noexcept {
    SendOut(msg, MonitorKind::Short, msg & 0xFFFFFF);
    const auto status = static_cast<uint8_t>(msg);
    const auto data1 = static_cast<uint8_t>(msg >> 8);
    // A note off with a data byte above 127 is not MIDI and has no cell.
    if ((status & 0xF0) == 0x80 && data1 < 128) {
        std::atomic<TimerId>& cell = m_noteOffTimer[status & 0x0F][data1];
        if (firedTimer == 0) {
            cell.store(0);
        } else {
            // Only its own id: a note off scheduled while this one fired has
            // taken the cell and must stay cancellable.
            cell.compare_exchange_strong(firedTimer, 0);
        }
    }
}

}  // namespace kv
