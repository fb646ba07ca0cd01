// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files for tests: a temporary folder, whole files as bytes, and the settings
// file written and read as the program does.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "routing/SetupData.h"

namespace kv::test {

// A fresh folder, removed with its content at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);

// The settings file of a data folder.
std::filesystem::path SettingsFileIn(const std::filesystem::path& dataFolder);
// Creates the folder when missing.
void WriteSettingsRecord(const std::filesystem::path& dataFolder, const SetupData& record);
// False when the file is missing or not exactly one record long.
bool ReadSettingsRecord(const std::filesystem::path& dataFolder, SetupData& record);

}  // namespace kv::test
