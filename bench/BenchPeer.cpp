// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchPeer.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>

namespace kv::bench {

uint32_t BenchPeer::Encode(uint32_t id) {
    return (0x90u | (id >> 14 & 0x0F)) | (id & 0x7F) << 8 | (id >> 7 & 0x7F) << 16;
}

uint32_t BenchPeer::Decode(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0] & 0x0F) << 14 | static_cast<uint32_t>(bytes[2] & 0x7F) << 7 |
           (bytes[1] & 0x7F);
}

BenchPeer::BenchPeer(const std::string& name, bool withOutput, const std::vector<std::string>& inputs,
                     uint32_t recordIds)
    : m_recordIds(recordIds), m_sentFrames(std::make_unique<std::atomic<int64_t>[]>(recordIds)) {
    for (uint32_t i = 0; i < recordIds; ++i) m_sentFrames[i].store(-1);
    jack_status_t status;
    m_client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (m_client == nullptr) return;
    m_rate = jack_get_sample_rate(m_client);
    m_period = jack_get_buffer_size(m_client);
    if (withOutput) m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    for (const std::string& in : inputs) {
        auto input = std::make_unique<Input>();
        input->port = jack_port_register(m_client, in.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        input->frames = std::make_unique<std::atomic<int64_t>[]>(recordIds);
        for (uint32_t i = 0; i < recordIds; ++i) input->frames[i].store(-1);
        m_inputs.push_back(std::move(input));
    }
    jack_set_process_callback(m_client, &Process, this);
    jack_set_xrun_callback(m_client, &OnXrun, this);
    if (jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
    }
}

BenchPeer::~BenchPeer() {
    if (m_client != nullptr) {
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }
}

std::string BenchPeer::ClientName() const { return m_client ? jack_get_client_name(m_client) : ""; }
std::string BenchPeer::OutPort() const { return m_out ? jack_port_name(m_out) : ""; }
std::string BenchPeer::InPort(int input) const { return jack_port_name(m_inputs[static_cast<size_t>(input)]->port); }

bool BenchPeer::Connect(jack_client_t* client, const std::string& from, const std::string& to) {
    const int rc = jack_connect(client, from.c_str(), to.c_str());
    return rc == 0 || rc == EEXIST;
}

void BenchPeer::StartPaced(uint32_t count, uint32_t seed) {
    m_sent.store(0);
    m_target = count;
    m_random = seed | 1;
    m_sending.store(Mode::Paced, std::memory_order_release);
}

void BenchPeer::StartFlood(uint32_t count) {
    m_sent.store(0);
    m_target = count;
    m_sending.store(Mode::Flood, std::memory_order_release);
}

int64_t BenchPeer::SentFrame(uint32_t id) const { return id < m_recordIds ? m_sentFrames[id].load() : -1; }
uint64_t BenchPeer::Received(int input) const { return m_inputs[static_cast<size_t>(input)]->received.load(); }
uint64_t BenchPeer::OutOfOrder(int input) const { return m_inputs[static_cast<size_t>(input)]->outOfOrder.load(); }
int64_t BenchPeer::ReceivedFrame(int input, uint32_t id) const {
    return id < m_recordIds ? m_inputs[static_cast<size_t>(input)]->frames[id].load() : -1;
}

int BenchPeer::Process(jack_nframes_t frames, void* arg) {
    static_cast<BenchPeer*>(arg)->RunCycle(frames);
    return 0;
}

int BenchPeer::OnXrun(void* arg) {
    auto* self = static_cast<BenchPeer*>(arg);
    const uint64_t n = self->m_xruns.load();
    if (n < kMaxXrunFrames) self->m_xrunFrames[n].store(jack_frame_time(self->m_client));
    self->m_xruns.fetch_add(1);
    return 0;
}

std::vector<uint32_t> BenchPeer::XrunFrames() const {
    std::vector<uint32_t> frames;
    const uint64_t n = std::min<uint64_t>(m_xruns.load(), kMaxXrunFrames);
    for (uint64_t i = 0; i < n; ++i) frames.push_back(m_xrunFrames[i].load());
    return frames;
}

void BenchPeer::RunCycle(jack_nframes_t frames) {
    const jack_nframes_t cycleStart = jack_last_frame_time(m_client);
    if (m_out != nullptr) {
        void* buffer = jack_port_get_buffer(m_out, frames);
        jack_midi_clear_buffer(buffer);
        const Mode mode = m_sending.load(std::memory_order_acquire);
        uint32_t sent = m_sent.load(std::memory_order_relaxed);
        if (mode == Mode::Idle) {
            // m_sent belongs to the starting thread while idle.
        } else if (mode == Mode::Paced && sent < m_target) {
            m_random ^= m_random << 13;
            m_random ^= m_random >> 17;
            m_random ^= m_random << 5;
            const jack_nframes_t offset = m_random % frames;
            if (jack_midi_data_t* data = jack_midi_event_reserve(buffer, offset, 3)) {
                const uint32_t packed = Encode(sent);
                data[0] = static_cast<uint8_t>(packed);
                data[1] = static_cast<uint8_t>(packed >> 8);
                data[2] = static_cast<uint8_t>(packed >> 16);
                if (sent < m_recordIds) m_sentFrames[sent].store(int64_t{cycleStart} + offset);
                ++sent;
            }
        } else if (mode == Mode::Flood && sent < m_target) {
            uint32_t inCycle = 0;
            bool full = false;
            while (sent < m_target) {
                // Eight messages per frame, spread over the cycle.
                const jack_nframes_t offset = std::min<jack_nframes_t>(inCycle / 8, frames - 1);
                // Asked first: a reserve that fails complains on stderr.
                jack_midi_data_t* data =
                    jack_midi_max_event_size(buffer) >= 3 ? jack_midi_event_reserve(buffer, offset, 3) : nullptr;
                if (data == nullptr) {
                    full = true;
                    break;
                }
                const uint32_t packed = Encode(sent % kIdSpace);
                data[0] = static_cast<uint8_t>(packed);
                data[1] = static_cast<uint8_t>(packed >> 8);
                data[2] = static_cast<uint8_t>(packed >> 16);
                ++sent;
                ++inCycle;
            }
            if (full) m_fullCycles.fetch_add(1, std::memory_order_relaxed);
            if (inCycle > m_mostPerCycle.load(std::memory_order_relaxed))
                m_mostPerCycle.store(inCycle, std::memory_order_relaxed);
        }
        if (mode != Mode::Idle) {
            m_sent.store(sent, std::memory_order_release);
            if (sent >= m_target) m_sending.store(Mode::Idle, std::memory_order_release);
        }
    }

    const Tap tap = m_tap.load(std::memory_order_acquire);
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        Input& input = *m_inputs[i];
        void* buffer = jack_port_get_buffer(input.port, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t e = 0; e < count; ++e) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, e) != 0) continue;
            if (tap != nullptr) tap(m_tapContext, static_cast<int>(i), event.buffer, event.size);
            if (event.size != 3 || (event.buffer[0] & 0xF0) != 0x90) continue;
            const uint32_t id = Decode(event.buffer);
            if (id != input.next) input.outOfOrder.fetch_add(1, std::memory_order_relaxed);
            input.next = (id + 1) % kIdSpace;
            if (id < m_recordIds) input.frames[id].store(int64_t{cycleStart} + event.time, std::memory_order_relaxed);
            input.received.fetch_add(1, std::memory_order_release);
        }
    }
}

}  // namespace kv::bench
