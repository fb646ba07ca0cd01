// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings record and its mapping entries. The layout is also the
// settings-file format and (for the entries) the mapping-file format.

#include <cstddef>
#include <cstdint>

namespace kv {

constexpr int MAX_ASSIGN = 256;

struct AssignEntry {
    int32_t inType;      // row of MsgTypeTable, 0..3
    int32_t inChannel;   // 0..15
    int32_t inValue;     // 0..127
    int32_t outType;     // row of MsgTypeTable, 0..3
    int32_t outChannel;  // 0..15
    int32_t outValue;    // 0..127
    int32_t delay;       // milliseconds, 0..30000
};

struct SetupData {
    int32_t outDevice;
    int32_t inDevice;
    AssignEntry assign[MAX_ASSIGN];
    int32_t assignCount;
    int32_t vel0AsNoteOff;  // only exactly 1 means on
};

static_assert(sizeof(AssignEntry) == 28);
static_assert(sizeof(SetupData) == 7184);
static_assert(offsetof(SetupData, assign) == 8);
static_assert(offsetof(SetupData, assignCount) == 7176);
static_assert(offsetof(SetupData, vel0AsNoteOff) == 7180);

constexpr int32_t kMaxDelayMs = 30000;

// True when every field lies within the values the editor and generators produce.
// Entries from damaged files may hold anything; such an entry never matches.
constexpr bool IsEntryInRange(const AssignEntry& e) {
    auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    return in(e.inType, 0, 3) && in(e.inChannel, 0, 15) && in(e.inValue, 0, 127) &&
           in(e.outType, 0, 3) && in(e.outChannel, 0, 15) && in(e.outValue, 0, 127) &&
           in(e.delay, 0, kMaxDelayMs);
}

}  // namespace kv
