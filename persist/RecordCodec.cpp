// SPDX-License-Identifier: GPL-3.0-or-later
#include "persist/RecordCodec.h"

namespace kv {

namespace {
constexpr size_t kAssignOffset = 8;
constexpr size_t kCountOffset = kAssignOffset + kEntryBytes * MAX_ASSIGN;
constexpr size_t kVel0Offset = kCountOffset + 4;
static_assert(kVel0Offset + 4 == kSetupDataBytes);
}  // namespace

void PutInt32(uint8_t* out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

int32_t GetInt32(const uint8_t* in) {
    const uint32_t v = uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
    return static_cast<int32_t>(v);
}

void EncodeEntry(const AssignEntry& e, uint8_t* out) {
    const int32_t fields[7] = {e.inType, e.inChannel, e.inValue, e.outType, e.outChannel, e.outValue, e.delay};
    for (int i = 0; i < 7; ++i) PutInt32(out + 4 * i, fields[i]);
}

AssignEntry DecodeEntry(const uint8_t* in) {
    return AssignEntry{GetInt32(in),      GetInt32(in + 4),  GetInt32(in + 8), GetInt32(in + 12),
                       GetInt32(in + 16), GetInt32(in + 20), GetInt32(in + 24)};
}

void EncodeSetupData(const SetupData& r, uint8_t* out) {
    PutInt32(out, r.outDevice);
    PutInt32(out + 4, r.inDevice);
    for (int i = 0; i < MAX_ASSIGN; ++i) EncodeEntry(r.assign[i], out + kAssignOffset + kEntryBytes * i);
    PutInt32(out + kCountOffset, r.assignCount);
    PutInt32(out + kVel0Offset, r.vel0AsNoteOff);
}

void DecodeSetupData(const uint8_t* in, SetupData& r) {
    r.outDevice = GetInt32(in);
    r.inDevice = GetInt32(in + 4);
    for (int i = 0; i < MAX_ASSIGN; ++i) r.assign[i] = DecodeEntry(in + kAssignOffset + kEntryBytes * i);
    r.assignCount = GetInt32(in + kCountOffset);
    r.vel0AsNoteOff = GetInt32(in + kVel0Offset);
}

}  // namespace kv
