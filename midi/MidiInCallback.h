// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

namespace kv {

// Called once per event on the input's thread: code MIM_DATA with the packed
// short message, or MIM_LONGDATA for system exclusive (param1 0).
using MidiInCallback = void (*)(void* context, uint32_t code, uint32_t param1);

}  // namespace kv
