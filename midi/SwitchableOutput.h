// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's output: forwards each send to the port that is attached at
// that moment, and lets the user-interface thread swap the port while sends
// run on other threads.
//
// A send that races with Detach reaches the old port before Detach returns,
// or goes nowhere; it never touches a port after Detach has returned. Send
// takes no lock and never allocates; Detach waits only for the sends that
// were already under way when it started.

#include <atomic>
#include <cstdint>

#include "midi/MidiPortOutput.h"
#include "routing/MidiOutput.h"

namespace kv {

class SwitchableOutput final : public MidiOutput {
public:
    // False when the attached port did not take the message; nothing
    // attached, or no short message to send, is no loss.
    bool Send(uint32_t packed) noexcept override;

    // User-interface thread. Sends from now on go to port (which must stay
    // valid until Detach has returned).
    void Attach(MidiPortOutput* port) noexcept;
    // User-interface thread. Sends from now on go nowhere. Returns the port
    // that was attached, once no send to it is still running.
    MidiPortOutput* Detach() noexcept;
    MidiPortOutput* Attached() const noexcept { return m_port.load(std::memory_order_acquire); }

private:
    std::atomic<MidiPortOutput*> m_port{nullptr};
    std::atomic<uint32_t> m_epoch{0};
    std::atomic<uint32_t> m_senders[2] = {};
};

}  // namespace kv
