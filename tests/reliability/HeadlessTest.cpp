// The real program started with --headless, with no display of any kind
// (no DISPLAY, no WAYLAND_DISPLAY, no Qt platform named), routing between two
// peers of a private JACK server as a rack without a screen runs it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "JackPeer.h"
#include "JackTest.h"
#include "ProgramWaits.h"
#include "TestFiles.h"
#include "monitor/MonitorListModel.h"
#include "persist/PortNamesFile.h"
#include "persist/RecordCodec.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;


// Resident memory of a process in kB, from /proc.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class Headless : public JackTest {
protected:
    void SetUp() override {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_keys = std::make_unique<JackPeer>("kvhlkeys");
        m_synth = std::make_unique<JackPeer>("kvhlsynth");
        ASSERT_TRUE(m_keys->Ok() && m_synth->Ok());
    }

    std::filesystem::path DataFolder() const { return m_home.Path() / "Korvanta"; }

    // Settings that route keys to synth by name, note 60 played as 62. The
    // record's indices are stale (as after other ports came and went); the
    // file is longer than a record, so a save shows as exactly one record.
    void WriteRoutingSettings(const std::string& inPort = {}) {
        SetupData record = KeysToSynthRecord();
        std::vector<uint8_t> bytes(kSetupDataBytes + 16, 0xEE);
        EncodeSetupData(record, bytes.data());
        std::filesystem::create_directories(DataFolder());
        WriteBytes(SettingsFileIn(DataFolder()), bytes);
        PortNames names;
        names.in = StoredPort{7, {kMidiApiJack, inPort.empty() ? m_keys->OutPort() : inPort}};
        names.out = StoredPort{7, {kMidiApiJack, m_synth->InPort()}};
        ASSERT_TRUE(SavePortNames(PortNamesFilePath(DataFolder()), names));
    }

    // windowed: the main window on the offscreen platform instead.
    std::unique_ptr<ChildProgram> Start(std::vector<std::string> arguments = {}, bool windowed = false,
                                        std::vector<std::string> environment = {}) {
        if (!windowed) arguments.insert(arguments.begin(), "--headless");
        auto program = std::make_unique<ChildProgram>(
            m_home.Path(), ChildProgram::Options{{}, arguments, !windowed, std::move(environment)});
        EXPECT_TRUE(program->WaitUntilRunning(30s)) << program->Log();
        return program;
    }

    bool PlayUntilRouted(ChildProgram& program) { return kv::test::PlayUntilRouted(program, *m_keys, *m_synth); }

    void PanicOnSigusr1(bool windowed);

    TempFolder m_home;
    std::unique_ptr<JackPeer> m_keys, m_synth;
};

TEST_F(Headless, RoutesAMappedNoteWithoutAnyDisplay) {
    WriteRoutingSettings();
    auto program = Start();
    ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
    m_keys->Send({0x80, 60, 0});
    EXPECT_TRUE(WaitUntil([&] { return Has(m_synth->Received(), {0x80, 62, 0}); }, 5s));
    EXPECT_FALSE(Has(m_synth->Received(), {0x90, 60, 100})) << "the note went out unmapped";
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(20s));
    EXPECT_TRUE(program->EndedCleanly()) << program->Log();
}

// Each termination signal ends it with the save: the record is written back
// whole, with the ports' positions as found by name this run.
TEST_F(Headless, SavesTheRunsSettingsOnEachTerminationSignal) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        WriteRoutingSettings();
        auto program = Start();
        ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
        program->Signal(signal);
        ASSERT_TRUE(program->WaitForExit(20s));
        EXPECT_TRUE(program->EndedCleanly()) << program->Log();

        SetupData saved{};
        ASSERT_TRUE(ReadSettingsRecord(DataFolder(), saved)) << "the settings were not saved";
        EXPECT_NE(saved.outDevice, 7);
        EXPECT_EQ(saved.assignCount, 2);
        EXPECT_EQ(saved.assign[0].outValue, 62);
        const auto names = LoadPortNames(PortNamesFilePath(DataFolder()));
        ASSERT_TRUE(names && names->out && names->in);
        EXPECT_EQ(names->out->port.name, m_synth->InPort());
        EXPECT_EQ(names->out->index, saved.outDevice);
        EXPECT_EQ(names->in->port.name, m_keys->OutPort());
        EXPECT_EQ(names->in->index, saved.inDevice);
        m_synth->ClearReceived();
    }
}

// --print: every monitor line on stdout as the window's lists show it.
TEST_F(Headless, PrintWritesTheMonitorLinesAsTheListsShowThem) {
    WriteRoutingSettings();
    auto program = Start({"--print"});
    ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
    m_keys->Send({0xB3, 7, 99});
    ASSERT_TRUE(WaitUntil([&] { return Has(m_synth->Received(), {0xB3, 7, 99}); }, 5s));
    const auto line = [](const char* side, uint32_t packed) {
        return std::string(side) + MonitorListModel::LineText(MonitorListModel::PackLine(MonitorKind::Short, packed)).toStdString();
    };
    const std::string in = line("IN ", 0x006307B3u);
    const std::string out = line("OUT ", 0x006307B3u);
    const std::string noteIn = line("IN ", 0x00643C90u);
    const std::string noteOut = line("OUT ", 0x00643E90u);
    // Written as they happen, before the program ends.
    EXPECT_TRUE(WaitUntil([&] { return program->StdOut().find(out + "\n") != std::string::npos; }, 5s))
        << program->StdOut();
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(20s));
    std::vector<std::string> lines;
    std::istringstream text(program->StdOut());
    for (std::string l; std::getline(text, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), noteIn), lines.end()) << program->StdOut();
    EXPECT_NE(std::find(lines.begin(), lines.end(), noteOut), lines.end()) << program->StdOut();
    const auto inAt = std::find(lines.begin(), lines.end(), in);
    ASSERT_NE(inAt, lines.end()) << program->StdOut();
    EXPECT_NE(std::find(inAt, lines.end(), out), lines.end()) << program->StdOut();
    for (const std::string& l : lines) EXPECT_TRUE(l.rfind("IN ", 0) == 0 || l.rfind("OUT ", 0) == 0) << l;
}

// SIGUSR1 is panic: the sounding note is turned off and all notes off goes
// out, while the program runs on; the window takes it too.
TEST_F(Headless, PanicOnSigusr1) {
    for (const bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "window" : "headless");
        PanicOnSigusr1(windowed);
        m_synth->ClearReceived();
    }
}

void Headless::PanicOnSigusr1(bool windowed) {
    WriteRoutingSettings();
    auto program = Start({}, windowed);
    ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
    m_synth->ClearReceived();
    program->Signal(SIGUSR1);
    EXPECT_TRUE(WaitUntil([&] { return Has(m_synth->Received(), {0x80, 62, 0}); }, 5s)) << "note 62 still sounds";
    EXPECT_TRUE(WaitUntil([&] { return Has(m_synth->Received(), {0xB0, 123, 0}); }, 5s)) << "no all notes off";
    EXPECT_FALSE(program->Exited()) << program->Log();
    // Still routing.
    m_keys->Send({0x90, 60, 100});
    EXPECT_TRUE(WaitUntil([&] { return Has(m_synth->Received(), {0x90, 62, 100}); }, 5s));
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(20s));
    EXPECT_TRUE(program->EndedCleanly()) << program->Log();
}

// The ports are followed by name: an output that comes only after the start
// is opened once it is there, and the mapped note reaches it.
TEST_F(Headless, OpensAnOutputThatComesLater) {
    WriteRoutingSettings();
    const std::string synthName = m_synth->Name();
    m_synth.reset();
    auto program = Start();
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(program->Exited()) << program->Log();
    m_synth = std::make_unique<JackPeer>("kvhlsynth");
    ASSERT_TRUE(m_synth->Ok());
    ASSERT_EQ(m_synth->Name(), synthName);
    EXPECT_TRUE(WaitUntil([&] { return m_synth->InputFed() || program->Exited(); }, 20s)) << program->Log();
    ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(20s));
    EXPECT_TRUE(program->EndedCleanly()) << program->Log();
}

// What the window shows in a box is one line on stderr, and nobody is
// waited for: the output routes while the input is missing.
TEST_F(Headless, TellsProblemsOnStderrAndWaitsForNobody) {
    WriteRoutingSettings("kvhlnowhere:out");
    auto program = Start();
    EXPECT_TRUE(WaitUntil([&] { return m_synth->InputFed() || program->Exited(); }, 20s));
    const std::string expected = "korvanta: MIDI入力デバイスが開けません！\n";
    EXPECT_TRUE(WaitUntil([&] { return program->Log().find(expected) != std::string::npos; }, 10s)) << program->Log();
    EXPECT_FALSE(program->Exited()) << program->Log();
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(20s));
    EXPECT_TRUE(program->EndedCleanly()) << program->Log();
}

// The lines speak the window's language: English under an English locale,
// Japanese under a Japanese one and under C.
TEST_F(Headless, TellsProblemsInTheLocalesLanguage) {
    struct Case {
        const char* lang;
        const char* line;
    };
    for (const Case& c : {Case{"en_US.UTF-8", "korvanta: Could not open the MIDI input device.\n"},
                          Case{"ja_JP.UTF-8", "korvanta: MIDI入力デバイスが開けません！\n"},
                          Case{"C", "korvanta: MIDI入力デバイスが開けません！\n"}}) {
        SCOPED_TRACE(c.lang);
        WriteRoutingSettings("kvhlnowhere:out");
        auto program = Start({}, false, {"LC_ALL", "LC_MESSAGES", std::string("LANG=") + c.lang});
        EXPECT_TRUE(WaitUntil([&] { return program->Log().find(c.line) != std::string::npos || program->Exited(); }, 20s));
        EXPECT_NE(program->Log().find(c.line), std::string::npos) << program->Log();
        program->Signal(SIGTERM);
        ASSERT_TRUE(program->WaitForExit(20s));
        EXPECT_TRUE(program->EndedCleanly()) << program->Log();
    }
}

// Without --print no line is kept: after a flood of traffic the program's
// memory is what it was before (kept lines would take 8 bytes per message).
TEST_F(Headless, KeepsNoLinesWithoutPrint) {
    WriteRoutingSettings();
    auto program = Start();
    ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
    const auto flood = [&](uint32_t count) {
        m_synth->ReceivePackedOnly(count);
        m_keys->Flood(count);
        return WaitUntil([&] { return m_synth->ReceivedPacked().size() >= count; }, 60s);
    };
    // Every buffer on the way is in use once.
    ASSERT_TRUE(flood(100000));
    std::this_thread::sleep_for(500ms);
    const long before = ResidentKb(program->Pid());
    constexpr uint32_t kMessages = 400000;
    ASSERT_TRUE(flood(kMessages)) << m_synth->ReceivedPacked().size() << " of " << kMessages << " arrived";
    std::this_thread::sleep_for(500ms);
    const long after = ResidentKb(program->Pid());
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 1024) << "resident memory grew from " << before << " kB to " << after << " kB";
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(20s));
    EXPECT_TRUE(program->EndedCleanly()) << program->Log();
}

}  // namespace
}  // namespace kv::test
