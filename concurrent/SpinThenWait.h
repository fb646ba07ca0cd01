// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting for another thread that is in the middle of publishing (a queue's
// producer between taking a cell and filling it). A real-time consumer must
// not spin on yield(): that never gives the processor to a producer of
// lower priority that was preempted on it. So it spins briefly, then sleeps
// in short steps, which lets any thread run.

#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kv {

class SpinThenWait {
public:
    static constexpr uint32_t kSpins = 64;
    static constexpr auto kStep = std::chrono::microseconds(50);

    void Pause() noexcept {
        if (m_rounds < kSpins) {
            ++m_rounds;
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
            return;
        }
        std::this_thread::sleep_for(kStep);
    }

private:
    uint32_t m_rounds = 0;
};

}  // namespace kv
