// The program's JACK client on its own, against a real JACK server.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "JackPeer.h"
#include "JackServer.h"
#include "JackTest.h"
#include "platform/JackMidi.h"
#include "platform/SwitchableOutput.h"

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

}  // namespace
}  // namespace kv::test
