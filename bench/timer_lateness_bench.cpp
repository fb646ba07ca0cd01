// SPDX-License-Identifier: GPL-3.0-or-later
// How late the timer thread fires a delayed send, on this system: the same
// program built for Linux and for Windows (run there under Wine). Timers of
// each delay are started one after another, a little apart, as delayed notes
// are; lateness is the steady clock at the callback less the due time.
//
//   timer_lateness_bench [count per delay]     (default 400)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "timing/TimerService.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Shot {
    Clock::time_point due;
    Clock::time_point fired;
    std::atomic<bool> done{false};
};

void OnFire(void* context, kv::TimerId, uint32_t) {
    auto* shot = static_cast<Shot*>(context);
    shot->fired = Clock::now();
    shot->done.store(true, std::memory_order_release);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
    kv::TimerService timers;
    std::printf("%-8s %8s %8s %8s %8s   (lateness in microseconds, %d timers each)\n", "delay", "p50", "p99", "max",
                "early", count);
    for (const uint32_t delayMs : {1u, 5u, 20u, 100u}) {
        std::vector<Shot> shots(static_cast<size_t>(count));
        for (Shot& shot : shots) {
            shot.due = Clock::now() + std::chrono::milliseconds(delayMs);
            if (timers.Start(delayMs, &OnFire, &shot, 0) == 0) return 1;
            std::this_thread::sleep_for(std::chrono::microseconds(1700));
        }
        for (Shot& shot : shots)
            while (!shot.done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<double> late;
        int early = 0;
        for (const Shot& shot : shots) {
            const double us = Micros(shot.fired - shot.due);
            if (us < -1000) ++early;  // started after its due time was taken: a millisecond of rounding allowed
            late.push_back(us);
        }
        std::sort(late.begin(), late.end());
        auto at = [&](double q) { return late[static_cast<size_t>(q * static_cast<double>(late.size() - 1))]; };
        std::printf("%5u ms %8.0f %8.0f %8.0f %8d\n", delayMs, at(0.5), at(0.99), late.back(), early);
    }
    return 0;
}
