#include "persist/MonitorPrefsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "persist/AtomicFileWriter.h"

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
    // Non-blocking, so a FIFO in its place cannot stall the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat info {};
    std::vector<uint8_t> bytes;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        // One byte more than accepted tells an overlong file.
        bytes.resize(kMonitorPrefsMaxBytes + 1);
        size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            filled += static_cast<size_t>(n);
        }
        bytes.resize(filled);
    }
    ::close(fd);
    return ok ? DecodeMonitorPrefs(bytes) : MonitorPrefs{};
}

bool SaveMonitorPrefs(const std::filesystem::path& path, const MonitorPrefs& prefs) {
    const std::string text = EncodeMonitorPrefs(prefs);
    return WriteFileAtomically(path, text.data(), text.size());
}

}  // namespace kv
