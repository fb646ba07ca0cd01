// SPDX-License-Identifier: GPL-3.0-or-later
// The program's ALSA side against a real kernel sequencer (the test VM:
// snd-seq-dummy and snd-virmidi): routing, a flood, ports followed by name
// across client numbers and by address across renames, twins, connections a
// patchbay made, a stalled second receiver, an input overflow, raw MIDI
// devices and the reset paced for them. Skipped where the machine has no
// sequencer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AlsaPeer.h"
#include "FollowerRig.h"
#include "JackPeer.h"
#include "JackServer.h"
#include "midi/MidiParser.h"
#include "midi/MidiRouting.h"
#include "midi/NoteTracker.h"
#include "midi/PortFollower.h"
#include "monitor/MonitorQueue.h"
#include "midi/AlsaSeqClient.h"
#include "routing/AssignTable.h"
#include "routing/RoutingEngine.h"
#include "routing/MsgTypeTable.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// "client:port" at the end of a listed name.
std::string AddressOf(const std::string& listed) { return listed.substr(listed.rfind(' ') + 1); }

class AlsaSeq : public ::testing::Test, protected FollowerRig {
protected:
    void SetUp() override {
        if (!AlsaSequencerHere()) GTEST_SKIP() << "no ALSA sequencer on this machine (the VM run has one)";
    }

    void Start(const std::optional<PortNames>& stored = std::nullopt, bool firstRun = false) {
        FollowerRig::Start("Korvanta", stored, firstRun);
        told = follower->TakeStartProblems();
    }

    // The program's own ports, as aconnect names them: "in" is created first.
    std::string OwnIn() const { return routing->Devices().AlsaClientName() + ":0"; }
    std::string OwnOut() const { return routing->Devices().AlsaClientName() + ":1"; }
};

// Reads a raw MIDI device as a MIDI cable drains its interface: 3,125 bytes
// a second at most, behind a driver buffer of 1 KB that drops what does not
// fit.
class CablePacedReader {
public:
    explicit CablePacedReader(const char* device) {
        if (snd_rawmidi_open(&m_in, nullptr, device, SND_RAWMIDI_NONBLOCK) < 0) {
            m_in = nullptr;
            return;
        }
        snd_rawmidi_params_t* params;
        snd_rawmidi_params_alloca(&params);
        snd_rawmidi_params_current(m_in, params);
        snd_rawmidi_params_set_buffer_size(m_in, params, 1024);
        snd_rawmidi_params(m_in, params);
        // The device takes events only once it has been read from.
        uint8_t none[1];
        (void)snd_rawmidi_read(m_in, none, sizeof none);
        m_thread = std::thread([this] { Run(); });
    }
    ~CablePacedReader() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_in != nullptr) snd_rawmidi_close(m_in);
    }
    bool Ok() const { return m_in != nullptr; }

    // The messages read so far, once count of them are there or timeout passed.
    std::vector<uint32_t> WaitForMessages(size_t count, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_messages.size() >= count || std::chrono::steady_clock::now() > end) return m_messages;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    void Run() {
        const auto start = std::chrono::steady_clock::now();
        size_t taken = 0;
        MidiParser parser;
        while (!m_stop.load()) {
            std::this_thread::sleep_for(5ms);
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            size_t allowed = static_cast<size_t>(elapsed.count()) * 3125 / 1000000 - taken;
            uint8_t buffer[256];
            while (allowed > 0) {
                const ssize_t n = snd_rawmidi_read(m_in, buffer, std::min(allowed, sizeof buffer));
                if (n <= 0) break;
                taken += static_cast<size_t>(n);
                allowed -= static_cast<size_t>(n);
                std::lock_guard lock(m_mutex);
                parser.Feed(buffer, static_cast<size_t>(n), [&](uint32_t code, uint32_t packed) {
                    if (code == MIM_DATA) m_messages.push_back(packed);
                });
            }
            // A cable idle meanwhile carries nothing later in its place.
            if (allowed > 0) taken += allowed;
        }
    }

    snd_rawmidi_t* m_in = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<uint32_t> m_messages;
};

TEST_F(AlsaSeq, RoutesAtOnceAndAfterADelayInOrderAndShowsEveryMessage) {
    AlsaPeer sender("kvsrc");
    AlsaPeer receiver("kvsink");
    ASSERT_TRUE(sender.Ok() && receiver.Ok());
    const AssignEntry entries[] = {{MSGTYPE_NOTE_ON, 0, 60, MSGTYPE_NOTE_ON, 0, 62, 0},
                                   {MSGTYPE_NOTE_ON, 0, 64, MSGTYPE_NOTE_ON, 0, 65, 300}};
    table.Replace(entries, 2);
    Start();
    follower->PickInput(EntryOf(follower->InChoice(), sender.OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), receiver.InPort()));
    ASSERT_TRUE(follower->InChoice().IsOpen() && follower->OutChoice().IsOpen());
    EXPECT_TRUE(told.empty());

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sender.Send({0x90, 64, 100}));
    ASSERT_TRUE(sender.Send({0x90, 60, 100}));
    ASSERT_TRUE(sender.Send({0xB3, 7, 99}));
    ASSERT_TRUE(receiver.WaitForEvents(3));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms) << "the delayed note came early";
    EXPECT_EQ(receiver.Received(),
              (std::vector<uint32_t>{Pack({0x90, 62, 100}), Pack({0xB3, 7, 99}), Pack({0x90, 65, 100})}));

    std::vector<uint32_t> in;
    std::vector<uint32_t> out;
    for (const MonitorRecord& r : DrainMonitor()) (r.list == MonitorList::In ? in : out).push_back(r.msg);
    EXPECT_EQ(in, (std::vector<uint32_t>{Pack({0x90, 64, 100}), Pack({0x90, 60, 100}), Pack({0xB3, 7, 99})}));
    EXPECT_EQ(out, receiver.Received());
}

// Whether kCount control changes sent as fast as one client can arrive
// whole when sent straight into a receiver (as aseqdump would get them).
bool StraightFloodArrivesWhole(uint32_t count, uint32_t* arrived) {
    AlsaPeer sender("kvbase");
    AlsaPeer receiver("kvbasesink");
    if (!receiver.ConnectFrom(sender)) return false;
    const uint32_t refused = sender.Flood(count);
    receiver.WaitForEvents(count, 20s);
    *arrived = static_cast<uint32_t>(receiver.Received().size());
    return refused == 0 && *arrived == count;
}

// 10,000 control changes as fast as one client can send them: first
// straight into the receiver (the baseline), then through the program. The
// baseline runs again after a failed pass: the emulated processors of the
// test machine may have lost their time to other work meanwhile.
TEST_F(AlsaSeq, AFloodAtFullSpeedArrivesWholeAndInOrder) {
    constexpr uint32_t kCount = 10000;
    uint32_t arrived = 0;
    if (!StraightFloodArrivesWhole(kCount, &arrived))
        GTEST_SKIP() << "this machine cannot carry the flood even straight: " << arrived << " of " << kCount
                     << " arrived";
    AlsaPeer sender("kvflood");
    AlsaPeer receiver("kvfloodsink");
    ASSERT_TRUE(sender.Ok() && receiver.Ok());
    Start();
    follower->PickInput(EntryOf(follower->InChoice(), sender.OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), receiver.InPort()));
    ASSERT_TRUE(follower->InChoice().IsOpen() && follower->OutChoice().IsOpen());

    // The monitor is drained meanwhile, as the window does.
    std::atomic<bool> done{false};
    size_t lines = 0;
    size_t lost = 0;
    std::thread drain([&] {
        while (!done.load()) {
            for (const MonitorRecord& r : DrainMonitor()) {
                ++lines;
                if (r.kind == MonitorKind::Lost) lost += r.msg;
            }
            std::this_thread::sleep_for(15ms);
        }
    });
    const uint32_t refused = sender.Flood(kCount);
    const bool all = receiver.WaitForEvents(kCount, 60s);
    done.store(true);
    drain.join();
    const std::vector<uint32_t> got = receiver.Received();
    if ((refused != 0 || !all) && !StraightFloodArrivesWhole(kCount, &arrived))
        GTEST_SKIP() << "the machine stopped carrying the flood even straight (" << arrived << " of " << kCount
                     << " arrived) while the program got " << got.size();
    EXPECT_EQ(refused, 0u) << "the program's input was full";
    EXPECT_TRUE(all) << got.size() << " of " << kCount << " arrived; " << lost << " shown as lost on the way in";
    for (uint32_t n = 0; n < got.size(); ++n) {
        ASSERT_EQ(AlsaPeer::NumberOf(got[n]), n) << "out of order at " << n;
    }
    EXPECT_EQ(receiver.Overflows(), 0u);
}

TEST_F(AlsaSeq, AChosenPortThatGoesIsFollowedWhenItComesBackUnderTheSameOrANewClientNumber) {
    AlsaPeer receiver("kvsink2");
    auto sender = std::make_unique<AlsaPeer>("kvkeys");
    ASSERT_TRUE(sender->Ok() && receiver.Ok());
    Start();
    follower->PickInput(EntryOf(follower->InChoice(), sender->OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), receiver.InPort()));
    ASSERT_TRUE(follower->InChoice().IsOpen());
    const int firstNumber = sender->Client();

    // Replugged between two looks: the kernel hands out the lowest free
    // number, the old one.
    sender.reset();
    sender = std::make_unique<AlsaPeer>("kvkeys");
    ASSERT_EQ(sender->Client(), firstNumber);
    ASSERT_TRUE(TickUntil([&] { return follower->InChoice().IsOpen() && routing->Devices().InputConnected(); }));
    // Its subscription died with the old port; the new one carries again.
    ASSERT_TRUE(TickUntil([&] {
        sender->Send({0x90, 70, 1});
        return receiver.WaitForEvents(1, 50ms);
    })) << "nothing flows from the port that came back under its old number";

    // Under a new number: another client took the old one meanwhile.
    sender.reset();
    ASSERT_TRUE(TickUntil([&] { return follower->InChoice().Missing(); })) << "the port that went shows as there";
    AlsaPeer squatter("kvother");
    sender = std::make_unique<AlsaPeer>("kvkeys");
    ASSERT_NE(sender->Client(), firstNumber);
    receiver.ClearReceived();
    ASSERT_TRUE(TickUntil([&] {
        sender->Send({0x90, 71, 1});
        return receiver.WaitForEvents(1, 50ms);
    })) << "nothing flows from the port that came back under a new number";
    EXPECT_EQ(receiver.Received().front(), Pack({0x90, 71, 1}));
    EXPECT_TRUE(told.empty()) << "a port that comes and goes by itself is nothing to tell the user";
}

// A rack that boots before its keyboard is plugged in: the output opens and
// the input is followed at once, with nobody pressing OK on the start-up box.
TEST_F(AlsaSeq, AStoredInputAbsentAtStartIsRoutedOnceItAppearsWithNobodyAnsweringTheBox) {
    AlsaPeer receiver("kvsink4");
    ASSERT_TRUE(receiver.Ok());
    // Stored under a number the port will not have: names count, not numbers.
    const PortNames stored{StoredPort{0, {kMidiApiAlsa, "kvlatekeys:out 250:0"}},
                           StoredPort{0, {kMidiApiAlsa, receiver.InPort()}}};
    Start(stored);
    EXPECT_EQ(told, std::vector<Problem>{Problem::CannotOpenInput});
    EXPECT_TRUE(follower->InChoice().Missing());
    ASSERT_TRUE(follower->OutChoice().IsOpen()) << "the output waited for the box";

    AlsaPeer sender("kvlatekeys");
    ASSERT_TRUE(sender.Ok());
    ASSERT_TRUE(TickUntil([&] {
        sender.Send({0x90, 62, 1});
        return receiver.WaitForEvents(1, 50ms);
    })) << "the input that came late was never routed";
    EXPECT_EQ(receiver.Received().front(), Pack({0x90, 62, 1}));
    EXPECT_EQ(record.inDevice, follower->InChoice().RecordIndex());
}

TEST_F(AlsaSeq, AGoneOutputIsNotReplacedByATwinThatWasAlreadyThere) {
    AlsaPeer sender("kvsrc3");
    auto chosen = std::make_unique<AlsaPeer>("kvsynth");
    AlsaPeer twin("kvsynth");
    ASSERT_TRUE(sender.Ok() && chosen->Ok() && twin.Ok());
    Start();
    follower->PickInput(EntryOf(follower->InChoice(), sender.OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), chosen->InPort()));
    ASSERT_TRUE(follower->OutChoice().IsOpen());

    chosen.reset();
    ASSERT_TRUE(TickUntil([&] { return follower->OutChoice().Missing(); }))
        << "the twin was taken in the gone port's place";
    sender.Send({0x90, 60, 1});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(twin.Received().empty()) << "traffic went to an instrument the user did not choose";

    // The chosen one, plugged in again, is taken back.
    chosen = std::make_unique<AlsaPeer>("kvsynth");
    // Announcements of the old client may still be on their way and make
    // the follower open it once more: messages go on until one arrives.
    ASSERT_TRUE(TickUntil([&] {
        sender.Send({0x90, 61, 1});
        return chosen->WaitForEvents(1, 20ms);
    }));
    EXPECT_TRUE(twin.Received().empty());
}

// A first run takes list positions 0 on both sides, which on most machines
// are the sequencer's own "Midi Through": it must not route it into itself.
TEST_F(AlsaSeq, FirstRunDoesNotRouteMidiThroughIntoItself) {
    record.inDevice = 0;
    record.outDevice = 0;
    Start(std::nullopt, true);
    const PortChoice& in = follower->InChoice();
    const PortChoice& out = follower->OutChoice();
    ASSERT_EQ(out.Chosen().name.rfind("Midi Through:", 0), 0u) << out.Chosen().name;
    EXPECT_FALSE(in.ChoiceKind() == PortChoice::Kind::Port && FormsLoop(in.Chosen(), out.Chosen()))
        << in.Chosen().name << " -> " << out.Chosen().name;
    EXPECT_EQ(record.inDevice, in.RecordIndex());

    // A message into Midi Through is seen once by whatever listens there,
    // and never comes back round.
    AlsaPeer probe("kvprobe");
    const std::string& through = out.Chosen().name;
    ASSERT_TRUE(probe.ConnectOutTo(through.substr(through.rfind(' ') + 1)));
    ASSERT_TRUE(probe.Send({0x90, 60, 1}));
    std::this_thread::sleep_for(300ms);
    size_t inLines = 0;
    for (const MonitorRecord& r : DrainMonitor()) inLines += r.list == MonitorList::In ? 1 : 0;
    EXPECT_LE(inLines, 1u) << "the message came round again";

    // A user's explicit pick stands, loop or not.
    follower->PickInput(EntryOf(in, out.Chosen().name));
    EXPECT_TRUE(in.IsOpen());
    EXPECT_EQ(in.Chosen(), out.Chosen());
}

// JACK's real-time thread routes to an ALSA port: it only queues, and the
// ALSA client's thread writes every message, in order.
TEST_F(AlsaSeq, JackInAlsaOutCarriesABurstWholeAndInOrder) {
    if (!JackServer::Installed()) GTEST_SKIP() << "jackd is not installed";
    std::string error;
    ASSERT_NE(JackServer::Shared(&error), nullptr) << error;
    JackPeer sender("kvjacksrc");
    AlsaPeer receiver("kvalsasink");
    ASSERT_TRUE(sender.Ok() && receiver.Ok());
    Start();
    follower->PickInput(EntryOf(follower->InChoice(), sender.OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), receiver.InPort()));
    ASSERT_TRUE(follower->InChoice().IsOpen() && follower->OutChoice().IsOpen());

    constexpr uint32_t kBurst = 500;  // in one JACK cycle
    std::vector<JackPeer::Outgoing> burst;
    for (uint32_t n = 0; n < kBurst; ++n) {
        const uint32_t packed = AlsaPeer::Numbered(n);
        burst.push_back({{static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                          static_cast<uint8_t>(packed >> 16)},
                         0});
    }
    ASSERT_TRUE(sender.Send(burst));
    ASSERT_TRUE(receiver.WaitForEvents(kBurst)) << receiver.Received().size() << " of " << kBurst;
    const std::vector<uint32_t> got = receiver.Received();
    for (uint32_t n = 0; n < kBurst; ++n) ASSERT_EQ(AlsaPeer::NumberOf(got[n]), n);
}

// A patchbay (aconnect) subscribed the ports before they were picked: that
// subscription is the connection, and it stays when the user switches away;
// only a subscription the program made is ended.
TEST_F(AlsaSeq, SubscriptionsAPatchbayMadeCountAsConnectedAndAreLeftInPlace) {
    AlsaPeer sender("kvpatchsrc");
    AlsaPeer receiver("kvpatchsink");
    AlsaPeer other("kvpatchother");
    AlsaPeer patchbay("kvpatchbay");
    ASSERT_TRUE(sender.Ok() && receiver.Ok() && other.Ok() && patchbay.Ok());
    Start();
    ASSERT_TRUE(patchbay.Subscribe(AddressOf(sender.OutPort()), OwnIn()));
    ASSERT_TRUE(patchbay.Subscribe(OwnOut(), AddressOf(receiver.InPort())));

    follower->PickInput(EntryOf(follower->InChoice(), sender.OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), receiver.InPort()));
    EXPECT_TRUE(told.empty()) << "a port already connected was reported as not opened";
    ASSERT_TRUE(follower->InChoice().IsOpen() && follower->OutChoice().IsOpen());
    EXPECT_TRUE(routing->Devices().InputConnected() && routing->Devices().OutputConnected());
    // The patchbay's receiver got the reset of the port open before as well.
    std::this_thread::sleep_for(100ms);
    receiver.ClearReceived();
    ASSERT_TRUE(sender.Send({0x90, 60, 1}));
    ASSERT_TRUE(receiver.WaitForEvents(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(receiver.Received(), std::vector<uint32_t>{Pack({0x90, 60, 1})});

    follower->PickInput(EntryOf(follower->InChoice(), other.OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), other.InPort()));
    ASSERT_TRUE(follower->InChoice().IsOpen() && follower->OutChoice().IsOpen());
    EXPECT_TRUE(patchbay.Subscribed(AddressOf(sender.OutPort()), OwnIn())) << "the patchbay's input connection was removed";
    EXPECT_TRUE(patchbay.Subscribed(OwnOut(), AddressOf(receiver.InPort())))
        << "the patchbay's output connection was removed";
    // The program's own subscriptions are ended as ever.
    follower->PickInput(EntryOf(follower->InChoice(), sender.OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), receiver.InPort()));
    EXPECT_FALSE(patchbay.Subscribed(AddressOf(other.OutPort()), OwnIn()));
    EXPECT_FALSE(patchbay.Subscribed(OwnOut(), AddressOf(other.InPort())));
    EXPECT_TRUE(told.empty());
}

// A second receiver on the program's output (a patchbay connected a monitor
// that stopped reading, its input full): the chosen port gets every message
// once and in order, none counts as unsent, and its notes are turned off at
// a switch.
TEST_F(AlsaSeq, AStalledSecondReceiverCostsTheChosenPortNothingAndNothingGoesTwice) {
    AlsaPeer sender("kvmanysrc");
    AlsaPeer receiver("kvmanysink");
    AlsaPeer stalled("kvstalled", false);
    AlsaPeer other("kvmanyother");
    ASSERT_TRUE(sender.Ok() && receiver.Ok() && stalled.Ok() && other.Ok());
    Start();
    follower->PickInput(EntryOf(follower->InChoice(), sender.OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), receiver.InPort()));
    ASSERT_TRUE(follower->InChoice().IsOpen() && follower->OutChoice().IsOpen());
    ASSERT_TRUE(stalled.Subscribe(OwnOut(), AddressOf(stalled.InPort())));
    // The stalled receiver's input fills up.
    for (uint8_t n = 0; n < 8; ++n) ASSERT_TRUE(sender.Send({0xB0, 1, n}));
    ASSERT_TRUE(receiver.WaitForEvents(8));
    receiver.ClearReceived();
    DrainMonitor();

    // Routed by the input's thread, written in batches.
    constexpr uint32_t kCount = 500;
    ASSERT_EQ(sender.Flood(kCount), 0u);
    receiver.WaitForEvents(kCount);
    std::this_thread::sleep_for(200ms);
    const std::vector<uint32_t> got = receiver.Received();
    ASSERT_EQ(got.size(), kCount) << "messages went missing or twice";
    for (uint32_t n = 0; n < kCount; ++n) ASSERT_EQ(AlsaPeer::NumberOf(got[n]), n) << "at " << n;
    for (const MonitorRecord& r : DrainMonitor())
        EXPECT_NE(r.kind, MonitorKind::Unsent) << "a message the chosen port took counted as unsent";

    // Sent from this thread, written at once: the note counts as sounding.
    receiver.ClearReceived();
    ASSERT_TRUE(routing->Devices().Output().Send(Pack({0x90, 61, 100})));
    ASSERT_TRUE(receiver.WaitForEvents(1));
    follower->PickOutput(EntryOf(follower->OutChoice(), other.InPort()));
    ASSERT_TRUE(receiver.WaitForEvents(2));
    EXPECT_EQ(receiver.Received()[1], Pack({0x80, 61, 0})) << "the note was not turned off at the switch";
}

// Panic, and the reset at a switch, with every note sounding (2,080
// messages) to a raw MIDI port whose driver buffer holds 1 KB and drains at
// a cable's pace: the whole reset arrives, in order, its tail included.
TEST_F(AlsaSeq, AResetToARawMidiPortIsPacedSoThatNothingIsDropped) {
    AlsaPeer elsewhere("kvresetother");
    Start();
    auto named = [](const PortChoice& choice, const std::string& start) {
        const auto& ports = choice.Ports();
        for (size_t i = 0; i < ports.size(); ++i)
            if (ports[i].name.rfind(start, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    if (named(follower->OutChoice(), "Virtual Raw MIDI 0-1:") < 0) GTEST_SKIP() << "no snd-virmidi devices";
    for (const bool atSwitch : {false, true}) {
        SCOPED_TRACE(atSwitch ? "reset at a switch" : "panic");
        follower->PickOutput(named(follower->OutChoice(), "Virtual Raw MIDI 0-1:"));
        ASSERT_TRUE(follower->OutChoice().IsOpen());
        // Sent while nothing reads the device: it drops them, and they
        // count as sounding.
        NoteTracker sounding;
        for (uint32_t channel = 0; channel < 16; ++channel)
            for (uint32_t note = 0; note < 128; ++note) {
                const uint32_t on = (0x90 | channel) | note << 8 | 100u << 16;
                ASSERT_TRUE(routing->Devices().Output().Send(on));
                sounding.Track(on);
            }
        std::vector<uint32_t> expected;
        uint32_t cursor = 0;
        for (uint32_t message = 0; sounding.NextResetMessage(cursor, message);) expected.push_back(message);
        ASSERT_EQ(expected.size(), NoteTracker::kMaxResetMessages);

        CablePacedReader device("hw:0,1");
        ASSERT_TRUE(device.Ok());
        if (atSwitch)
            follower->PickOutput(EntryOf(follower->OutChoice(), elsewhere.InPort()));
        else
            routing->Devices().SilenceOutput(monitor);
        const std::vector<uint32_t> got = device.WaitForMessages(expected.size(), 10s);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_EQ(got, expected);
    }
}

// A chosen port renamed by its program (the kernel announces no rename) is
// followed by its address while it lives: still open, routed, its notes
// turned off at a switch, and stored under its new name.
TEST_F(AlsaSeq, AChosenPortRenamedByItsProgramIsFollowedAndStaysOpen) {
    AlsaPeer sender("kvrenamesrc");
    AlsaPeer receiver("kvrenamesink");
    AlsaPeer elsewhere("kvrenameother");
    ASSERT_TRUE(sender.Ok() && receiver.Ok() && elsewhere.Ok());
    Start();
    follower->PickInput(EntryOf(follower->InChoice(), sender.OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), receiver.InPort()));
    ASSERT_TRUE(follower->InChoice().IsOpen() && follower->OutChoice().IsOpen());
    ASSERT_TRUE(sender.Send({0x90, 62, 100}));
    ASSERT_TRUE(receiver.WaitForEvents(1));

    ASSERT_TRUE(sender.RenamePort(true, "keys out"));
    ASSERT_TRUE(receiver.RenamePort(false, "synth in"));
    // Any other port's change makes the follower look.
    AlsaPeer newcomer("kvrenamenew");
    ASSERT_TRUE(TickUntil([&] {
        return follower->InChoice().Chosen().name == sender.OutPort() &&
               follower->OutChoice().Chosen().name == receiver.InPort();
    })) << "followed as " << follower->InChoice().Chosen().name << " and " << follower->OutChoice().Chosen().name;
    EXPECT_TRUE(follower->InChoice().IsOpen() && !follower->InChoice().Missing());
    EXPECT_TRUE(follower->OutChoice().IsOpen() && !follower->OutChoice().Missing());
    const PortNames stored = follower->NamesToStore();
    ASSERT_TRUE(stored.in && stored.out);
    EXPECT_EQ(stored.in->port.name, sender.OutPort());
    EXPECT_EQ(stored.out->port.name, receiver.InPort());

    ASSERT_TRUE(sender.Send({0x90, 63, 100}));
    ASSERT_TRUE(receiver.WaitForEvents(2)) << "the renamed ports no longer route";
    follower->PickOutput(EntryOf(follower->OutChoice(), elsewhere.InPort()));
    ASSERT_TRUE(receiver.WaitForEvents(4));
    const std::vector<uint32_t> got = receiver.Received();
    EXPECT_EQ(std::vector<uint32_t>(got.begin() + 2, got.begin() + 4),
              (std::vector<uint32_t>{Pack({0x80, 62, 0}), Pack({0x80, 63, 0})}));
    EXPECT_TRUE(told.empty());
}

// The input's thread stalls while a sender floods it: the kernel drops the
// whole input, the sequencer's announcements with it, and meanwhile the
// chosen port goes and comes back under its old numbers, its subscription
// dead. The program finds that out without any further announcement,
// routes from the port again, and says that messages were lost there.
TEST_F(AlsaSeq, AfterAnInputOverflowTheSubscriptionsAreCheckedAgain) {
    AlsaPeer receiver("kvoverflowsink");
    auto sender = std::make_unique<AlsaPeer>("kvoverflowsrc");
    ASSERT_TRUE(sender->Ok() && receiver.Ok());
    Start();
    follower->PickInput(EntryOf(follower->InChoice(), sender->OutPort()));
    follower->PickOutput(EntryOf(follower->OutChoice(), receiver.InPort()));
    ASSERT_TRUE(follower->InChoice().IsOpen() && follower->OutChoice().IsOpen());

    // An input callback that holds the thread until let go.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> entered{false};
    } gate;
    auto hold = [](void* context, uint32_t, uint32_t) {
        auto* g = static_cast<Gate*>(context);
        g->entered.store(true);
        std::unique_lock lock(g->mutex);
        g->opened.wait(lock, [&] { return g->open; });
    };
    const std::string port = sender->OutPort();
    ASSERT_TRUE(routing->Devices().OpenInput({port, kMidiApiAlsa, port}, hold, &gate));
    ASSERT_TRUE(sender->Send({0x90, 1, 1}));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!gate.entered.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(gate.entered.load());
    EXPECT_GT(sender->Flood(AlsaSeqClient::kInputPool + 100), 0u) << "the input never overflowed";
    const int number = sender->Client();
    sender.reset();
    sender = std::make_unique<AlsaPeer>("kvoverflowsrc");
    ASSERT_EQ(sender->Client(), number);
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();

    ASSERT_TRUE(TickUntil([&] {
        sender->Send({0x90, 72, 1});
        return receiver.WaitForEvents(1, 50ms);
    })) << "the route stayed dead after the overflow";
    EXPECT_EQ(receiver.Received().front(), Pack({0x90, 72, 1}));
    bool lossShown = false;
    for (const MonitorRecord& r : DrainMonitor()) lossShown |= r.kind == MonitorKind::Lost;
    EXPECT_TRUE(lossShown);
}

// Bytes written to one raw MIDI device come out of another, routed by the
// table: the path of a USB interface or a hardware port.
TEST_F(AlsaSeq, RawMidiBytesAreRoutedFromOneDeviceToAnother) {
    const int write = ::open("/dev/snd/midiC0D0", O_WRONLY | O_CLOEXEC);
    const int read = ::open("/dev/snd/midiC0D1", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (write < 0 || read < 0) GTEST_SKIP() << "no snd-virmidi devices";
    const AssignEntry entry{MSGTYPE_NOTE_ON, 0, 60, MSGTYPE_NOTE_ON, 1, 67, 0};
    table.Replace(&entry, 1);
    Start();
    auto named = [](const PortChoice& choice, const std::string& start) {
        const auto& ports = choice.Ports();
        for (size_t i = 0; i < ports.size(); ++i)
            if (ports[i].name.rfind(start, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    follower->PickInput(named(follower->InChoice(), "Virtual Raw MIDI 0-0:"));
    follower->PickOutput(named(follower->OutChoice(), "Virtual Raw MIDI 0-1:"));
    ASSERT_TRUE(follower->InChoice().IsOpen() && follower->OutChoice().IsOpen());

    // A raw MIDI input takes events only once it has been read from.
    uint8_t none[1];
    ASSERT_LT(::read(read, none, sizeof none), 1);
    const uint8_t note[3] = {0x90, 60, 90};
    ASSERT_EQ(::write(write, note, sizeof note), 3);
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (got.size() < 3 && std::chrono::steady_clock::now() < end) {
        uint8_t buffer[16];
        const ssize_t n = ::read(read, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
        else std::this_thread::sleep_for(5ms);
    }
    ::close(write);
    ::close(read);
    size_t inLines = 0;
    size_t outLines = 0;
    for (const MonitorRecord& r : DrainMonitor()) ++(r.list == MonitorList::In ? inLines : outLines);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x91, 67, 90})) << inLines << " IN and " << outLines << " OUT lines; in "
                                                          << follower->InChoice().Chosen().name << ", out "
                                                          << follower->OutChoice().Chosen().name;
}

}  // namespace
}  // namespace kv::test
