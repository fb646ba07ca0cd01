// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DisplayCheck.h"

namespace kv {

bool DisplayReachable(const std::string&, const std::string&) { return true; }

}  // namespace kv
