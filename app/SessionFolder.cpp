// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SessionFolder.h"

#include <array>
#include <fstream>
#include <string>
#include <system_error>

#include "desktop/MessageBox.h"
#include "persist/AtomicFileWriter.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr char kShown[] = "shown\n";
constexpr char kHidden[] = "hidden\n";

std::string* g_boxTexts = nullptr;

void CollectBox(const std::string& text, BoxModality) {
    PrintMessage(text);
    if (g_boxTexts == nullptr) return;
    if (!g_boxTexts->empty()) *g_boxTexts += "; ";
    *g_boxTexts += text;
}

}  // namespace

SessionManagerClient::Outcome PrepareSessionFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (fs::is_directory(folder)) return {};
    if (!error && fs::exists(fs::symlink_status(folder))) error = std::make_error_code(std::errc::not_a_directory);
    return {false, SessionManagerClient::kErrorCreateFailed,
            "cannot create the session folder " + folder.string() + ": " + error.message()};
}

SessionManagerClient::Outcome EnterSession(RoutingSession::Options& options, const SessionManagerClient::Open& open) {
    options.dataFolder = open.path;
    options.midiClientName = open.clientId;
    options.core = nullptr;
    options.saveAtShutDown = false;
    return PrepareSessionFolder(options.dataFolder);
}

bool LoadWindowShown(const fs::path& folder) {
    std::ifstream in(folder / kWindowStateFileName, std::ios::binary);
    std::array<char, sizeof kShown> bytes{};
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return in.gcount() == static_cast<std::streamsize>(sizeof kShown - 1) &&
           std::string(bytes.data(), sizeof kShown - 1) == kShown;
}

bool SaveWindowShown(const fs::path& folder, bool shown) {
    const std::string text = shown ? kShown : kHidden;
    return WriteFileAtomically(folder / kWindowStateFileName, text.data(), text.size());
}

SessionManagerClient::Outcome SaveWithoutBoxes(const fs::path& folder, const std::function<bool()>& save) {
    std::string texts;
    g_boxTexts = &texts;
    const MessageBoxHandler previous = SetMessageBoxHandler(&CollectBox);
    const bool saved = save();
    SetMessageBoxHandler(previous);
    g_boxTexts = nullptr;
    if (saved) return {};
    return {false, SessionManagerClient::kErrorGeneral,
            "cannot save the session's files in " + folder.string() + (texts.empty() ? std::string() : ": " + texts)};
}

}  // namespace kv
