// SPDX-License-Identifier: GPL-3.0-or-later
// A rack set up from the command line, through the real program on a private
// JACK server: the ports --list-ports prints, pasted into a shell, choose
// those ports (--in, --out), headless and with the window; a port not there
// yet is waited for; --mapping is the table at start; what the command line
// chose is saved at the end; a table or port it cannot take starts nothing
// and leaves every settings file as it was; korvanta-headless, the name a
// session manager starts, runs headless and announces that name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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
#include "app/ShellWord.h"
#include "persist/MappingFile.h"
#include "persist/PortNamesFile.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> FilesIn(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = ReadBytes(entry.path());
    return files;
}

constexpr int32_t kNoteOn = 0;
constexpr int32_t kNoteOff = 1;

class CommandLine : public JackTest {
protected:
    void SetUp() override {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A name with spaces: the listed form must survive a shell.
        m_keys = std::make_unique<JackPeer>("kv cli keys");
        m_synth = std::make_unique<JackPeer>("kvclisynth");
        ASSERT_TRUE(m_keys->Ok() && m_synth->Ok());
    }

    fs::path DataFolder() const { return m_home.Path() / "Korvanta"; }

    // Starts the program and waits until it runs (or has ended).
    std::unique_ptr<ChildProgram> Start(Face face, std::vector<std::string> arguments,
                                        ChildProgram::Options options = {}) {
        if (face == Face::Headless) arguments.insert(arguments.begin(), "--headless");
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.noDisplay = face == Face::Headless;
        auto program = std::make_unique<ChildProgram>(m_home.Path(), options);
        program->WaitUntilRunning(30s);
        return program;
    }

    // Runs the program to its end; false when it did not end by itself.
    bool RunToEnd(ChildProgram& program) { return program.WaitForExit(30s); }

    // Plays note 60 until the given note comes out at the synth.
    bool PlayUntil(ChildProgram& program, uint8_t note) {
        return WaitUntil(
                   [&] {
                       if (program.Exited()) return true;
                       m_keys->Send({0x90, 60, 100});
                       return m_synth->WaitForEvents(1, 200ms) && Has(m_synth->Received(), {0x90, note, 100});
                   },
                   20s) &&
               !program.Exited();
    }

    void EndWithSigterm(ChildProgram& program) {
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit(20s));
        EXPECT_TRUE(program.EndedCleanly()) << program.Log();
    }

    // A table that plays note 60 as 64, as a file.
    fs::path WriteTableFile() {
        const AssignEntry entries[] = {{kNoteOn, 0, 60, kNoteOn, 0, 64, 0}, {kNoteOff, 0, 60, kNoteOff, 0, 64, 0}};
        const fs::path file = m_home.Path() / "sixty as sixty-four.dat";
        EXPECT_TRUE(WriteMappingFile(file, 2, entries));
        return file;
    }

    TempFolder m_home;
    std::unique_ptr<JackPeer> m_keys, m_synth;
};

class CommandLineFaces : public CommandLine, public ::testing::WithParamInterface<Face> {};

// The listing names each port as the option that takes it; those lines,
// pasted into a shell command line, route between the two peers (with the
// window too), and the choice is saved at the end so that the next run
// without any option routes the same way.
TEST_P(CommandLineFaces, ListedPortsPastedIntoAShellRouteAndAreSaved) {
    const Face face = GetParam();
    ChildProgram::Options listing;
    listing.arguments = {"--list-ports"};
    listing.noDisplay = true;
    ChildProgram list(m_home.Path(), listing);
    ASSERT_TRUE(RunToEnd(list));
    EXPECT_TRUE(list.EndedCleanly()) << list.Log();
    EXPECT_EQ(list.Log().find("JACK"), std::string::npos) << "a running JACK server was said to be missing\n"
                                                          << list.Log();
    const std::vector<std::string> lines = Lines(list.StdOut());
    const std::string inLine = "--in " + ShellWord("jack:" + m_keys->OutPort());
    const std::string outLine = "--out " + ShellWord("jack:" + m_synth->InPort());
    EXPECT_NE(std::find(lines.begin(), lines.end(), inLine), lines.end()) << list.StdOut();
    EXPECT_NE(std::find(lines.begin(), lines.end(), outLine), lines.end()) << list.StdOut();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "--in simulator"), lines.end()) << list.StdOut();
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.rfind("--in ", 0) == 0 || line.rfind("--out ", 0) == 0) << line;
        // The lister's own client is not offered.
        EXPECT_EQ(line.find("Korvanta"), std::string::npos) << line;
    }
    ASSERT_NE(inLine.find('\''), std::string::npos) << "the keys' name needs quoting, or the test shows nothing";

    // A table that maps 60 to 62, stale positions, no port names yet.
    WriteSettingsRecord(DataFolder(), KeysToSynthRecord());
    ChildProgram::Options shell;
    shell.executable = "/bin/sh";
    shell.argv0 = "sh";
    // sh -c 'exec "$0" [--headless] <the two lines as printed>' korvanta
    const std::string faceOption = face == Face::Headless ? " --headless" : "";
    shell.arguments = {"-c", "exec \"$0\"" + faceOption + " " + inLine + " " + outLine, KV_KORVANTA_EXE};
    shell.noDisplay = face == Face::Headless;
    auto program = std::make_unique<ChildProgram>(m_home.Path(), shell);
    ASSERT_TRUE(program->WaitUntilRunning(30s)) << program->Log();
    ASSERT_TRUE(PlayUntil(*program, 62)) << program->Log();
    EndWithSigterm(*program);
    const auto names = LoadPortNames(PortNamesFilePath(DataFolder()));
    ASSERT_TRUE(names && names->in && names->out) << "the command line's choice was not saved";
    EXPECT_EQ(names->in->port, (PortId{kMidiApiJack, m_keys->OutPort()}));
    EXPECT_EQ(names->out->port, (PortId{kMidiApiJack, m_synth->InPort()}));

    m_synth->ClearReceived();
    program = Start(face, {});
    ASSERT_TRUE(PlayUntil(*program, 62)) << "the next run did not take the saved choice\n" << program->Log();
    EndWithSigterm(*program);
}

// A port named that is not there yet is waited for, as a stored one is,
// and connected as soon as it appears.
TEST_P(CommandLineFaces, APortNotThereYetIsWaitedForAndConnected) {
    const Face face = GetParam();
    WriteSettingsRecord(DataFolder(), KeysToSynthRecord());
    const std::string synthName = m_synth->Name();
    const std::string synthIn = m_synth->InPort();
    m_synth.reset();
    auto program = Start(face, {"--in", "jack:" + m_keys->OutPort(), "--out", "jack:" + synthIn});
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(program->Exited()) << program->Log();
    m_synth = std::make_unique<JackPeer>("kvclisynth");
    ASSERT_EQ(m_synth->InPort(), synthIn);
    EXPECT_TRUE(WaitUntil([&] { return m_synth->InputFed() || program->Exited(); }, 20s)) << program->Log();
    ASSERT_TRUE(PlayUntil(*program, 62)) << program->Log();
    EndWithSigterm(*program);
}

// --mapping: the file's table replaces the stored one at start, as the
// editor's Open does, and is the table saved at the end.
TEST_P(CommandLineFaces, MappingFileIsTheTableAtStartAndIsSaved) {
    const Face face = GetParam();
    WriteSettingsRecord(DataFolder(), KeysToSynthRecord());  // 60 as 62
    auto program = Start(face, {"--mapping", WriteTableFile().string(), "--in", "jack:" + m_keys->OutPort(),
                                "--out", "jack:" + m_synth->InPort()});
    ASSERT_TRUE(PlayUntil(*program, 64)) << program->Log();
    EXPECT_FALSE(Has(m_synth->Received(), {0x90, 62, 100})) << "the stored table was used";
    m_keys->Send({0x80, 60, 0});
    EXPECT_TRUE(WaitUntil([&] { return Has(m_synth->Received(), {0x80, 64, 0}); }, 5s));
    EndWithSigterm(*program);
    SetupData saved{};
    ASSERT_TRUE(ReadSettingsRecord(DataFolder(), saved));
    EXPECT_EQ(saved.assignCount, 2);
    EXPECT_EQ(saved.assign[0].outValue, 64);
}

// A table or port the program cannot take ends it at once with exit code 2
// and one line that says why; nothing starts, and every settings file stays
// byte for byte as it was (no final save over them).
TEST_P(CommandLineFaces, WhatCannotBeTakenStartsNothingAndChangesNoFile) {
    const Face face = GetParam();
    const fs::path damaged = m_home.Path() / "damaged.dat";
    WriteBytes(damaged, {3, 0, 0, 0, 0, 0, 0, 0});  // three entries said, none there
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* said;
    };
    const std::string keys = "jack:" + m_keys->OutPort();
    const Case cases[] = {
        {"a damaged mapping file", {"--in", keys, "--mapping", damaged.string()}, "damaged"},
        {"a missing mapping file", {"--mapping", (m_home.Path() / "none.dat").string(), "--in", keys}, "no such file"},
        {"a port of no system", {"--mapping", WriteTableFile().string(), "--in", "keys"}, "is not a port"},
        {"a port of WinMM", {"--out", "winmm:Synth"}, "no winmm ports"},
    };
    // Settings a run would rewrite: stale positions, other names, options.
    WriteSettingsRecord(DataFolder(), KeysToSynthRecord());
    PortNames names;
    names.in = StoredPort{7, {kMidiApiJack, "kvnowhere:out"}};
    names.out = StoredPort{7, {kMidiApiJack, m_synth->InPort()}};
    ASSERT_TRUE(SavePortNames(PortNamesFilePath(DataFolder()), names));
    WriteBytes(DataFolder() / "prefs_kv.ini", {'t', 'i', 'm', 'e', 's', '=', '1', '\n'});
    const auto before = FilesIn(DataFolder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = Start(face, c.arguments);
        ASSERT_TRUE(RunToEnd(*program));
        ASSERT_TRUE(WIFEXITED(program->Status()));
        EXPECT_EQ(WEXITSTATUS(program->Status()), 2) << program->Log();
        const std::vector<std::string> said = Lines(program->Log());
        ASSERT_EQ(said.size(), 1u) << program->Log();
        EXPECT_EQ(said[0].rfind("korvanta: ", 0), 0u) << said[0];
        EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
        EXPECT_FALSE(m_synth->InputFed()) << "something was started";
        EXPECT_EQ(FilesIn(DataFolder()), before) << "a settings file was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Faces, CommandLineFaces, ::testing::Values(Face::Headless, Face::Window), FaceName);

// Without a JACK server the listing still lists what there is (here the
// simulator; the ALSA sequencer's ports where it runs), says on stderr that
// JACK's are missing for that reason, and ends with exit code 0.
TEST(CommandLineWithoutJack, ListPortsSaysJackIsNotRunning) {
    TempFolder home;
    ChildProgram::Options options;
    options.arguments = {"--list-ports"};
    options.noDisplay = true;
    options.environment = {"JACK_DEFAULT_SERVER=kv-no-server-" + std::to_string(::getpid()), "JACK_NO_START_SERVER=1"};
    ChildProgram list(home.Path(), options);
    ASSERT_TRUE(list.WaitForExit(30s));
    EXPECT_TRUE(list.EndedCleanly()) << list.Log();
    EXPECT_NE(list.Log().find("korvanta: no JACK server is running"), std::string::npos) << list.Log();
    const std::vector<std::string> lines = Lines(list.StdOut());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "--in simulator"), lines.end()) << list.StdOut();
    for (const std::string& line : lines) EXPECT_EQ(line.find("jack:"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(home.Path() / "Korvanta")) << "the listing made a settings folder";
}

// korvanta-headless, a link to the program as a session manager starts it
// (by name, no arguments): headless without any display, and the name it
// was started under is the one it announces, so that the manager finds its
// client again.
TEST_F(CommandLine, KorvantaHeadlessRunsHeadlessAndAnnouncesItsName) {
    FakeSessionManager manager;
    ASSERT_TRUE(manager.Ok());
    const fs::path bin = m_home.Path() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(KV_KORVANTA_EXE, bin / "korvanta-headless");
    ChildProgram::Options options;
    options.executable = (bin / "korvanta-headless").string();
    options.argv0 = "korvanta-headless";
    options.noDisplay = true;
    options.environment = {"NSM_URL=" + manager.Url()};
    ChildProgram program(m_home.Path(), options);
    const std::optional<OscMessage> announce = manager.WaitFor("/nsm/server/announce");
    ASSERT_TRUE(announce) << program.Log();
    EXPECT_EQ(announce->Text(0), "Korvanta") << announce->Describe();
    EXPECT_EQ(announce->Text(2), "korvanta-headless") << announce->Describe();
    // No window to offer: the headless run's announce.
    EXPECT_EQ(announce->Text(1).find("optional-gui"), std::string::npos) << announce->Describe();
    manager.SetClient(announce->from);
    manager.SendToClient("/reply", {"/nsm/server/announce", "Welcome", "Test manager", ":server-control:"});
    const fs::path session = m_home.Path() / "session" / "Korvanta.nkvhl";
    fs::create_directories(session);
    WriteSettingsRecord(session, KeysToSynthRecord());
    PortNames names;
    names.in = StoredPort{7, {kMidiApiJack, m_keys->OutPort()}};
    names.out = StoredPort{7, {kMidiApiJack, m_synth->InPort()}};
    ASSERT_TRUE(SavePortNames(PortNamesFilePath(session), names));
    manager.SendToClient("/nsm/client/open", {session.string(), "Korvanta", JackServer::UniqueName("nkvhl")});
    const std::optional<OscMessage> opened = manager.WaitForAnswer("/nsm/client/open");
    ASSERT_TRUE(opened && opened->path == "/reply") << program.Log();
    ASSERT_TRUE(PlayUntil(program, 62)) << program.Log();
    EndWithSigterm(program);
}

}  // namespace
}  // namespace kv::test
