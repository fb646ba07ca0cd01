#include "AppTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QTest>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "persist/RecordCodec.h"
#include "platform/MessageBox.h"

namespace kv::test {

std::vector<std::string>& CapturedBoxes::Texts() {
    static std::vector<std::string> texts;
    return texts;
}

namespace {

void Capture(const std::string& text, BoxModality) { CapturedBoxes::Texts().push_back(text); }

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Never start a JACK server by accident, never reach the user's one.
        qputenv("JACK_NO_START_SERVER", "1");
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        SetMessageBoxHandler(&Capture);
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        m_app.reset();
    }

private:
    std::unique_ptr<QApplication> m_app;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

TempFolder::TempFolder() {
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() /
             ("korvanta-app-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path SettingsFile(const std::filesystem::path& dataFolder) { return dataFolder / "setup_kv.ini"; }

void WriteSettings(const std::filesystem::path& dataFolder, const SetupData& record) {
    std::filesystem::create_directories(dataFolder);
    std::array<uint8_t, kSetupDataBytes> bytes;
    EncodeSetupData(record, bytes.data());
    std::ofstream out(SettingsFile(dataFolder), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

SetupData ReadSettings(const std::filesystem::path& dataFolder) {
    SetupData record{};
    std::ifstream in(SettingsFile(dataFolder), std::ios::binary);
    EXPECT_TRUE(in.good()) << "no settings file in " << dataFolder;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.size(), kSetupDataBytes);
    if (bytes.size() == kSetupDataBytes) DecodeSetupData(reinterpret_cast<const uint8_t*>(bytes.data()), record);
    return record;
}

bool WaitFor(const std::function<bool()>& condition, int limitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

QStringList Lines(const QAbstractItemModel* model) {
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row) lines << model->index(row, 0).data().toString();
    return lines;
}

QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

}  // namespace kv::test
