// SPDX-License-Identifier: GPL-3.0-or-later
// The real program started with --headless, with no display of any kind
// (no DISPLAY, no WAYLAND_DISPLAY, no Qt platform named), routing between two
// peers of a private JACK server as a rack without a screen runs it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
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

// A pipe for the program's stdout: the test holds the read end only, as a
// reader at the end of a shell pipeline does.
class StdoutPipe {
public:
    StdoutPipe() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0) m_fds[0] = m_fds[1] = -1;
    }
    ~StdoutPipe() {
        CloseWriteEnd();
        CloseReadEnd();
    }
    StdoutPipe(const StdoutPipe&) = delete;
    StdoutPipe& operator=(const StdoutPipe&) = delete;

    bool Ok() const { return m_fds[0] >= 0; }
    int WriteEnd() const { return m_fds[1]; }
    // Once the program has its copy.
    void CloseWriteEnd() { Close(m_fds[1]); }
    void CloseReadEnd() { Close(m_fds[0]); }
    // Bytes written and not read yet, and what the pipe holds at most.
    int Waiting() const {
        int n = 0;
        return ::ioctl(m_fds[0], FIONREAD, &n) == 0 ? n : -1;
    }
    int Size() const { return ::fcntl(m_fds[0], F_GETPIPE_SZ); }

    // Reads what comes until done(text read so far) holds; false when the
    // limit passed or the writer closed first.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (!done(m_text)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd readable{m_fds[0], POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::read(m_fds[0], buffer, sizeof buffer);
            if (n <= 0) return done(m_text);
            m_text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string& Text() const { return m_text; }

private:
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int m_fds[2] = {-1, -1};
    std::string m_text;
};

// The folder read-only for everyone, root included (a read-only bind mount,
// inside the test process's own mount namespace), as long as it lives.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder) : m_folder(folder) {
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/self/ns/mnt", error) == std::filesystem::read_symlink("/proc/1/ns/mnt", error))
            return;
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
        m_mounted = true;
        m_readOnly = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool Ok() const { return m_readOnly; }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    bool m_readOnly = false;
};

std::string DescribeEnd(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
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
    // stdoutFd: its stdout, else a file (StdOut()).
    std::unique_ptr<ChildProgram> Start(std::vector<std::string> arguments = {}, bool windowed = false,
                                        std::vector<std::string> environment = {}, int stdoutFd = -1) {
        if (!windowed) arguments.insert(arguments.begin(), "--headless");
        auto program = std::make_unique<ChildProgram>(
            m_home.Path(), ChildProgram::Options{{}, arguments, !windowed, std::move(environment), stdoutFd});
        EXPECT_TRUE(program->WaitUntilRunning(30s)) << program->Log();
        return program;
    }

    bool PlayUntilRouted(ChildProgram& program) { return kv::test::PlayUntilRouted(program, *m_keys, *m_synth); }

    void PanicOnSigusr1(bool windowed);

    // The run's settings were written at the end, with the ports found this run.
    void ExpectRunsSettingsSaved() {
        SetupData saved{};
        ASSERT_TRUE(ReadSettingsRecord(DataFolder(), saved)) << "the settings were not saved";
        EXPECT_NE(saved.outDevice, 7) << "the settings were not saved";
        EXPECT_EQ(saved.assign[0].outValue, 62);
        const auto names = LoadPortNames(PortNamesFilePath(DataFolder()));
        ASSERT_TRUE(names && names->out);
        EXPECT_EQ(names->out->port.name, m_synth->InPort());
    }

    // Plays count messages through the program; false when not all arrived.
    bool Flood(uint32_t count) {
        m_synth->ReceivePackedOnly(count);
        m_keys->Flood(count);
        return WaitUntil([&] { return m_synth->ReceivedPacked().size() >= count; }, 60s);
    }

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

// korvanta --headless --print | head -3: the reader takes a few lines and
// goes away. The program ends as on SIGTERM (settings saved, the sounding
// note turned off on the way out, exit code 0), never of SIGPIPE.
TEST_F(Headless, PrintIntoAPipeClosedByItsReaderEndsAsSigtermDoes) {
    WriteRoutingSettings();
    StdoutPipe out;
    ASSERT_TRUE(out.Ok());
    auto program = Start({"--print"}, false, {}, out.WriteEnd());
    out.CloseWriteEnd();
    ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
    m_keys->Send({0xB3, 7, 99});
    ASSERT_TRUE(out.ReadUntil([](const std::string& text) { return std::count(text.begin(), text.end(), '\n') >= 3; }, 10s))
        << out.Text();
    // Note 62 sounds (played until routed) when the reader goes; more lines
    // come, and find nobody to read them.
    m_synth->ClearReceived();
    out.CloseReadEnd();
    m_keys->Send({0xB3, 7, 98});
    ASSERT_TRUE(program->WaitForExit(20s)) << "it ran on with nobody reading its lines\n" << program->Log();
    EXPECT_TRUE(WIFEXITED(program->Status()) && WEXITSTATUS(program->Status()) == 0)
        << DescribeEnd(program->Status()) << "\n" << program->Log();
    ExpectRunsSettingsSaved();
    EXPECT_TRUE(WaitUntil([&] { return Has(m_synth->Received(), {0x80, 62, 0}); }, 5s)) << "note 62 still sounds";
}

// korvanta --headless --print | less, left alone: the program routes on,
// drops the lines that find no room and says how many when the reader reads
// again; SIGTERM ends it with the save while the reader still does not read.
TEST_F(Headless, PrintIntoAPipeNobodyReadsDropsLinesAndStillEnds) {
    WriteRoutingSettings();
    StdoutPipe out;
    ASSERT_TRUE(out.Ok());
    auto program = Start({"--print"}, false, {}, out.WriteEnd());
    out.CloseWriteEnd();
    ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
    // Two lines a message, far more than the pipe and the program hold.
    ASSERT_TRUE(Flood(100000)) << m_synth->ReceivedPacked().size() << " arrived";
    // The pipe is full (as near as its pages fill) and the program stopped writing into it.
    EXPECT_TRUE(WaitUntil([&] { return out.Waiting() >= out.Size() / 2; }, 10s)) << out.Waiting() << " of " << out.Size();

    // The reader reads again: the lines that came, one line for those that
    // could not wait, and the program still prints as it routes.
    static const std::regex notice(R"(\n--- ([0-9]+) lines not printed ---\n)");
    const bool told = out.ReadUntil(
        [](const std::string& text) { return text.find(" lines not printed ---\n") != std::string::npos; }, 20s);
    std::smatch found;
    EXPECT_TRUE(told && std::regex_search(out.Text(), found, notice))
        << "no notice of the lines not printed in " << out.Text().size() << " bytes";
    if (!found.empty()) {
        EXPECT_GT(std::stoull(found[1].str()), 0u);
    }
    m_keys->Send({0xB3, 7, 99});
    const std::string ccOut =
        "OUT " + MonitorListModel::LineText(MonitorListModel::PackLine(MonitorKind::Short, 0x006307B3u)).toStdString() + "\n";
    EXPECT_TRUE(out.ReadUntil([&](const std::string& text) { return text.find(ccOut) != std::string::npos; }, 10s));
    for (std::istringstream lines(out.Text()); !lines.eof();) {
        std::string line;
        if (!std::getline(lines, line) || line.empty()) continue;
        EXPECT_TRUE(line.rfind("IN ", 0) == 0 || line.rfind("OUT ", 0) == 0 || line.rfind("--- ", 0) == 0) << line;
    }

    // Full again, and nobody reads: SIGTERM still ends it, with the save.
    ASSERT_TRUE(Flood(100000));
    EXPECT_TRUE(WaitUntil([&] { return out.Waiting() >= out.Size() / 2; }, 10s));
    const auto signalled = std::chrono::steady_clock::now();
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(10s)) << "SIGTERM did not end it while its reader did not read\n" << program->Log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    RecordProperty("sigterm_to_exit_ms", static_cast<int>(took.count()));
    EXPECT_TRUE(program->EndedCleanly()) << DescribeEnd(program->Status()) << "\n" << program->Log();
    ExpectRunsSettingsSaved();
}

// A final save that fails is told on stderr and by the exit code, headless
// and with the window ended by SIGTERM alike: the settings folder is
// read-only (for root too).
TEST_F(Headless, FinalSaveThatFailsIsToldAndEndsWithANonZeroExitCode) {
    for (const bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "window" : "headless");
        WriteRoutingSettings();
        const std::vector<uint8_t> before = ReadBytes(SettingsFileIn(DataFolder()));
        ReadOnlyFolder readOnly(DataFolder());
        if (!readOnly.Ok()) GTEST_SKIP() << "cannot make a read-only folder here (no private mount namespace)";
        auto program = Start(windowed ? std::vector<std::string>{} : std::vector<std::string>{"--print"}, windowed);
        ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
        program->Signal(SIGTERM);
        ASSERT_TRUE(program->WaitForExit(20s));
        EXPECT_TRUE(WIFEXITED(program->Status())) << DescribeEnd(program->Status());
        EXPECT_NE(WEXITSTATUS(program->Status()), 0) << "the failed save ended with exit code 0\n" << program->Log();
        // The file's message, as its box would have said it.
        EXPECT_NE(program->Log().find("korvanta: ZEVO"), std::string::npos) << program->Log();
        EXPECT_EQ(ReadBytes(SettingsFileIn(DataFolder())), before);
    }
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
// is opened once it is there, and the mapped note reaches it. Each change is
// a line on stderr, as the window's list shows it.
TEST_F(Headless, OpensAnOutputThatComesLater) {
    WriteRoutingSettings();
    const std::string synthName = m_synth->Name();
    const std::string synthPort = m_synth->InPort();
    m_synth.reset();
    auto program = Start();
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(program->Exited()) << program->Log();
    m_synth = std::make_unique<JackPeer>("kvhlsynth");
    ASSERT_TRUE(m_synth->Ok());
    ASSERT_EQ(m_synth->Name(), synthName);
    EXPECT_TRUE(WaitUntil([&] { return m_synth->InputFed() || program->Exited(); }, 20s)) << program->Log();
    ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
    const std::string connected = "korvanta: MIDI出力デバイスが接続されました: " + synthPort + "\n";
    EXPECT_TRUE(WaitUntil([&] { return program->Log().find(connected) != std::string::npos; }, 5s)) << program->Log();

    m_synth.reset();
    const std::string gone = "korvanta: MIDI出力デバイスが切断されました: " + synthPort + "\n";
    EXPECT_TRUE(WaitUntil([&] { return program->Log().find(gone) != std::string::npos; }, 10s)) << program->Log();
    EXPECT_EQ(program->Log().find("MIDI入力デバイスが"), std::string::npos) << "the input that stayed was told of";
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
