// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/MidiParser.h"

#include "routing/RoutingEngine.h"

namespace kv {

void MidiParser::Reset() noexcept {
    m_status = 0;
    m_have = 0;
    m_inSysex = false;
}

bool MidiParser::Step(uint8_t byte, uint32_t& code, uint32_t& param) noexcept {
    if (byte >= 0xF8) {  // real time: one byte, may sit inside any other message
        code = MIM_DATA;
        param = byte;
        return true;
    }
    if (byte == 0xF0) {
        m_inSysex = true;
        m_status = 0;  // system exclusive cancels running status
        m_have = 0;
        code = MIM_LONGDATA;
        param = 0;
        return true;
    }
    if (byte == 0xF7) {
        m_inSysex = false;
        m_status = 0;
        m_have = 0;
        return false;
    }
    if (byte >= 0x80) {  // any other status ends system exclusive and starts a message
        m_inSysex = false;
        m_status = byte;
        m_have = 0;
        if (MessageLength(byte) == 1) {  // F4, F5, F6
            m_status = 0;
            code = MIM_DATA;
            param = byte;
            return true;
        }
        return false;
    }
    // Data byte.
    if (m_inSysex || m_status == 0) return false;  // inside system exclusive, or stray
    m_data[m_have++] = byte;
    const size_t needed = MessageLength(m_status) - 1;
    if (m_have < needed) return false;
    code = MIM_DATA;
    param = static_cast<uint32_t>(m_status) | static_cast<uint32_t>(m_data[0]) << 8 |
            (needed == 2 ? static_cast<uint32_t>(m_data[1]) << 16 : 0);
    m_have = 0;
    // Running status holds for channel messages only.
    if (m_status >= 0xF0) m_status = 0;
    return true;
}

}  // namespace kv
