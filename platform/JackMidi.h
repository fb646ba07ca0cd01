#pragma once
// The program's JACK client: one input port and one output port, connected
// by name to the chosen peer ports.
//
// The input callback runs in JACK's process callback, so a message that the
// engine sends at once from there goes out in the same cycle at the frame of
// the message that caused it. Sends from other threads are placed by
// MidiSendScheduler: one period after their send time, at the same offset.
// The process callback never allocates, locks or waits. When the server goes
// away later sends do nothing.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // True when a client was open once and is not running now.
    bool Lost() const noexcept { return m_everOpened && !Running(); }
    // User-interface thread, only with the input closed and no send reaching
    // this output: when Lost(), closes what is left of the old client and
    // opens a new one under the same name, with the same ports. True when
    // it runs again.
    bool Revive();

    // Changes of the server's port list (ports registered, gone or renamed,
    // the server gone or back), and of ports gone alone. Counted in JACK's
    // threads; read on any thread.
    uint64_t PortChanges() const noexcept { return m_portChanges.load(std::memory_order_acquire); }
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
    // Sends the messages, waits a bounded time until the process callback has
    // written them out, then disconnects the output.
    void ResetAndCloseOutput(const uint32_t* messages, size_t count);
    // Disconnects the output from its peer at once; for a peer that went away.
    void CloseOutput();

    bool SendShort(uint32_t packed, size_t length) noexcept override;

    // Sends lost: a ring or the carry-over was full, no ring was free for the
    // sending thread, or the server was gone.
    uint64_t Dropped() const noexcept { return m_scheduler.Dropped(); }

private:
    bool Open();
    // Ends only the connections this program made: others made in a
    // patchbay stay.
    void DisconnectInputPeer();
    void DisconnectOutputPeer();
    static void OnPortRegistration(jack_port_id_t port, int registered, void* arg) noexcept;
    static void OnPortRename(jack_port_id_t port, const char* oldName, const char* newName, void* arg) noexcept;
    static int Process(jack_nframes_t frames, void* arg) noexcept;
    static void OnShutdown(jack_status_t code, const char* reason, void* arg) noexcept;
    static bool WriteToBuffer(void* context, uint32_t offset, uint32_t packed, uint32_t length) noexcept;

    void RunCycle(jack_nframes_t frames) noexcept;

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
    // The peers connected by OpenInput and OpenOutput (user-interface
    // thread), by name and by port, which keeps its connections when it is
    // renamed.
    std::string m_inPeer;
    std::string m_outPeer;
    jack_port_t* m_inPeerPort = nullptr;
    jack_port_t* m_outPeerPort = nullptr;

    // Input: set by the user-interface thread only while disabled and idle.
    MidiInCallback m_callback = nullptr;
    void* m_context = nullptr;
    MidiParser m_parser;
    std::atomic<bool> m_inputEnabled{false};
    std::atomic<bool> m_inputBusy{false};

    MidiSendScheduler m_scheduler;
    void* m_outBuffer = nullptr;  // process thread: the cycle's output buffer
};

}  // namespace kv
