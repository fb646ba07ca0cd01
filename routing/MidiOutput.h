// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

namespace kv {

// Where the engine sends. Called from the input, timer and user-interface
// threads; implementations serialise and must never block for long.
class MidiOutput {
public:
    virtual ~MidiOutput() = default;
    // Packed short message: status in bits 0-7, data bytes in 8-15 and 16-23.
    // False when the output could not take it.
    virtual bool Send(uint32_t packed) noexcept = 0;
};

}  // namespace kv
