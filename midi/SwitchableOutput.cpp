// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/SwitchableOutput.h"

#include <thread>

#include "midi/MidiParser.h"

namespace kv {

bool SwitchableOutput::Send(uint32_t packed) noexcept {
    const size_t length = MidiParser::MessageLength(static_cast<uint8_t>(packed));
    if (length == 0) return true;  // not a short message: nothing a port could carry
    // Register under the current epoch; a Detach that flips it after our
    // check waits for us, one that flipped before has already cleared m_port.
    uint32_t epoch;
    for (;;) {
        epoch = m_epoch.load(std::memory_order_seq_cst);
        m_senders[epoch & 1].fetch_add(1, std::memory_order_seq_cst);
        if (m_epoch.load(std::memory_order_seq_cst) == epoch) break;
        m_senders[epoch & 1].fetch_sub(1, std::memory_order_release);
    }
    // The port itself records sounding notes, in the order of its wire:
    // recording here, after the send returned, could cross with another
    // thread's send of the same note.
    bool taken = true;
    if (MidiPortOutput* port = m_port.load(std::memory_order_seq_cst)) taken = port->SendShort(packed, length);
    m_senders[epoch & 1].fetch_sub(1, std::memory_order_release);
    return taken;
}

void SwitchableOutput::Attach(MidiPortOutput* port) noexcept { m_port.store(port, std::memory_order_seq_cst); }

MidiPortOutput* SwitchableOutput::Detach() noexcept {
    MidiPortOutput* old = m_port.exchange(nullptr, std::memory_order_seq_cst);
    const uint32_t epoch = m_epoch.fetch_add(1, std::memory_order_seq_cst);
    while (m_senders[epoch & 1].load(std::memory_order_acquire) != 0) std::this_thread::yield();
    return old;
}

}  // namespace kv
