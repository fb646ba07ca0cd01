// SPDX-License-Identifier: GPL-3.0-or-later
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
//
// Sounding notes are recorded where a message is written into the cycle's
// buffer, so the record follows the order of the wire.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "concurrent/WakeEvent.h"
#include "midi/JackCounters.h"
#include "midi/MidiInCallback.h"
#include "midi/MidiParser.h"
#include "midi/MidiPortOutput.h"
#include "midi/MidiSendScheduler.h"
#include "routing/MonitorSink.h"
#include "timing/FrameTimers.h"

namespace kv {

class JackMidi final : public MidiPortOutput {
public:
    // Most messages of a reset in one cycle. Some downstream ports take
    // only a few dozen events per cycle (netjack2 fails above 83), and a
    // DIN port about one per millisecond. 32 stays well below that with
    // room for other traffic, and still silences the common case (a few
    // notes and the 32 controllers) within two cycles and the worst (every
    // note of every channel, 2080 messages) within 65.
    static constexpr uint32_t kResetPerCycle = 32;
    // Most messages written in one cycle on PipeWire. Its JACK ports carry
    // 32 KiB of MIDI a cycle, 24 bytes per short message (1364 of them), and
    // it drops a cycle's whole output past that without a word; what does
    // not fit goes out in the next cycles, as on a full jackd buffer.
    static constexpr uint32_t kPipeWireWritesPerCycle = 1024;

    // What happened to the messages (JackCounters.h).
    using Stats = JackCounters;
    // Connects to the running server (never starts one) as clientName, or
    // when another client has that name as clientName-01, -02, ... (jackd's
    // form, chosen here where the server does not make names unique).
    explicit JackMidi(const std::string& clientName);
    ~JackMidi() override;
    JackMidi(const JackMidi&) = delete;
    JackMidi& operator=(const JackMidi&) = delete;

    // True while the client is open and the server has not gone away.
    bool Running() const noexcept;
    // True when a client was open once and is not running now.
    bool Lost() const noexcept { return m_everOpened && !Running(); }
    // User-interface thread, only with the input closed and no send reaching
    // this output: when not Running() (the server went away, or there was
    // none yet), closes what is left of an old client and opens a new one
    // under the same name, with the same ports. True when it runs now.
    bool Revive();

    // Changes of the server's port list (ports registered, gone or renamed,
    // the server gone or back), and of ports gone alone. Counted in JACK's
    // threads; read on any thread.
    uint64_t PortChanges() const noexcept { return m_portChanges.load(std::memory_order_acquire); }
    // Readable once PortChanges() moved since the last ConsumeChange(), for
    // an event loop that sleeps while nothing changes.
    int ChangeFd() const noexcept { return m_changed.Fd(); }
    void ConsumeChange() noexcept { m_changed.Consume(); }
    uint64_t PortsGone() const noexcept { return m_portsGone.load(std::memory_order_acquire); }
    // True while our input (output) port is connected to the peer it was
    // opened with; a peer that went away takes its connections with it.
    bool InputConnected() const;
    bool OutputConnected() const;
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
    // Once every send made so far has gone out, turns off the notes still
    // sounding and then sends sustain off and all notes off on the 16
    // channels, at most kResetPerCycle messages a cycle; then disconnects
    // the output. Waits a bounded time: a stalled server cannot hang the
    // caller.
    void ResetAndCloseOutput();

    // The same reset without the disconnect, each message shown through
    // shownIn (when given) as an OUT line in the cycle that writes it.
    // Returns at once; the process callback carries it out. A later reset,
    // close or silence stops one still under way first.
    void Silence(MonitorSink* shownIn);

    // Messages the process callback had to drop after SendShort had taken
    // them are reported to sink as Unsent records, one per cycle. Set before
    // the output opens; the sink must outlive this object.
    void ReportLossesTo(MonitorSink* sink) noexcept { m_lossSink.store(sink, std::memory_order_release); }
    // Disconnects the output from its peer at once; for a peer that went away.
    void CloseOutput();

    bool SendShort(uint32_t packed, size_t length) noexcept override;

    // Sends lost: a ring or the carry-over was full, no ring was free for the
    // sending thread, or the server was gone.
    uint64_t Dropped() const noexcept { return m_scheduler.Dropped(); }
    Stats Counts() const noexcept;

    // Delayed sends at their exact frame: timers on the frame clock that fire
    // inside the process callback, where what they send goes out at their
    // due frame.
    // True on this client's process thread while it runs a cycle.
    bool InOwnCycle() const noexcept;
    // Process thread, in a cycle: a timer due delayMs (rounded to the nearest
    // frame) after the frame of the input event being handled, or of the
    // timer firing. 0 when none can be started.
    TimerId StartAtFrame(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept;
    FrameTimers& DelayedSends() noexcept { return m_frameTimers; }
    const FrameTimers& DelayedSends() const noexcept { return m_frameTimers; }

private:
    bool Open();
    // The port connected by OpenInput or OpenOutput: its name now, and
    // whether this program made the connection (not a patchbay before it).
    struct Peer {
        std::string name;
        bool connectedHere = false;
    };
    // Ends only the connections this program made: others made in a
    // patchbay stay.
    void DisconnectInputPeer();
    void DisconnectOutputPeer();
    void DisconnectPeer(jack_port_t* own, Peer& peer);
    bool ConnectedToPeer(jack_port_t* own, const Peer& peer) const;
    void SetPeer(Peer& peer, const std::string& name);
    void MarkConnectedHere(Peer& peer);
    Peer PeerNow(const Peer& peer) const;
    static void OnPortRegistration(jack_port_id_t port, int registered, void* arg) noexcept;
    static void OnPortRename(jack_port_id_t port, const char* oldName, const char* newName, void* arg) noexcept;
    static int Process(jack_nframes_t frames, void* arg) noexcept;
    static void OnShutdown(jack_status_t code, const char* reason, void* arg) noexcept;
    static void OnPlainShutdown(void* arg) noexcept;
    static bool WriteToBuffer(void* context, uint32_t offset, uint32_t packed, uint32_t length) noexcept;
    static int OnXrun(void* arg) noexcept;

    void RunCycle(jack_nframes_t frames) noexcept;
    void StartReset(MonitorSink* shownIn) noexcept;
    // Returns once the process callback writes no reset any more.
    void StopReset() noexcept;
    void WriteResetPart(jack_nframes_t frames) noexcept;
    static void Add(std::atomic<uint64_t>& counter, uint64_t n) noexcept {
        counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    // Fires the frame timers due up to offset, each at its own frame.
    void FireDelayedSends(uint32_t offset) noexcept;
    static void PlaceDelayedSend(void* context, uint32_t dueFrame) noexcept;

    jack_client_t* m_client = nullptr;
    jack_port_t* m_inPort = nullptr;
    jack_port_t* m_outPort = nullptr;
    std::string m_name;
    std::string m_requestedName;
    bool m_active = false;
    bool m_everOpened = false;
    std::atomic<bool> m_serverGone{false};
    std::atomic<uint64_t> m_portChanges{0};
    std::atomic<uint64_t> m_portsGone{0};
    WakeEvent m_changed;
    // The peers, set on the user-interface thread. A renamed port keeps its
    // connections, so JACK's notification thread follows the renames it
    // reports; a port is never recognised by its handle, which a new port
    // can take over once the old one has gone.
    mutable std::mutex m_peersMutex;
    Peer m_inPeer;
    Peer m_outPeer;

    // Input: set by the user-interface thread only while disabled and idle.
    MidiInCallback m_callback = nullptr;
    void* m_context = nullptr;
    MidiParser m_parser;
    std::atomic<bool> m_inputEnabled{false};
    std::atomic<bool> m_inputBusy{false};

    MidiSendScheduler m_scheduler;
    void* m_outBuffer = nullptr;  // process thread: the cycle's output buffer
    uint32_t m_writesPerCycle = 0;  // 0: as many as the buffer takes
    FrameTimers m_frameTimers;
    std::atomic<MonitorSink*> m_lossSink{nullptr};

    // The reset: the fields are the process thread's while it is active;
    // the user-interface thread sets them only while inactive and idle.
    std::atomic<bool> m_resetActive{false};
    std::atomic<bool> m_resetBusy{false};
    std::atomic<bool> m_resetDone{false};
    uint32_t m_resetCursor = 0;
    MonitorSink* m_resetShownIn = nullptr;

    // Stats, written by the process thread only (xruns: JACK's thread).
    std::atomic<uint64_t> m_eventsRead{0};
    std::atomic<uint64_t> m_inputLost{0};
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_xruns{0};
    std::atomic<uint64_t> m_cyclesMissed{0};
    uint32_t m_lastCycleStart = 0;  // process thread
    bool m_cycleSeen = false;       // process thread
};

}  // namespace kv
