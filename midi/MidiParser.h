// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns the raw bytes of a MIDI input into the packed short messages and
// long-data notices the engine takes.
//
// Handles running status, real-time bytes anywhere (also inside system
// exclusive), several messages in one buffer, system exclusive split across
// buffers, and stray data bytes (dropped). One parser per input; it is used by
// that input's thread only.

#include <cstddef>
#include <cstdint>

namespace kv {

class MidiParser {
public:
    // Bytes the status byte calls for, status included: 1, 2 or 3; 0 when the
    // status does not start a short message (a data byte, F0, F7).
    static constexpr size_t MessageLength(uint8_t status) noexcept {
        if (status < 0x80) return 0;
        if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;  // C0, D0 take one data byte
        switch (status) {
        case 0xF1: case 0xF3: return 2;
        case 0xF2: return 3;
        case 0xF0: case 0xF7: return 0;
        default: return 1;  // F4, F5, F6 and real time
        }
    }

    // Forgets any message in progress and the running status.
    void Reset() noexcept;

    // Calls emit(code, param1) with code MIM_DATA and the packed message for
    // each complete short message, or MIM_LONGDATA and 0 once for each system
    // exclusive message, at its start.
    template <typename Emit>
    void Feed(const uint8_t* bytes, size_t size, Emit&& emit) noexcept {
        for (size_t i = 0; i < size; ++i) {
            uint32_t code = 0;
            uint32_t param = 0;
            if (Step(bytes[i], code, param)) emit(code, param);
        }
    }

private:
    // True when the byte completes something to hand on.
    bool Step(uint8_t byte, uint32_t& code, uint32_t& param) noexcept;

    uint8_t m_status = 0;     // running status (channel messages) or current system common
    uint8_t m_data[2] = {};
    uint8_t m_have = 0;       // data bytes collected for m_status
    bool m_inSysex = false;
};

}  // namespace kv
