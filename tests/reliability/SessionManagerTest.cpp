// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under a session manager (NSM over UDP on 127.0.0.1),
// headless and with its window on the offscreen platform, on a private JACK
// server: the manager is a double in this test that speaks the protocol
// with its own OSC codec.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "FakeSessionManager.h"
#include "JackPeer.h"
#include "JackTest.h"
#include "ProgramFace.h"
#include "ProgramWaits.h"
#include "TestFiles.h"
#include "XvfbDisplay.h"
#include "persist/PortNamesFile.h"
#include "persist/RecordCodec.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string TextOf(const fs::path& file) {
    const std::vector<uint8_t> bytes = ReadBytes(file);
    return {bytes.begin(), bytes.end()};
}

// /etc/hosts with the given lines for this test process and the programs it
// starts, as long as it lives; only inside the private mount namespace every
// test process has (support/PrivateShm.cpp), never the machine's own.
class PrivateHosts {
public:
    PrivateHosts(const fs::path& folder, const std::string& lines) {
        std::error_code error;
        if (fs::read_symlink("/proc/self/ns/mnt", error) == fs::read_symlink("/proc/1/ns/mnt", error)) {
            m_reason = "no private mount namespace";
            return;
        }
        const fs::path file = folder / "hosts";
        WriteBytes(file, std::vector<uint8_t>(lines.begin(), lines.end()));
        if (::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            m_reason = std::string("cannot bind a file over /etc/hosts: ") + std::strerror(errno);
        else
            m_mounted = true;
    }
    ~PrivateHosts() {
        if (m_mounted) ::umount2("/etc/hosts", MNT_DETACH);
    }
    PrivateHosts(const PrivateHosts&) = delete;
    PrivateHosts& operator=(const PrivateHosts&) = delete;
    bool Ok() const { return m_mounted; }
    const std::string& Reason() const { return m_reason; }

private:
    bool m_mounted = false;
    std::string m_reason;
};

class SessionManagement : public JackTest, public ::testing::WithParamInterface<Face> {
protected:
    void SetUp() override {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(m_manager.Ok());
        m_keys = std::make_unique<JackPeer>("kvnsmkeys");
        m_synth = std::make_unique<JackPeer>("kvnsmsynth");
        ASSERT_TRUE(m_keys->Ok() && m_synth->Ok());
        jack_status_t status{};
        m_watch = jack_client_open(JackServer::UniqueName("kvnsmwatch").c_str(), JackNoStartServer, &status);
        ASSERT_NE(m_watch, nullptr);
        m_sessionPath = m_home.Path() / "session" / "Korvanta.nkvab";
    }

    void TearDown() override {
        if (m_watch != nullptr) jack_client_close(m_watch);
        // Whatever a test left read-only, the temporary folder goes.
        std::error_code ignored;
        if (fs::exists(m_sessionPath, ignored)) fs::permissions(m_sessionPath, fs::perms::owner_all, ignored);
    }

    std::set<std::string> Ports() const {
        std::set<std::string> result;
        const char** ports = jack_get_ports(m_watch, nullptr, nullptr, 0);
        if (ports == nullptr) return result;
        for (const char** p = ports; *p != nullptr; ++p) result.insert(*p);
        jack_free(ports);
        return result;
    }

    bool HasPortsOf(const std::string& client) const {
        const std::set<std::string> ports = Ports();
        return ports.count(client + ":in") != 0 && ports.count(client + ":out") != 0;
    }

    std::unique_ptr<ChildProgram> Start(Face face, const std::string& url) {
        ChildProgram::Options options;
        if (face == Face::Headless) options.arguments = {"--headless"};
        options.noDisplay = face == Face::Headless;
        options.environment = {"NSM_URL=" + url};
        return std::make_unique<ChildProgram>(m_home.Path(), options);
    }

    // Starts the program, takes its announce and welcomes it.
    std::unique_ptr<ChildProgram> StartAndWelcome(Face face, std::optional<OscMessage>* announce = nullptr) {
        auto program = Start(face, m_manager.Url());
        std::optional<OscMessage> received = m_manager.WaitFor("/nsm/server/announce");
        EXPECT_TRUE(received) << program->Log();
        if (!received) return program;
        m_manager.SetClient(received->from);
        m_manager.SendToClient("/reply", {"/nsm/server/announce", "Welcome to the test session", "Test manager",
                                          ":server-control:"});
        if (announce != nullptr) *announce = received;
        return program;
    }

    std::optional<OscMessage> Open(const std::string& clientId) {
        m_manager.SendToClient("/nsm/client/open", {m_sessionPath.string(), "Korvanta", clientId});
        return m_manager.WaitForAnswer("/nsm/client/open");
    }

    std::optional<OscMessage> Save() {
        m_manager.SendToClient("/nsm/client/save", {});
        return m_manager.WaitForAnswer("/nsm/client/save");
    }

    // A session saved before: routes keys to synth by name, note 60 played as
    // 62; the record's indices are stale, as after other ports came and went.
    void WriteSessionRoutingKeysToSynth() {
        SetupData record = KeysToSynthRecord();
        fs::create_directories(m_sessionPath);
        WriteSettingsRecord(m_sessionPath, record);
        PortNames names;
        names.in = StoredPort{7, {kMidiApiJack, m_keys->OutPort()}};
        names.out = StoredPort{7, {kMidiApiJack, m_synth->InPort()}};
        ASSERT_TRUE(SavePortNames(PortNamesFilePath(m_sessionPath), names));
    }

    bool PlayUntilRouted(ChildProgram& program) { return kv::test::PlayUntilRouted(program, *m_keys, *m_synth); }

    TempFolder m_home;
    FakeSessionManager m_manager;
    std::unique_ptr<JackPeer> m_keys, m_synth;
    jack_client_t* m_watch = nullptr;
    fs::path m_sessionPath;
};

// The whole life in a session: announce, nothing of JACK before open, the
// session's files and client name after it, a save with the run's changes,
// and SIGTERM ending it without another save.
TEST_P(SessionManagement, LivesInTheSessionItIsGiven) {
    const Face face = GetParam();
    const std::string clientId = JackServer::UniqueName("nkvab");
    WriteSessionRoutingKeysToSynth();
    const std::set<std::string> before = Ports();

    std::optional<OscMessage> announce;
    auto program = StartAndWelcome(face, &announce);
    ASSERT_TRUE(announce);
    EXPECT_EQ(announce->Text(0), "Korvanta") << announce->Describe();
    if (face == Face::Window)
        EXPECT_EQ(announce->Text(1), ":optional-gui:") << announce->Describe();
    else
        EXPECT_EQ(announce->Text(1).find("optional-gui"), std::string::npos) << announce->Describe();
    EXPECT_EQ(announce->Text(2), "korvanta") << announce->Describe();
    EXPECT_EQ(announce->Number(3), 1);
    EXPECT_EQ(announce->Number(4), 1);
    EXPECT_EQ(announce->Number(5), program->Pid()) << announce->Describe();
    if (face == Face::Window) {
        EXPECT_TRUE(m_manager.WaitFor("/nsm/client/gui_is_hidden")) << program->Log();
    }

    // Welcomed but not opened: no client of its own on the server.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Ports(), before) << program->Log();
    ASSERT_FALSE(program->Exited()) << program->Log();

    const std::optional<OscMessage> opened = Open(clientId);
    ASSERT_TRUE(opened) << program->Log();
    ASSERT_EQ(opened->path, "/reply") << opened->Describe();
    EXPECT_TRUE(HasPortsOf(clientId)) << "its JACK client is not named after the client id\n" << program->Log();
    // The session's settings and port names: routed by name, through the session's table.
    ASSERT_TRUE(PlayUntilRouted(*program)) << program->Log();
    if (face == Face::Window) {
        // A session not saved shown starts hidden, as told before the open:
        // once is enough.
        size_t told = 0;
        for (const OscMessage& m : m_manager.Collect(300ms))
            if (m.path == "/nsm/client/gui_is_hidden" || m.path == "/nsm/client/gui_is_shown") ++told;
        EXPECT_EQ(told, 0u) << "the window's state was told again at the open";
        m_manager.SendToClient("/nsm/client/show_optional_gui", {});
        EXPECT_TRUE(m_manager.WaitFor("/nsm/client/gui_is_shown")) << program->Log();
        m_manager.SendToClient("/nsm/client/hide_optional_gui", {});
        EXPECT_TRUE(m_manager.WaitFor("/nsm/client/gui_is_hidden")) << program->Log();
        m_manager.SendToClient("/nsm/client/show_optional_gui", {});
        EXPECT_TRUE(m_manager.WaitFor("/nsm/client/gui_is_shown")) << program->Log();
    }

    const std::optional<OscMessage> saved = Save();
    ASSERT_TRUE(saved) << program->Log();
    EXPECT_EQ(saved->path, "/reply") << saved->Describe();
    SetupData record{};
    ASSERT_TRUE(ReadSettingsRecord(m_sessionPath, record));
    EXPECT_NE(record.outDevice, 7) << "the save did not write the ports' positions found this run";
    EXPECT_EQ(record.assignCount, 2);
    EXPECT_EQ(record.assign[0].outValue, 62);
    const auto names = LoadPortNames(PortNamesFilePath(m_sessionPath));
    ASSERT_TRUE(names && names->out && names->in);
    EXPECT_EQ(names->out->port.name, m_synth->InPort());
    EXPECT_EQ(names->out->index, record.outDevice);
    if (face == Face::Window) {
        EXPECT_EQ(TextOf(m_sessionPath / "window_kv.txt"), "shown\n");
    }

    // Quit is SIGTERM, and it writes nothing: the manager saves first when it wants to.
    const std::vector<uint8_t> marker(32, 0xAB);
    WriteBytes(SettingsFileIn(m_sessionPath), marker);
    const std::vector<uint8_t> portNames = ReadBytes(PortNamesFilePath(m_sessionPath));
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(20s));
    EXPECT_TRUE(program->EndedCleanly()) << program->Log();
    EXPECT_EQ(ReadBytes(SettingsFileIn(m_sessionPath)), marker) << "SIGTERM saved the settings under a session";
    EXPECT_EQ(ReadBytes(PortNamesFilePath(m_sessionPath)), portNames);
    EXPECT_FALSE(HasPortsOf(clientId));

    if (face != Face::Window) return;
    // The window comes back as the session saved it: shown.
    auto again = StartAndWelcome(face);
    EXPECT_TRUE(m_manager.WaitFor("/nsm/client/gui_is_hidden")) << "the state before the open";
    const std::optional<OscMessage> reopened = Open(clientId);
    ASSERT_TRUE(reopened && reopened->path == "/reply") << again->Log();
    EXPECT_TRUE(m_manager.WaitFor("/nsm/client/gui_is_shown")) << again->Log();
    again->Signal(SIGTERM);
    ASSERT_TRUE(again->WaitForExit(20s));
    EXPECT_TRUE(again->EndedCleanly()) << again->Log();
}

// A new session: the folder is made, the program starts with defaults, and a
// save it cannot write is told to the manager as an error, never as success.
TEST_P(SessionManagement, StartsANewSessionAndTellsASaveThatFails) {
    const Face face = GetParam();
    const std::string clientId = JackServer::UniqueName("nkvcd");
    ASSERT_FALSE(fs::exists(m_sessionPath));
    auto program = StartAndWelcome(face);
    const std::optional<OscMessage> opened = Open(clientId);
    ASSERT_TRUE(opened) << program->Log();
    ASSERT_EQ(opened->path, "/reply") << opened->Describe();
    EXPECT_TRUE(fs::is_directory(m_sessionPath));
    EXPECT_TRUE(WaitUntil([&] { return HasPortsOf(clientId); }, 5s)) << program->Log();

    const std::optional<OscMessage> saved = Save();
    ASSERT_TRUE(saved) << program->Log();
    EXPECT_EQ(saved->path, "/reply") << saved->Describe();
    EXPECT_TRUE(fs::exists(SettingsFileIn(m_sessionPath)));
    EXPECT_TRUE(fs::exists(PortNamesFilePath(m_sessionPath)));

    // Read-only, and (for root, whom permissions do not stop) a folder where
    // the settings file was.
    fs::remove(SettingsFileIn(m_sessionPath));
    fs::create_directory(SettingsFileIn(m_sessionPath));
    fs::permissions(m_sessionPath, fs::perms::owner_read | fs::perms::owner_exec);
    const std::optional<OscMessage> failed = Save();
    ASSERT_TRUE(failed) << program->Log();
    EXPECT_EQ(failed->path, "/error") << failed->Describe();
    EXPECT_LT(failed->Number(1), 0) << failed->Describe();
    EXPECT_NE(failed->Text(2).find(m_sessionPath.string()), std::string::npos) << failed->Describe();
    EXPECT_FALSE(program->Exited()) << program->Log();

    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(20s));
    EXPECT_TRUE(program->EndedCleanly()) << program->Log();
}

// Requests from anyone but the manager are not taken: a save from another
// socket is neither answered nor done.
TEST_P(SessionManagement, TakesRequestsOnlyFromTheManager) {
    const Face face = GetParam();
    std::optional<OscMessage> announce;
    auto program = StartAndWelcome(face, &announce);
    ASSERT_TRUE(announce);
    const std::optional<OscMessage> opened = Open(JackServer::UniqueName("nkvef"));
    ASSERT_TRUE(opened && opened->path == "/reply") << program->Log();

    FakeSessionManager stranger;
    ASSERT_TRUE(stranger.Ok());
    stranger.SendTo(announce->from, "/nsm/client/save", {});
    EXPECT_FALSE(stranger.WaitForAnswer("/nsm/client/save", 1500ms)) << "a stranger's save was answered";
    EXPECT_FALSE(fs::exists(SettingsFileIn(m_sessionPath))) << "a stranger's save was done";
    // The manager's own still is.
    const std::optional<OscMessage> saved = Save();
    ASSERT_TRUE(saved) << program->Log();
    EXPECT_EQ(saved->path, "/reply") << saved->Describe();
    EXPECT_TRUE(fs::exists(SettingsFileIn(m_sessionPath)));

    program->Signal(SIGTERM);
    ASSERT_TRUE(program->WaitForExit(20s));
    EXPECT_TRUE(program->EndedCleanly()) << program->Log();
}

// The window face alone, on a real X server.
class HiddenWindowSession : public SessionManagement {};

// A stock Debian or Ubuntu desktop: the host name is 127.0.1.1 in /etc/hosts,
// the manager names its url by it and listens on every address, and its
// answers come from 127.0.0.1. The program is managed all the same, and a
// stranger on the machine is still not listened to.
TEST_P(SessionManagement, TakesTheManagerAtAnotherLoopbackAddress) {
    const Face face = GetParam();
    struct Case {
        const char* name;
        const char* host;
        // What /etc/hosts holds for the case; none: the machine's own.
        const char* hosts;
    };
    const Case cases[] = {
        {"the address itself", "127.0.1.1", nullptr},
        {"a host name for it", "kvnsmhost", "127.0.0.1 localhost\n127.0.1.1 kvnsmhost\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PrivateHosts> hosts;
        if (c.hosts != nullptr) {
            hosts.emplace(m_home.Path(), c.hosts);
            if (!hosts->Ok()) {
                ADD_FAILURE() << "cannot give the test a private /etc/hosts: " << hosts->Reason();
                continue;
            }
        }
        FakeSessionManager desktopManager(true);
        ASSERT_TRUE(desktopManager.Ok());
        auto program = Start(face, "osc.udp://" + std::string(c.host) + ":" + std::to_string(desktopManager.Port()) + "/");
        const std::optional<OscMessage> announce = desktopManager.WaitFor("/nsm/server/announce");
        ASSERT_TRUE(announce) << program->Log();
        desktopManager.SetClient(announce->from);
        desktopManager.SendToClient("/reply", {"/nsm/server/announce", "Welcome", "Desktop manager", ":server-control:"});
        const std::string clientId = JackServer::UniqueName("nkvlo");
        desktopManager.SendToClient("/nsm/client/open", {m_sessionPath.string(), "Korvanta", clientId});
        const std::optional<OscMessage> opened = desktopManager.WaitForAnswer("/nsm/client/open");
        ASSERT_TRUE(opened) << "the manager's answers from 127.0.0.1 were dropped\n" << program->Log();
        EXPECT_EQ(opened->path, "/reply") << opened->Describe();
        EXPECT_EQ(program->Log().find("running without session management"), std::string::npos) << program->Log();
        EXPECT_TRUE(WaitUntil([&] { return HasPortsOf(clientId); }, 5s)) << program->Log();

        FakeSessionManager stranger;
        ASSERT_TRUE(stranger.Ok());
        stranger.SendTo(announce->from, "/nsm/client/save", {});
        EXPECT_FALSE(stranger.WaitForAnswer("/nsm/client/save", 1500ms)) << "a stranger's save was answered";
        EXPECT_FALSE(fs::exists(SettingsFileIn(m_sessionPath))) << "a stranger's save was done";
        desktopManager.SendToClient("/nsm/client/save", {});
        const std::optional<OscMessage> saved = desktopManager.WaitForAnswer("/nsm/client/save");
        ASSERT_TRUE(saved) << program->Log();
        EXPECT_EQ(saved->path, "/reply") << saved->Describe();
        EXPECT_TRUE(fs::exists(SettingsFileIn(m_sessionPath)));

        program->Signal(SIGTERM);
        ASSERT_TRUE(program->WaitForExit(20s));
        EXPECT_TRUE(program->EndedCleanly()) << program->Log();
        EXPECT_FALSE(fs::exists(SettingsFileIn(m_home.Path() / "Korvanta"))) << "it ran outside the session";
        fs::remove_all(m_sessionPath);
    }
}

// The message boxes (caption "korvanta") mapped on the display now, by the
// X server's own account.
int ShownBoxes(const XvfbDisplay& display) { return static_cast<int>(display.MappedWindows("korvanta").size()); }

// Under a session with the window hidden, a problem at open (the session's
// input is missing) is no box on its own: it is a line on stderr for the
// manager's log, and the box waits for the window, shown with it once.
TEST_F(HiddenWindowSession, TellsProblemsOnStderrAndShowsThemWithTheWindow) {
    XvfbDisplay display;
    std::string error;
    if (!display.Start(&error)) GTEST_SKIP() << "no X server for real windows: " << error;
    fs::create_directories(m_sessionPath);
    WriteSettingsRecord(m_sessionPath, KeysToSynthRecord());
    PortNames names;
    names.in = StoredPort{7, {kMidiApiJack, "kvnsmnowhere:out"}};
    names.out = StoredPort{7, {kMidiApiJack, m_synth->InPort()}};
    ASSERT_TRUE(SavePortNames(PortNamesFilePath(m_sessionPath), names));

    ChildProgram program(m_home.Path(), {display.Display(), {}, false, {"NSM_URL=" + m_manager.Url()}});
    const std::optional<OscMessage> announce = m_manager.WaitFor("/nsm/server/announce");
    ASSERT_TRUE(announce) << program.Log();
    m_manager.SetClient(announce->from);
    m_manager.SendToClient("/reply", {"/nsm/server/announce", "Welcome", "Test manager", ":server-control:"});
    const std::optional<OscMessage> opened = Open(JackServer::UniqueName("nkvhw"));
    ASSERT_TRUE(opened && opened->path == "/reply") << program.Log();

    const std::string line = "korvanta: MIDI入力デバイスが開けません！\n";
    EXPECT_TRUE(WaitUntil([&] { return program.Log().find(line) != std::string::npos || program.Exited(); }, 10s))
        << "the problem did not reach stderr while the window was hidden\n" << program.Log();
    EXPECT_TRUE(WaitUntil([&] { return m_synth->InputFed() || program.Exited(); }, 10s)) << program.Log();
    EXPECT_EQ(ShownBoxes(display), 0) << "a box appeared with no window shown";

    m_manager.SendToClient("/nsm/client/show_optional_gui", {});
    EXPECT_TRUE(m_manager.WaitFor("/nsm/client/gui_is_shown")) << program.Log();
    EXPECT_TRUE(WaitUntil([&] { return ShownBoxes(display) > 0 || program.Exited(); }, 10s, 100ms))
        << "the box did not come with the window\n" << program.Log();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ShownBoxes(display), 1) << "the problem was to be one box";
    // Requests are still answered while the box waits for OK.
    const std::optional<OscMessage> saved = Save();
    ASSERT_TRUE(saved) << program.Log();
    EXPECT_EQ(saved->path, "/reply") << saved->Describe();

    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit(20s));
    EXPECT_TRUE(program.EndedCleanly()) << program.Log();
}

INSTANTIATE_TEST_SUITE_P(Faces, SessionManagement, ::testing::Values(Face::Headless, Face::Window), FaceName);

// Without a manager that answers, the program runs as usual under its own
// name, says why on stderr, and never waits for long.
struct NoManagerCase {
    const char* name;
    // What NSM_URL holds; "" for the double that takes the announce.
    const char* url;
    // What the double answers the announce with: "" nothing, else "/error".
    const char* answer;
    const char* said;
};

void PrintTo(const NoManagerCase& c, std::ostream* os) { *os << c.name; }

class NoSessionManager : public JackTest, public ::testing::WithParamInterface<NoManagerCase> {};

TEST_P(NoSessionManager, RunsAsUsual) {
    const NoManagerCase& c = GetParam();
    TempFolder home;
    FakeSessionManager manager;
    ASSERT_TRUE(manager.Ok());
    ChildProgram::Options options;
    options.arguments = {"--headless"};
    options.noDisplay = true;
    options.environment = {"NSM_URL=" + (c.url[0] != '\0' ? std::string(c.url) : manager.Url())};
    ChildProgram program(home.Path(), options);
    if (c.url[0] == '\0') {
        const std::optional<OscMessage> announce = manager.WaitFor("/nsm/server/announce");
        ASSERT_TRUE(announce) << program.Log();
        manager.SetClient(announce->from);
        if (std::strcmp(c.answer, "/error") == 0)
            manager.SendToClient("/error", {"/nsm/server/announce", int32_t{-3}, "not wanted here"});
    }
    jack_status_t status{};
    jack_client_t* watch = jack_client_open(JackServer::UniqueName("kvnsmwatch").c_str(), JackNoStartServer, &status);
    ASSERT_NE(watch, nullptr);
    // Its own name, in the user's data folder, within the announce's wait and start-up.
    const bool running = WaitUntil(
        [&] {
            const char** ports = jack_get_ports(watch, "^Korvanta:", nullptr, 0);
            const bool found = ports != nullptr;
            if (ports != nullptr) jack_free(ports);
            return found;
        },
        10s);
    jack_client_close(watch);
    EXPECT_TRUE(running) << program.Log();
    EXPECT_NE(program.Log().find(c.said), std::string::npos) << program.Log();
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit(20s));
    EXPECT_TRUE(program.EndedCleanly()) << program.Log();
    EXPECT_TRUE(fs::exists(SettingsFileIn(home.Path() / "Korvanta"))) << "without a session SIGTERM saves as ever";
}

INSTANTIATE_TEST_SUITE_P(Cases, NoSessionManager,
                         ::testing::Values(NoManagerCase{"BadUrl", "not-a-url", "", "is not an OSC UDP address"},
                                           NoManagerCase{"Refused", "", "/error", "refused the announce (-3: not wanted here)"},
                                           NoManagerCase{"Silent", "", "", "no answer from"}),
                         [](const ::testing::TestParamInfo<NoManagerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
