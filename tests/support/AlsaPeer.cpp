// SPDX-License-Identifier: GPL-3.0-or-later
#include "AlsaPeer.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace kv::test {

bool AlsaSequencerHere() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

AlsaPeer::AlsaPeer(const std::string& name, bool reads) : m_name(name) {
    if (snd_seq_open(&m_seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        m_seq = nullptr;
        return;
    }
    snd_seq_set_client_name(m_seq, name.c_str());
    m_client = snd_seq_client_id(m_seq);
    const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    m_out = snd_seq_create_simple_port(m_seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
    m_in = snd_seq_create_simple_port(m_seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
    // Like a well-written receiver: the largest pool, so a test measures the
    // program, not this peer.
    snd_seq_set_client_pool_input(m_seq, reads ? 2000 : 4);
    snd_seq_set_input_buffer_size(m_seq, 2000 * sizeof(snd_seq_event_t));
    snd_midi_event_new(16, &m_encoder);
    snd_midi_event_new(256, &m_decoder);
    snd_midi_event_no_status(m_decoder, 1);
    if (reads) m_reader = std::thread([this] { Read(); });
}

AlsaPeer::~AlsaPeer() { Close(); }

void AlsaPeer::Close() {
    if (m_seq == nullptr) return;
    m_stop.store(true);
    if (m_reader.joinable()) m_reader.join();
    snd_midi_event_free(m_encoder);
    snd_midi_event_free(m_decoder);
    snd_seq_close(m_seq);
    m_seq = nullptr;
}

bool AlsaPeer::ConnectFrom(const AlsaPeer& other) {
    return snd_seq_connect_from(m_seq, m_in, other.m_client, other.m_out) >= 0;
}

bool AlsaPeer::ConnectOutTo(const std::string& address) {
    snd_seq_addr_t to{};
    return snd_seq_parse_address(m_seq, &to, address.c_str()) >= 0 &&
           snd_seq_connect_to(m_seq, m_out, to.client, to.port) >= 0;
}

bool AlsaPeer::ConnectInFrom(const std::string& address) {
    snd_seq_addr_t from{};
    return snd_seq_parse_address(m_seq, &from, address.c_str()) >= 0 &&
           snd_seq_connect_from(m_seq, m_in, from.client, from.port) >= 0;
}

namespace {

snd_seq_port_subscribe_t* Subscription(snd_seq_t* seq, snd_seq_port_subscribe_t* sub, const std::string& from,
                                       const std::string& to) {
    snd_seq_addr_t sender{};
    snd_seq_addr_t dest{};
    if (snd_seq_parse_address(seq, &sender, from.c_str()) < 0 || snd_seq_parse_address(seq, &dest, to.c_str()) < 0)
        return nullptr;
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    return sub;
}

}  // namespace

bool AlsaPeer::Subscribe(const std::string& from, const std::string& to) {
    snd_seq_port_subscribe_t* sub;
    snd_seq_port_subscribe_alloca(&sub);
    return Subscription(m_seq, sub, from, to) != nullptr && snd_seq_subscribe_port(m_seq, sub) >= 0;
}

bool AlsaPeer::Subscribed(const std::string& from, const std::string& to) {
    snd_seq_port_subscribe_t* sub;
    snd_seq_port_subscribe_alloca(&sub);
    return Subscription(m_seq, sub, from, to) != nullptr && snd_seq_get_port_subscription(m_seq, sub) >= 0;
}

bool AlsaPeer::RenamePort(bool out, const std::string& name) {
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    const int port = out ? m_out : m_in;
    if (snd_seq_get_port_info(m_seq, port, info) < 0) return false;
    snd_seq_port_info_set_name(info, name.c_str());
    if (snd_seq_set_port_info(m_seq, port, info) < 0) return false;
    (out ? m_outName : m_inName) = name;
    return true;
}

std::string AlsaPeer::OutPort() const {
    return m_name + ":" + m_outName + " " + std::to_string(m_client) + ":" + std::to_string(m_out);
}

std::string AlsaPeer::InPort() const {
    return m_name + ":" + m_inName + " " + std::to_string(m_client) + ":" + std::to_string(m_in);
}

bool AlsaPeer::Send(const std::vector<uint8_t>& bytes) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    std::lock_guard lock(m_sendMutex);
    snd_midi_event_reset_encode(m_encoder);
    if (snd_midi_event_encode(m_encoder, bytes.data(), static_cast<long>(bytes.size()), &event) <= 0 ||
        event.type == SND_SEQ_EVENT_NONE)
        return false;
    snd_seq_ev_set_source(&event, m_out);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    return snd_seq_event_output_direct(m_seq, &event) >= 0;
}

uint32_t AlsaPeer::Flood(uint32_t count) {
    uint32_t refused = 0;
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t packed = Numbered(n);
        if (!Send({static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed >> 16)}))
            ++refused;
    }
    return refused;
}

void AlsaPeer::Read() {
    // A receiver as synthesizers run theirs: real-time where allowed.
    sched_param param{};
    param.sched_priority = 20;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    const int count = snd_seq_poll_descriptors_count(m_seq, POLLIN);
    std::vector<pollfd> fds(static_cast<size_t>(count));
    snd_seq_poll_descriptors(m_seq, fds.data(), static_cast<unsigned>(count), POLLIN);
    snd_seq_nonblock(m_seq, 1);
    while (!m_stop.load()) {
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int result = snd_seq_event_input(m_seq, &event);
            if (result == -ENOSPC) {
                m_overflows.fetch_add(1);
                continue;
            }
            if (result < 0 || event == nullptr) break;
            uint8_t bytes[16];
            const long n = snd_midi_event_decode(m_decoder, bytes, sizeof bytes, event);
            if (n <= 0) continue;
            uint32_t packed = 0;
            for (long i = 0; i < n && i < 3; ++i) packed |= uint32_t{bytes[i]} << (8 * i);
            m_arrived.Add(packed, std::chrono::steady_clock::now());
        }
    }
}

}  // namespace kv::test
