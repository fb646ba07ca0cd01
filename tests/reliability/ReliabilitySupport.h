#pragma once
// Small pieces shared by the reliability tests: a temporary folder, the
// settings file written as bytes, waiting while Qt events are processed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

// The settings file of a data folder, as the program writes it.
std::filesystem::path SettingsFileIn(const std::filesystem::path& dataFolder);
void WriteSettingsRecord(const std::filesystem::path& dataFolder, const SetupData& record);
// False when the file is missing or not one record long.
bool ReadSettingsRecord(const std::filesystem::path& dataFolder, SetupData& record);

// Processes Qt events until the condition holds or limitMs has passed.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 5000);

// Where tests keep what a person should be able to look at afterwards.
std::filesystem::path TestOutputFolder(const std::string& sub);

// Points JACK clients of this process at a server that does not exist, so a
// test sees a machine without any MIDI system even when a JACK server runs.
void UseNoJackServer();

}  // namespace kv::test
