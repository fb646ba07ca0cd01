// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

namespace kv {

enum MsgType : int32_t {
    MSGTYPE_NOTE_ON = 0,
    MSGTYPE_NOTE_OFF = 1,
    MSGTYPE_PROGRAM_CHANGE = 2,
    MSGTYPE_NOP = 3,
};

struct MsgTypeRow {
    const char* name;
    uint8_t status;  // status byte on channel 0
};

// Row order is part of both file formats.
inline constexpr MsgTypeRow MsgTypeTable[4] = {
    {"note on", 0x90},
    {"note off", 0x80},
    {"program change", 0xC0},
    {"nop", 0x00},
};

constexpr int kMsgTypeCount = 4;

constexpr bool IsMsgTypeRow(int32_t row) { return row >= 0 && row < kMsgTypeCount; }

}  // namespace kv
