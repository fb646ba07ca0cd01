// SPDX-License-Identifier: GPL-3.0-or-later
// The program's JACK client on its own, against a real JACK server.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "JackPeer.h"
#include "JackServer.h"
#include "JackTest.h"
#include "midi/JackBufferHandOver.h"
#include "midi/JackMidi.h"
#include "midi/MidiDevices.h"
#include "midi/SwitchableOutput.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"
#include "routing/RoutingEngine.h"
#include "timing/TimerService.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Hands each send to the real port, then, for one chosen message, waits
// before returning until the test lets it: the sending thread is paused
// after the port has taken the message, as a preempted thread would be.
class PausingRelay final : public MidiPortOutput {
public:
    PausingRelay(MidiPortOutput& port, uint32_t pauseAfter) : m_port(port), m_pauseAfter(pauseAfter) {}
    bool SendShort(uint32_t packed, size_t length) noexcept override {
        const bool taken = m_port.SendShort(packed, length);
        if (packed == m_pauseAfter) {
            std::unique_lock lock(m_mutex);
            m_paused = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        return taken;
    }
    bool WaitUntilPaused() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [this] { return m_paused; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    MidiPortOutput& m_port;
    const uint32_t m_pauseAfter;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_paused = false;
    bool m_released = false;
};

class JackMidiPort : public JackTest {};

// A delayed note off (timer thread) and a note on for the same note (input
// thread) cross: the note off's send has reached the port but not returned
// when the note on goes out. The wire carries off, then on; the record of
// sounding notes must agree, so that the reset turns the note off.
TEST_F(JackMidiPort, NotesFollowTheWireWhenSendsOfOneNoteCross) {
    JackPeer receiver("kvrecv");
    ASSERT_TRUE(receiver.Ok());
    JackMidi jack(JackServer::UniqueName("Korvanta"));
    ASSERT_TRUE(jack.Running());
    ASSERT_TRUE(jack.OpenOutput(receiver.InPort()));
    ASSERT_TRUE(receiver.WaitCycles(2));

    constexpr uint32_t kNoteOff = 0x403C80, kNoteOn = 0x643C90;
    SwitchableOutput output;
    PausingRelay relay(jack, kNoteOff);
    output.Attach(&relay);
    std::thread timerThread([&] { output.Send(kNoteOff); });
    ASSERT_TRUE(relay.WaitUntilPaused());
    output.Send(kNoteOn);
    ASSERT_TRUE(receiver.WaitForEvents(2));
    relay.Release();
    timerThread.join();
    EXPECT_EQ(output.Detach(), &relay);

    EXPECT_TRUE(jack.Notes().IsOn(0, 60)) << "the record says off, the wire's last message was on";
    jack.ResetAndCloseOutput();
    const auto got = receiver.Received();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x80, 0x3C, 0x40}));
    EXPECT_EQ(got[1].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(got[2].bytes, (Bytes{0x80, 0x3C, 0x00})) << "the reset left the note sounding";
    EXPECT_EQ(got.size(), 3u + 32u);
}

// The engine with what it needs on real ports; empty table, so every
// message passes through unchanged.
struct PassThrough {
    explicit PassThrough() : devices(JackServer::UniqueName("Korvanta")) { devices.ReportLossesTo(&monitor); }
    ~PassThrough() {
        devices.CloseInput();
        timers.Stop();
        devices.ResetAndCloseOutput();
    }
    bool Open(const JackPeer& from, const JackPeer& to) {
        return devices.OpenInput({from.OutPort(), kMidiApiJack, from.OutPort()}, &RoutingEngine::MidiInProc, &engine) &&
               devices.OpenOutput({to.InPort(), kMidiApiJack, to.InPort()});
    }
    // Unsent counts in the OUT list so far, and the lines of both lists.
    uint64_t DrainUnsent() {
        monitor.Drain([this](const MonitorRecord& r) {
            if (r.list == MonitorList::Out && r.kind == MonitorKind::Unsent) unsent += r.msg;
        });
        return unsent;
    }

    SetupData record{};
    AssignTable table{record};
    TimerService timers;
    MonitorQueue monitor{1 << 20};
    MidiDevices devices;
    RoutingEngine engine{table, devices.Output(), timers, monitor};
    uint64_t unsent = 0;
};

// A flood of one message per frame through the program on a server in
// jackd's default asynchronous mode, with a client upstream that is late
// now and then (xruns). Every message is followed from stage to stage: the
// program passes on every event it is given; what goes missing is lost
// before the program's process callback is called for it, in whole cycles
// of the sender that the server ran without the program.
TEST(JackMidiFlood, OnAnAsynchronousServerTheProgramLosesNothingItWasGiven) {
    if (!JackServer::Installed()) GTEST_SKIP() << "jackd is not installed (Debian package jackd2)";
#ifdef KV_TSAN_ANNOTATE
    // Asynchronous JACK lets a client write its next cycle's buffer while
    // the client after it still reads the last one: JACK's own race, which
    // ThreadSanitizer rightly reports.
    GTEST_SKIP() << "an asynchronous JACK server races by design";
#endif
    JackServer::Options options;
    options.sync = false;
    JackServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    {
        constexpr uint32_t kTotal = 60000;
        JackPeer sender("kvflood"), receiver("kvcount");
        ASSERT_TRUE(sender.Ok() && receiver.Ok());
        receiver.ReceivePackedOnly(kTotal);
        PassThrough program;
        ASSERT_TRUE(program.Open(sender, receiver));
        ASSERT_TRUE(receiver.WaitCycles(3));
        sender.StallEvery(40, std::chrono::microseconds(1'500'000 * options.period / options.rate));
        sender.Flood(kTotal);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (sender.FloodWritten() < kTotal && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            program.DrainUnsent();
        }
        sender.StallEvery(0, 0us);
        ASSERT_EQ(sender.FloodWritten(), kTotal);
        ASSERT_TRUE(receiver.WaitCycles(10));
        const JackMidi::Stats st = program.devices.JackCounts();
        const auto got = receiver.ReceivedPacked();

        // What reaches the receiver is JACK's matter in this mode: a late
        // client's cycles are skipped, and a buffer still being read can be
        // written again (losses, or a cycle read twice). Only shown here.
        std::vector<uint8_t> seen(kTotal, 0);
        uint64_t twice = 0, outOfOrder = 0, foreign = 0;
        uint32_t previous = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const uint32_t n = JackPeer::NumberOf(got[i]);
            if (n >= kTotal) {
                ++foreign;
                continue;
            }
            twice += seen[n] != 0 ? 1 : 0;
            outOfOrder += i > 0 && n <= previous ? 1 : 0;
            seen[n] = 1;
            previous = n;
        }
        const auto missing = static_cast<uint64_t>(std::count(seen.begin(), seen.end(), uint8_t{0}));
        std::printf("[ stages   ] sent %u, read by the program %llu (its writer lost %llu), written %llu, refused %llu, "
                    "dropped %llu, xruns %llu, cycles missed %llu; received %zu, missing %llu, twice %llu, "
                    "out of order %llu\n",
                    kTotal, static_cast<unsigned long long>(st.eventsRead), static_cast<unsigned long long>(st.inputLost),
                    static_cast<unsigned long long>(st.written), static_cast<unsigned long long>(st.refused),
                    static_cast<unsigned long long>(st.dropped), static_cast<unsigned long long>(st.xruns),
                    static_cast<unsigned long long>(st.cyclesMissed), got.size(),
                    static_cast<unsigned long long>(missing), static_cast<unsigned long long>(twice),
                    static_cast<unsigned long long>(outOfOrder));
        EXPECT_EQ(foreign, 0u) << "a message nobody sent";
        // The program: everything it read went out, nothing was refused for
        // good, dropped or left unreported.
        EXPECT_EQ(st.written, st.eventsRead);
        EXPECT_EQ(st.dropped, 0u);
        EXPECT_EQ(program.DrainUnsent(), 0u);
    }
    server.Stop();
}

// A burst from other threads far beyond what the cycles can carry: each
// message either arrives or is counted in an Unsent line of the OUT list,
// whether the send refused it at once or the process callback had to drop
// it after the send had taken it.
TEST_F(JackMidiPort, EveryMessageTheOutputCouldNotSendIsShownAsUnsent) {
    constexpr uint32_t kThreads = 4, kPerThread = 16000, kTotal = kThreads * kPerThread;
    JackPeer source("kvsrc"), receiver("kvcount");
    ASSERT_TRUE(source.Ok() && receiver.Ok());
    receiver.ReceivePackedOnly(kTotal);
    PassThrough program;
    ASSERT_TRUE(program.Open(source, receiver));
    ASSERT_TRUE(receiver.WaitCycles(3));
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&program, t] {
            for (uint32_t i = 0; i < kPerThread; ++i) program.engine.SendAndLog(JackPeer::Numbered(t * kPerThread + i));
        });
    for (auto& t : threads) t.join();
    // Until every message is accounted for (or a bounded wait is over).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (receiver.ReceivedPacked().size() + program.DrainUnsent() < kTotal &&
           std::chrono::steady_clock::now() < deadline)
        ASSERT_TRUE(receiver.WaitCycles(1));
    ASSERT_TRUE(receiver.WaitCycles(3));
    const uint64_t unsent = program.DrainUnsent();
    const JackMidi::Stats st = program.devices.JackCounts();
    const size_t received = receiver.ReceivedPacked().size();
    EXPECT_EQ(received, st.written);
    EXPECT_EQ(received + unsent, kTotal) << "received " << received << ", shown as unsent " << unsent << ", dropped "
                                         << st.dropped << ", monitor lines lost " << program.monitor.Dropped();
    if (st.dropped == 0) GTEST_SKIP() << "the threads sent too slowly to overflow the output: no loss to show";
}

// The server restarted under its name: the client made anew sees frame
// times counted from the new server's start, far behind the last cycle of
// the old one. That step back is no run of missed cycles. (jackd only: a
// restart of PipeWire's daemon is covered by the reliability tests.)
class JackMidiRestart : public JackTest {};

TEST_F(JackMidiRestart, ARestartedServerCountsNoMissedCycles) {
    const auto waitUntil = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return condition();
    };
    JackMidi jack(JackServer::UniqueName("Korvanta"));
    ASSERT_TRUE(jack.Running());
    // Some seconds of frames on the old server, more than the new one has
    // counted when the client is back.
    ASSERT_TRUE(waitUntil([&] { return jack.Counts().cycles >= 2 * Server().Rate() / Server().Period(); }));
    const uint64_t missedBefore = jack.Counts().cyclesMissed;

    Server().StopForRestart();
    ASSERT_TRUE(waitUntil([&] { return jack.Lost(); }));
    // As the program does at its next look: the old client is closed while
    // no server runs (libjack crashes closing it under a new server).
    EXPECT_FALSE(jack.Revive());
    std::string error;
    ASSERT_TRUE(Server().StartAgain(&error)) << error;
    ASSERT_TRUE(jack.Revive());
    const uint64_t cycles = jack.Counts().cycles;
    ASSERT_TRUE(waitUntil([&] { return jack.Counts().cycles >= cycles + 16; }));
    // A synchronous server runs no cycle without its clients.
    EXPECT_EQ(jack.Counts().cyclesMissed, missedBefore);
}

}  // namespace
}  // namespace kv::test
