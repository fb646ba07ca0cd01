#include "persist/DataFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

namespace {

// The XDG base-directory rules: an empty or relative $XDG_CONFIG_HOME is ignored.
fs::path ConfigFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr) home = pw->pw_dir;
    }
    // Without any home the folder lies in the working folder.
    return fs::path(home != nullptr ? home : "") / ".config";
}

}  // namespace

void CreateFolderTree(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
}

fs::path GetDataFolder() {
    const fs::path folder = ConfigFolder() / kDataFolderName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) CreateFolderTree(folder);
    return folder;
}

fs::path SettingsFilePath(const fs::path& dataFolder) { return dataFolder / kSettingsFileName; }

}  // namespace kv
