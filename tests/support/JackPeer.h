// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A JACK client for tests with one MIDI output and one MIDI input port: sends
// given bytes at a given frame of a cycle and records what arrives, with the
// frame and the time it arrived at.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

struct JackPeerEvent {
    std::vector<uint8_t> bytes;
    uint32_t frame = 0;                           // absolute frame time
    std::chrono::steady_clock::time_point time;   // when the process callback saw it
};

inline bool Has(const std::vector<JackPeerEvent>& events, const std::vector<uint8_t>& bytes) {
    for (const JackPeerEvent& event : events)
        if (event.bytes == bytes) return true;
    return false;
}

class JackPeer {
public:
    struct Outgoing {
        std::vector<uint8_t> bytes;
        uint32_t offset = 0;  // frame within the cycle
    };

    // Connects to the default server (JACK_DEFAULT_SERVER) as
    // JackServer::UniqueName(name), or the name the server gives instead;
    // ports "out" and "in".
    explicit JackPeer(const std::string& name = "kvpeer");
    ~JackPeer();
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    bool Ok() const { return m_client != nullptr; }
    const std::string& Name() const { return m_name; }
    std::string OutPort() const;  // full name, "client:out"
    std::string InPort() const;   // full name, "client:in"

    bool Connect(const std::string& source, const std::string& destination);
    bool ConnectTo(const std::string& destination) { return Connect(OutPort(), destination); }
    bool ConnectFrom(const std::string& source) { return Connect(source, InPort()); }
    // Whether source is connected to destination, once every connection
    // made or ended before the call shows.
    bool Connected(const std::string& source, const std::string& destination) const;
    // Gives the input port another short name, the way JACK reports to every
    // client that follows renames; InPort() names it from then on.
    bool RenameIn(const std::string& shortName);
    // Whether another port feeds this peer's input now.
    bool InputFed() const;

    // Writes the events in one coming cycle, each at its offset (kept within
    // the period and in order). Returns the absolute frame at which that
    // cycle started, or nothing when no cycle took them within the timeout.
    std::optional<uint32_t> Send(const std::vector<Outgoing>& events,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // On PipeWire, a send waits until kConnectionSettle has passed since the
    // last connection made or removed anywhere in the graph: PipeWire links
    // ports a moment after it reports them connected.
    static constexpr std::chrono::milliseconds kConnectionSettle{250};
    // One event; returns the absolute frame it went out at.
    std::optional<uint32_t> Send(const std::vector<uint8_t>& bytes, uint32_t offset = 0,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

    std::vector<JackPeerEvent> Received() const;
    // True once at least count events have arrived; false after the timeout.
    bool WaitForEvents(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void ClearReceived();

    uint32_t SampleRate() const { return m_rate; }
    uint32_t Period() const { return m_period; }
    // Estimated current frame time.
    uint32_t FrameTime() const;
    // Completed process cycles, and the frame each started at (the last
    // 65536 of them).
    uint64_t Cycles() const;
    std::vector<uint32_t> CycleStarts() const;
    bool WaitCycles(uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Floods: from the next cycle on, writes one 3-byte message per frame,
    // numbered 0 to count - 1 (Numbered), until count have been written.
    void Flood(uint32_t count);
    uint32_t FloodWritten() const;
    // Keeps only the packed messages that arrive (no timing), in room
    // reserved for count, so that a flood costs no allocation per event.
    void ReceivePackedOnly(size_t count);
    std::vector<uint32_t> ReceivedPacked() const;
    // Every cycles-th cycle the process callback runs stall longer, as a
    // client on a loaded machine would.
    void StallEvery(uint32_t cycles, std::chrono::microseconds stall);
    static uint32_t Numbered(uint32_t n) { return (0xB0 | (n >> 14 & 0x0F)) | (n >> 7 & 0x7F) << 8 | (n & 0x7F) << 16; }
    static uint32_t NumberOf(uint32_t packed) {
        return (packed & 0x0F) << 14 | (packed >> 8 & 0x7F) << 7 | (packed >> 16 & 0x7F);
    }

    void Close();

private:
    static int Process(jack_nframes_t frames, void* arg);
    static void OnConnection(jack_port_id_t a, jack_port_id_t b, int connected, void* arg);
    void RunCycle(jack_nframes_t frames);

    jack_client_t* m_client = nullptr;
    jack_port_t* m_out = nullptr;
    jack_port_t* m_in = nullptr;
    std::string m_name;
    std::string m_inShortName = "in";
    uint32_t m_rate = 0;
    uint32_t m_period = 0;

    bool m_settleConnections = false;
    std::atomic<std::chrono::steady_clock::rep> m_lastConnectionChange{0};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Outgoing> m_pending;
    uint64_t m_batch = 0;          // batches handed to Send
    uint64_t m_batchDone = 0;      // batches written
    uint32_t m_batchFrame = 0;     // cycle start of the last batch written
    std::vector<JackPeerEvent> m_received;
    uint64_t m_cycles = 0;
    std::vector<uint32_t> m_cycleStarts;
    uint32_t m_floodCount = 0;
    uint32_t m_floodWritten = 0;
    bool m_packedOnly = false;
    std::vector<uint32_t> m_receivedPacked;
    uint32_t m_stallEvery = 0;
    std::chrono::microseconds m_stall{0};
};

}  // namespace kv::test
