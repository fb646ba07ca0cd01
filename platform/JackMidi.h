#pragma once
// The program's JACK client: one input port and one output port, connected
// by name to the chosen peer ports.
//
// The input callback runs in JACK's process callback, so a message that the
// engine sends at once from there goes out in the same cycle at the frame of
// the message that caused it. Sends from other threads are placed by
// MidiSendScheduler: one period after their send time, at the same offset.
// Delayed sends started from the process callback can instead wait on the
// client's frame clock (StartAtFrame) and go out at their exact frame.
// The process callback never allocates, locks or waits. When the server goes
// away later sends do nothing.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FrameTimers.h"
#include "platform/MidiInCallback.h"
#include "platform/MidiParser.h"
#include "platform/MidiPortOutput.h"
#include "platform/MidiSendScheduler.h"

namespace kv {

class JackMidi final : public MidiPortOutput {
public:
    // Connects to the running server (never starts one) as clientName, or
    // the name the server gives instead when that one is taken.
    explicit JackMidi(const std::string& clientName);
    ~JackMidi() override;
    JackMidi(const JackMidi&) = delete;
    JackMidi& operator=(const JackMidi&) = delete;

    // True while the client is open and the server has not gone away.
    bool Running() const noexcept;
    bool ServerGone() const noexcept { return m_serverGone.load(std::memory_order_acquire); }
    // The name the server gave the client; empty when there is none.
    const std::string& ClientName() const noexcept { return m_name; }
    std::string InputPortName() const;
    std::string OutputPortName() const;

    // MIDI ports of every other client: sources (they send; our input reads
    // them) or destinations. In the server's order.
    std::vector<std::string> PortNames(bool sources) const;

    // User-interface thread. The callback is set before the connection is made.
    bool OpenInput(const std::string& peerPort, MidiInCallback callback, void* context);
    // Returns when no callback runs and none will.
    void CloseInput();

    bool OpenOutput(const std::string& peerPort);
    // Sends the messages, waits a bounded time until the process callback has
    // written them out, then disconnects the output.
    void ResetAndCloseOutput(const uint32_t* messages, size_t count);

    bool SendShort(uint32_t packed, size_t length) noexcept override;

    // Sends lost: a ring or the carry-over was full, no ring was free for the
    // sending thread, or the server was gone.
    uint64_t Dropped() const noexcept { return m_scheduler.Dropped(); }

    // Delayed sends at their exact frame: timers on the frame clock that fire
    // inside the process callback, where what they send goes out at their
    // due frame.
    // True on this client's process thread while it runs a cycle.
    bool InOwnCycle() const noexcept;
    // Process thread, in a cycle: a timer due delayMs (rounded to the nearest
    // frame) after the frame of the input event being handled, or of the
    // timer firing. 0 when none can be started.
    uint32_t StartAtFrame(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept;
    FrameTimers& DelayedSends() noexcept { return m_frameTimers; }
    const FrameTimers& DelayedSends() const noexcept { return m_frameTimers; }

private:
    static int Process(jack_nframes_t frames, void* arg) noexcept;
    static void OnShutdown(jack_status_t code, const char* reason, void* arg) noexcept;
    static bool WriteToBuffer(void* context, uint32_t offset, uint32_t packed, uint32_t length) noexcept;

    void RunCycle(jack_nframes_t frames) noexcept;
    // Fires the frame timers due up to offset, each at its own frame.
    void FireDelayedSends(uint32_t offset) noexcept;
    static void PlaceDelayedSend(void* context, uint32_t dueFrame) noexcept;

    jack_client_t* m_client = nullptr;
    jack_port_t* m_inPort = nullptr;
    jack_port_t* m_outPort = nullptr;
    std::string m_name;
    bool m_active = false;
    std::atomic<bool> m_serverGone{false};

    // Input: set by the user-interface thread only while disabled and idle.
    MidiInCallback m_callback = nullptr;
    void* m_context = nullptr;
    MidiParser m_parser;
    std::atomic<bool> m_inputEnabled{false};
    std::atomic<bool> m_inputBusy{false};

    MidiSendScheduler m_scheduler;
    void* m_outBuffer = nullptr;  // process thread: the cycle's output buffer
    FrameTimers m_frameTimers;
};

}  // namespace kv
