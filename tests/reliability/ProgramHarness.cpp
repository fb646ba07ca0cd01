// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramHarness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <tuple>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/SendMidiEvent.h"
#include "desktop/MessageBox.h"

namespace kv::test {

CKorvantaDlg::Options WindowOptions(const std::filesystem::path& dataFolder) {
    CKorvantaDlg::Options options;
    options.dataFolder = dataFolder;
    options.midiClientName = "KorvantaRel";
    return options;
}

int IndexOf(const QComboBox* combo, const std::string& text) { return combo->findText(QString::fromStdString(text)); }

std::pair<int32_t, int32_t> PortPositions(const std::filesystem::path& dataFolder, const std::string& inPort,
                                          const std::string& outPort) {
    std::filesystem::create_directories(dataFolder);
    SetupData none{};
    none.inDevice = none.outDevice = -1;
    WriteSettingsRecord(dataFolder, none);
    CKorvantaDlg probe(WindowOptions(dataFolder));
    const int32_t in = inPort.empty() ? probe.m_inDeviceCombo->count() - 1 : IndexOf(probe.m_inDeviceCombo, inPort);
    return {in, IndexOf(probe.m_outDeviceCombo, outPort)};
}

std::unique_ptr<CKorvantaDlg> StartWindow(const std::filesystem::path& dataFolder, SetupData record,
                                          const std::string& inPort, const std::string& outPort,
                                          bool reviveJackServer) {
    std::tie(record.inDevice, record.outDevice) = PortPositions(dataFolder, inPort, outPort);
    WriteSettingsRecord(dataFolder, record);
    Boxes::Clear();
    CKorvantaDlg::Options options = WindowOptions(dataFolder);
    options.reviveJackServer = reviveJackServer;
    return std::make_unique<CKorvantaDlg>(options);
}

void Pick(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

void PostSimulatorMessage(CKorvantaDlg& dlg, uint32_t packed) {
    QCoreApplication::postEvent(&dlg, new SendMidiEvent(packed));
}

HangGuard::HangGuard(std::string what, std::chrono::seconds limit) {
    m_thread = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(m_mutex);
        if (!m_done.wait_for(lock, limit, [this] { return m_disarmed; })) {
            std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    });
}

HangGuard::~HangGuard() {
    {
        std::lock_guard lock(m_mutex);
        m_disarmed = true;
    }
    m_done.notify_all();
    m_thread.join();
}

std::vector<int> SoundingNotes(const std::vector<JackPeerEvent>& events) {
    std::set<int> sounding;
    for (const JackPeerEvent& e : events) {
        if (e.bytes.size() < 3) continue;
        const uint8_t kind = e.bytes[0] & 0xF0;
        const int key = (e.bytes[0] & 0x0F) * 128 + (e.bytes[1] & 0x7F);
        if (kind == 0x90 && e.bytes[2] != 0)
            sounding.insert(key);
        else if (kind == 0x80 || kind == 0x90)
            sounding.erase(key);
    }
    return {sounding.begin(), sounding.end()};
}

std::string DescribeNotes(const std::vector<int>& keys) {
    std::string text;
    for (size_t i = 0; i < keys.size() && i < 20; ++i)
        text += "[CH" + std::to_string(keys[i] / 128 + 1) + " note " + std::to_string(keys[i] % 128) + "] ";
    if (keys.size() > 20) text += "... (" + std::to_string(keys.size()) + " in all)";
    return text;
}

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

AssignEntry Entry(int32_t inType, int32_t inChannel, int32_t inValue, int32_t outType, int32_t outChannel,
                  int32_t outValue, int32_t delay) {
    return {inType, inChannel, inValue, outType, outChannel, outValue, delay};
}

}  // namespace kv::test
