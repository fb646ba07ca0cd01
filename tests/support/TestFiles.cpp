// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestFiles.h"

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "persist/DataFolder.h"
#include "persist/RecordCodec.h"

namespace kv::test {

// Private to the user, as mkdtemp makes it (which Windows lacks); a name
// taken already is never shared.
TempFolder::TempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("korvanta-test-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) m_path = candidate;
    }
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (m_path.empty()) return;
    // A test may have left a folder without write permission behind.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path SettingsFileIn(const std::filesystem::path& dataFolder) { return SettingsFilePath(dataFolder); }

void WriteSettingsRecord(const std::filesystem::path& dataFolder, const SetupData& record) {
    std::filesystem::create_directories(dataFolder);
    std::vector<uint8_t> bytes(kSetupDataBytes);
    EncodeSetupData(record, bytes.data());
    WriteBytes(SettingsFileIn(dataFolder), bytes);
}

bool ReadSettingsRecord(const std::filesystem::path& dataFolder, SetupData& record) {
    const std::vector<uint8_t> bytes = ReadBytes(SettingsFileIn(dataFolder));
    if (bytes.size() != kSetupDataBytes) return false;
    DecodeSetupData(bytes.data(), record);
    return true;
}

}  // namespace kv::test
