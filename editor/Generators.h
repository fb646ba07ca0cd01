// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The blocks that channel and scale conversion append to the mapping table.
// Each block is exactly MAX_ASSIGN entries: 128 note ons, then the 128 note
// offs that mirror them, so a key's note off always reaches the note its note
// on started.

#include <array>
#include <cstdint>

#include "routing/SetupData.h"

namespace kv {

constexpr int kGeneratedBlockSize = 256;
static_assert(kGeneratedBlockSize == MAX_ASSIGN);

using GeneratedBlock = std::array<AssignEntry, kGeneratedBlockSize>;

// Channels are 0..15. Every note of inChannel goes out unchanged on outChannel.
GeneratedBlock MakeChannelConversion(int32_t inChannel, int32_t outChannel);

// Notes 0..127 moved down onto the scale within their octave.
int32_t OkinawaNote(int32_t note);
int32_t YonanukiNote(int32_t note);

GeneratedBlock MakeOkinawaScale(int32_t channel);
GeneratedBlock MakeYonanukiScale(int32_t channel);
// Note n becomes 127 - n; entries in falling order of the input note.
GeneratedBlock MakeReverse(int32_t channel);

}  // namespace kv
