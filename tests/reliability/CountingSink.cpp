// SPDX-License-Identifier: GPL-3.0-or-later
#include "CountingSink.h"

#include <jack/midiport.h>

namespace kv::test {

CountingSink::CountingSink(const std::string& name, size_t capacity)
    : m_messages(std::make_unique<uint32_t[]>(capacity)), m_capacity(capacity) {
    jack_status_t status{};
    m_client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (m_client == nullptr) return;
    m_name = jack_get_client_name(m_client);
    m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (m_in == nullptr || jack_set_process_callback(m_client, &Process, this) != 0 || jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
    }
}

CountingSink::~CountingSink() {
    if (m_client == nullptr) return;
    jack_deactivate(m_client);
    jack_client_close(m_client);
}

std::string CountingSink::InPort() const { return m_name + ":in"; }

std::vector<uint32_t> CountingSink::Messages() const {
    const size_t n = Count();
    return {m_messages.get(), m_messages.get() + n};
}

int CountingSink::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<CountingSink*>(arg);
    void* in = jack_port_get_buffer(self->m_in, frames);
    const uint32_t events = jack_midi_get_event_count(in);
    size_t n = self->m_count.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < events; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0) continue;
        if (n == self->m_capacity || event.size == 0 || event.size > 3) {
            self->m_overflow.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        uint32_t packed = 0;
        for (size_t b = 0; b < event.size; ++b) packed |= static_cast<uint32_t>(event.buffer[b]) << (8 * b);
        self->m_messages[n++] = packed;
    }
    self->m_count.store(n, std::memory_order_release);
    return 0;
}

}  // namespace kv::test
