// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The local time of a moment, in the system's time zone, safe on any thread.

#include <ctime>

namespace kv {

// False when the system cannot tell it (a time out of its range).
bool ToLocalTime(std::time_t moment, std::tm& local) noexcept;

}  // namespace kv
