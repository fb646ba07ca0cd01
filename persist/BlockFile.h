// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and writing a block of bytes as a whole file, with the settings
// file's two error messages.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kv {

constexpr uint32_t kErrorFileOpen = 0x01000007;
constexpr uint32_t kErrorDataShort = 0x0100000A;

// "ZEVO%08X %s" with the explanation that belongs to the code.
std::string FileErrorText(uint32_t code);

// True when the path is a regular file that can be opened for reading.
// Never blocks (a FIFO is not a file) and shows nothing.
bool CanReadFile(const std::filesystem::path& path);

// Reads at most size bytes from the start of the file into the block. Fails
// with the kErrorFileOpen message, block untouched, when the file cannot be
// opened; shows the kErrorDataShort message when fewer bytes were read (they
// stay in the block, the rest of it is untouched). True when it was opened.
bool LoadBlockFile(const std::filesystem::path& path, void* block, size_t size);

// Makes the file hold exactly the block (see WriteFileAtomically). On any
// failure shows the kErrorFileOpen message; an existing file that the user may
// not write stays as it was, byte for byte and with its mode.
bool SaveBlockFile(const std::filesystem::path& path, const void* block, size_t size);

}  // namespace kv
