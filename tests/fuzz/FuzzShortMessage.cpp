// SPDX-License-Identifier: GPL-3.0-or-later
// Any packed 32-bit value through SendAndLog, OnShortMsg and FormatShortMsg.

#include <cstring>

#include "FuzzEngine.h"
#include "routing/FormatShortMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kv::SetupData record{};
    static kv::AssignTable table(record);
    static kv::fuzz::CountingOutput output;
    static kv::fuzz::RecordingTimers timers;
    static kv::fuzz::NullMonitor monitor;
    static kv::RoutingEngine engine(table, output, timers, monitor);

    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t msg;
        std::memcpy(&msg, data + i, 4);
        engine.SendAndLog(msg);
        engine.OnShortMsg(msg);
        char line[kv::kMonitorLineSize];
        const int n = kv::FormatShortMsg(msg & 0xFF, (msg >> 8) & 0xFF, (msg >> 16) & 0xFF, line, sizeof line);
        if (n < 24 || n > 28 || std::strlen(line) != static_cast<size_t>(n)) __builtin_trap();
    }
    timers.FireAll();
    return 0;
}
