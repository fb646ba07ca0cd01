// SPDX-License-Identifier: GPL-3.0-or-later
#include "persist/ReadSmallFile.h"

#include "persist/NativeFile.h"

namespace kv {

std::optional<std::vector<uint8_t>> ReadSmallFile(const std::filesystem::path& path, size_t maxBytes) {
    std::vector<uint8_t> bytes(maxBytes + 1);
    const NativeRead read = ReadRegularFile(path, bytes.data(), bytes.size());
    if (!read.opened || read.failed) return std::nullopt;
    bytes.resize(read.bytes);
    return bytes;
}

}  // namespace kv
