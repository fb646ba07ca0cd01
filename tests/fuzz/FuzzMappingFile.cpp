// SPDX-License-Identifier: GPL-3.0-or-later
// A mapping file of any length and content through the loader; what it
// accepts goes into the table in use and meets the engine.

#include <array>
#include <span>

#include "FuzzEngine.h"
#include "editor/FormatAssignLine.h"
#include "persist/MappingFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::SetupData record{};
    record.assignCount = 1;
    record.assign[0] = {0, 0, 60, 0, 0, 61, 0};
    kv::AssignTable table(record);

    std::array<kv::AssignEntry, kv::MAX_ASSIGN> entries{};
    int32_t count = -1;
    if (!kv::DecodeMappingFile({data, size}, count, entries)) {
        // Refused: the table in use is untouched.
        if (count != -1 || record.assignCount != 1 || record.assign[0].outValue != 61) __builtin_trap();
        return 0;
    }
    if (count < 0 || count > kv::MAX_ASSIGN) __builtin_trap();
    table.Replace(entries.data(), count);

    kv::fuzz::CountingOutput output;
    kv::fuzz::RecordingTimers timers;
    kv::fuzz::NullMonitor monitor;
    kv::RoutingEngine engine(table, output, timers, monitor);
    kv::fuzz::RouteBytes(engine, timers, data, size);
    (void)kv::AssignListLines(record.assign, record.assignCount);
    return 0;
}
