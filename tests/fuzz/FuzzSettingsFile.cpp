// SPDX-License-Identifier: GPL-3.0-or-later
// A settings file of any length and content, loaded the way the program loads
// it, then used by the engine and by the mapping list.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzEngine.h"
#include "desktop/MessageBox.h"
#include "editor/FormatAssignLine.h"
#include "persist/BlockFile.h"

namespace {
std::filesystem::path SettingsPath() {
    static const std::filesystem::path path = [] {
        auto dir = std::filesystem::temp_directory_path() / ("kv-fuzz-settings-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        kv::SetMessageBoxHandler([](const std::string&, kv::BoxModality) {});
        return dir / "setup_kv.ini";
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = SettingsPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    kv::SetupData record{};
    kv::LoadBlockFile(path, &record, sizeof record);

    kv::AssignTable table(record);
    kv::fuzz::CountingOutput output;
    kv::fuzz::RecordingTimers timers;
    kv::fuzz::NullMonitor monitor;
    kv::RoutingEngine engine(table, output, timers, monitor);
    // Messages: the file's own bytes, then every note on/off of channel 1.
    kv::fuzz::RouteBytes(engine, timers, data, size);
    for (uint32_t note = 0; note < 128; ++note) {
        engine.OnShortMsg(0x90 | note << 8 | 0x40 << 16);
        engine.OnShortMsg(0x80 | note << 8);
    }
    timers.FireAll();

    for (const kv::AssignEntry& e : record.assign) (void)kv::FormatAssignLine(e);
    (void)kv::AssignListLines(record.assign, record.assignCount);
    return 0;
}
