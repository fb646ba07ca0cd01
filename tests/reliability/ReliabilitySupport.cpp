#include "ReliabilitySupport.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "persist/DataFolder.h"
#include "persist/RecordCodec.h"

namespace kv::test {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-reliability-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!m_path.empty()) {
        // A test may have left a folder without write permission behind.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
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

bool WaitFor(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

std::filesystem::path TestOutputFolder(const std::string& sub) {
    std::filesystem::path folder = std::filesystem::path(KV_TEST_OUTPUT_DIR) / sub;
    std::filesystem::create_directories(folder);
    return folder;
}

void UseNoJackServer() {
    const std::string name = "kv-no-server-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
}

}  // namespace kv::test
