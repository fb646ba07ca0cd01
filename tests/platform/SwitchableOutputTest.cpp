#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/SwitchableOutput.h"

namespace kv {
namespace {

// A port that counts what reaches it and records a send after it was closed.
class FakePort final : public MidiPortOutput {
public:
    bool SendShort(uint32_t packed, size_t length) noexcept override {
        if (closed.load()) lateSends.fetch_add(1);
        sends.fetch_add(1);
        lastPacked.store(packed);
        lastLength.store(length);
        return !refuse.load();
    }
    std::atomic<bool> refuse{false};
    std::atomic<bool> closed{false};
    std::atomic<int> sends{0};
    std::atomic<int> lateSends{0};
    std::atomic<uint32_t> lastPacked{0};
    std::atomic<size_t> lastLength{0};
};

TEST(SwitchableOutput, SendsTheBytesTheStatusCallsFor) {
    SwitchableOutput output;
    FakePort port;
    output.Attach(&port);
    const std::pair<uint32_t, size_t> cases[] = {
        {0x643C90, 3}, {0x7F05C2, 2}, {0x0040D0, 2}, {0x1234E0, 3}, {0x3C00F8, 1}, {0x0201F2, 3}, {0x0007F3, 2}};
    for (const auto& [packed, length] : cases) {
        output.Send(packed);
        EXPECT_EQ(port.lastPacked.load(), packed);
        EXPECT_EQ(port.lastLength.load(), length) << std::hex << packed;
    }
    // Not a complete short message: nothing goes out.
    const int before = port.sends.load();
    for (uint32_t packed : {0x00643Cu, 0x0000F0u, 0x0000F7u}) output.Send(packed);
    EXPECT_EQ(port.sends.load(), before);
}

TEST(SwitchableOutput, DetachedPortGetsNothingAndNotesAreTracked) {
    SwitchableOutput output;
    FakePort port;
    output.Send(0x643C90);  // nothing attached: goes nowhere, not tracked
    EXPECT_EQ(output.Notes().Count(), 0);
    output.Attach(&port);
    output.Send(0x643C90);
    EXPECT_TRUE(output.Notes().IsOn(0, 60));
    EXPECT_EQ(output.Detach(), &port);
    output.Send(0x653D90);
    EXPECT_EQ(port.sends.load(), 1);
    EXPECT_EQ(output.Detach(), nullptr);
}

// A message the port did not take changes nothing: a dropped note on is not
// sounding, and a dropped note off leaves its note for the reset to turn off.
TEST(SwitchableOutput, OnlyMessagesThePortTookAreTracked) {
    SwitchableOutput output;
    FakePort port;
    output.Attach(&port);
    output.Send(0x643C90);
    port.refuse = true;
    output.Send(0x003C80);  // note off dropped
    output.Send(0x643D90);  // note on dropped
    EXPECT_TRUE(output.Notes().IsOn(0, 60));
    EXPECT_FALSE(output.Notes().IsOn(0, 61));
    port.refuse = false;
    output.Send(0x003C80);
    EXPECT_FALSE(output.Notes().IsOn(0, 60));
    output.Detach();
}

// Three threads send without pause while the user-interface thread swaps
// ports and closes each one as soon as Detach returns: no send may reach a
// closed port.
TEST(SwitchableOutput, SendRacingWithSwitchNeverReachesAClosedPort) {
    SwitchableOutput output;
    constexpr int kPorts = 100;
    std::vector<FakePort> ports(kPorts);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) output.Send(0x643C90);
        });
    for (int i = 0; i < kPorts; ++i) {
        output.Attach(&ports[i]);
        while (ports[i].sends.load() == 0 && i % 2 == 0) std::this_thread::yield();
        EXPECT_EQ(output.Detach(), &ports[i]);
        ports[i].closed.store(true);
    }
    stop.store(true);
    for (auto& s : senders) s.join();
    int total = 0;
    for (auto& p : ports) {
        EXPECT_EQ(p.lateSends.load(), 0);
        total += p.sends.load();
    }
    EXPECT_GT(total, 0);
}

}  // namespace
}  // namespace kv
