// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the monitor lists show their lines, in a small text file beside the
// settings file, one "name=0" or "name=1" a line:
//   follow_newest=1
//   show_times=1
//   hide_clock=1
// The settings record knows nothing of it. A name that is missing, unknown
// or has another value keeps its default, so a damaged file changes nothing
// it does not name correctly.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kv {

inline constexpr char kMonitorPrefsFileName[] = "prefs_kv.ini";
// Longer files count as damaged and are not read.
inline constexpr size_t kMonitorPrefsMaxBytes = 4096;

struct MonitorPrefs {
    bool followNewest = false;
    bool showTimes = false;
    bool hideClock = false;
    bool hideActiveSensing = false;
    bool hideOtherRealTime = false;

    bool operator==(const MonitorPrefs&) const = default;
};

std::filesystem::path MonitorPrefsFilePath(const std::filesystem::path& dataFolder);

MonitorPrefs DecodeMonitorPrefs(std::span<const uint8_t> bytes);
std::string EncodeMonitorPrefs(const MonitorPrefs& prefs);

// The defaults when the file is missing, unreadable or too long.
MonitorPrefs LoadMonitorPrefs(const std::filesystem::path& path);
bool SaveMonitorPrefs(const std::filesystem::path& path, const MonitorPrefs& prefs);

}  // namespace kv
