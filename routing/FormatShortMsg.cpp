// SPDX-License-Identifier: GPL-3.0-or-later
#include "routing/FormatShortMsg.h"

#include <cstdio>

namespace kv {

int FormatShortMsg(uint8_t status, uint8_t data1, uint8_t data2, char* buffer, size_t size) noexcept {
    const char* name = "channel msg";
    if ((status & 0xF0) == 0x80) name = "note off";
    else if ((status & 0xF0) == 0x90) name = "note on";
    const int n = std::snprintf(buffer, size, "[CH%02d] %s %03d - %03d", (status & 0x0F) + 1, name,
                                static_cast<int>(data1), static_cast<int>(data2));
    return n < 0 ? 0 : n;
}

}  // namespace kv
