// SPDX-License-Identifier: GPL-3.0-or-later
// Delayed sends with JACK on both sides, through the real engine on a real
// JACK server (dummy driver, private name): each leaves at the frame of its
// input event plus its delay, in order, and a later delayed note off still
// supersedes the pending one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "JackPeer.h"
#include "JackServer.h"
#include "JackTest.h"
#include "PeerPorts.h"
#include "midi/DelayTimers.h"
#include "midi/MidiDevices.h"
#include "midi/MidiRouting.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"
#include "routing/RoutingEngine.h"
#include "timing/FrameTimers.h"
#include "timing/TimerService.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kNoteOn = 0;
constexpr int32_t kNoteOff = 1;

// The engine as the program wires and owns it: timers that use the frame
// clock where they can, the timer thread elsewhere; destroyed with no
// shutdown call, as the program may be.
struct Router {
    bool OpenInput(const std::string& peerPort) { return OpenPeerInput(devices, peerPort, engine); }
    bool OpenOutput(const std::string& peerPort) { return OpenPeerOutput(devices, peerPort); }
    // Waits until the engine has handled count input messages.
    bool WaitForInLines(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            monitor.Drain([&](const MonitorRecord& r) { (r.list == MonitorList::In ? in : out).push_back(r); });
            if (in.size() >= count) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    SetupData record{};
    AssignTable table{record};
    MonitorQueue monitor;
    MidiRouting routing{table, monitor, JackServer::UniqueName("Korvanta")};
    MidiDevices& devices{routing.Devices()};
    TimerService& timerThread{routing.Timers()};
    DelayTimers& delayTimers{routing.EngineTimers()};
    RoutingEngine& engine{routing.Engine()};
    std::vector<MonitorRecord> in, out;
};

// The engine writes a message's IN line before it starts its timer: tests
// that look at timers wait for them.
template <typename Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

AssignEntry Entry(int32_t inType, int32_t note, int32_t outType, int32_t delayMs) {
    return AssignEntry{inType, 0, note, outType, 0, note, delayMs};
}

uint32_t DelayFrames(uint32_t rate, int32_t delayMs) {
    return static_cast<uint32_t>(std::lround(static_cast<double>(delayMs) * rate / 1000.0));
}

struct Peers {
    Peers() : sender("kvsend"), receiver("kvrecv") {}
    JackPeer sender;
    JackPeer receiver;
};

// Connects a router between two fresh peers and waits until the graph runs.
void Connect(Router& r, Peers& p) {
    ASSERT_TRUE(p.sender.Ok() && p.receiver.Ok());
    ASSERT_TRUE(r.OpenInput(p.sender.OutPort()));
    ASSERT_TRUE(r.OpenOutput(p.receiver.InPort()));
    ASSERT_TRUE(p.receiver.WaitCycles(3));
}

struct ServerCase {
    const char* what;
    uint32_t rate;
    uint32_t period;
};

class DelayedSendsExactFrame : public JackTest, public ::testing::WithParamInterface<ServerCase> {};

// Delays from below a period to many periods, rounded to the nearest frame
// (at 44.1 kHz 5 ms is 220.5 frames: 221), each sent at several offsets in
// several cycles: every one arrives exactly its delay after its input event,
// once.
TEST_P(DelayedSendsExactFrame, EachLeavesAtItsEventsFramePlusItsDelay) {
    JackServer::Options options;
    options.rate = GetParam().rate;
    options.period = GetParam().period;
    JackServer own(options);
    std::string error;
    ASSERT_TRUE(own.Start(&error)) << error;
    {
        Peers p;
        Router r;
        const std::vector<int32_t> delays = {1, 2, 5, 10, 23, 100};
        std::vector<AssignEntry> entries;
        for (size_t i = 0; i < delays.size(); ++i)
            entries.push_back(Entry(kNoteOn, 60 + static_cast<int32_t>(i), kNoteOn, delays[i]));
        r.table.Replace(entries.data(), static_cast<int32_t>(entries.size()));
        ASSERT_NO_FATAL_FAILURE(Connect(r, p));

        const uint32_t period = p.sender.Period();
        std::map<uint8_t, std::vector<uint32_t>> expected;  // note -> arrival frames, in order
        size_t total = 0;
        for (uint32_t cycle = 0; cycle < 4; ++cycle) {
            std::vector<JackPeer::Outgoing> batch;
            for (uint32_t i = 0; i < delays.size(); ++i) {
                const auto note = static_cast<uint8_t>(60 + i);
                batch.push_back({{0x90, note, static_cast<uint8_t>(1 + cycle)}, (i * 37 + cycle * 101) % period});
            }
            std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
            const auto start = p.sender.Send(batch);
            ASSERT_TRUE(start);
            for (const auto& e : batch)
                expected[e.bytes[1]].push_back(*start + e.offset + DelayFrames(p.sender.SampleRate(), delays[e.bytes[1] - 60]));
            total += batch.size();
        }
        ASSERT_TRUE(p.receiver.WaitForEvents(total, 5s)) << p.receiver.Received().size() << " of " << total;
        ASSERT_TRUE(p.receiver.WaitCycles(DelayFrames(p.sender.SampleRate(), 100) / period + 3));
        std::map<uint8_t, std::vector<uint32_t>> got;
        for (const JackPeerEvent& e : p.receiver.Received()) {
            ASSERT_EQ(e.bytes.size(), 3u);
            ASSERT_EQ(e.bytes[0], 0x90);
            got[e.bytes[1]].push_back(e.frame);
        }
        for (auto& [note, frames] : expected) {
            std::sort(frames.begin(), frames.end());
            EXPECT_EQ(got[note], frames) << "note " << int(note) << ", delay " << delays[note - 60] << " ms";
        }
        EXPECT_EQ(r.devices.DroppedSends(), 0u);
    }
    own.Stop();
}

INSTANTIATE_TEST_SUITE_P(DelayedSends, DelayedSendsExactFrame,
                         ::testing::Values(ServerCase{"48 kHz, small period", 48000, 64},
                                           ServerCase{"44.1 kHz: delays fall between frames", 44100, 256},
                                           ServerCase{"large period: delays due in the same cycle", 48000, 1024}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.period);
                         });

class DelayedSends : public JackTest {};

// Within one cycle: delayed sends due at the same frame leave in the order
// they were started, ahead of an input event at that frame and after one
// just before it. A delayed note on due before its note off (or at the same
// frame) leaves first; due after it, it leaves after it, as the table asks.
TEST_F(DelayedSends, OrderAtEqualFramesAndAmongInputEvents) {
    Peers p;
    Router r;
    const std::vector<AssignEntry> entries = {
        Entry(kNoteOn, 60, kNoteOn, 2),  // 96 frames at 48 kHz
        Entry(kNoteOn, 61, kNoteOn, 1),  // 48 frames
        Entry(kNoteOn, 62, kNoteOn, 1),
        Entry(kNoteOn, 63, kNoteOn, 1),
    };
    r.table.Replace(entries.data(), static_cast<int32_t>(entries.size()));
    ASSERT_NO_FATAL_FAILURE(Connect(r, p));
    ASSERT_EQ(p.sender.SampleRate(), 48000u);
    ASSERT_GE(p.sender.Period(), 256u);

    const auto start = p.sender.Send(std::vector<JackPeer::Outgoing>{
        {{0x90, 60, 100}, 10},   // due 106
        {{0x90, 61, 100}, 58},   // due 106, started later
        {{0xB0, 1, 1}, 105},     // passes at once
        {{0xB0, 1, 2}, 106},     // at the frame the two fall due
        {{0xB0, 1, 3}, 107},
        {{0x90, 62, 100}, 120},  // due 168
        {{0x90, 63, 100}, 150},  // due 198
        {{0x80, 62, 0}, 168},    // note off of 62 at the frame its note on falls due
        {{0x80, 63, 0}, 197},    // note off of 63 one frame before
    });
    ASSERT_TRUE(start);
    ASSERT_TRUE(p.receiver.WaitForEvents(9));
    struct Out {
        Bytes bytes;
        uint32_t offset;
    };
    const std::vector<Out> expected = {
        {{0xB0, 1, 1}, 105},   {{0x90, 60, 100}, 106}, {{0x90, 61, 100}, 106},
        {{0xB0, 1, 2}, 106},   {{0xB0, 1, 3}, 107},    {{0x90, 62, 100}, 168},
        {{0x80, 62, 0}, 168},  {{0x80, 63, 0}, 197},   {{0x90, 63, 100}, 198},
    };
    const auto got = p.receiver.Received();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].bytes, expected[i].bytes) << "message " << i;
        EXPECT_EQ(got[i].frame - *start, expected[i].offset) << "message " << i;
    }
}

// A later delayed note off for the same channel and note cancels the pending
// one, in the same cycle and across cycles; only the last is sent, at its
// own frame, and its cell is clear once it has gone.
TEST_F(DelayedSends, LaterDelayedNoteOffSupersedesThePendingOne) {
    Peers p;
    Router r;
    constexpr int32_t kDelayMs = 200;
    const std::vector<AssignEntry> entries = {Entry(kNoteOff, 60, kNoteOff, kDelayMs),
                                              Entry(kNoteOff, 61, kNoteOff, kDelayMs)};
    r.table.Replace(entries.data(), static_cast<int32_t>(entries.size()));
    ASSERT_NO_FATAL_FAILURE(Connect(r, p));
    const uint32_t delay = DelayFrames(p.sender.SampleRate(), kDelayMs);

    // Same cycle: three note offs of 61.
    const auto first = p.sender.Send(
        std::vector<JackPeer::Outgoing>{{{0x80, 61, 1}, 0}, {{0x80, 61, 2}, 5}, {{0x80, 61, 3}, 9}});
    ASSERT_TRUE(first);
    // Across cycles: two note offs of 60.
    const auto a = p.sender.Send(Bytes{0x80, 60, 64}, 10);
    ASSERT_TRUE(a);
    ASSERT_TRUE(WaitUntil([&] { return r.engine.NoteOffTimer(0, 60) != 0; }));
    const TimerId pending = r.engine.NoteOffTimer(0, 60);
    EXPECT_TRUE(FrameTimers::IsFrameTimerId(pending)) << "not on the frame clock: " << pending;
    ASSERT_TRUE(p.receiver.WaitCycles(2));
    const auto b = p.sender.Send(Bytes{0x80, 60, 32}, 20);
    ASSERT_TRUE(b);
    ASSERT_LT(*b - *a, delay) << "the machine was too slow for this test: the first fell due already";
    EXPECT_TRUE(WaitUntil([&] { return r.engine.NoteOffTimer(0, 60) != pending; }));

    ASSERT_TRUE(p.receiver.WaitForEvents(2, 5s));
    ASSERT_TRUE(p.receiver.WaitCycles(4));
    const auto got = p.receiver.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x80, 61, 3}));
    EXPECT_EQ(got[0].frame, *first + 9 + delay);
    EXPECT_EQ(got[1].bytes, (Bytes{0x80, 60, 32}));
    EXPECT_EQ(got[1].frame, *b + delay);
    EXPECT_EQ(r.engine.NoteOffTimer(0, 60), 0u);
    EXPECT_EQ(r.engine.NoteOffTimer(0, 61), 0u);
}

// With no JACK output a delay goes to the timer thread; once the output is
// JACK, the next delayed note off goes on the frame clock and cancels the
// timer thread's pending one.
TEST_F(DelayedSends, SupersedingAcrossTheTwoKindsOfTimers) {
    Peers p;
    Router r;
    constexpr int32_t kDelayMs = 400;
    const AssignEntry entry = Entry(kNoteOff, 60, kNoteOff, kDelayMs);
    r.table.Replace(&entry, 1);
    ASSERT_TRUE(r.OpenInput(p.sender.OutPort()));
    ASSERT_TRUE(p.sender.WaitCycles(3));  // connection in place
    ASSERT_TRUE(p.sender.Send(Bytes{0x80, 60, 1}, 0));
    ASSERT_TRUE(WaitUntil([&] { return r.engine.NoteOffTimer(0, 60) != 0; }));
    const TimerId onTimerThread = r.engine.NoteOffTimer(0, 60);
    ASSERT_NE(onTimerThread, 0u);
    EXPECT_FALSE(FrameTimers::IsFrameTimerId(onTimerThread));
    EXPECT_EQ(r.timerThread.Pending(), 1u);

    ASSERT_TRUE(r.OpenOutput(p.receiver.InPort()));
    ASSERT_TRUE(p.receiver.WaitCycles(2));
    const auto second = p.sender.Send(Bytes{0x80, 60, 2}, 30);
    ASSERT_TRUE(second);
    ASSERT_TRUE(WaitUntil([&] { return r.engine.NoteOffTimer(0, 60) != onTimerThread; }));
    EXPECT_TRUE(FrameTimers::IsFrameTimerId(r.engine.NoteOffTimer(0, 60)));
    EXPECT_TRUE(WaitUntil([&] { return r.timerThread.Pending() == 0; }))
        << "the timer thread's note off was not cancelled";

    // Had the first not been cancelled, it would have come before the second.
    ASSERT_TRUE(p.receiver.WaitForEvents(1, 5s));
    ASSERT_TRUE(p.receiver.WaitCycles(4));
    const auto got = p.receiver.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x80, 60, 2}));
    EXPECT_EQ(got[0].frame, *second + DelayFrames(p.sender.SampleRate(), kDelayMs));
}

// Stopping the timers (the program ending) with delayed sends pending on the
// frame clock: none of them goes out afterwards.
TEST_F(DelayedSends, NothingFiresAfterStop) {
    Peers p;
    Router r;
    const AssignEntry entry = Entry(kNoteOn, 60, kNoteOn, 30);
    r.table.Replace(&entry, 1);
    ASSERT_NO_FATAL_FAILURE(Connect(r, p));
    ASSERT_TRUE(p.sender.Send(Bytes{0x90, 60, 100}, 0));
    ASSERT_TRUE(r.WaitForInLines(1));
    r.devices.CloseInput();
    r.delayTimers.Stop();
    ASSERT_TRUE(p.receiver.WaitCycles(DelayFrames(p.receiver.SampleRate(), 30) / p.receiver.Period() + 4));
    EXPECT_TRUE(p.receiver.Received().empty());
    ASSERT_TRUE(r.WaitForInLines(1));  // takes in the lines written since
    EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace kv::test
