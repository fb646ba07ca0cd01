// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Mapping files: the entry count, then that many entries, 32-bit
// little-endian integers throughout, no header. Nothing here shows a message;
// the editor shows the two texts below when a call returns false.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "routing/SetupData.h"
#include "routing/TranslatableText.h"

namespace kv {

class AssignTable;

inline constexpr char kMappingTextContext[] = "kv::MappingFile";
inline constexpr char kMappingLoadFailedText[] = KV_TRANSLATE_NOOP("kv::MappingFile", "マッピングファイルを読み込めませんでした。");
inline constexpr char kMappingSaveFailedText[] = KV_TRANSLATE_NOOP("kv::MappingFile", "マッピングファイルを保存できませんでした。");

constexpr size_t kMappingCountBytes = 4;
constexpr size_t kMaxMappingFileBytes = kMappingCountBytes + 28 * MAX_ASSIGN;

// The file content for the first count entries; empty when count lies outside 0..MAX_ASSIGN.
std::vector<uint8_t> EncodeMappingFile(int32_t count, const AssignEntry* entries);

// False for a damaged content (shorter than the count, or shorter than its
// entries, or a count outside 0..MAX_ASSIGN); count and entries are then
// untouched. Bytes behind the last entry are ignored; entries are taken as they are.
bool DecodeMappingFile(std::span<const uint8_t> bytes, int32_t& count, std::span<AssignEntry, MAX_ASSIGN> entries);

// Writes the file as WriteFileAtomically does: an existing file is replaced
// whole, or written in place where it cannot be replaced, and never changed
// when the user may not write it. False on any failure or a bad count.
bool WriteMappingFile(const std::filesystem::path& path, int32_t count, const AssignEntry* entries);

// False when the file cannot be opened or read, or is damaged; count and
// entries are then untouched.
bool ReadMappingFile(const std::filesystem::path& path, int32_t& count, std::span<AssignEntry, MAX_ASSIGN> entries);

// The editor's save and load of the table in use. A failed load leaves the
// table, its free entries and its option as they were; a good one replaces
// the entries in use and publishes them to the engine at once.
bool SaveMappingFile(const std::filesystem::path& path, const AssignTable& table);
bool LoadMappingFile(const std::filesystem::path& path, AssignTable& table);

}  // namespace kv
