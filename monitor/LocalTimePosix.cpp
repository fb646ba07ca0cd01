// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/LocalTime.h"

#include <time.h>

namespace kv {

bool ToLocalTime(std::time_t moment, std::tm& local) noexcept { return ::localtime_r(&moment, &local) != nullptr; }

}  // namespace kv
