// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI ports against a real JACK server (dummy driver, private name),
// with the real engine and timer service in the loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "JackPeer.h"
#include "JackServer.h"
#include "JackTest.h"
#include "PeerPorts.h"
#include "midi/DelayTimers.h"
#include "midi/JackMidi.h"
#include "midi/MidiDevices.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"
#include "routing/RoutingEngine.h"
#include "timing/TimerService.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

bool HasPrefix(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// What a receiver gets for what the program sent. PipeWire rewrites a note
// on with velocity 0 into a note off with velocity 64, which MIDI defines as
// the same message; jackd delivers the bytes as sent.
Bytes AsDelivered(Bytes sent) {
    if (JackServer::SelectedBackend() == JackServer::Backend::PipeWire && sent.size() == 3 &&
        (sent[0] & 0xF0) == 0x90 && sent[2] == 0)
        return {static_cast<uint8_t>(0x80 | (sent[0] & 0x0F)), sent[1], 0x40};
    return sent;
}

// The program's client name in this test process.
std::string Korvanta() { return JackServer::UniqueName("Korvanta"); }

// The engine with what it needs, on real ports.
struct Router {
    Router() : devices(Korvanta()) {}
    ~Router() {
        // Input first so no new timers start, then the timers, then the output.
        devices.CloseInput();
        delayTimers.Stop();
        devices.ResetAndCloseOutput();
    }

    bool OpenInput(const std::string& peerPort) { return OpenPeerInput(devices, peerPort, engine); }
    bool OpenOutput(const std::string& peerPort) { return OpenPeerOutput(devices, peerPort); }
    std::vector<MonitorRecord> Lines(MonitorList list) {
        std::vector<MonitorRecord> lines;
        monitor.Drain([&](const MonitorRecord& r) { all.push_back(r); });
        for (const MonitorRecord& r : all)
            if (r.list == list) lines.push_back(r);
        return lines;
    }

    SetupData record{};
    AssignTable table{record};
    TimerService timers;
    MonitorQueue monitor;
    MidiDevices devices;
    // As the program runs them: JACK in, JACK out delays count frames, so a
    // starved server cannot make a delay look short.
    DelayTimers delayTimers{timers, devices};
    RoutingEngine engine{table, devices.Output(), delayTimers, monitor};
    std::vector<MonitorRecord> all;
};

std::vector<Bytes> BytesOf(const std::vector<JackPeerEvent>& events) {
    std::vector<Bytes> out;
    for (const auto& e : events) out.push_back(e.bytes);
    return out;
}

// How many of the events from index first on arrived in each cycle (the
// peer stamps every event of one cycle with the same time).
std::vector<size_t> EventsPerCycle(const std::vector<JackPeerEvent>& events, size_t first) {
    std::vector<size_t> counts;
    for (size_t i = first; i < events.size(); ++i) {
        if (i == first || events[i].time != events[i - 1].time) counts.push_back(0);
        ++counts.back();
    }
    return counts;
}

class MidiDevicesJack : public JackTest {};

TEST_F(MidiDevicesJack, ListsPeerPortsButNeverItsOwn) {
    JackPeer peer("kvlist");
    ASSERT_TRUE(peer.Ok());
    MidiDevices devices(Korvanta());
    ASSERT_TRUE(devices.JackRunning());
    EXPECT_EQ(devices.JackClientName(), Korvanta());

    const auto inputs = devices.InputPorts();
    const auto outputs = devices.OutputPorts();
    const auto in = FindPort(inputs, peer.OutPort());
    const auto out = FindPort(outputs, peer.InPort());
    ASSERT_TRUE(in) << "the peer's output is a source the program can read";
    ASSERT_TRUE(out) << "the peer's input is a destination the program can write";
    EXPECT_EQ(in->api, kMidiApiJack);
    EXPECT_EQ(in->name, peer.OutPort());
    EXPECT_FALSE(FindPort(inputs, peer.InPort())) << "an input port is no source";

    // Own ports never, also not while they are connected.
    ASSERT_TRUE(devices.OpenInput(*in, [](void*, uint32_t, uint32_t) {}, nullptr));
    ASSERT_TRUE(devices.OpenOutput(*out));
    const std::string own = devices.JackClientName() + ":";
    for (const auto& list : {devices.InputPorts(), devices.OutputPorts()}) {
        for (const MidiPortInfo& p : list) EXPECT_FALSE(HasPrefix(p.id, own)) << p.id;
        // ALSA ports come first, then JACK ports.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                                   [](const MidiPortInfo& a, const MidiPortInfo& b) { return a.api < b.api; }));
    }
    // Stable: the same list twice.
    const auto again = devices.InputPorts();
    ASSERT_EQ(again.size(), inputs.size());
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].id, inputs[i].id);
}

TEST_F(MidiDevicesJack, SecondInstanceGetsANameOfItsOwn) {
    MidiDevices first(Korvanta());
    MidiDevices second(Korvanta());
    ASSERT_TRUE(first.JackRunning());
    ASSERT_TRUE(second.JackRunning());
    EXPECT_EQ(first.JackClientName(), Korvanta());
    EXPECT_NE(second.JackClientName(), first.JackClientName());
    // The form jackd gives it, whatever the server: PipeWire leaves names as they are.
    EXPECT_EQ(second.JackClientName(), Korvanta() + "-01");
    {
        MidiDevices third(Korvanta());
        EXPECT_EQ(third.JackClientName(), Korvanta() + "-02");
    }

    const std::string firstOwn = first.JackClientName() + ":";
    const std::string secondOwn = second.JackClientName() + ":";
    for (const MidiPortInfo& p : first.InputPorts()) EXPECT_FALSE(HasPrefix(p.id, firstOwn)) << p.id;
    for (const MidiPortInfo& p : second.InputPorts()) EXPECT_FALSE(HasPrefix(p.id, secondOwn)) << p.id;
    // Each sees the other: a second program may be chained after the first.
    EXPECT_TRUE(FindPort(first.InputPorts(), second.JackClientName() + ":out"));
    EXPECT_TRUE(FindPort(second.OutputPorts(), first.JackClientName() + ":in"));
}

TEST_F(MidiDevicesJack, OpeningAPortThatIsNotThereFails) {
    MidiDevices devices(Korvanta());
    EXPECT_FALSE(devices.OpenInput({"gone:out", kMidiApiJack, "gone:out"}, &RoutingEngine::MidiInProc, nullptr));
    EXPECT_FALSE(devices.OpenOutput({"gone:in", kMidiApiJack, "gone:in"}));
    EXPECT_FALSE(devices.OpenOutput({"x", 0, "x"}));
    devices.Output().Send(0x643C90);  // nothing open: goes nowhere
    devices.ResetAndCloseOutput();
    devices.CloseInput();
}

// A peer sends note on, program change, clock and a note mapped with a delay
// through the program; another peer receives what the engine sends.
TEST_F(MidiDevicesJack, RoutesThroughTheEngineSameCycleAndDelayed) {
    JackPeer sender("kvsend");
    JackPeer receiver("kvrecv");
    ASSERT_TRUE(sender.Ok() && receiver.Ok());
    Router r;
    const AssignEntry delayed{0, 0, 62, 0, 0, 64, 100};  // note on ch1 62 -> note on ch1 64 after 100 ms
    r.table.Replace(&delayed, 1);
    ASSERT_TRUE(r.OpenInput(sender.OutPort()));
    ASSERT_TRUE(r.OpenOutput(receiver.InPort()));
    ASSERT_TRUE(receiver.WaitCycles(2));  // connections in place

    struct Sent {
        Bytes bytes;
        uint32_t offset;
        uint32_t frame = 0;
    };
    std::vector<Sent> sent = {{{0x90, 0x3C, 0x64}, 17}, {{0xC2, 0x05}, 101}, {{0xF8}, 250}, {{0x90, 0x3E, 0x5A}, 3}};
    for (Sent& s : sent) {
        const auto frame = sender.Send(s.bytes, s.offset);
        ASSERT_TRUE(frame);
        s.frame = *frame;
    }
    ASSERT_TRUE(receiver.WaitForEvents(4, 5s));
    const auto got = receiver.Received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(BytesOf(got), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xC2, 0x05}, {0xF8}, {0x90, 0x40, 0x5A}}));
    // Routed at once: out in the same cycle, at the same frame.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].frame, sent[i].frame) << "message " << i;
    // Delayed: no earlier than its delay.
    const uint32_t delayFrames = receiver.SampleRate() / 10;
    EXPECT_GE(static_cast<int32_t>(got[3].frame - sent[3].frame), static_cast<int32_t>(delayFrames));

    const auto in = r.Lines(MonitorList::In);
    const auto out = r.Lines(MonitorList::Out);
    ASSERT_EQ(in.size(), 4u);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(in[0].msg, 0x643C90u);
    EXPECT_EQ(in[1].msg, 0x05C2u);
    EXPECT_EQ(in[2].kind, MonitorKind::System);
    EXPECT_EQ(in[3].msg, 0x5A3E90u);
    EXPECT_EQ(out[3].msg, 0x5A4090u);
}

TEST_F(MidiDevicesJack, SystemExclusiveIsLongDataAndSendsNothing) {
    JackPeer sender("kvsend");
    JackPeer receiver("kvrecv");
    Router r;
    ASSERT_TRUE(r.OpenInput(sender.OutPort()));
    ASSERT_TRUE(r.OpenOutput(receiver.InPort()));
    ASSERT_TRUE(receiver.WaitCycles(2));
    ASSERT_TRUE(sender.Send(Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    ASSERT_TRUE(sender.Send(Bytes{0xB0, 0x07, 0x7F}));
    ASSERT_TRUE(receiver.WaitForEvents(1));
    ASSERT_TRUE(receiver.WaitCycles(3));
    EXPECT_EQ(BytesOf(receiver.Received()), (std::vector<Bytes>{{0xB0, 0x07, 0x7F}}));
    const auto in = r.Lines(MonitorList::In);
    const auto out = r.Lines(MonitorList::Out);
    ASSERT_EQ(in.size(), 2u);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(in[0].kind, MonitorKind::LongData);
    EXPECT_EQ(out[0].kind, MonitorKind::LongData);
    EXPECT_EQ(in[1].msg, 0x7F07B0u);
}

TEST_F(MidiDevicesJack, ResetOnCloseTurnsOffSoundingNotesThenControllers) {
    JackPeer receiver("kvrecv");
    MidiDevices devices(Korvanta());
    const auto port = FindPort(devices.OutputPorts(), receiver.InPort());
    ASSERT_TRUE(port);
    ASSERT_TRUE(devices.OpenOutput(*port));
    ASSERT_TRUE(receiver.WaitCycles(2));
    const std::vector<uint32_t> sends = {
        0x643C90,  // ch1 60 on
        0x643D90,  // ch1 61 on
        0x01469C,  // ch13 70 on
        0x403D80,  // ch1 61 off
        0x00469C,  // ch13 70 off by velocity 0
        0x7F0A99,  // ch10 10 on
        0x7F40B0,  // sustain on: not a note
    };
    for (uint32_t m : sends) devices.Output().Send(m);
    devices.ResetAndCloseOutput();

    std::vector<Bytes> expected = {{0x90, 0x3C, 0x64}, {0x90, 0x3D, 0x64}, {0x9C, 0x46, 0x01}, {0x80, 0x3D, 0x40},
                                   {0x9C, 0x46, 0x00}, {0x99, 0x0A, 0x7F}, {0xB0, 0x40, 0x7F},
                                   {0x80, 0x3C, 0x00}, {0x89, 0x0A, 0x00}};
    for (uint8_t ch = 0; ch < 16; ++ch) {
        expected.push_back({static_cast<uint8_t>(0xB0 | ch), 64, 0});
        expected.push_back({static_cast<uint8_t>(0xB0 | ch), 123, 0});
    }
    for (Bytes& b : expected) b = AsDelivered(b);
    ASSERT_TRUE(receiver.WaitForEvents(expected.size(), 5s));
    EXPECT_EQ(BytesOf(receiver.Received()), expected);

    // Closed: later sends go nowhere.
    devices.Output().Send(0x643C90);
    ASSERT_TRUE(receiver.WaitCycles(3));
    EXPECT_EQ(receiver.Received().size(), expected.size());
}

TEST_F(MidiDevicesJack, ResetOfManyNotesReachesThePortBeforeItCloses) {
    JackPeer receiver("kvrecv");
    MidiDevices devices(Korvanta());
    const auto port = FindPort(devices.OutputPorts(), receiver.InPort());
    ASSERT_TRUE(port && devices.OpenOutput(*port));
    ASSERT_TRUE(receiver.WaitCycles(2));
    // Every note of every channel: more than one cycle's buffer holds.
    for (uint32_t ch = 0; ch < 16; ++ch) {
        for (uint32_t note = 0; note < 128; ++note) devices.Output().Send(0x400090 | ch | note << 8);
        ASSERT_TRUE(receiver.WaitCycles(2));
    }
    ASSERT_TRUE(receiver.WaitForEvents(2048));
    devices.ResetAndCloseOutput();
    // In before the port closed.
    const size_t total = 2048 + 2048 + 32;
    ASSERT_TRUE(receiver.WaitForEvents(total, 1s))
        << receiver.Received().size() << " of " << total << " arrived; " << devices.DroppedSends() << " dropped";
    const auto got = receiver.Received();
    ASSERT_EQ(got.size(), total);
    EXPECT_EQ(got[2048].bytes, (Bytes{0x80, 0x00, 0x00}));
    EXPECT_EQ(got[4095].bytes, (Bytes{0x8F, 0x7F, 0x00}));
    EXPECT_EQ(got.back().bytes, (Bytes{0xBF, 123, 0}));
    EXPECT_EQ(devices.DroppedSends(), 0u);
    // Spread over cycles, none carrying more than the bound.
    const auto perCycle = EventsPerCycle(got, 2048);
    EXPECT_GE(perCycle.size(), (2048 + 32) / JackMidi::kResetPerCycle);
    for (size_t n : perCycle) EXPECT_LE(n, JackMidi::kResetPerCycle);
}

// More sends due in one cycle than a port carries: jackd's buffer refuses
// the rest, PipeWire would drop the cycle's whole output; either way they go
// out whole and in order over the next cycles.
TEST_F(MidiDevicesJack, MoreSendsDueInOneCycleThanAPortCarriesAllArriveInOrder) {
    JackPeer receiver("kvrecv");
    MidiDevices devices(Korvanta());
    const auto port = FindPort(devices.OutputPorts(), receiver.InPort());
    ASSERT_TRUE(port && devices.OpenOutput(*port));
    ASSERT_TRUE(receiver.WaitCycles(2));
    std::vector<Bytes> sent;
    for (uint32_t ch = 0; ch < 16; ++ch)
        for (uint32_t note = 0; note < 128; ++note)
            for (const uint32_t status : {0x90u, 0x80u}) {
                const uint32_t packed = (status | ch) | note << 8 | (status == 0x90 ? 0x40u : 0u) << 16;
                devices.Output().Send(packed);
                sent.push_back({static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                                static_cast<uint8_t>(packed >> 16)});
            }
    ASSERT_TRUE(receiver.WaitForEvents(sent.size(), 5s)) << receiver.Received().size() << " of " << sent.size();
    const auto got = receiver.Received();
    EXPECT_EQ(BytesOf(got), sent);
    EXPECT_EQ(devices.DroppedSends(), 0u);
    if (JackServer::SelectedBackend() == JackServer::Backend::PipeWire) {
        for (size_t n : EventsPerCycle(got, 0)) EXPECT_LE(n, JackMidi::kPipeWireWritesPerCycle);
    }
    devices.ResetAndCloseOutput();
}

// The reset goes out a bounded number of messages per cycle: the note offs
// first, in order, then the controllers, and all of it before the switch
// returns and the port is closed.
TEST_F(MidiDevicesJack, ResetIsSpreadOverCyclesAndArrivesWholeBeforeTheClose) {
    static_assert(JackMidi::kResetPerCycle < 83, "netjack2 fails above 83 events in a cycle");
    JackPeer receiver("kvrecv");
    MidiDevices devices(Korvanta());
    const auto port = FindPort(devices.OutputPorts(), receiver.InPort());
    ASSERT_TRUE(port && devices.OpenOutput(*port));
    ASSERT_TRUE(receiver.WaitCycles(2));
    std::vector<Bytes> notesOn, reset;
    for (uint8_t ch = 0; ch < 16; ch += 3)
        for (uint8_t note = 10; note < 120; note += 7) notesOn.push_back({static_cast<uint8_t>(0x90 | ch), note, 100});
    for (const Bytes& m : notesOn) {
        devices.Output().Send(m[0] | m[1] << 8 | m[2] << 16);
        reset.push_back({static_cast<uint8_t>(0x80 | (m[0] & 0x0F)), m[1], 0});
    }
    for (uint8_t ch = 0; ch < 16; ++ch) {
        reset.push_back({static_cast<uint8_t>(0xB0 | ch), 64, 0});
        reset.push_back({static_cast<uint8_t>(0xB0 | ch), 123, 0});
    }
    ASSERT_TRUE(receiver.WaitForEvents(notesOn.size()));
    ASSERT_GT(reset.size(), 3 * JackMidi::kResetPerCycle);

    devices.ResetAndCloseOutput();
    const auto got = receiver.Received();
    ASSERT_EQ(got.size(), notesOn.size() + reset.size()) << "the reset was not whole when the port closed";
    const auto bytes = BytesOf(got);
    EXPECT_EQ(std::vector<Bytes>(bytes.begin() + static_cast<long>(notesOn.size()), bytes.end()), reset);
    const auto perCycle = EventsPerCycle(got, notesOn.size());
    for (size_t n : perCycle) EXPECT_LE(n, JackMidi::kResetPerCycle);
    EXPECT_GE(perCycle.size(), (reset.size() + JackMidi::kResetPerCycle - 1) / JackMidi::kResetPerCycle);
    ASSERT_TRUE(receiver.WaitCycles(3));
    EXPECT_EQ(receiver.Received().size(), got.size()) << "something arrived after the close";
}

// Sends that follow one another across threads leave in that order, also
// when they fall on the same frame.
TEST_F(MidiDevicesJack, SendsHandedFromThreadToThreadKeepTheirOrder) {
    JackPeer receiver("kvrecv");
    MidiDevices devices(Korvanta());
    const auto port = FindPort(devices.OutputPorts(), receiver.InPort());
    ASSERT_TRUE(port && devices.OpenOutput(*port));
    ASSERT_TRUE(receiver.WaitCycles(2));
    constexpr uint32_t kCount = 400;
    std::atomic<uint32_t> next{0};
    auto relay = [&](uint32_t parity) {
        for (;;) {
            const uint32_t i = next.load();
            if (i >= kCount) return;
            if (i % 2 != parity) {
                std::this_thread::yield();
                continue;
            }
            devices.Output().Send(0xB0 | (i >> 7) << 8 | (i & 0x7F) << 16);
            next.store(i + 1);
        }
    };
    std::thread even(relay, 0u), odd(relay, 1u);
    even.join();
    odd.join();
    ASSERT_TRUE(receiver.WaitForEvents(kCount));
    const auto got = receiver.Received();
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(got[i].bytes, (Bytes{0xB0, static_cast<uint8_t>(i >> 7), static_cast<uint8_t>(i & 0x7F)})) << i;
}

// Three threads send numbered messages while the user-interface thread
// switches the output twice: each port gets an increasing run, then (for the
// old ones) its reset, and nothing after the reset.
TEST_F(MidiDevicesJack, SwitchingOutputsWhileThreadsSend) {
    JackPeer a("kva"), b("kvb"), c("kvc");
    MidiDevices devices(Korvanta());
    const auto ports = devices.OutputPorts();
    const auto pa = FindPort(ports, a.InPort()), pb = FindPort(ports, b.InPort()), pc = FindPort(ports, c.InPort());
    ASSERT_TRUE(pa && pb && pc);
    ASSERT_TRUE(devices.OpenOutput(*pa));
    ASSERT_TRUE(a.WaitCycles(2));

    // Three senders that run until the switching is done; joined on any exit.
    struct Senders {
        ~Senders() { Stop(); }
        void Stop() {
            stop.store(true);
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
    } senders;
    for (uint32_t t = 0; t < 3; ++t)
        senders.threads.emplace_back([&devices, &senders, t] {
            // Control change on channel 2 + t, the count in the data bytes;
            // the second never 0, unlike the reset's.
            for (uint32_t i = 0; i < 16000 && !senders.stop.load(); ++i) {
                devices.Output().Send((0xB1 + t) | (i & 0x7F) << 8 | (1 + (i >> 7)) << 16);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    ASSERT_TRUE(a.WaitForEvents(30));
    ASSERT_TRUE(devices.OpenOutput(*pb));
    ASSERT_TRUE(b.WaitForEvents(30));
    ASSERT_TRUE(devices.OpenOutput(*pc));
    ASSERT_TRUE(c.WaitForEvents(30));
    senders.Stop();
    devices.ResetAndCloseOutput();

    auto check = [](const JackPeer& peer, int lastSeen[3]) {
        const auto got = peer.Received();
        size_t resetAt = got.size();
        for (size_t i = 0; i < got.size(); ++i) {
            const Bytes& m = got[i].bytes;
            ASSERT_EQ(m.size(), 3u);
            const int channel = m[0] & 0x0F;
            if (m[2] == 0) {  // reset messages
                if (resetAt == got.size()) resetAt = i;
                continue;
            }
            EXPECT_EQ(resetAt, got.size()) << peer.Name() << ": message after the reset";
            ASSERT_GE(channel, 1);
            ASSERT_LE(channel, 3);
            const int count = (m[2] - 1) << 7 | m[1];
            EXPECT_GT(count, lastSeen[channel - 1]) << peer.Name() << " thread " << channel - 1;
            lastSeen[channel - 1] = count;
        }
        EXPECT_EQ(got.size() - resetAt, 32u) << peer.Name() << ": the reset comes last and whole";
    };
    ASSERT_TRUE(c.WaitCycles(3));
    int lastSeen[3] = {-1, -1, -1};
    check(a, lastSeen);
    check(b, lastSeen);
    check(c, lastSeen);
    EXPECT_EQ(devices.DroppedSends(), 0u);
}

TEST_F(MidiDevicesJack, CloseInputReturnsWhenNoCallbackRuns) {
    struct Counter {
        std::atomic<int> calls{0};
        std::atomic<bool> inside{false};
    } counter;  // outlives the devices, whose input calls into it
    JackPeer sender("kvsend");
    MidiDevices devices(Korvanta());
    auto callback = [](void* context, uint32_t, uint32_t) {
        auto* c = static_cast<Counter*>(context);
        c->inside.store(true);
        c->calls.fetch_add(1);
        std::atomic<int> spin{0};
        while (spin.fetch_add(1, std::memory_order_relaxed) < 2000) {
        }
        c->inside.store(false);
    };
    const auto port = FindPort(devices.InputPorts(), sender.OutPort());
    ASSERT_TRUE(port && devices.OpenInput(*port, callback, &counter));
    struct Flood {
        ~Flood() {
            stop.store(true);
            if (thread.joinable()) thread.join();
        }
        std::atomic<bool> stop{false};
        std::thread thread;
    } flood;
    flood.thread = std::thread([&sender, &flood] {
        std::vector<JackPeer::Outgoing> batch;
        for (uint32_t i = 0; i < 64; ++i) batch.push_back({{0xF8}, i * 3});
        while (!flood.stop.load()) sender.Send(batch, 1s);
    });
    for (int round = 0; round < 5; ++round) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (counter.calls.load() < 200 * (round + 1) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(counter.calls.load(), 200 * (round + 1)) << "the input stopped delivering";
        devices.CloseInput();
        EXPECT_FALSE(counter.inside.load());
        const int calls = counter.calls.load();
        ASSERT_TRUE(sender.WaitCycles(3));
        EXPECT_EQ(counter.calls.load(), calls) << "a callback after CloseInput returned";
        ASSERT_TRUE(devices.OpenInput(*port, callback, &counter));
    }
}

// The server vanishes under the program: it notices, later sends do nothing
// and return, and closing is safe.
TEST_F(MidiDevicesJack, ServerKilledSendsDoNothingAndClosingIsSafe) {
    JackServer own;
    std::string error;
    ASSERT_TRUE(own.Start(&error)) << error;
    {
        JackPeer peer("kvkill");
        ASSERT_TRUE(peer.Ok());
        Router r;
        ASSERT_TRUE(r.OpenInput(peer.OutPort()));
        ASSERT_TRUE(r.OpenOutput(peer.InPort()));
        const AssignEntry delayed{0, 0, 60, 0, 0, 61, 20};
        r.table.Replace(&delayed, 1);
        ASSERT_TRUE(peer.Send(Bytes{0x90, 0x3C, 0x64}));
        ASSERT_TRUE(peer.WaitForEvents(1));

        own.Kill();
        for (int i = 0; i < 1000 && r.devices.JackRunning(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(r.devices.JackRunning()) << "the server's end was not noticed";

        std::thread other([&] {
            for (int i = 0; i < 5000; ++i) r.devices.Output().Send(0x643C90 + (i % 64 << 8));
        });
        for (int i = 0; i < 5000; ++i) r.devices.Output().Send(0x403C80);
        r.engine.OnShortMsg(0x643C90);  // through a timer as well
        other.join();
        std::this_thread::sleep_for(50ms);
        EXPECT_GE(r.devices.DroppedSends(), 10000u);
        r.devices.ResetAndCloseOutput();
        r.devices.CloseInput();
        EXPECT_FALSE(r.OpenOutput(peer.InPort()));
    }
    own.Stop();
}

// No JACK server, and (in containers) no ALSA sequencer: no ports, nothing
// opens, and nothing crashes.
// Ports that come and go are counted from JACK's threads; a peer that went
// takes the connection with it, and dropping the output then forgets its
// notes; a patchbay's connections to our own ports outlive our closing.
TEST_F(MidiDevicesJack, PortsComingAndGoingAreCountedAndAGoneOutputForgetsItsNotes) {
    MidiDevices devices(Korvanta());
    ASSERT_TRUE(devices.JackRunning());
    const uint64_t changes = devices.JackPortChanges();
    const uint64_t gone = devices.JackPortsGone();
    auto synth = std::make_unique<JackPeer>("kvgone");
    ASSERT_TRUE(synth->Ok());
    const auto waitUntil = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return condition();
    };
    EXPECT_TRUE(waitUntil([&] { return devices.JackPortChanges() >= changes + 2; }));

    const auto out = FindPort(devices.OutputPorts(), synth->InPort());
    ASSERT_TRUE(out);
    ASSERT_TRUE(devices.OpenOutput(*out));
    EXPECT_TRUE(devices.OutputConnected());
    devices.Output().Send(0x643C90);  // note on 60, left sounding
    ASSERT_TRUE(synth->WaitForEvents(1));

    const std::string name = synth->InPort();
    synth.reset();
    EXPECT_TRUE(waitUntil([&] { return devices.JackPortsGone() >= gone + 2; }));
    EXPECT_FALSE(devices.OutputConnected());
    devices.DropOutput();

    synth = std::make_unique<JackPeer>("kvgone");
    ASSERT_EQ(synth->InPort(), name);
    JackPeer patch("kvpatch");
    ASSERT_TRUE(patch.Ok());
    ASSERT_TRUE(patch.Connect(devices.JackClientName() + ":out", patch.InPort()));
    ASSERT_TRUE(devices.OpenOutput(*FindPort(devices.OutputPorts(), name)));
    devices.Output().Send(0x643E90);  // note on 62
    ASSERT_TRUE(synth->WaitForEvents(1));
    devices.ResetAndCloseOutput();
    // The reset turns off 62 only: 60 sounded on a port that went.
    bool off60 = false, off62 = false;
    for (const JackPeerEvent& e : synth->Received()) {
        off60 |= e.bytes.size() == 3 && e.bytes[0] == 0x80 && e.bytes[1] == 60;
        off62 |= e.bytes.size() == 3 && e.bytes[0] == 0x80 && e.bytes[1] == 62;
    }
    EXPECT_FALSE(off60);
    EXPECT_TRUE(off62);
    // The patchbay's connection stays; ours is gone.
    patch.ClearReceived();
    synth->ClearReceived();
    ASSERT_TRUE(devices.OpenOutput(*FindPort(devices.OutputPorts(), patch.InPort())));
    devices.Output().Send(0x643F90);
    ASSERT_TRUE(patch.WaitForEvents(1));
    ASSERT_TRUE(synth->WaitCycles(8));
    EXPECT_TRUE(synth->Received().empty());
}

bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return condition();
}

// Connections a patchbay made to our ports are not ours to end: not one that
// was already there when the user picked its port, and not one made to a new
// port that took over the server's slot of a peer that went away.
TEST_F(MidiDevicesJack, ConnectionsAPatchbayMadeOutliveSwitchingAndDropping) {
    MidiDevices devices(Korvanta());
    ASSERT_TRUE(devices.JackRunning());
    const std::string ownIn = devices.JackClientName() + ":in";
    const std::string ownOut = devices.JackClientName() + ":out";
    JackPeer patch("kvpatch"), keys("kvkeys"), synth("kvsynth"), other("kvother");
    ASSERT_TRUE(patch.Ok() && keys.Ok() && synth.Ok() && other.Ok());
    ASSERT_TRUE(WaitUntil([&] { return FindPort(devices.OutputPorts(), other.InPort()).has_value(); }));
    const MidiInCallback ignore = [](void*, uint32_t, uint32_t) noexcept {};
    // A port not listed opens nothing.
    const auto source = [&](const std::string& name) {
        return FindPort(devices.InputPorts(), name).value_or(MidiPortInfo{});
    };
    const auto destination = [&](const std::string& name) {
        return FindPort(devices.OutputPorts(), name).value_or(MidiPortInfo{});
    };

    // Already connected when picked; then the user switches to another port.
    ASSERT_TRUE(patch.Connect(keys.OutPort(), ownIn));
    ASSERT_TRUE(patch.Connect(ownOut, synth.InPort()));
    ASSERT_TRUE(patch.Connected(keys.OutPort(), ownIn) && patch.Connected(ownOut, synth.InPort()));
    ASSERT_TRUE(devices.OpenInput(source(keys.OutPort()), ignore, nullptr));
    ASSERT_TRUE(devices.OpenOutput(destination(synth.InPort())));
    EXPECT_TRUE(devices.InputConnected());
    EXPECT_TRUE(devices.OutputConnected());
    ASSERT_TRUE(devices.OpenInput(source(other.OutPort()), ignore, nullptr));
    ASSERT_TRUE(devices.OpenOutput(destination(other.InPort())));
    EXPECT_TRUE(patch.Connected(keys.OutPort(), ownIn)) << "the patchbay's input connection was cut";
    EXPECT_TRUE(patch.Connected(ownOut, synth.InPort())) << "the patchbay's output connection was cut";
    // Ours are ended as before.
    devices.CloseInput();
    devices.ResetAndCloseOutput();
    EXPECT_FALSE(patch.Connected(other.OutPort(), ownIn));
    EXPECT_FALSE(patch.Connected(ownOut, other.InPort()));

    // The chosen peer goes; a new port, under another name, takes its place
    // in the server (on jackd the same port handle), and a patchbay connects
    // it. Dropping the output for the peer that went leaves it.
    auto gone = std::make_unique<JackPeer>("kvgoing");
    ASSERT_TRUE(gone->Ok());
    ASSERT_TRUE(WaitUntil([&] { return FindPort(devices.OutputPorts(), gone->InPort()).has_value(); }));
    ASSERT_TRUE(devices.OpenOutput(destination(gone->InPort())));
    const uint64_t portsGone = devices.JackPortsGone();
    gone.reset();
    ASSERT_TRUE(WaitUntil([&] { return devices.JackPortsGone() >= portsGone + 2; }));
    EXPECT_FALSE(devices.OutputConnected());
    JackPeer newcomer("kvnewcomer");
    ASSERT_TRUE(newcomer.Ok());
    ASSERT_TRUE(patch.Connect(ownOut, newcomer.InPort()));
    ASSERT_TRUE(patch.Connected(ownOut, newcomer.InPort()));
    devices.DropOutput();
    EXPECT_TRUE(patch.Connected(ownOut, newcomer.InPort())) << "the patchbay's connection to the newcomer was cut";
}

// A peer renamed while connected keeps the connection we made under its new
// name: dropping the output (its chosen name is gone) still ends it.
TEST_F(MidiDevicesJack, AConnectionItMadeFollowsItsPeerThroughARename) {
    MidiDevices devices(Korvanta());
    ASSERT_TRUE(devices.JackRunning());
    const std::string ownOut = devices.JackClientName() + ":out";
    JackPeer synth("kvrenamed");
    ASSERT_TRUE(synth.Ok());
    ASSERT_TRUE(OpenPeerOutput(devices, synth.InPort()));
    const uint64_t changes = devices.JackPortChanges();
    ASSERT_TRUE(synth.RenameIn("in-renamed"));
    const bool reported = WaitUntil([&] { return devices.JackPortChanges() > changes; });
    // PipeWire's JACK library tells other clients of no rename; the program
    // then knows the peer by its old name only.
    if (!reported && JackServer::SelectedBackend() == JackServer::Backend::PipeWire)
        GTEST_SKIP() << "the server reports no port renames";
    ASSERT_TRUE(reported);
    ASSERT_TRUE(synth.Connected(ownOut, synth.InPort()));
    EXPECT_TRUE(devices.OutputConnected());
    devices.DropOutput();
    EXPECT_FALSE(synth.Connected(ownOut, synth.InPort())) << "the renamed peer is still connected";
}

TEST(MidiDevicesNoSystem, NoServerMeansNoJackPortsAndNoCrash) {
    const char* previous = std::getenv("JACK_DEFAULT_SERVER");
    const std::string saved = previous ? previous : "";
    setenv("JACK_DEFAULT_SERVER", ("kvtest-none-" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    {
        MidiDevices devices(Korvanta());
        EXPECT_EQ(devices.JackClientName(), "");
        EXPECT_FALSE(devices.JackRunning());
        for (const auto& list : {devices.InputPorts(), devices.OutputPorts()})
            for (const MidiPortInfo& p : list) EXPECT_EQ(p.api, kMidiApiAlsa) << p.id;
        if (devices.AlsaClientName().empty()) {
            EXPECT_TRUE(devices.InputPorts().empty());
            EXPECT_TRUE(devices.OutputPorts().empty());
        }
        EXPECT_FALSE(devices.OpenInput({"a:b", kMidiApiJack, "a:b"}, &RoutingEngine::MidiInProc, nullptr));
        EXPECT_FALSE(devices.OpenInput({"a:b 1:0", kMidiApiAlsa, "a:b 1:0"}, &RoutingEngine::MidiInProc, nullptr));
        EXPECT_FALSE(devices.OpenOutput({"a:b", kMidiApiJack, "a:b"}));
        devices.Output().Send(0x643C90);
        devices.ResetAndCloseOutput();
        devices.CloseInput();
    }
    if (previous)
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace kv::test
