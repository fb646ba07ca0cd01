// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK server goes away (killed) while the program routes traffic from a
// peer: the program keeps running, its sends go nowhere, nothing hangs, and
// the window still closes and saves. Once with the main window in this
// process, once with the real executable as a child ended by SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <atomic>
#include <fcntl.h>
#include <thread>

#include "JackServer.h"
#include "ProgramHarness.h"
#include "monitor/MonitorListModel.h"
#include "persist/RecordCodec.h"

namespace kv::test {
namespace {

// Plays note on, note off and a controller from a peer until stopped; its
// sends simply fail once the server is gone.
class Player {
public:
    explicit Player(JackPeer& peer) : m_thread([this, &peer] { Run(peer); }) {}
    ~Player() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int Sent() const { return m_sent.load(); }

private:
    void Run(JackPeer& peer) {
        for (uint8_t seq = 0; !m_stop; seq = static_cast<uint8_t>((seq + 1) & 0x7F)) {
            const auto start = peer.Send({{{0x90, 60, 100}, 0}, {{0x80, 60, 0}, 64}, {{0xB0, 7, seq}, 128}},
                                         std::chrono::milliseconds(200));
            if (start) m_sent += 3;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

// The table: note 60 moves to channel 2 at once, its note off 30 ms late.
SetupData RoutingTable() {
    SetupData record{};
    record.assign[0] = Entry(kNoteOn, 0, 60, kNoteOn, 1, 60, 0);
    record.assign[1] = Entry(kNoteOff, 0, 60, kNoteOff, 1, 60, 30);
    record.assignCount = 2;
    return record;
}

// How the server goes: killed at once, or shut down in order (its clients
// are told).
enum class Going { Killed, ShutDown };

class JackServerGone : public ::testing::Test {
protected:
    void SetUp() override {
        if (!JackServer::Installed()) GTEST_SKIP() << "jackd is not installed (Debian package jackd2): test skipped";
        // JACK allows only a few servers on a machine at once; other test
        // runs on the machine may hold them for a while.
        std::string error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!m_server.Start(&error) && error.find("Too many servers") != std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(m_server.Running()) << "the private JACK server did not start: " << error;
        m_keys = std::make_unique<JackPeer>("kvkeys");
        m_synth = std::make_unique<JackPeer>("kvsynth");
        ASSERT_TRUE(m_keys->Ok() && m_synth->Ok());
    }
    void TearDown() override {
        // Clients of a dead server must close without hanging too.
        HangGuard guard("closing the test's JACK clients", std::chrono::seconds(20));
        m_keys.reset();
        m_synth.reset();
    }

    void WindowKeepsRunningThenClosesAndSaves(Going going);

    // Settings that route keys to synth, in a file longer than a record: a
    // program that saved writes back exactly one record. Returns the bytes.
    std::vector<uint8_t> WriteOverlongSettings(const std::filesystem::path& dataFolder) {
        SetupData record = RoutingTable();
        std::tie(record.inDevice, record.outDevice) = PortPositions(dataFolder, m_keys->OutPort(), m_synth->InPort());
        EXPECT_GE(record.inDevice, 0);
        EXPECT_GE(record.outDevice, 0);
        std::vector<uint8_t> bytes(kSetupDataBytes + 16, 0xEE);
        EncodeSetupData(record, bytes.data());
        WriteBytes(SettingsFileIn(dataFolder), bytes);
        return bytes;
    }

    JackServer m_server;
    std::unique_ptr<JackPeer> m_keys, m_synth;
    TempFolder m_folder;
};

void JackServerGone::WindowKeepsRunningThenClosesAndSaves(Going going) {
    const auto dataFolder = m_folder.Path() / "Korvanta";
    // The peers here outlive their server in this process (see Options).
    auto dlg = StartWindow(dataFolder, RoutingTable(), m_keys->OutPort(), m_synth->InPort(), false);
    ASSERT_TRUE(Boxes::Texts().empty());
    dlg->show();
    const int inDevice = dlg->m_inDeviceCombo->currentIndex();
    const int outDevice = dlg->m_outDeviceCombo->currentIndex();

    Player player(*m_keys);
    ASSERT_TRUE(WaitFor([&] { return m_synth->Received().size() >= 30; })) << "no traffic reached the synth";
    if (going == Going::Killed)
        m_server.Kill();
    else
        m_server.Stop();
    // The program goes on: its lists are drained, its timers fire, and it
    // routes whatever still reached it, into nowhere.
    WaitFor([] { return false; }, 1000);
    player.Stop();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(Boxes::Texts().empty()) << "a box appeared: " << Boxes::Texts().front();

    // Simulator messages still get their OUT lines. Whether a line saying a
    // message could not be sent follows each depends on whether the window
    // has yet seen its port go (then the output is not connected and sends
    // go nowhere, as with no output chosen).
    WaitFor([] { return false; }, 100);
    const int outLines = dlg->m_outModel->Count();
    for (uint32_t msg : {0x00643C90u, 0x00003C80u, 0x000005C0u}) PostSimulatorMessage(*dlg, msg);
    const auto messageLines = [&] {
        std::vector<QString> lines;
        for (int i = outLines; i < dlg->m_outModel->Count(); ++i) {
            const QString text = dlg->m_outModel->Text(i);
            if (!text.startsWith(QStringLiteral("--- 送信できなかったメッセージ"))) lines.push_back(text);
        }
        return lines;
    };
    EXPECT_TRUE(WaitFor([&] { return messageLines().size() >= 3; }));
    const std::vector<QString> lines = messageLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("note on")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("note off")));
    EXPECT_EQ(lines[2], QStringLiteral("[CH01] channel msg 005 - 000"));

    // The table can still be edited, and picking the devices again reports
    // them unusable instead of hanging.
    const AssignEntry added = Entry(kProgramChange, 2, 5, kProgramChange, 3, 6, 0);
    ASSERT_TRUE(dlg->Table().Append(added));
    {
        HangGuard guard("picking the output after the server went away", std::chrono::seconds(20));
        Pick(dlg->m_outDeviceCombo, outDevice);
    }
    {
        HangGuard guard("picking the input after the server went away", std::chrono::seconds(20));
        Pick(dlg->m_inDeviceCombo, inDevice);
    }
    EXPECT_EQ(Boxes::Texts(),
              (std::vector<std::string>{"MIDI出力デバイスが開けません！", "MIDI入力デバイスが開けません！"}));

    const int inAfter = dlg->Setup().inDevice;
    const int outAfter = dlg->Setup().outDevice;
    EXPECT_EQ(dlg->m_inDeviceCombo->itemText(inAfter), QString::fromStdString(PortChoice::NotConnectedLabel(m_keys->OutPort())));
    EXPECT_EQ(dlg->m_outDeviceCombo->itemText(outAfter), QString::fromStdString(PortChoice::NotConnectedLabel(m_synth->InPort())));
    {
        HangGuard guard("closing the window after the server went away", std::chrono::seconds(20));
        dlg->done(QDialog::Rejected);
        dlg.reset();
    }
    SetupData saved{};
    ASSERT_TRUE(ReadSettingsRecord(dataFolder, saved)) << "the settings were not saved";
    // The chosen ports went with the server: each side keeps its port by
    // name, and the record the position of its not-connected entry, which
    // without the names means the simulator or nothing.
    (void)inDevice;
    (void)outDevice;
    EXPECT_EQ(saved.inDevice, inAfter);
    EXPECT_EQ(saved.outDevice, outAfter);
    ASSERT_EQ(saved.assignCount, 3);
    EXPECT_EQ(std::memcmp(&saved.assign[2], &added, sizeof added), 0);
}

TEST_F(JackServerGone, KilledWhileRoutingWindowKeepsRunningThenClosesAndSaves) {
    WindowKeepsRunningThenClosesAndSaves(Going::Killed);
}

TEST_F(JackServerGone, ShutDownWhileRoutingWindowKeepsRunningThenClosesAndSaves) {
    WindowKeepsRunningThenClosesAndSaves(Going::ShutDown);
}

// The server is stopped and started again under the same name while the
// window runs, with the peers coming back under their names: traffic flows
// again through the same ports, with no restart and no message.
TEST_F(JackServerGone, ServerStartedAgainUnderTheSameNameCarriesTheTrafficAgain) {
    const auto dataFolder = m_folder.Path() / "Korvanta";
    auto dlg = StartWindow(dataFolder, RoutingTable(), m_keys->OutPort(), m_synth->InPort());
    ASSERT_TRUE(Boxes::Texts().empty());
    dlg->show();
    const std::string keys = m_keys->OutPort();
    const std::string synth = m_synth->InPort();
    {
        Player player(*m_keys);
        ASSERT_TRUE(WaitFor([&] { return m_synth->Received().size() >= 30; })) << "no traffic reached the synth";
    }

    // The peers end with their server; here before it, as no other client
    // of this process may outlive it (see Options).
    m_keys.reset();
    m_synth.reset();
    m_server.StopForRestart();
    const auto missing = [](const std::string& port) { return QString::fromStdString(PortChoice::NotConnectedLabel(port)); };
    EXPECT_TRUE(WaitFor([&] { return dlg->m_outDeviceCombo->currentText() == missing(synth); }, 2000));
    EXPECT_EQ(dlg->m_inDeviceCombo->currentText(), missing(keys));
    // A while without a server: the window polls for it without blocking.
    const auto before = std::chrono::steady_clock::now();
    WaitFor([] { return false; }, 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));

    std::string error;
    ASSERT_TRUE(m_server.StartAgain(&error)) << error;
    m_keys = std::make_unique<JackPeer>("kvkeys");
    m_synth = std::make_unique<JackPeer>("kvsynth");
    ASSERT_TRUE(m_keys->Ok() && m_synth->Ok());
    ASSERT_EQ(m_keys->OutPort(), keys);
    ASSERT_EQ(m_synth->InPort(), synth);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_outDeviceCombo->currentText() == QString::fromStdString(synth); }, 5000));
    EXPECT_EQ(dlg->m_inDeviceCombo->currentText(), QString::fromStdString(keys));
    {
        Player player(*m_keys);
        EXPECT_TRUE(WaitFor([&] { return m_synth->Received().size() >= 30; }, 10000))
            << "no traffic after the server came back";
    }
    // Routed through the table: channel 2.
    ASSERT_FALSE(m_synth->Received().empty());
    EXPECT_EQ(m_synth->Received().front().bytes, (Bytes{0x91, 60, 100}));
    EXPECT_TRUE(Boxes::Texts().empty()) << "a box appeared: " << Boxes::Texts().front();
    dlg->done(QDialog::Accepted);
}

// The real program as a child: routing works, the server is killed, the
// program is still there a while later and SIGTERM ends it with its settings
// saved.
TEST_F(JackServerGone, RealProgramSurvivesAndSavesOnSigterm) {
    const auto config = m_folder.Path() / "config";
    const auto dataFolder = config / "Korvanta";
    const std::vector<uint8_t> bytes = WriteOverlongSettings(dataFolder);
    ASSERT_FALSE(HasFailure()) << "the peers' ports are not in the program's lists";

    ChildProgram program(config);
    ASSERT_TRUE(program.Started());
    Player player(*m_keys);
    const bool routed = WaitFor([&] { return m_synth->Received().size() >= 30; }, 15000);
    if (!routed || program.Exited()) {
        player.Stop();
        FAIL() << "the program did not route traffic; its output:\n" << program.Log();
    }
    m_server.Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    player.Stop();
    EXPECT_FALSE(program.Exited()) << "the program ended when the server went away";

    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit(std::chrono::seconds(20))) << "the program did not end within 20 s of SIGTERM";
    const int status = program.Status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "; output:\n"
                                                                 << program.Log();
    const std::vector<uint8_t> after = ReadBytes(SettingsFileIn(dataFolder));
    ASSERT_EQ(after.size(), kSetupDataBytes) << "the settings were not saved";
    // The ports went with the server: the record holds the positions of
    // their not-connected entries (after the ports still listed, none here),
    // the name file their names; the rest is as it was.
    SetupData expected{}, saved{};
    DecodeSetupData(bytes.data(), expected);
    DecodeSetupData(after.data(), saved);
    EXPECT_EQ(saved.inDevice, 0);
    EXPECT_EQ(saved.outDevice, 0);
    expected.inDevice = saved.inDevice;
    expected.outDevice = saved.outDevice;
    std::vector<uint8_t> expectedBytes(kSetupDataBytes);
    EncodeSetupData(expected, expectedBytes.data());
    EXPECT_EQ(after, expectedBytes);
    const std::vector<uint8_t> names = ReadBytes(dataFolder / "ports_kv.txt");
    EXPECT_EQ(std::string(names.begin(), names.end()),
              "in=jack\t0\t" + m_keys->OutPort() + "\nout=jack\t0\t" + m_synth->InPort() + "\n");
}

// The real program starts before any JACK server (a rack whose server a
// control program starts later, the user service at login): it looks for the
// server as for one that went away, and once it runs the stored ports
// connect and traffic flows, with no restart.
TEST_F(JackServerGone, RealProgramStartedBeforeTheServerConnectsTheStoredPortsOnceItRuns) {
    const std::string keys = m_keys->OutPort();
    const std::string synth = m_synth->InPort();
    m_keys.reset();
    m_synth.reset();
    m_server.StopForRestart();

    const auto config = m_folder.Path() / "config";
    const auto dataFolder = config / "Korvanta";
    SetupData record = RoutingTable();
    record.inDevice = record.outDevice = 0;
    std::vector<uint8_t> bytes(kSetupDataBytes);
    EncodeSetupData(record, bytes.data());
    std::filesystem::create_directories(dataFolder);
    WriteBytes(SettingsFileIn(dataFolder), bytes);
    const std::string names = "in=jack\t0\t" + keys + "\nout=jack\t0\t" + synth + "\n";
    WriteBytes(dataFolder / "ports_kv.txt", std::vector<uint8_t>(names.begin(), names.end()));

    ChildProgram program(config);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitUntilRunning(std::chrono::seconds(20))) << program.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // a while with no server

    std::string error;
    ASSERT_TRUE(m_server.StartAgain(&error)) << error;
    m_keys = std::make_unique<JackPeer>("kvkeys");
    m_synth = std::make_unique<JackPeer>("kvsynth");
    ASSERT_TRUE(m_keys->Ok() && m_synth->Ok());
    ASSERT_EQ(m_keys->OutPort(), keys);
    ASSERT_EQ(m_synth->InPort(), synth);
    Player player(*m_keys);
    const bool routed = WaitFor([&] { return m_synth->Received().size() >= 30; }, 15000);
    player.Stop();
    ASSERT_TRUE(routed && !program.Exited()) << "no traffic once the server ran; the program's output:\n"
                                             << program.Log();
    // Routed through the table: channel 2.
    EXPECT_EQ(m_synth->Received().front().bytes, (Bytes{0x91, 60, 100}));
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit(std::chrono::seconds(20)));
    EXPECT_TRUE(program.EndedCleanly()) << program.Log();
}

// A JACK server that stops answering (here: stopped by a signal) makes
// closing the ports wait on it; the run's settings are written before that.
TEST_F(JackServerGone, FrozenServerCannotCostTheSettings) {
    const auto config = m_folder.Path() / "config";
    const auto dataFolder = config / "Korvanta";
    const std::vector<uint8_t> bytes = WriteOverlongSettings(dataFolder);
    ASSERT_FALSE(HasFailure()) << "the peers' ports are not in the program's lists";

    ChildProgram program(config);
    ASSERT_TRUE(program.Started());
    {
        Player player(*m_keys);
        const bool routed = WaitFor([&] { return m_synth->Received().size() >= 30; }, 15000);
        player.Stop();
        ASSERT_TRUE(routed && !program.Exited()) << "the program did not route traffic; its output:\n" << program.Log();
    }

    ASSERT_EQ(kill(m_server.Pid(), SIGSTOP), 0);
    program.Signal(SIGTERM);
    const bool saved = WaitFor([&] { return ReadBytes(SettingsFileIn(dataFolder)).size() == kSetupDataBytes; }, 20000);
    kill(m_server.Pid(), SIGCONT);
    EXPECT_TRUE(saved) << "the settings were not written while the server was frozen";
    if (!program.WaitForExit(std::chrono::seconds(20))) {
        program.Signal(SIGKILL);
        program.WaitForExit(std::chrono::seconds(5));
    }
    const std::vector<uint8_t> after = ReadBytes(SettingsFileIn(dataFolder));
    ASSERT_EQ(after.size(), kSetupDataBytes);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), bytes.begin()));
}

}  // namespace
}  // namespace kv::test
