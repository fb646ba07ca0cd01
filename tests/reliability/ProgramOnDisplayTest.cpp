// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a private X server (Xvfb) with a JACK server running.
// Started again and again while every core is busy, each start reaches its
// event loop and ends cleanly on SIGTERM. When the X server ends under it,
// it saves the run's settings and resets its output as on SIGTERM, then ends.
// With no MIDI port at all, start-up's boxes come before the main window.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "JackPeer.h"
#include "JackTest.h"
#include "ProgramWaits.h"
#include "TestFiles.h"
#include "XvfbDisplay.h"
#include "persist/PortNamesFile.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Keeps every core busy until destroyed, as other work on the machine does.
class BusyCores {
public:
    BusyCores() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores() {
        m_stop.store(true);
        for (std::thread& thread : m_threads) thread.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

std::string DescribeEnd(ChildProgram& program, bool ended) {
    if (!ended) return "did not end within 20 s of SIGTERM";
    const int status = program.Status();
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

class ProgramOnDisplay : public JackTest {
protected:
    void SetUp() override {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        if (!m_display.Start(&error)) GTEST_SKIP() << "no X server for real windows: " << error;
    }

    ChildProgram::Options OnDisplay() const { return {m_display.Display(), {}, false, {}}; }

    XvfbDisplay m_display;
};

// Starts with a JACK server running, on a real X display, with both cores
// kept busy: every one reaches the event loop and ends cleanly on SIGTERM.
TEST_F(ProgramOnDisplay, EveryStartUnderLoadReachesTheEventLoop) {
    constexpr int kStarts = 200;
    BusyCores busy;
    int failed = 0;
    std::string firstFailure;
    for (int i = 1; i <= kStarts; ++i) {
        TempFolder home;
        ChildProgram program(home.Path(), OnDisplay());
        ASSERT_TRUE(program.Started());
        const bool running = program.WaitUntilRunning(30s);
        if (running) program.Signal(SIGTERM);
        const bool ended = program.WaitForExit(20s);
        if (running && program.EndedCleanly()) continue;
        if (++failed == 1)
            firstFailure = "start " + std::to_string(i) + (running ? ", ended by SIGTERM: " : ", never running: ") +
                           DescribeEnd(program, ended) + "; its output:\n" + program.Log();
    }
    EXPECT_EQ(failed, 0) << failed << " of " << kStarts << " starts failed; the first: " << firstFailure;
}

TEST_F(ProgramOnDisplay, LosingTheDisplaySavesTheRunsSettingsAsSigtermDoes) {
    JackPeer a("kvdispA");
    JackPeer b("kvdispB");
    ASSERT_TRUE(a.Ok() && b.Ok());
    TempFolder home;
    const std::filesystem::path data = home.Path() / "Korvanta";
    SetupData stored{};
    stored.inDevice = 5;  // two inputs: becomes the simulator item, 2
    stored.outDevice = 1;
    stored.assignCount = 1;
    stored.assign[0] = {0, 0, 60, 0, 1, 62, 0};
    WriteSettingsRecord(data, stored);

    ChildProgram program(home.Path(), OnDisplay());
    ASSERT_TRUE(program.WaitUntilRunning(30s)) << program.Log();
    // Its output is open: the window is built.
    ASSERT_TRUE(WaitUntil([&] { return b.InputFed() || program.Exited(); }, 20s, 5ms)) << program.Log();
    ASSERT_FALSE(program.Exited()) << program.Log();

    m_display.Stop();
    ASSERT_TRUE(program.WaitForExit(20s)) << "the program did not end when its display went away";
    EXPECT_TRUE(WIFEXITED(program.Status())) << "ended by signal " << WTERMSIG(program.Status()) << "\n"
                                             << program.Log();
    SetupData saved{};
    ASSERT_TRUE(ReadSettingsRecord(data, saved));
    EXPECT_EQ(saved.inDevice, 2);
    EXPECT_EQ(saved.outDevice, 1);
    EXPECT_EQ(saved.assignCount, 1);
    EXPECT_EQ(saved.assign[0].outValue, 62);
    EXPECT_TRUE(std::filesystem::exists(PortNamesFilePath(data))) << "the port names were not written";
    // The output was reset on the way out.
    EXPECT_TRUE(b.WaitForEvents(1));
}

// No MIDI port anywhere: the boxes about the missing output come while the
// main window is being made, one at a time, before it is shown.
TEST(ProgramWithoutMidiOnDisplay, TheBoxesComeBeforeTheWindow) {
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine's ALSA sequencer would offer ports";
    XvfbDisplay display;
    std::string error;
    if (!display.Start(&error)) GTEST_SKIP() << "no X server for real windows: " << error;
    TempFolder home;
    ChildProgram program(home.Path(), {display.Display(), {}, false,
                                       {"JACK_DEFAULT_SERVER=korvanta-none-" + std::to_string(::getpid()),
                                        "JACK_NO_START_SERVER=1"}});
    ASSERT_TRUE(program.WaitUntilRunning(30s)) << program.Log();
    const std::string box = "korvanta";
    ASSERT_TRUE(WaitUntil([&] { return !display.MappedWindows(box).empty() || program.Exited(); }, 20s, 50ms))
        << "no box about the missing output\n" << program.Log();
    EXPECT_EQ(display.MappedWindows(box).size(), 1u) << "one box at a time";
    EXPECT_TRUE(display.MappedWindows("Korvantaモニター＆割り当て変更ツール").empty())
        << "the main window is shown before the start-up's box is answered";

    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit(20s));
    EXPECT_TRUE(program.EndedCleanly()) << program.Log();
}

}  // namespace
}  // namespace kv::test
