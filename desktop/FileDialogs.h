// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The save-as and open dialogs for mapping files ("data files (*.dat)"),
// and the save-as dialog for text files.
// Tests replace them with functions of their own.

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace kv {

// The chosen full path, or nothing when the user cancelled.
using AskPathFunction = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;

// Save-as: confirms before replacing a file; a name typed without extension gets ".dat".
std::optional<std::filesystem::path> AskSavePath(QWidget* parent);
// Open: only an existing file can be chosen.
std::optional<std::filesystem::path> AskLoadPath(QWidget* parent);

// Save-as for a text file ("text files (*.txt)"): confirms before replacing
// a file; a name typed without extension gets ".txt".
std::optional<std::filesystem::path> AskSaveTextPath(QWidget* parent);

// Replace the dialogs; an empty function restores them. Each returns the previous replacement.
AskPathFunction SetAskSavePath(AskPathFunction replacement);
AskPathFunction SetAskLoadPath(AskPathFunction replacement);
AskPathFunction SetAskSaveTextPath(AskPathFunction replacement);

}  // namespace kv
