// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/SwitchableOutput.h"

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
        if (refuse.load()) return false;
        m_notes.Track(packed);
        return true;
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

TEST(SwitchableOutput, DetachedPortGetsNothing) {
    SwitchableOutput output;
    FakePort port;
    EXPECT_TRUE(output.Send(0x643C90));  // nothing attached: goes nowhere, and that is no loss
    output.Attach(&port);
    EXPECT_TRUE(output.Send(0x643C90));
    EXPECT_TRUE(port.Notes().IsOn(0, 60));
    EXPECT_EQ(output.Detach(), &port);
    output.Send(0x653D90);
    EXPECT_EQ(port.sends.load(), 1);
    EXPECT_EQ(output.Detach(), nullptr);
}

// The sender learns whether the port took the message, so that a loss can
// be shown where it happened.
TEST(SwitchableOutput, SendSaysWhetherThePortTookTheMessage) {
    SwitchableOutput output;
    FakePort port;
    output.Attach(&port);
    EXPECT_TRUE(output.Send(0x643C90));
    port.refuse = true;
    EXPECT_FALSE(output.Send(0x003C80));
    EXPECT_TRUE(port.Notes().IsOn(0, 60)) << "a note off the port refused leaves the note for the reset";
    port.refuse = false;
    EXPECT_TRUE(output.Send(0x003C80));
    EXPECT_FALSE(port.Notes().IsOn(0, 60));
    output.Detach();
}

// A port that puts each message on its wire and records its notes under its
// own lock, as the real ports do, and then, for one chosen message, waits
// inside its send until the test lets it return.
class PausingPort final : public MidiPortOutput {
public:
    explicit PausingPort(uint32_t pauseAfter) : m_pauseAfter(pauseAfter) {}
    bool SendShort(uint32_t packed, size_t) noexcept override {
        {
            std::lock_guard lock(m_wireMutex);
            wire.push_back(packed);
            m_notes.Track(packed);
        }
        if (packed == m_pauseAfter) {
            std::unique_lock lock(m_pauseMutex);
            m_paused = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        return true;
    }
    void WaitUntilPaused() {
        std::unique_lock lock(m_pauseMutex);
        m_changed.wait(lock, [this] { return m_paused; });
    }
    void Release() {
        std::lock_guard lock(m_pauseMutex);
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<uint32_t> wire;

private:
    const uint32_t m_pauseAfter;
    std::mutex m_wireMutex;
    std::mutex m_pauseMutex;
    std::condition_variable m_changed;
    bool m_paused = false;
    bool m_released = false;
};

// The timer thread's note off is on the wire but its send has not returned
// when the input thread's note on for the same note goes out whole. The
// record of sounding notes must end as the wire did, with the note on, so
// that the reset turns the note off; recording after the send returned
// would end with the note off and leave the note sounding.
TEST(SwitchableOutput, NotesFollowTheWireWhenSendsOfOneNoteCross) {
    constexpr uint32_t kNoteOff = 0x403C80, kNoteOn = 0x643C90;
    for (const bool offFirst : {true, false}) {
        SCOPED_TRACE(offFirst ? "note off paused, note on crosses" : "note on paused, note off crosses");
        SwitchableOutput output;
        PausingPort port(offFirst ? kNoteOff : kNoteOn);
        output.Attach(&port);
        std::thread slow([&] { output.Send(offFirst ? kNoteOff : kNoteOn); });
        port.WaitUntilPaused();
        output.Send(offFirst ? kNoteOn : kNoteOff);
        port.Release();
        slow.join();
        ASSERT_EQ(port.wire.size(), 2u);
        EXPECT_EQ(port.Notes().IsOn(0, 60), port.wire.back() == kNoteOn);
        EXPECT_EQ(output.Detach(), &port);
    }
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
