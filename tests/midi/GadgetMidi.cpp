// SPDX-License-Identifier: GPL-3.0-or-later
#include "GadgetMidi.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "midi/MidiParser.h"
#include "routing/RoutingEngine.h"

namespace kv::test {

GadgetMidi::GadgetMidi(int card) {
    const std::string device = "/dev/snd/midiC" + std::to_string(card) + "D0";
    m_in = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    m_out = ::open(device.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (!Ok()) return;
    // The function hands on what the host sends only once its input has
    // been read from.
    uint8_t none[1];
    (void)::read(m_in, none, 0);
    (void)::read(m_in, none, sizeof none);
    m_reader = std::thread([this] { Read(); });
}

GadgetMidi::~GadgetMidi() {
    {
        std::lock_guard lock(m_stopMutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    if (m_reader.joinable()) m_reader.join();
    if (m_in >= 0) ::close(m_in);
    if (m_out >= 0) ::close(m_out);
}

bool GadgetMidi::Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_out, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) return false;
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd room{m_out, POLLOUT, 0};
        (void)::poll(&room, 1, 50);
    }
    return true;
}

void GadgetMidi::Read() {
    MidiParser parser;
    pollfd readable{m_in, POLLIN, 0};
    for (;;) {
        {
            std::lock_guard lock(m_stopMutex);
            if (m_stop) return;
        }
        (void)::poll(&readable, 1, 50);
        uint8_t buffer[512];
        const ssize_t n = ::read(m_in, buffer, sizeof buffer);
        if (n < 0 && errno != EAGAIN) {
            // Unplugged: the device is gone until it is plugged in again.
            std::unique_lock lock(m_stopMutex);
            m_stopped.wait(lock, [this] { return m_stop; });
            return;
        }
        if (n <= 0) continue;
        const auto now = std::chrono::steady_clock::now();
        parser.Feed(buffer, static_cast<size_t>(n), [&](uint32_t code, uint32_t packed) {
            if (code == MIM_DATA) m_arrived.Add(packed, now);
        });
    }
}

}  // namespace kv::test
