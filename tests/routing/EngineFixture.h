// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A window-free engine with a recording output, a manual clock for timers
// and a monitor that formats lines the way the lists show them.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "routing/AssignTable.h"
#include "routing/FormatShortMsg.h"
#include "routing/RoutingEngine.h"

namespace kv::test {

class RecordingOutput final : public MidiOutput {
public:
    bool Send(uint32_t packed) noexcept override {
        sent.push_back(packed);
        if (onSend) onSend(packed);
        return !refuse;
    }
    std::vector<uint32_t> sent;
    bool refuse = false;  // the output takes nothing
    // Runs inside the send: what another thread could do at that moment.
    std::function<void(uint32_t)> onSend;
};

// Timers that fire only when the test advances the clock.
class ManualTimers final : public OneShotTimers {
public:
    TimerId Start(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept override {
        if (failStarts) return 0;
        const TimerId id = nextId++;
        // As if the timer thread ran out the delay before Start returned.
        if (fireBeforeStartReturns) {
            callback(context, id, userValue);
            return id;
        }
        pending[id] = {now + delayMs, callback, context, userValue};
        return id;
    }
    void Kill(TimerId id) noexcept override {
        killed.push_back(id);
        pending.erase(id);
    }
    bool Armed(TimerId id) const noexcept override { return pending.count(id) != 0; }
    // As the panic does: every pending timer cancelled, none killed one by one.
    void CancelAll() { pending.clear(); }
    // Fires every timer due up to the new time, in deadline order.
    void AdvanceTo(uint64_t time) {
        for (;;) {
            auto due = std::min_element(pending.begin(), pending.end(), [](auto& a, auto& b) {
                return a.second.due != b.second.due ? a.second.due < b.second.due : a.first < b.first;
            });
            if (due == pending.end() || due->second.due > time) break;
            now = due->second.due;
            Timer t = due->second;
            const TimerId id = due->first;
            pending.erase(due);
            t.callback(t.context, id, t.user);
        }
        now = time;
    }

    struct Timer {
        uint64_t due;
        TimerCallback callback;
        void* context;
        uint32_t user;
    };
    uint64_t now = 0;
    TimerId nextId = 1;
    bool failStarts = false;
    bool fireBeforeStartReturns = false;
    std::map<TimerId, Timer> pending;
    std::vector<TimerId> killed;
};

class LineMonitor final : public MonitorSink {
public:
    void Append(MonitorRecord r) noexcept override {
        std::string line;
        if (r.kind == MonitorKind::System) line = "System Msg";
        else if (r.kind == MonitorKind::LongData) line = "Long Data";
        else if (r.kind == MonitorKind::Unsent) line = "Unsent " + std::to_string(r.msg);
        else {
            char buf[kMonitorLineSize];
            FormatShortMsg(static_cast<uint8_t>(r.msg), static_cast<uint8_t>(r.msg >> 8),
                           static_cast<uint8_t>(r.msg >> 16), buf, sizeof buf);
            line = buf;
        }
        (r.list == MonitorList::In ? in : out).push_back(line);
    }
    std::vector<std::string> in, out;
};

inline AssignEntry Entry(int32_t inType, int32_t inCh, int32_t inVal, int32_t outType, int32_t outCh, int32_t outVal,
                         int32_t delay = 0) {
    return {inType, inCh, inVal, outType, outCh, outVal, delay};
}

inline uint32_t Msg(uint8_t status, uint8_t d1 = 0, uint8_t d2 = 0) {
    return static_cast<uint32_t>(status) | static_cast<uint32_t>(d1) << 8 | static_cast<uint32_t>(d2) << 16;
}

struct EngineFixture {
    SetupData record{};
    AssignTable table{record};
    RecordingOutput output;
    ManualTimers timers;
    LineMonitor monitor;
    RoutingEngine engine{table, output, timers, monitor};
};

}  // namespace kv::test
