// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Byte layout of the settings record and of mapping entries. Every integer is
// a 32-bit little-endian value, written and read byte by byte so the files are
// the same on any processor.

#include <cstddef>
#include <cstdint>

#include "routing/SetupData.h"

namespace kv {

constexpr size_t kEntryBytes = 28;
constexpr size_t kSetupDataBytes = 7184;

void PutInt32(uint8_t* out, int32_t value);
int32_t GetInt32(const uint8_t* in);

// Each writes or reads exactly kEntryBytes / kSetupDataBytes bytes.
void EncodeEntry(const AssignEntry& entry, uint8_t* out);
AssignEntry DecodeEntry(const uint8_t* in);
void EncodeSetupData(const SetupData& record, uint8_t* out);
void DecodeSetupData(const uint8_t* in, SetupData& record);

}  // namespace kv
