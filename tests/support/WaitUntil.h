// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting for a condition another thread or process brings about, without
// a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace kv::test {

// True once done() holds; false when limit passed first.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace kv::test
