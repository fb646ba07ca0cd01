#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

// An open output port of one MIDI system, as SwitchableOutput drives it.
class MidiPortOutput {
public:
    virtual ~MidiPortOutput() = default;
    // packed holds a short message of length bytes (1 to 3, as its status
    // calls for). May be called from several threads at once. False when
    // the message was not taken (port closed, buffer full, server gone).
    virtual bool SendShort(uint32_t packed, size_t length) noexcept = 0;
};

}  // namespace kv
