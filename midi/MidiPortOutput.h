// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>

#include "midi/NoteTracker.h"

namespace kv {

// An open output port of one MIDI system, as SwitchableOutput drives it.
class MidiPortOutput {
public:
    virtual ~MidiPortOutput() = default;
    // packed holds a short message of length bytes (1 to 3, as its status
    // calls for). May be called from several threads at once. False when
    // the message was not taken (port closed, buffer full, server gone).
    virtual bool SendShort(uint32_t packed, size_t length) noexcept = 0;

    // Notes this port has put on the wire and not yet turned off. A port
    // records each message where it goes onto the wire, inside the port's
    // own serialisation, so that for every note the record agrees with the
    // last message the wire carried, whatever threads sent them.
    NoteTracker& Notes() noexcept { return m_notes; }

protected:
    NoteTracker m_notes;
};

}  // namespace kv
