// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder a session manager gives the program for one session: it holds
// the same files as the user's data folder (settings, port names), plus
// whether the window was shown when the session was saved.

#include <filesystem>
#include <functional>

#include "app/RoutingSession.h"
#include "app/SessionManagerClient.h"

namespace kv {

inline constexpr char kWindowStateFileName[] = "window_kv.txt";

// Makes the folder (and its parents) when it is missing; an error for the
// manager when that fails or something else has the name.
SessionManagerClient::Outcome PrepareSessionFolder(const std::filesystem::path& folder);

// Turns a run's options into those inside the folder the manager opened: its
// files there, the client id as the MIDI client name, a core of its own (none
// was built before the name was known), and no save at the end (the manager
// asks for one first). An error for the manager when the folder cannot be made.
SessionManagerClient::Outcome EnterSession(RoutingSession::Options& options, const SessionManagerClient::Open& open);

// Shown only when the file says so; a new session, or a damaged file, starts hidden.
bool LoadWindowShown(const std::filesystem::path& folder);
bool SaveWindowShown(const std::filesystem::path& folder, bool shown);

// Runs save with every message box turned into text: the manager is told
// what failed (and stderr has it), and nobody has to press OK meanwhile.
SessionManagerClient::Outcome SaveWithoutBoxes(const std::filesystem::path& folder, const std::function<bool()>& save);

}  // namespace kv
