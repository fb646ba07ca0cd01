// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>

namespace kv::test {

// Processes Qt events until the condition holds or limitMs has passed.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 5000);

}  // namespace kv::test
