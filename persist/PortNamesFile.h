// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chosen ports by name, in a small text file beside the settings file:
//   in=jack<TAB>3<TAB>client:port
//   out=alsa<TAB>0<TAB>client:port 20:0
//   in=simulator<TAB>2
//   in=winmm<TAB>1<TAB>Keys #2
// Each line holds a side, its backend, the record index written with it and
// the port's full name. The file is written together with the record; the
// record alone keeps its meaning for readers that know nothing of this one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "midi/PortChoice.h"

namespace kv {

inline constexpr char kPortNamesFileName[] = "ports_kv.txt";

// Longest file and name accepted; anything longer counts as damaged.
inline constexpr size_t kPortNamesMaxBytes = 8192;
inline constexpr size_t kPortNameMaxBytes = 1024;

std::filesystem::path PortNamesFilePath(const std::filesystem::path& dataFolder);

// Nothing when the bytes are not such a file in every line (any bytes, any
// length are safe).
std::optional<PortNames> DecodePortNames(std::span<const uint8_t> bytes);
// Names that cannot be written back faithfully (control characters, too
// long) are left out, so that side falls back to the record index.
std::string EncodePortNames(const PortNames& names);

// The word this file names a backend by ("alsa", "jack", "winmm",
// "simulator" for api 0); empty for none.
std::string_view BackendWord(int api);
// A port as one word, the backend and the name as this file has them:
// "jack:client:port", "alsa:client:port 20:0", "winmm:Keys #2", and
// "simulator" for the input simulator (api 0). What the command line takes.
std::string PortWord(const PortId& port);
// Nothing for a word that is not such a port: an unknown backend, no name,
// or a name this file could not hold.
std::optional<PortId> ParsePortWord(std::string_view word);

// Nothing when the file is missing, unreadable or damaged; shows nothing.
std::optional<PortNames> LoadPortNames(const std::filesystem::path& path);
// Replaces the file as a whole. When that fails an old file is removed, so
// that it cannot outvote the record it no longer belongs to. Shows nothing.
bool SavePortNames(const std::filesystem::path& path, const PortNames& names);

}  // namespace kv
