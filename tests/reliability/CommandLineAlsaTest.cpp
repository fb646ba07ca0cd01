// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's ports on a real kernel sequencer (the test VM, through
// scripts/alsa-vm.sh; skipped where the machine has none), with no JACK
// server: --list-ports names the ALSA ports as --in and --out take them,
// those lines pasted into a shell route a note, and a name that two ports of
// one kind share takes the first and says which. And where the program's
// input overflowed while it could not read, its printed IN list says that
// messages were lost there, with no count the kernel did not give.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "AlsaPeer.h"
#include "ChildProgram.h"
#include "ProgramWaits.h"
#include "TestFiles.h"
#include "app/ShellWord.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// True once the peer has received a note on of this number.
bool Heard(const AlsaPeer& peer, uint8_t note) {
    for (const uint32_t packed : peer.Received())
        if ((packed & 0xF0) == 0x90 && (packed >> 8 & 0x7F) == note) return true;
    return false;
}

class CommandLineAlsa : public ::testing::Test {
protected:
    void SetUp() override {
        if (!AlsaSequencerHere()) GTEST_SKIP() << "no ALSA sequencer on this machine (the VM run has one)";
    }

    ChildProgram::Options Headless(std::vector<std::string> arguments) const {
        ChildProgram::Options options;
        options.arguments = std::move(arguments);
        options.noDisplay = true;
        // No JACK server in the VM, nor one started for the program.
        options.environment = {"JACK_NO_START_SERVER=1"};
        return options;
    }

    // Plays note 60 on keys until it reaches synth (the table is empty).
    static bool PlayUntilHeard(ChildProgram& program, AlsaPeer& keys, const AlsaPeer& synth) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && !program.Exited()) {
            keys.Send({0x90, 60, 100});
            if (synth.WaitForEvents(1, 300ms) && Heard(synth, 60)) return true;
        }
        return false;
    }

    // SIGTERM ends it as a session's end does: cleanly.
    static void EndByTerm(ChildProgram& program) {
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit(30s));
        EXPECT_TRUE(program.EndedCleanly()) << program.Log();
    }

    TempFolder m_home;
};

TEST_F(CommandLineAlsa, ListedPortsPastedIntoAShellRouteANote) {
    AlsaPeer keys("kv cli keys");
    AlsaPeer synth("kv cli synth");
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    ChildProgram list(m_home.Path(), Headless({"--list-ports"}));
    ASSERT_TRUE(list.WaitForExit(60s));
    EXPECT_TRUE(list.EndedCleanly()) << list.Log();
    // JACK is missing and says so; the sequencer is not.
    EXPECT_NE(list.Log().find("no JACK server is running"), std::string::npos) << list.Log();
    EXPECT_EQ(list.Log().find("ALSA"), std::string::npos) << list.Log();
    const std::vector<std::string> lines = Lines(list.StdOut());
    const std::string inLine = "--in " + ShellWord("alsa:" + keys.OutPort());
    const std::string outLine = "--out " + ShellWord("alsa:" + synth.InPort());
    EXPECT_TRUE(Contains(lines, inLine)) << inLine << " not in\n" << list.StdOut();
    EXPECT_TRUE(Contains(lines, outLine)) << outLine << " not in\n" << list.StdOut();
    // The program's own client ("Korvanta") is not offered.
    for (const std::string& line : lines) EXPECT_EQ(line.find("alsa:Korvanta"), std::string::npos) << line;

    ChildProgram::Options shell = Headless({"-c", "exec \"$0\" --headless " + inLine + " " + outLine, KV_KORVANTA_EXE});
    shell.executable = "/bin/sh";
    shell.argv0 = "sh";
    ChildProgram program(m_home.Path(), shell);
    ASSERT_TRUE(program.WaitUntilRunning(60s)) << program.Log();
    EXPECT_TRUE(PlayUntilHeard(program, keys, synth)) << program.Log();
    EndByTerm(program);
}

// Two devices of one kind: their listed names differ by their numbers, and
// a name given without them takes the first, as a stored name does; stderr
// says which, so the user can give the other one's numbers.
TEST_F(CommandLineAlsa, ANameTwoPortsShareTakesTheFirstAndSaysWhich) {
    AlsaPeer keys("kv cli keys");
    AlsaPeer first("kvtwin");
    AlsaPeer second("kvtwin");
    ASSERT_TRUE(keys.Ok() && first.Ok() && second.Ok());
    ASSERT_NE(first.InPort(), second.InPort());
    ChildProgram program(m_home.Path(),
                         Headless({"--headless", "--in", "alsa:" + keys.OutPort(), "--out", "alsa:kvtwin:in"}));
    ASSERT_TRUE(program.WaitUntilRunning(60s)) << program.Log();
    EXPECT_TRUE(PlayUntilHeard(program, keys, first)) << program.Log();
    EXPECT_TRUE(second.Received().empty());
    const std::string told =
        "korvanta: --out 'alsa:kvtwin:in': 2 ports have this name; taking 'alsa:" + first.InPort() + "'";
    EXPECT_NE(program.Log().find(told), std::string::npos) << program.Log();
    EndByTerm(program);
}

// The program stopped (SIGSTOP) while a peer floods it: the kernel's input
// pool for it fills, refuses the rest and empties itself, telling only that
// it overflowed. Let go, the program prints the loss as a line of unknown
// size in the IN list, and routes again.
TEST_F(CommandLineAlsa, AnInputOverflowIsPrintedAsALossOfUnknownSize) {
    AlsaPeer keys("kv cli keys");
    AlsaPeer synth("kv cli synth");
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    ChildProgram program(m_home.Path(), Headless({"--headless", "--print", "--in", "alsa:" + keys.OutPort(), "--out",
                                                  "alsa:" + synth.InPort()}));
    ASSERT_TRUE(program.WaitUntilRunning(60s)) << program.Log();
    ASSERT_TRUE(PlayUntilHeard(program, keys, synth)) << program.Log();
    program.Signal(SIGSTOP);
    const uint32_t refused = keys.Flood(5000);
    program.Signal(SIGCONT);
    ASSERT_GT(refused, 0u) << "the program's input never filled";
    synth.ClearReceived();
    EXPECT_TRUE(PlayUntilHeard(program, keys, synth)) << "no route after the overflow\n" << program.Log();
    const std::string loss = "IN --- 受信できなかったメッセージ: 数は不明 ---";
    EXPECT_TRUE(WaitUntil([&] { return program.StdOut().find(loss) != std::string::npos; }, 10s, 50ms))
        << "no loss line of unknown size in\n" << program.StdOut().substr(0, 2000);
    EndByTerm(program);
}

}  // namespace
}  // namespace kv::test
