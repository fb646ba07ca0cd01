// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/LocalTime.h"

namespace kv {

bool ToLocalTime(std::time_t moment, std::tm& local) noexcept { return ::localtime_s(&local, &moment) == 0; }

}  // namespace kv
