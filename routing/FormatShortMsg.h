// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

constexpr size_t kMonitorLineSize = 256;

// Writes "[CH%02d] %s %03d - %03d" into buffer (at most size bytes, terminated);
// returns the length of the line.
int FormatShortMsg(uint8_t status, uint8_t data1, uint8_t data2, char* buffer, size_t size) noexcept;

}  // namespace kv
