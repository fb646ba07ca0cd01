#include "JackPeer.h"

#include "JackServer.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>

#include "platform/JackBufferHandOver.h"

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
    if (m_out == nullptr || m_in == nullptr || jack_set_process_callback(m_client, &Process, this) != 0 ||
        jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
    }
}

JackPeer::~JackPeer() { Close(); }

void JackPeer::Close() {
    if (m_client == nullptr) return;
    jack_deactivate(m_client);
    jack_client_close(m_client);
    m_client = nullptr;
}

std::string JackPeer::OutPort() const { return m_name + ":out"; }
std::string JackPeer::InPort() const { return m_name + ":in"; }

bool JackPeer::Connect(const std::string& source, const std::string& destination) {
    if (m_client == nullptr) return false;
    const int rc = jack_connect(m_client, source.c_str(), destination.c_str());
    return rc == 0 || rc == EEXIST;
}

std::optional<uint32_t> JackPeer::Send(const std::vector<Outgoing>& events, std::chrono::milliseconds timeout) {
    if (m_client == nullptr) return std::nullopt;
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
    const uint32_t count = jack_midi_get_event_count(in);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0) continue;
        m_received.push_back({std::vector<uint8_t>(event.buffer, event.buffer + event.size), start + event.time, now});
    }
    JackBufferHandedOn(in);
    JackBufferHandedOn(out);
    ++m_cycles;
    if (m_cycleStarts.size() == m_cycleStarts.capacity()) m_cycleStarts.clear();
    m_cycleStarts.push_back(start);
    m_changed.notify_all();
}

}  // namespace kv::test
