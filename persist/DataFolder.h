// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the settings live: the folder "Korvanta" in the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config; on Windows the roaming
// application-data folder).

#include <filesystem>

namespace kv {

inline constexpr char kDataFolderName[] = "Korvanta";
inline constexpr char kSettingsFileName[] = "setup_kv.ini";

// The data folder path. Creates it, with every missing parent, when nothing of
// that name exists; a file of that name counts as existing and is left alone.
std::filesystem::path GetDataFolder();
// The same in the given configuration folder.
std::filesystem::path DataFolderIn(const std::filesystem::path& configFolder);

// Creates every missing level of the path, top down. Reports nothing: a level
// that cannot be created shows up later when the file in it cannot be written.
void CreateFolderTree(const std::filesystem::path& folder);

// The settings file in the given data folder.
std::filesystem::path SettingsFilePath(const std::filesystem::path& dataFolder);

}  // namespace kv
