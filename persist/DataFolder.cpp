// SPDX-License-Identifier: GPL-3.0-or-later
#include "persist/DataFolder.h"

#include <system_error>

#include "persist/NativeFile.h"

namespace kv {

namespace fs = std::filesystem;

void CreateFolderTree(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
}

fs::path GetDataFolder() { return DataFolderIn(UserConfigFolder()); }

fs::path DataFolderIn(const fs::path& configFolder) {
    const fs::path folder = configFolder / kDataFolderName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) CreateFolderTree(folder);
    return folder;
}

fs::path SettingsFilePath(const fs::path& dataFolder) { return dataFolder / kSettingsFileName; }

}  // namespace kv
