// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shows the program's message boxes with Qt: warning icon, OK button,
// caption "korvanta". System-modal boxes stay above every window.

namespace kv {

void InstallQtMessageBoxHandler();

}  // namespace kv
