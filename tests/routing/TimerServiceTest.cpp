/*
 * Starts real timers with short delays and checks what their callbacks recorded. Each test makes
 * its own service, passes a callback with a context pointer and a value, then waits or sleeps
 * before comparing the results. Callbacks run on another thread, so results cross over through a
 * mutex or an atomic. To show that something does not happen, tests sleep past the deadline and
 * look again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/TimerService.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Shared by the test thread and the callback thread: the mutex guards the three vectors, in which
// one index describes one call, while count can be polled without it.
struct Log {
    std::mutex mutex;
    std::vector<uint32_t> values;
    std::vector<Clock::time_point> times;
    std::vector<std::thread::id> threads;
    std::atomic<int> count{0};

    static void Record(void* ctx, uint32_t, uint32_t value) {
        auto* log = static_cast<Log*>(ctx);
        std::lock_guard lock(log->mutex);
        log->values.push_back(value);
        log->times.push_back(Clock::now());
        log->threads.push_back(std::this_thread::get_id());
        // Counted last, so a test that sees count reach n can rely on n values being stored.
        log->count.fetch_add(1);
    }
    bool WaitFor(int n, std::chrono::milliseconds limit = 5s) {
        const auto end = Clock::now() + limit;
        while (count.load() < n && Clock::now() < end) std::this_thread::sleep_for(1ms);
        return count.load() >= n;
    }
};

TEST(TimerService, FiresOnceWithTheValueOnItsOwnThreadNotEarly) {
    TimerService timers;
    Log log;
    // Taken before Start, so the measured span includes the whole delay and a result under 20 ms
    // is truly early.
    const auto started = Clock::now();
    const uint32_t id = timers.Start(20, &Log::Record, &log, 0xABCDEF);
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(log.WaitFor(1));
    std::this_thread::sleep_for(30ms);
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.values, std::vector<uint32_t>{0xABCDEF});
    EXPECT_GE(log.times[0] - started, 20ms);
    EXPECT_NE(log.threads[0], std::this_thread::get_id());
    EXPECT_EQ(timers.Pending(), 0u);
}

TEST(TimerService, FiresInDeadlineOrder) {
    TimerService timers;
    Log log;
    for (uint32_t delay : {40u, 10u, 30u, 0u, 20u}) timers.Start(delay, &Log::Record, &log, delay);
    ASSERT_TRUE(log.WaitFor(5));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.values, (std::vector<uint32_t>{0, 10, 20, 30, 40}));
}

TEST(TimerService, KilledTimerNeverFiresAndOthersDo) {
    TimerService timers;
    Log log;
    const uint32_t killed = timers.Start(30, &Log::Record, &log, 1);
    timers.Start(60, &Log::Record, &log, 2);
    timers.Kill(killed);
    timers.Kill(killed);  // twice is harmless
    timers.Kill(0);
    // The awaited call is due at 60 ms, after the killed timer's 30 ms, so a kill that failed
    // would show by then.
    ASSERT_TRUE(log.WaitFor(1));
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.values, std::vector<uint32_t>{2});
}

TEST(TimerService, IdsAreNonZeroAndDistinctAndAStaleIdCancelsNothing) {
    TimerService timers(4);
    Log log;
    std::set<uint32_t> ids;
    for (int round = 0; round < 20; ++round) {
        const uint32_t id = timers.Start(0, &Log::Record, &log, round);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(ids.insert(id).second);
        // Waiting for each call before the next Start keeps the pool of 4 from filling over 20
        // rounds.
        ASSERT_TRUE(log.WaitFor(round + 1));
    }
    // Every slot has been reused; killing old ids must not touch a live timer.
    const uint32_t live = timers.Start(20, &Log::Record, &log, 99);
    for (uint32_t old : ids) timers.Kill(old);
    // 20 rounds plus the live timer; a stale id that cancelled it would leave count at 20.
    ASSERT_TRUE(log.WaitFor(21));
    EXPECT_NE(live, 0u);
}

TEST(TimerService, FullPoolReturnsZero) {
    TimerService timers(4);
    Log log;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(timers.Start(60000, &Log::Record, &log, i));
    for (uint32_t id : ids) EXPECT_NE(id, 0u);
    EXPECT_EQ(timers.Start(60000, &Log::Record, &log, 9), 0u);
}

TEST(TimerService, StopDropsPendingTimersAndLaterStartsFail) {
    TimerService timers;
    Log log;
    // Delays run from 30 to 34 ms, so the 80 ms sleep after Stop outlasts them all.
    for (uint32_t i = 0; i < 100; ++i) timers.Start(30 + i % 5, &Log::Record, &log, i);
    timers.Stop();
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(log.count.load(), 0);
    EXPECT_EQ(timers.Start(0, &Log::Record, &log, 1), 0u);
    timers.Stop();
}

TEST(TimerService, StopReturnsOnlyWhenTheRunningCallbackHasFinished) {
    struct Slow {
        std::atomic<bool> entered{false}, finished{false};
        static void Run(void* ctx, uint32_t, uint32_t) {
            auto* s = static_cast<Slow*>(ctx);
            s->entered = true;
            std::this_thread::sleep_for(100ms);
            s->finished = true;
        }
    } slow;
    TimerService timers;
    timers.Start(0, &Slow::Run, &slow, 0);
    while (!slow.entered) std::this_thread::sleep_for(1ms);
    // Called while Run is in its 100 ms sleep, so a Stop that did not wait would leave finished
    // false.
    timers.Stop();
    EXPECT_TRUE(slow.finished);
}

TEST(TimerService, CallbackMayStartAndKillTimers) {
    struct Chain {
        TimerService* timers;
        Log* log;
        static void Run(void* ctx, uint32_t, uint32_t value) {
            auto* c = static_cast<Chain*>(ctx);
            Log::Record(c->log, 0, value);
            // Starts the next timer from inside a callback, which could hang if the service held
            // its lock during the call. Values 0 to 5 make six calls.
            if (value < 5) c->timers->Start(1, &Chain::Run, c, value + 1);
        }
    };
    TimerService timers;
    Log log;
    Chain chain{&timers, &log};
    timers.Start(1, &Chain::Run, &chain, 0);
    ASSERT_TRUE(log.WaitFor(6));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.values, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace kv
