// SPDX-License-Identifier: GPL-3.0-or-later
// The real program, headless with --print, and real USB MIDI devices: USB
// gadgets made in software (UsbGadget) that the test VM's own USB host
// enumerates and snd-usb-audio drives, as it drives a keyboard or a synth
// plugged in. The test plays and listens on the devices' inside, and pulls
// and plugs their cables while the program runs. Run by scripts/alsa-vm.sh
// --usb; skipped where there are no software USB controllers.

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AlsaPeer.h"
#include "ChildProgram.h"
#include "TestFiles.h"
#include "UsbGadget.h"
#include "WaitUntil.h"
#include "midi/MidiParser.h"
#include "midi/NoteTracker.h"
#include "midi/PortChoice.h"
#include "persist/PortNamesFile.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> BytesOf(uint32_t packed) {
    std::vector<uint8_t> bytes;
    const size_t length = MidiParser::MessageLength(static_cast<uint8_t>(packed));
    for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(packed >> (8 * i)));
    return bytes;
}

std::string Hex(const std::vector<uint32_t>& messages, size_t most = 12) {
    std::string text;
    char one[16];
    for (size_t i = 0; i < messages.size() && i < most; ++i) {
        std::snprintf(one, sizeof one, " %06X", messages[i] & 0xFFFFFF);
        text += one;
    }
    if (messages.size() > most) text += " ... (" + std::to_string(messages.size()) + ")";
    return text.empty() ? " (nothing)" : text;
}

// Where got first differs from expected, for a short message.
std::string FirstDifference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& expected) {
    size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
    if (i == got.size() && i == expected.size()) return "none";
    auto at = [](const std::vector<uint32_t>& v, size_t n) { return n < v.size() ? Hex({v[n]}) : std::string(" (end)"); };
    return "at " + std::to_string(i) + " of " + std::to_string(got.size()) + ": got" + at(got, i) + ", expected" +
           at(expected, i);
}

bool Has(const std::vector<uint32_t>& messages, uint32_t packed) {
    return std::find(messages.begin(), messages.end(), packed) != messages.end();
}

// The sequencer's own account of whom the program's client (its port "in"
// first, then "out") is connected to, as "client:port".
class ProgramConnections {
public:
    ProgramConnections() {
        if (snd_seq_open(&m_seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) m_seq = nullptr;
    }
    ~ProgramConnections() {
        if (m_seq != nullptr) snd_seq_close(m_seq);
    }
    ProgramConnections(const ProgramConnections&) = delete;
    ProgramConnections& operator=(const ProgramConnections&) = delete;

    // The ports it reads from (the sequencer's announcements left out).
    std::vector<std::string> ReadsFrom() const { return Peers(0, SND_SEQ_QUERY_SUBS_WRITE); }
    std::vector<std::string> WritesTo() const { return Peers(1, SND_SEQ_QUERY_SUBS_READ); }

private:
    std::vector<std::string> Peers(int port, snd_seq_query_subs_type_t type) const {
        std::vector<std::string> peers;
        const int client = Client();
        if (client < 0) return peers;
        snd_seq_query_subscribe_t* query;
        snd_seq_query_subscribe_alloca(&query);
        snd_seq_addr_t root{};
        root.client = static_cast<unsigned char>(client);
        root.port = static_cast<unsigned char>(port);
        snd_seq_query_subscribe_set_root(query, &root);
        snd_seq_query_subscribe_set_type(query, type);
        for (int i = 0;; ++i) {
            snd_seq_query_subscribe_set_index(query, i);
            if (snd_seq_query_port_subscribers(m_seq, query) < 0) break;
            const snd_seq_addr_t* peer = snd_seq_query_subscribe_get_addr(query);
            if (peer->client == SND_SEQ_CLIENT_SYSTEM) continue;
            peers.push_back(std::to_string(peer->client) + ":" + std::to_string(peer->port));
        }
        return peers;
    }
    int Client() const {
        if (m_seq == nullptr) return -1;
        snd_seq_client_info_t* info;
        snd_seq_client_info_alloca(&info);
        snd_seq_client_info_set_client(info, -1);
        while (snd_seq_query_next_client(m_seq, info) >= 0)
            if (std::string(snd_seq_client_info_get_name(info)) == "Korvanta") return snd_seq_client_info_get_client(info);
        return -1;
    }

    snd_seq_t* m_seq = nullptr;
};

// "client:port" at the end of a listed name.
std::string AddressOf(const std::string& listed) { return listed.substr(listed.rfind(' ') + 1); }
std::vector<std::string> Only(const std::string& listed) { return {AddressOf(listed)}; }

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += " " + item;
    return text.empty() ? " (none)" : text;
}

// Plays one message every few milliseconds until stopped or the player
// fails (a device unplugged under it); control changes whose value counts.
class Stream {
public:
    using Player = std::function<bool(const std::vector<uint8_t>&)>;
    Stream(uint8_t controller, Player play) {
        m_thread = std::thread([this, controller, play = std::move(play)]() mutable {
            for (uint8_t value = 0; !m_stop.load(); value = static_cast<uint8_t>((value + 1) & 0x7F)) {
                if (!play({0xB0, controller, value})) {
                    m_failed.store(true);
                    break;
                }
                std::this_thread::sleep_for(5ms);
            }
            // Let go of the device at once: an unplugged one keeps its card
            // while it is held.
            play = nullptr;
        });
    }
    ~Stream() { Stop(); }
    // Whether its player refused a message and it stopped by itself.
    bool Failed() const { return m_failed.load(); }
    void Stop() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

// Whether controller changes of one controller are among messages.
bool HasController(const std::vector<uint32_t>& messages, uint8_t controller) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](uint32_t m) { return (m & 0xF0) == 0xB0 && (m >> 8 & 0x7F) == controller; });
}

class UsbMidiDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UsbGadgetsHere()) GTEST_SKIP() << "no software USB controllers here (scripts/alsa-vm.sh --usb has them)";
        ASSERT_GE(UdcCount(), 2);
    }

    std::filesystem::path DataFolder() const { return m_home.Path() / "Korvanta"; }

    // The ports chosen by name, stored with positions the lists will not
    // have (names decide). The table: note 60 on channel 1 is played as 64
    // on channel 2 at once, 62 as 67 on channel 2 after 200 ms.
    void WriteSettings(const std::string& in, const std::string& out, bool table = true) {
        SetupData record{};
        record.inDevice = 7;
        record.outDevice = 7;
        if (table) {
            record.assign[0] = {0, 0, 60, 0, 1, 64, 0};
            record.assign[1] = {0, 0, 62, 0, 1, 67, 200};
            record.assignCount = 2;
        }
        WriteSettingsRecord(DataFolder(), record);
        PortNames names;
        names.in = StoredPort{7, {kMidiApiAlsa, in}};
        names.out = StoredPort{7, {kMidiApiAlsa, out}};
        ASSERT_TRUE(SavePortNames(PortNamesFilePath(DataFolder()), names));
    }

    std::unique_ptr<ChildProgram> Start() {
        auto program = std::make_unique<ChildProgram>(
            m_home.Path(), ChildProgram::Options{{}, {"--headless", "--print"}, true, {"JACK_NO_START_SERVER=1"}});
        EXPECT_TRUE(program->WaitUntilRunning(60s)) << program->Log();
        return program;
    }

    // Waits until the sequencer shows the program connected to in and out.
    bool Connected(ChildProgram& program, const std::string& in, const std::string& out) {
        return WaitUntil(
                   [&] {
                       return program.Exited() ||
                              (seq.ReadsFrom() == Only(in) && seq.WritesTo() == Only(out));
                   },
                   30s) &&
               !program.Exited();
    }

    void End(ChildProgram& program) {
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForExit(60s)) << program.Log();
        EXPECT_TRUE(program.EndedCleanly()) << program.Log();
    }

    // What the program says on stderr of a chosen port that went or came:
    // gone, or connected, under the name it has (then).
    static std::string PortLine(bool input, bool gone, const std::string& port) {
        return std::string("korvanta: MIDI") + (input ? "入力" : "出力") + "デバイスが" + (gone ? "切断" : "接続") +
               "されました: " + port + "\n";
    }
    static bool Told(ChildProgram& program, const std::string& line, std::chrono::milliseconds limit = 5s) {
        return WaitUntil([&] { return program.Log().find(line) != std::string::npos; }, limit);
    }

    static size_t Lines(const std::string& text, const std::string& start) {
        std::istringstream lines(text);
        size_t count = 0;
        for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0 ? 1 : 0;
        return count;
    }

    TempFolder m_home;
    ProgramConnections seq;
};

// A burst of numbered control changes (AlsaPeer::Numbered), as bytes.
std::vector<uint8_t> BurstBytes(uint32_t count) {
    std::vector<uint8_t> bytes;
    for (uint32_t n = 0; n < count; ++n)
        for (uint8_t b : BytesOf(AlsaPeer::Numbered(n))) bytes.push_back(b);
    return bytes;
}

// Bytes the device plays come out of the program's output; what the
// program sends reaches the device: mapped at once and after a delay, and a
// burst whole and in order, each line printed.
TEST_F(UsbMidiDevice, RoutesThroughTheDeviceBothWaysAtOnceDelayedAndABurstWholeInOrder) {
    constexpr uint32_t kBurst = 1000;
    for (const bool deviceIsInput : {true, false}) {
        SCOPED_TRACE(deviceIsInput ? "the device plays into the program" : "the program plays the device");
        UsbGadget device("kvdevice", "KvTest Keys", "D001");
        AlsaPeer peer("kvpeer");
        ASSERT_TRUE(device.Ok() && peer.Ok());
        ASSERT_TRUE(device.Plug(0));
        const std::string in = deviceIsInput ? device.HostPort() : peer.OutPort();
        const std::string out = deviceIsInput ? peer.InPort() : device.HostPort();
        WriteSettings(in, out);
        auto program = Start();
        ASSERT_TRUE(Connected(*program, in, out)) << "reads from" << Joined(seq.ReadsFrom()) << ", writes to"
                                                  << Joined(seq.WritesTo()) << "\n" << program->Log();
        const std::shared_ptr<GadgetMidi> inside = device.Inside();
        auto play = [&](const std::vector<uint8_t>& bytes) {
            return deviceIsInput ? inside->Write(bytes) : peer.Send(bytes);
        };
        auto heard = [&] { return deviceIsInput ? peer.Received() : inside->Received(); };
        auto times = [&] { return deviceIsInput ? peer.ArrivalTimes() : inside->ArrivalTimes(); };
        auto wait = [&](size_t count, std::chrono::milliseconds limit) {
            return deviceIsInput ? peer.WaitForEvents(count, limit) : inside->WaitForMessages(count, limit);
        };

        ASSERT_TRUE(play({0x90, 60, 100}) && play({0x90, 62, 101}) && play({0x90, 70, 102}));
        wait(3, 10s);
        std::this_thread::sleep_for(100ms);
        const std::vector<uint32_t> notes = heard();
        EXPECT_EQ(notes, (std::vector<uint32_t>{Pack({0x91, 64, 100}), Pack({0x90, 70, 102}), Pack({0x91, 67, 101})}))
            << "got" << Hex(notes);
        const std::vector<Clock::time_point> at = times();
        if (at.size() == 3) {
            EXPECT_GE(at[2] - at[0], 190ms) << "the delayed note came early";
        }

        const auto sent = Clock::now();
        if (deviceIsInput) {
            ASSERT_TRUE(inside->Write(BurstBytes(kBurst)));
        } else {
            ASSERT_EQ(peer.Flood(kBurst), 0u) << "the program's input refused part of the burst";
        }
        wait(3 + kBurst, 30s);
        std::this_thread::sleep_for(200ms);
        const std::vector<uint32_t> all = heard();
        ASSERT_EQ(all.size(), 3 + kBurst) << "got" << Hex(std::vector<uint32_t>(all.begin() + std::min<size_t>(3, all.size()), all.end()));
        for (uint32_t n = 0; n < kBurst; ++n) ASSERT_EQ(AlsaPeer::NumberOf(all[3 + n]), n) << "out of order at " << n;
        std::printf("  the burst took %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(times().back() - sent).count()));

        EXPECT_TRUE(WaitUntil([&] { return Lines(program->StdOut(), "IN ") >= 3 + kBurst &&
                                           Lines(program->StdOut(), "OUT ") >= 3 + kBurst; },
                              10s))
            << Lines(program->StdOut(), "IN ") << " IN and " << Lines(program->StdOut(), "OUT ") << " OUT lines";
        End(*program);
    }
}


// The cable pulled while a note sounds and messages flow, then plugged back
// in: the program is connected to nothing on that side meanwhile and takes
// no other port, connects again by itself, and routes on; once more under
// another client number and USB address (another device plugged in first
// took the old ones). The device as the program's output and as its input.
TEST_F(UsbMidiDevice, UnpluggedWhileSoundingAndSendingThenPluggedBackUnderTheSameAndAnotherNumber) {
    for (const bool deviceIsInput : {false, true}) {
        SCOPED_TRACE(deviceIsInput ? "the device is the input" : "the device is the output");
        UsbGadget device("kvdevice", "KvTest Synth", "S001");
        UsbGadget other("kvother", "KvTest Other", "O001");
        AlsaPeer keys("kvkeys");
        AlsaPeer sink("kvsink");
        ASSERT_TRUE(device.Ok() && other.Ok() && keys.Ok() && sink.Ok());
        ASSERT_TRUE(device.Plug(0));
        const int firstNumber = device.HostClient();
        const std::string in = deviceIsInput ? device.HostPort() : keys.OutPort();
        const std::string out = deviceIsInput ? sink.InPort() : device.HostPort();
        WriteSettings(in, out);
        auto program = Start();
        ASSERT_TRUE(Connected(*program, in, out)) << program->Log();

        // What the device hears, or what it played that came out.
        auto heard = [&] { return deviceIsInput ? sink.Received() : device.Inside()->Received(); };
        // The device's side of the program while it is gone.
        auto side = [&] { return deviceIsInput ? seq.ReadsFrom() : seq.WritesTo(); };
        auto player = [&]() -> Stream::Player {
            if (!deviceIsInput) return [&keys](const std::vector<uint8_t>& bytes) { return keys.Send(bytes); };
            return [inside = device.Inside()](const std::vector<uint8_t>& bytes) { return inside->Write(bytes); };
        };
        std::unique_ptr<Stream> stream;
        // The stream comes through (again).
        auto flows = [&](const char* when) {
            const size_t before = heard().size();
            EXPECT_TRUE(WaitUntil([&] { return heard().size() >= before + 20; }, 30s))
                << "nothing flows " << when << (stream && stream->Failed() ? " (the stream's player failed)" : "")
                << "; the program reads from" << Joined(seq.ReadsFrom())
                << " and writes to" << Joined(seq.WritesTo()) << "\n"
                << program->Log();
        };

        const bool noteOn = deviceIsInput ? device.Inside()->Write({0x90, 60, 100}) : keys.Send({0x90, 60, 100});
        ASSERT_TRUE(noteOn);
        ASSERT_TRUE(WaitUntil([&] { return Has(heard(), Pack({0x91, 64, 100})); }, 10s)) << "got" << Hex(heard());
        stream = std::make_unique<Stream>(1, player());
        flows("before the cable is pulled");

        const std::string firstName = device.HostPort();
        const auto pulled = Clock::now();
        ASSERT_TRUE(device.Unplug());
        EXPECT_TRUE(Told(*program, PortLine(deviceIsInput, true, firstName))) << program->Log();
        std::printf("  told %lld ms after the cable was pulled\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pulled).count()));
        // Meanwhile the other ports play and listen: none is taken in the
        // device's place.
        Stream otherKeys(2, [&keys](const std::vector<uint8_t>& bytes) { return keys.Send(bytes); });
        sink.ClearReceived();
        EXPECT_TRUE(side().empty()) << "connected to" << Joined(side()) << " at once after the unplug";
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(side().empty()) << "connected to" << Joined(side()) << " in the device's place";
        EXPECT_TRUE(sink.Received().empty()) << "sent elsewhere meanwhile:" << Hex(sink.Received());
        otherKeys.Stop();

        // Back in, as it was: the kernel gives it its old number.
        ASSERT_TRUE(device.Plug(0));
        if (deviceIsInput) stream = std::make_unique<Stream>(1, player());
        flows("after it was plugged back in");
        EXPECT_EQ(side(), Only(device.HostPort()));
        EXPECT_TRUE(Told(*program, PortLine(deviceIsInput, false, device.HostPort()))) << program->Log();

        // Under another number: another device took the old one meanwhile.
        if (deviceIsInput) stream.reset();
        ASSERT_TRUE(device.Unplug());
        ASSERT_TRUE(other.Plug(0));
        ASSERT_TRUE(device.Plug(1));
        ASSERT_NE(device.HostClient(), firstNumber);
        if (deviceIsInput) stream = std::make_unique<Stream>(1, player());
        Stream otherPlays(3, [inside = other.Inside()](const std::vector<uint8_t>& bytes) { return inside->Write(bytes); });
        flows("after it was plugged in under another number");
        EXPECT_EQ(side(), Only(device.HostPort())) << "the program is connected elsewhere";
        EXPECT_TRUE(Told(*program, PortLine(deviceIsInput, false, device.HostPort()))) << program->Log();
        std::printf("  plugged in as %s, then as %s\n", firstName.c_str(), device.HostPort().c_str());
        stream.reset();
        otherPlays.Stop();
        EXPECT_FALSE(HasController(heard(), 3)) << "the other device's messages were routed";
        EXPECT_TRUE(other.Inside()->Received().empty()) << "sent to the other device:" << Hex(other.Inside()->Received());

        // The reset at the end reaches the device where it is now.
        if (!deviceIsInput) device.Inside()->Clear();
        End(*program);
        if (!deviceIsInput) {
            const std::vector<uint32_t> reset = device.Inside()->Received();
            EXPECT_TRUE(Has(reset, Pack({0xB0, 123, 0})) && Has(reset, Pack({0xBF, 123, 0})))
                << "no all notes off at the end:" << Hex(reset);
        }
        EXPECT_TRUE(other.Inside()->Received().empty());
    }
}

// Two devices of one product (two of the same synth): the chosen one
// unplugged, the other one, there all along, is never taken in its place;
// the chosen one plugged back in is taken again.
TEST_F(UsbMidiDevice, TheChosenOfTwoDevicesOfOneProductUnpluggedIsNotReplacedByTheOther) {
    UsbGadget first("kvtwina", "KvTest Synth", "T001");
    UsbGadget chosen("kvtwinb", "KvTest Synth", "T002");
    AlsaPeer keys("kvkeys");
    ASSERT_TRUE(first.Ok() && chosen.Ok() && keys.Ok());
    ASSERT_TRUE(first.Plug(0));
    ASSERT_TRUE(chosen.Plug(1));
    // Twins: the same name but for the numbers; the stored numbers pick.
    ASSERT_EQ(AlsaStableName(first.HostPort()), AlsaStableName(chosen.HostPort()));
    ASSERT_NE(first.HostPort(), chosen.HostPort());
    WriteSettings(keys.OutPort(), chosen.HostPort());
    auto program = Start();
    ASSERT_TRUE(Connected(*program, keys.OutPort(), chosen.HostPort())) << "writes to" << Joined(seq.WritesTo());
    ASSERT_TRUE(keys.Send({0x90, 60, 100}));
    ASSERT_TRUE(chosen.Inside()->WaitForMessages(1, 10s));

    Stream stream(1, [&keys](const std::vector<uint8_t>& bytes) { return keys.Send(bytes); });
    const std::string chosenName = chosen.HostPort();
    ASSERT_TRUE(chosen.Unplug());
    EXPECT_TRUE(Told(*program, PortLine(false, true, chosenName))) << program->Log();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(seq.WritesTo().empty()) << "connected to" << Joined(seq.WritesTo()) << " in the chosen one's place";
    EXPECT_TRUE(first.Inside()->Received().empty()) << "the other one got" << Hex(first.Inside()->Received());

    ASSERT_TRUE(chosen.Plug(1));
    EXPECT_TRUE(WaitUntil([&] { return chosen.Inside()->Received().size() >= 20; }, 30s))
        << "the chosen one plugged back in was not taken again; writes to" << Joined(seq.WritesTo());
    EXPECT_EQ(seq.WritesTo(), Only(chosen.HostPort()));
    EXPECT_TRUE(Told(*program, PortLine(false, false, chosen.HostPort()))) << program->Log();
    EXPECT_EQ(program->Log().find(PortLine(false, false, first.HostPort())), std::string::npos) << program->Log();
    stream.Stop();
    End(*program);
    EXPECT_TRUE(first.Inside()->Received().empty()) << "the other one got" << Hex(first.Inside()->Received());
}

// Every note of every channel sounding on the USB device: panic (SIGUSR1,
// the headless program's panic) and the reset at the end of the run
// (SIGTERM), each 2,080 messages, reach the device whole and in order,
// sustain off and all notes off last. The reset is paced for the kernel's
// bridge to the device's raw MIDI port, which drops what does not fit.
TEST_F(UsbMidiDevice, PanicAndTheResetAtTheEndReachTheDeviceWholeWithEveryNoteSounding) {
    UsbGadget device("kvdevice", "KvTest Synth", "P001");
    AlsaPeer keys("kvkeys");
    ASSERT_TRUE(device.Ok() && keys.Ok());
    ASSERT_TRUE(device.Plug(0));
    WriteSettings(keys.OutPort(), device.HostPort(), false);
    auto program = Start();
    ASSERT_TRUE(Connected(*program, keys.OutPort(), device.HostPort()));
    const std::shared_ptr<GadgetMidi> inside = device.Inside();

    NoteTracker sounding;
    std::vector<uint32_t> notes;
    for (uint32_t channel = 0; channel < 16; ++channel)
        for (uint32_t note = 0; note < 128; ++note) {
            notes.push_back((0x90 | channel) | note << 8 | 100u << 16);
            sounding.Track(notes.back());
        }
    std::vector<uint32_t> expected;
    uint32_t cursor = 0;
    for (uint32_t message = 0; sounding.NextResetMessage(cursor, message);) expected.push_back(message);
    ASSERT_EQ(expected.size(), NoteTracker::kMaxResetMessages);

    auto soundEveryNote = [&] {
        inside->Clear();
        // As fast as a keyboard player's sequencer would, not as a flood.
        for (size_t i = 0; i < notes.size(); ++i) {
            ASSERT_TRUE(keys.Send(BytesOf(notes[i])));
            if (i % 64 == 63) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(inside->WaitForMessages(notes.size(), 30s)) << inside->Received().size() << " of " << notes.size();
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(inside->Received() == notes) << "the first difference " << FirstDifference(inside->Received(), notes);
        inside->Clear();
    };
    auto resetArrives = [&](const char* what) {
        const auto start = Clock::now();
        inside->WaitForMessages(expected.size(), 30s);
        std::this_thread::sleep_for(300ms);
        const std::vector<uint32_t> got = inside->Received();
        EXPECT_TRUE(got == expected) << what << ": the first difference " << FirstDifference(got, expected);
        if (!got.empty())
            std::printf("  %s: %zu messages in %lld ms\n", what, got.size(),
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(inside->ArrivalTimes().back() - start)
                                .count()));
    };

    soundEveryNote();
    if (HasFatalFailure()) return;
    program->Signal(SIGUSR1);
    resetArrives("panic");
    EXPECT_FALSE(program->Exited()) << program->Log();

    soundEveryNote();
    if (HasFatalFailure()) return;
    program->Signal(SIGTERM);
    resetArrives("the reset at the end");
    ASSERT_TRUE(program->WaitForExit(60s));
    EXPECT_TRUE(program->EndedCleanly()) << program->Log();
}

}  // namespace
}  // namespace kv::test
