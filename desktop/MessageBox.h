// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every message box of the program goes through here, so tests can capture
// them and the core library stays free of widgets. The program installs a
// handler that shows a real box; without one the text goes to stderr.

#include <string>

namespace kv {

enum class BoxModality { Application, System };

using MessageBoxHandler = void (*)(const std::string& text, BoxModality modality);

// Shows the text with an OK button and the warning icon; returns when closed.
void ShowMessageBox(const std::string& text, BoxModality modality = BoxModality::Application);

// Returns the previous handler. nullptr restores the default.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The text on stderr as one line after the program's name, its line breaks
// turned into spaces: what the default handler does, and where a text goes
// that can no longer be shown as a box.
void PrintMessage(const std::string& text);

}  // namespace kv
