// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SystemMenuItem.h"

namespace kv {

struct SystemMenuItem::Filter {};

// X11 and Wayland give a program no access to the window manager's menu.
SystemMenuItem::SystemMenuItem(QWidget*, const QString&) {}

SystemMenuItem::~SystemMenuItem() = default;

}  // namespace kv
