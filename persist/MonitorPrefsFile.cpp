// SPDX-License-Identifier: GPL-3.0-or-later
#include "persist/MonitorPrefsFile.h"

#include <string_view>
#include <vector>

#include "persist/AtomicFileWriter.h"
#include "persist/ReadSmallFile.h"

namespace kv {

namespace {

struct Field {
    std::string_view name;
    bool MonitorPrefs::*value;
};

constexpr Field kFields[] = {
    {"follow_newest", &MonitorPrefs::followNewest},
    {"show_times", &MonitorPrefs::showTimes},
    {"hide_clock", &MonitorPrefs::hideClock},
    {"hide_active_sensing", &MonitorPrefs::hideActiveSensing},
    {"hide_other_realtime", &MonitorPrefs::hideOtherRealTime},
};

}  // namespace

std::filesystem::path MonitorPrefsFilePath(const std::filesystem::path& dataFolder) {
    return dataFolder / kMonitorPrefsFileName;
}

MonitorPrefs DecodeMonitorPrefs(std::span<const uint8_t> bytes) {
    MonitorPrefs prefs;
    if (bytes.size() > kMonitorPrefsMaxBytes) return prefs;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (value != "0" && value != "1") continue;
        for (const Field& field : kFields)
            if (field.name == name) prefs.*field.value = value == "1";
    }
    return prefs;
}

std::string EncodeMonitorPrefs(const MonitorPrefs& prefs) {
    std::string text;
    for (const Field& field : kFields) {
        text += field.name;
        text += prefs.*field.value ? "=1\n" : "=0\n";
    }
    return text;
}

MonitorPrefs LoadMonitorPrefs(const std::filesystem::path& path) {
    const auto bytes = ReadSmallFile(path, kMonitorPrefsMaxBytes);
    if (!bytes) return {};
    return DecodeMonitorPrefs(*bytes);
}

bool SaveMonitorPrefs(const std::filesystem::path& path, const MonitorPrefs& prefs) {
    const std::string text = EncodeMonitorPrefs(prefs);
    return WriteFileAtomically(path, text.data(), text.size());
}

}  // namespace kv
