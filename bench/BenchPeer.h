// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A JACK client of the benchmarks: an optional MIDI output that sends
// numbered note ons (paced, one per cycle at a random frame, or as a flood,
// as many per cycle as the port buffer takes) and any number of MIDI inputs
// that note the frame at which each numbered message arrives. The process
// callback only touches preallocated memory and atomics.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::bench {

class BenchPeer {
public:
    // Messages carry an 18-bit number: channel, data1 and data2 bits.
    static constexpr uint32_t kIdSpace = 1u << 18;
    static uint32_t Encode(uint32_t id);                 // packed short message
    static uint32_t Decode(const uint8_t* bytes);        // of a 3-byte note on

    // Called on the process thread for every message that arrives.
    using Tap = void (*)(void* context, int input, const uint8_t* bytes, size_t size);

    // recordIds: how many numbered messages to note frames for (paced mode).
    BenchPeer(const std::string& name, bool withOutput, const std::vector<std::string>& inputs, uint32_t recordIds);
    ~BenchPeer();
    BenchPeer(const BenchPeer&) = delete;
    BenchPeer& operator=(const BenchPeer&) = delete;

    bool Ok() const { return m_client != nullptr; }
    std::string ClientName() const;
    std::string OutPort() const;
    std::string InPort(int input) const;
    static bool Connect(jack_client_t* client, const std::string& from, const std::string& to);
    bool Connect(const std::string& from, const std::string& to) { return Connect(m_client, from, to); }
    jack_client_t* Client() const { return m_client; }

    void SetTap(Tap tap, void* context) { m_tapContext = context; m_tap.store(tap); }

    // Starts sending count messages numbered from 0; only while idle.
    void StartPaced(uint32_t count, uint32_t seed);
    void StartFlood(uint32_t count);
    uint32_t Sent() const { return m_sent.load(std::memory_order_acquire); }
    bool SendDone() const { return m_sending.load(std::memory_order_acquire) == Mode::Idle && m_target != 0; }
    // Frame at which message id went out (paced mode), or -1.
    int64_t SentFrame(uint32_t id) const;
    uint32_t MostPerCycle() const { return m_mostPerCycle.load(); }
    uint64_t FullCycles() const { return m_fullCycles.load(); }

    uint64_t Received(int input) const;
    // Messages that did not carry the next number in sequence.
    uint64_t OutOfOrder(int input) const;
    int64_t ReceivedFrame(int input, uint32_t id) const;

    uint32_t Rate() const { return m_rate; }
    uint32_t Period() const { return m_period; }
    uint64_t Xruns() const { return m_xruns.load(); }
    // Frame time when each xrun was reported (the first kMaxXrunFrames).
    static constexpr size_t kMaxXrunFrames = 4096;
    std::vector<uint32_t> XrunFrames() const;

private:
    enum class Mode : int { Idle, Paced, Flood };
    struct Input {
        jack_port_t* port = nullptr;
        std::atomic<uint64_t> received{0};
        std::atomic<uint64_t> outOfOrder{0};
        uint32_t next = 0;
        std::unique_ptr<std::atomic<int64_t>[]> frames;
    };

    static int Process(jack_nframes_t frames, void* arg);
    static int OnXrun(void* arg);
    void RunCycle(jack_nframes_t frames);

    jack_client_t* m_client = nullptr;
    jack_port_t* m_out = nullptr;
    std::vector<std::unique_ptr<Input>> m_inputs;
    uint32_t m_recordIds;
    std::unique_ptr<std::atomic<int64_t>[]> m_sentFrames;
    uint32_t m_rate = 0;
    uint32_t m_period = 0;

    std::atomic<Mode> m_sending{Mode::Idle};
    uint32_t m_target = 0;
    uint32_t m_random = 1;
    std::atomic<uint32_t> m_sent{0};
    std::atomic<uint32_t> m_mostPerCycle{0};
    std::atomic<uint64_t> m_fullCycles{0};
    std::atomic<uint64_t> m_xruns{0};
    std::unique_ptr<std::atomic<uint32_t>[]> m_xrunFrames = std::make_unique<std::atomic<uint32_t>[]>(kMaxXrunFrames);
    std::atomic<Tap> m_tap{nullptr};
    void* m_tapContext = nullptr;
};

}  // namespace kv::bench
