// SPDX-License-Identifier: GPL-3.0-or-later
// The engine with its ports and timers, destroyed with no shutdown call
// before: delayed messages firing, messages arriving at the input. A callback
// that reaches a destroyed object (the engine, the output, the timer service)
// is a fault the sanitizer builds report.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "JackPeer.h"
#include "JackServer.h"
#include "JackTest.h"
#include "midi/MidiRouting.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// OUT lines reach a hook on the thread that logs them.
class HookedMonitor final : public MonitorSink {
public:
    void Append(MonitorRecord record) noexcept override {
        if (record.list != MonitorList::Out) return;
        const int index = outLines.fetch_add(1);
        if (onOut) onOut(index);
    }
    std::function<void(int index)> onOut;
    std::atomic<int> outLines{0};
};

void NoTimerCallback(void*, TimerId, uint32_t) {}

// The timer thread is held inside a delayed message's callback while the
// object is destroyed, with more delayed messages already due behind it; it
// goes on only once the timer service itself is stopping, so whatever was
// destroyed before the timer service is gone by then. The callbacks that
// follow still send and log: the output and the engine must be alive.
TEST(MidiRoutingDestruction, TimerCallbacksRunningWhileItIsDestroyedFindEngineAndOutputAlive) {
    const char* previous = std::getenv("JACK_DEFAULT_SERVER");
    const std::string saved = previous ? previous : "";
    setenv("JACK_DEFAULT_SERVER", ("kvtest-none-" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    {
        SetupData record{};
        AssignTable table{record};
        const AssignEntry entries[] = {
            {0, 0, 61, 0, 0, 61, 5},   // the first to fire
            {0, 0, 62, 0, 0, 62, 20},  // the ones due behind it
        };
        table.Replace(entries, 2);
        HookedMonitor monitor;
        auto routing = std::make_unique<MidiRouting>(table, monitor, JackServer::UniqueName("Korvanta"));
        TimerService* timers = &routing->Timers();

        std::atomic<Clock::rep> followersDue{0};
        std::atomic<bool> holding{false};
        monitor.onOut = [&](int index) {
            if (index == 0) {
                // Until the others are due, so that one pass of the timer
                // thread takes them all.
                WaitFor([&] { return followersDue.load() != 0; });
                std::this_thread::sleep_until(Clock::time_point(Clock::duration(followersDue.load())));
            } else if (index == 1) {
                holding.store(true);
                WaitFor([&] { return timers->Start(60000, &NoTimerCallback, nullptr, 0) == 0; });
            }
        };

        routing->Engine().OnShortMsg(0x643D90);
        for (int i = 0; i < 50; ++i) routing->Engine().OnShortMsg(0x643E90);
        followersDue.store((Clock::now() + 25ms).time_since_epoch().count());
        ASSERT_TRUE(WaitFor([&] { return holding.load(); }));

        routing.reset();
        EXPECT_EQ(monitor.outLines.load(), 51);
    }
    if (previous) setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else unsetenv("JACK_DEFAULT_SERVER");
}

std::optional<MidiPortInfo> FindPort(const std::vector<MidiPortInfo>& ports, const std::string& id) {
    for (const MidiPortInfo& p : ports)
        if (p.id == id) return p;
    return std::nullopt;
}

bool IsAllNotesOff(const std::vector<uint8_t>& bytes) {
    return bytes.size() == 3 && (bytes[0] & 0xF0) == 0xB0 && bytes[1] == 123 && bytes[2] == 0;
}

class MidiRoutingJack : public JackTest {};

// On real ports with input flowing and delayed messages firing: the output
// peer gets the reset, and nothing after it.
TEST_F(MidiRoutingJack, DestroyedWhileMessagesFlowResetsTheOutputAndSendsNothingAfter) {
    JackPeer sender("kvflow");
    JackPeer receiver("kvsink");
    ASSERT_TRUE(sender.Ok() && receiver.Ok());
    SetupData record{};
    AssignTable table{record};
    const AssignEntry delayed{0, 0, 60, 0, 0, 62, 2};  // note on ch1 60 -> note on ch1 62 after 2 ms
    table.Replace(&delayed, 1);
    MonitorQueue monitor;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto routing = std::make_unique<MidiRouting>(table, monitor, JackServer::UniqueName("Korvanta"));
        MidiDevices& devices = routing->Devices();
        const auto in = FindPort(devices.InputPorts(), sender.OutPort());
        const auto out = FindPort(devices.OutputPorts(), receiver.InPort());
        ASSERT_TRUE(in && out);
        ASSERT_TRUE(devices.OpenInput(*in, &RoutingEngine::MidiInProc, &routing->Engine()));
        ASSERT_TRUE(devices.OpenOutput(*out));
        ASSERT_TRUE(receiver.WaitCycles(2));

        // Input flows in every cycle until after the destruction.
        std::atomic<bool> stop{false};
        std::thread flow([&] {
            const std::vector<JackPeer::Outgoing> burst(32, JackPeer::Outgoing{{0x90, 60, 100}, 0});
            while (!stop.load()) sender.Send(burst, 1s);
        });
        // Delayed messages are arriving, so timers are pending and firing.
        ASSERT_TRUE(receiver.WaitForEvents(64));

        routing.reset();  // no CloseInput, Stop or ResetAndCloseOutput before
        stop.store(true);
        flow.join();

        ASSERT_TRUE(receiver.WaitCycles(3));
        const std::vector<JackPeerEvent> got = receiver.Received();
        int allNotesOff = 0;
        for (const JackPeerEvent& e : got) allNotesOff += IsAllNotesOff(e.bytes) ? 1 : 0;
        EXPECT_EQ(allNotesOff, 16);
        // The reset ends with controllers; a routed note after it would be last.
        EXPECT_EQ(got.back().bytes[0] & 0xF0, 0xB0) << "something arrived after the reset";
        receiver.ClearReceived();
        monitor.Drain([](const MonitorRecord&) {});
    }
}

}  // namespace
}  // namespace kv::test
