// SPDX-License-Identifier: GPL-3.0-or-later
#include "persist/PortNamesFile.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "persist/AtomicFileWriter.h"
#include "persist/ReadSmallFile.h"

namespace kv {

namespace {

constexpr std::string_view kAlsa = "alsa";
constexpr std::string_view kJack = "jack";
constexpr std::string_view kWinMm = "winmm";
constexpr std::string_view kSimulator = "simulator";

bool NameIsWritable(std::string_view name) {
    if (name.empty() || name.size() > kPortNameMaxBytes) return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string_view BackendWord(int api) {
    switch (api) {
        case 0: return kSimulator;
        case kMidiApiAlsa: return kAlsa;
        case kMidiApiJack: return kJack;
        case kMidiApiWinMm: return kWinMm;
        default: return {};
    }
}

namespace {

// The api a backend word names (the simulator's is 0); -1 for none.
int BackendApi(std::string_view word) {
    for (const int api : {0, kMidiApiAlsa, kMidiApiJack, kMidiApiWinMm})
        if (word == BackendWord(api)) return api;
    return -1;
}

std::optional<int32_t> ParseIndex(std::string_view text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.size() > 11 || text.front() == '+') return std::nullopt;
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// "in=..." or "out=..." without its line end.
bool ParseLine(std::string_view line, PortNames& names) {
    std::optional<StoredPort>* side = nullptr;
    if (line.starts_with("in=")) {
        side = &names.in;
        line.remove_prefix(3);
    } else if (line.starts_with("out=")) {
        side = &names.out;
        line.remove_prefix(4);
    } else {
        return false;
    }
    if (side->has_value()) return false;  // a side twice

    const size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) return false;
    const std::string_view backend = line.substr(0, tab1);
    line.remove_prefix(tab1 + 1);
    const size_t tab2 = line.find('\t');
    const std::optional<int32_t> index = ParseIndex(line.substr(0, tab2));
    if (!index) return false;

    StoredPort stored;
    stored.index = *index;
    const int api = BackendApi(backend);
    if (api < 0) return false;
    stored.port.api = api;
    if (api == 0) {
        if (tab2 != std::string_view::npos || side != &names.in) return false;
    } else {
        if (tab2 == std::string_view::npos) return false;
        stored.port.name = std::string(line.substr(tab2 + 1));
        if (!NameIsWritable(stored.port.name)) return false;
    }
    *side = std::move(stored);
    return true;
}

void EncodeSide(std::string& text, const char* key, const std::optional<StoredPort>& side) {
    if (!side) return;
    const std::string_view backend = BackendWord(side->port.api);
    if (backend.empty()) return;
    if (side->port.api == 0 && std::string_view(key) != "in") return;
    if (side->port.api != 0 && !NameIsWritable(side->port.name)) return;
    text += key;
    text += '=';
    text += backend;
    text += '\t';
    text += std::to_string(side->index);
    if (side->port.api != 0) {
        text += '\t';
        text += side->port.name;
    }
    text += '\n';
}

}  // namespace

std::filesystem::path PortNamesFilePath(const std::filesystem::path& dataFolder) {
    return dataFolder / kPortNamesFileName;
}

std::optional<PortNames> DecodePortNames(std::span<const uint8_t> bytes) {
    if (bytes.size() > kPortNamesMaxBytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    PortNames names;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Every line, the last one too, ends with a line end: a file cut
        // short counts as damaged.
        if (end == std::string_view::npos) return std::nullopt;
        if (!ParseLine(text.substr(0, end), names)) return std::nullopt;
        text.remove_prefix(end + 1);
    }
    return names;
}

std::string EncodePortNames(const PortNames& names) {
    std::string text;
    EncodeSide(text, "in", names.in);
    EncodeSide(text, "out", names.out);
    return text;
}

std::optional<PortNames> LoadPortNames(const std::filesystem::path& path) {
    const auto bytes = ReadSmallFile(path, kPortNamesMaxBytes);
    if (!bytes) return std::nullopt;
    return DecodePortNames(*bytes);
}

std::string PortWord(const PortId& port) {
    const std::string_view backend = BackendWord(port.api);
    if (port.api == 0 || backend.empty()) return std::string(backend);
    return std::string(backend) + ':' + port.name;
}

std::optional<PortId> ParsePortWord(std::string_view word) {
    const size_t colon = word.find(':');
    const int api = BackendApi(word.substr(0, colon));
    if (api < 0) return std::nullopt;
    if (api == 0) return colon == std::string_view::npos ? std::optional<PortId>(PortId{}) : std::nullopt;
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = word.substr(colon + 1);
    if (!NameIsWritable(name)) return std::nullopt;
    return PortId{api, std::string(name)};
}

bool SavePortNames(const std::filesystem::path& path, const PortNames& names) {
    const std::string text = EncodePortNames(names);
    if (WriteFileAtomically(path, text.data(), text.size())) return true;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return false;
}

}  // namespace kv
