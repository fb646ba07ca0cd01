// SPDX-License-Identifier: GPL-3.0-or-later
#include "persist/MappingFile.h"

#include <array>

#include "persist/AtomicFileWriter.h"
#include "persist/NativeFile.h"
#include "persist/RecordCodec.h"
#include "routing/AssignTable.h"

namespace kv {

std::vector<uint8_t> EncodeMappingFile(int32_t count, const AssignEntry* entries) {
    if (count < 0 || count > MAX_ASSIGN) return {};
    const auto n = static_cast<size_t>(count);
    std::vector<uint8_t> bytes(kMappingCountBytes + kEntryBytes * n);
    PutInt32(bytes.data(), count);
    for (size_t i = 0; i < n; ++i) EncodeEntry(entries[i], bytes.data() + kMappingCountBytes + kEntryBytes * i);
    return bytes;
}

bool DecodeMappingFile(std::span<const uint8_t> bytes, int32_t& count, std::span<AssignEntry, MAX_ASSIGN> entries) {
    if (bytes.size() < kMappingCountBytes) return false;
    const int32_t n = GetInt32(bytes.data());
    if (n < 0 || n > MAX_ASSIGN) return false;
    if (bytes.size() < kMappingCountBytes + kEntryBytes * static_cast<size_t>(n)) return false;
    for (int32_t i = 0; i < n; ++i)
        entries[static_cast<size_t>(i)] = DecodeEntry(bytes.data() + kMappingCountBytes + kEntryBytes * static_cast<size_t>(i));
    count = n;
    return true;
}

bool WriteMappingFile(const std::filesystem::path& path, int32_t count, const AssignEntry* entries) {
    const std::vector<uint8_t> bytes = EncodeMappingFile(count, entries);
    if (bytes.empty()) return false;
    return WriteFileAtomically(path, bytes.data(), bytes.size());
}

bool ReadMappingFile(const std::filesystem::path& path, int32_t& count, std::span<AssignEntry, MAX_ASSIGN> entries) {
    // A full table is the most a good file holds; anything behind it is ignored.
    std::array<uint8_t, kMaxMappingFileBytes> bytes;
    const NativeRead read = ReadRegularFile(path, bytes.data(), bytes.size());
    if (!read.opened || read.failed) return false;
    return DecodeMappingFile(std::span<const uint8_t>(bytes.data(), read.bytes), count, entries);
}

bool SaveMappingFile(const std::filesystem::path& path, const AssignTable& table) {
    return WriteMappingFile(path, table.Count(), table.Record().assign);
}

bool LoadMappingFile(const std::filesystem::path& path, AssignTable& table) {
    std::array<AssignEntry, MAX_ASSIGN> entries;
    int32_t count = 0;
    if (!ReadMappingFile(path, count, entries)) return false;
    table.Replace(entries.data(), count);
    return true;
}

}  // namespace kv
