// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An engine with no threads behind it: sends and lines are counted, timers
// only recorded, so a fuzz run exercises every path deterministically.

#include <cstdint>
#include <vector>

#include "routing/RoutingEngine.h"

namespace kv::fuzz {

class CountingOutput final : public MidiOutput {
public:
    bool Send(uint32_t packed) noexcept override {
        last ^= packed;
        return (packed & 0x0F) != 0x0F;  // channel 16 refuses, so losses are reported too
    }
    uint32_t last = 0;
};

class RecordingTimers final : public OneShotTimers {
public:
    TimerId Start(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept override {
        if (delayMs > 30000) __builtin_trap();  // the engine must never ask for more
        if (pending.size() >= 64) return 0;
        pending.push_back({callback, context, userValue});
        return pending.size();
    }
    void Kill(TimerId) noexcept override {}
    bool Armed(TimerId id) const noexcept override { return id != 0 && id <= pending.size(); }
    void FireAll() {
        for (size_t i = 0; i < pending.size(); ++i) pending[i].callback(pending[i].context, i + 1, pending[i].user);
        pending.clear();
    }
    struct Timer {
        TimerCallback callback;
        void* context;
        uint32_t user;
    };
    std::vector<Timer> pending;
};

class NullMonitor final : public MonitorSink {
public:
    void Append(MonitorRecord) noexcept override {}
};

// Routes each 3-byte group of data through the engine, then fires the timers.
inline void RouteBytes(RoutingEngine& engine, RecordingTimers& timers, const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 3 <= size && i < 3 * 256; i += 3)
        engine.OnShortMsg(static_cast<uint32_t>(data[i]) | data[i + 1] << 8 | data[i + 2] << 16);
    timers.FireAll();
}

}  // namespace kv::fuzz
