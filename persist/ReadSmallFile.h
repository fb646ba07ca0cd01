// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads a small file of the program's own (port names, preferences) whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kv {

// At most maxBytes + 1 bytes, so the caller can tell an overlong file.
// Nothing when the file is missing, unreadable or not a regular file; the
// open does not block, so a FIFO in its place cannot stall the start.
std::optional<std::vector<uint8_t>> ReadSmallFile(const std::filesystem::path& path, size_t maxBytes);

}  // namespace kv
