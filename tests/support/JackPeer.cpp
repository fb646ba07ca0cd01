// SPDX-License-Identifier: GPL-3.0-or-later
#include "JackPeer.h"

#include "JackServer.h"

#include <jack/midiport.h>

#include <algorithm>
#include <thread>
#include <cerrno>

#include "midi/JackBufferHandOver.h"

namespace kv::test {

JackPeer::JackPeer(const std::string& name) {
    jack_status_t status{};
    m_client = jack_client_open(JackServer::UniqueName(name).c_str(), JackNoStartServer, &status);
    if (m_client == nullptr) return;
    m_name = jack_get_client_name(m_client);
    m_rate = jack_get_sample_rate(m_client);
    m_period = jack_get_buffer_size(m_client);
    m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    m_received.reserve(1 << 16);
    m_cycleStarts.reserve(1 << 16);
    m_settleConnections = JackServer::SelectedBackend() == JackServer::Backend::PipeWire;
    if (m_settleConnections) jack_set_port_connect_callback(m_client, &OnConnection, this);
    if (m_out == nullptr || m_in == nullptr || jack_set_process_callback(m_client, &Process, this) != 0 ||
        jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
    }
}

JackPeer::~JackPeer() { Close(); }

void JackPeer::Flood(uint32_t count) {
    std::lock_guard lock(m_mutex);
    m_floodCount = count;
    m_floodWritten = 0;
}

uint32_t JackPeer::FloodWritten() const {
    std::lock_guard lock(m_mutex);
    return m_floodWritten;
}

void JackPeer::ReceivePackedOnly(size_t count) {
    std::lock_guard lock(m_mutex);
    m_packedOnly = true;
    m_receivedPacked.clear();
    m_receivedPacked.reserve(count);
}

std::vector<uint32_t> JackPeer::ReceivedPacked() const {
    std::lock_guard lock(m_mutex);
    return m_receivedPacked;
}

void JackPeer::StallEvery(uint32_t cycles, std::chrono::microseconds stall) {
    std::lock_guard lock(m_mutex);
    m_stallEvery = cycles;
    m_stall = stall;
}

void JackPeer::Close() {
    if (m_client == nullptr) return;
    jack_deactivate(m_client);
    jack_client_close(m_client);
    m_client = nullptr;
}

std::string JackPeer::OutPort() const { return m_name + ":out"; }
std::string JackPeer::InPort() const { return m_name + ":" + m_inShortName; }

bool JackPeer::InputFed() const { return m_in != nullptr && jack_port_connected(m_in) > 0; }

bool JackPeer::Connect(const std::string& source, const std::string& destination) {
    if (m_client == nullptr) return false;
    const int rc = jack_connect(m_client, source.c_str(), destination.c_str());
    return rc == 0 || rc == EEXIST;
}

bool JackPeer::Connected(const std::string& source, const std::string& destination) const {
    if (m_client == nullptr) return false;
    // jackd shows a connection made or ended from the next cycle on.
    WaitCycles(2);
    jack_port_t* port = jack_port_by_name(m_client, source.c_str());
    return port != nullptr && jack_port_connected_to(port, destination.c_str()) != 0;
}

bool JackPeer::RenameIn(const std::string& shortName) {
    if (m_client == nullptr || jack_port_rename(m_client, m_in, shortName.c_str()) != 0) return false;
    m_inShortName = shortName;
    return true;
}

void JackPeer::OnConnection(jack_port_id_t, jack_port_id_t, int, void* arg) {
    static_cast<JackPeer*>(arg)->m_lastConnectionChange.store(
        std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

std::optional<uint32_t> JackPeer::Send(const std::vector<Outgoing>& events, std::chrono::milliseconds timeout) {
    if (m_client == nullptr) return std::nullopt;
    if (m_settleConnections) {
        // PipeWire links a moment after it reports a connection; what is sent
        // before goes nowhere.
        const std::chrono::steady_clock::time_point changed{
            std::chrono::steady_clock::duration(m_lastConnectionChange.load(std::memory_order_relaxed))};
        const auto settled = changed + kConnectionSettle;
        const auto now = std::chrono::steady_clock::now();
        if (settled > now) std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(settled - now, timeout));
    }
    std::unique_lock lock(m_mutex);
    // One batch at a time: wait for the one before to go out.
    if (!m_changed.wait_for(lock, timeout, [this] { return m_batchDone == m_batch; })) return std::nullopt;
    m_pending = events;
    const uint64_t mine = ++m_batch;
    if (!m_changed.wait_for(lock, timeout, [this, mine] { return m_batchDone >= mine; })) return std::nullopt;
    return m_batchFrame;
}

std::optional<uint32_t> JackPeer::Send(const std::vector<uint8_t>& bytes, uint32_t offset,
                                       std::chrono::milliseconds timeout) {
    const uint32_t clamped = m_period > 0 ? std::min(offset, m_period - 1) : 0;
    const auto start = Send(std::vector<Outgoing>{{bytes, clamped}}, timeout);
    if (!start) return std::nullopt;
    return *start + clamped;
}

std::vector<JackPeerEvent> JackPeer::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool JackPeer::WaitForEvents(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this, count] { return m_received.size() >= count; });
}

void JackPeer::ClearReceived() {
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

uint32_t JackPeer::FrameTime() const { return m_client ? jack_frame_time(m_client) : 0; }

uint64_t JackPeer::Cycles() const {
    std::lock_guard lock(m_mutex);
    return m_cycles;
}

std::vector<uint32_t> JackPeer::CycleStarts() const {
    std::lock_guard lock(m_mutex);
    return m_cycleStarts;
}

bool JackPeer::WaitCycles(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    const uint64_t target = m_cycles + count;
    return m_changed.wait_for(lock, timeout, [this, target] { return m_cycles >= target; });
}

int JackPeer::Process(jack_nframes_t frames, void* arg) {
    static_cast<JackPeer*>(arg)->RunCycle(frames);
    return 0;
}

void JackPeer::RunCycle(jack_nframes_t frames) {
    // Test code: a short lock in the process callback is fine here.
    const uint32_t start = jack_last_frame_time(m_client);
    const auto now = std::chrono::steady_clock::now();
    void* out = jack_port_get_buffer(m_out, frames);
    jack_midi_clear_buffer(out);
    void* in = jack_port_get_buffer(m_in, frames);
    JackBufferTaken(out);
    JackBufferTaken(in);

    std::lock_guard lock(m_mutex);
    if (m_batchDone < m_batch) {
        uint32_t last = 0;
        for (const Outgoing& e : m_pending) {
            const uint32_t offset = std::max(last, std::min<uint32_t>(e.offset, frames - 1));
            jack_midi_event_write(out, offset, e.bytes.data(), e.bytes.size());
            last = offset;
        }
        m_pending.clear();
        m_batchFrame = start;
        m_batchDone = m_batch;
    }
    for (uint32_t offset = 0; offset < frames && m_floodWritten < m_floodCount; ++offset) {
        const uint32_t packed = Numbered(m_floodWritten);
        const uint8_t bytes[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                                  static_cast<uint8_t>(packed >> 16)};
        if (jack_midi_event_write(out, offset, bytes, 3) != 0) break;
        ++m_floodWritten;
    }
    const uint32_t count = jack_midi_get_event_count(in);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0) continue;
        if (m_packedOnly) {
            uint32_t packed = 0;
            for (size_t b = 0; b < event.size && b < 3; ++b) packed |= static_cast<uint32_t>(event.buffer[b]) << (8 * b);
            if (m_receivedPacked.size() < m_receivedPacked.capacity()) m_receivedPacked.push_back(packed);
            continue;
        }
        m_received.push_back({std::vector<uint8_t>(event.buffer, event.buffer + event.size), start + event.time, now});
    }
    if (m_stallEvery != 0 && m_cycles % m_stallEvery == m_stallEvery - 1) {
        const auto until = std::chrono::steady_clock::now() + m_stall;
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    JackBufferHandedOn(in);
    JackBufferHandedOn(out);
    ++m_cycles;
    if (m_cycleStarts.size() == m_cycleStarts.capacity()) m_cycleStarts.clear();
    m_cycleStarts.push_back(start);
    m_changed.notify_all();
}

}  // namespace kv::test
