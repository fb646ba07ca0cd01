// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A client of the ALSA sequencer for tests, with one port that sends ("out")
// and one that receives ("in"): sends given bytes, floods numbered messages
// as fast as it can, and records what arrives on a thread of its own.

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArrivedMessages.h"

namespace kv::test {

// A short message's bytes packed as the program packs them, status lowest.
inline uint32_t Pack(std::initializer_list<uint8_t> bytes) {
    uint32_t packed = 0;
    int shift = 0;
    for (uint8_t b : bytes) {
        packed |= uint32_t{b} << shift;
        shift += 8;
    }
    return packed;
}

// True when this machine has an ALSA sequencer (inside the test VM).
bool AlsaSequencerHere();

class AlsaPeer {
public:
    // A peer that does not read stands for a stalled receiver: its input
    // holds only a few events, and the rest is refused.
    explicit AlsaPeer(const std::string& name, bool reads = true);
    ~AlsaPeer();
    AlsaPeer(const AlsaPeer&) = delete;
    AlsaPeer& operator=(const AlsaPeer&) = delete;

    bool Ok() const { return m_seq != nullptr; }
    int Client() const { return m_client; }
    // As the program lists them: "client:port client#:port#".
    std::string OutPort() const;
    std::string InPort() const;

    // To every subscriber of "out", at once; from any thread.
    bool Send(const std::vector<uint8_t>& bytes);
    // count messages as fast as one client can: numbered control changes.
    // Returns how many the sequencer refused (a receiver whose input was full).
    uint32_t Flood(uint32_t count);
    static uint32_t Numbered(uint32_t n) { return (0xB0 | (n >> 14 & 0x0F)) | (n >> 7 & 0x7F) << 8 | (n & 0x7F) << 16; }
    static uint32_t NumberOf(uint32_t packed) {
        return (packed & 0x0F) << 14 | (packed >> 8 & 0x7F) << 7 | (packed >> 16 & 0x7F);
    }

    // What arrived at "in", packed (status | data1 << 8 | data2 << 16).
    std::vector<uint32_t> Received() const { return m_arrived.Packed(); }
    // When each of them was read.
    std::vector<std::chrono::steady_clock::time_point> ArrivalTimes() const { return m_arrived.Times(); }
    bool WaitForEvents(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return m_arrived.WaitFor(count, timeout);
    }
    void ClearReceived() { m_arrived.Clear(); }
    // Times the kernel told this peer's input it had overflowed.
    uint32_t Overflows() const { return m_overflows.load(); }

    // Subscribes this peer's "in" to other's "out" directly, as aconnect does.
    bool ConnectFrom(const AlsaPeer& other);
    // Subscribes port "client:port" (as in a listed name's end, or a
    // client's name) to this peer's "out", or this peer's "in" to it.
    bool ConnectOutTo(const std::string& address);
    bool ConnectInFrom(const std::string& address);

    // Subscribes port "to" to port "from" ("client:port", a client's name
    // allowed), as aconnect or a patchbay does; and whether that is there.
    bool Subscribe(const std::string& from, const std::string& to);
    bool Subscribed(const std::string& from, const std::string& to);

    // Renames the port as its program may; the kernel announces nothing.
    // The names OutPort() and InPort() give follow.
    bool RenamePort(bool out, const std::string& name);

    // Ends the client (its ports go away).
    void Close();

private:
    void Read();

    snd_seq_t* m_seq = nullptr;
    int m_client = -1;
    int m_out = -1;
    int m_in = -1;
    std::string m_name;
    std::string m_outName = "out";
    std::string m_inName = "in";
    // The encoder keeps state between bytes: one sender at a time.
    std::mutex m_sendMutex;
    snd_midi_event_t* m_encoder = nullptr;
    snd_midi_event_t* m_decoder = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_overflows{0};
    std::thread m_reader;
    ArrivedMessages m_arrived;
};

}  // namespace kv::test
