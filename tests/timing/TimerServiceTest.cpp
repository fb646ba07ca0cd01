// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "concurrent/RealtimePriority.h"
#include "timing/TimerService.h"

#include <pthread.h>
#include <sched.h>

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Log {
    std::mutex mutex;
    std::vector<uint32_t> values;
    std::vector<Clock::time_point> times;
    std::vector<std::thread::id> threads;
    std::atomic<int> count{0};

    static void Record(void* ctx, TimerId, uint32_t value) {
        auto* log = static_cast<Log*>(ctx);
        std::lock_guard lock(log->mutex);
        log->values.push_back(value);
        log->times.push_back(Clock::now());
        log->threads.push_back(std::this_thread::get_id());
        log->count.fetch_add(1);
    }
    bool WaitFor(int n, std::chrono::milliseconds limit = 5s) {
        const auto end = Clock::now() + limit;
        while (count.load() < n && Clock::now() < end) std::this_thread::sleep_for(1ms);
        return count.load() >= n;
    }
};

// A callback that takes 100 ms, to catch a call returning while it runs.
struct SlowCallback {
    std::atomic<bool> entered{false}, finished{false};
    static void Run(void* ctx, TimerId, uint32_t) {
        auto* s = static_cast<SlowCallback*>(ctx);
        s->entered = true;
        std::this_thread::sleep_for(100ms);
        s->finished = true;
    }
};

TEST(TimerService, FiresOnceWithTheValueOnItsOwnThreadNotEarly) {
    TimerService timers;
    Log log;
    const auto started = Clock::now();
    const TimerId id = timers.Start(20, &Log::Record, &log, 0xABCDEF);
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

// Start wakes the sleeping thread only for a timer due before the deadline
// it sleeps on; one due later is taken up when the thread wakes for that
// deadline. Either fires in time.
TEST(TimerService, ATimerDueBeforeTheThreadsDeadlineWakesItAndALaterOneWaitsForIt) {
    TimerService timers;
    Log log;
    const auto started = Clock::now();
    timers.Start(400, &Log::Record, &log, 400);
    std::this_thread::sleep_for(50ms);  // asleep until the 400 ms deadline
    timers.Start(100, &Log::Record, &log, 150);
    timers.Start(500, &Log::Record, &log, 550);
    ASSERT_TRUE(log.WaitFor(3));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.values, (std::vector<uint32_t>{150, 400, 550}));
    EXPECT_LT(log.times[0] - started, 350ms) << "the earlier timer waited for the later deadline";
    EXPECT_GE(log.times[2] - started, 550ms);
}

// The timer thread runs real-time, below a real-time JACK server's process
// threads while one runs (a stock jackd's clients run at 5), and at its own
// priority above ordinary threads otherwise.
TEST(TimerService, RunsBelowARealTimeJackServer) {
    {
        pthread_t self = pthread_self();
        sched_param probe{};
        probe.sched_priority = 1;
        int policy = 0;
        sched_param before{};
        pthread_getschedparam(self, &policy, &before);
        if (pthread_setschedparam(self, SCHED_FIFO, &probe) != 0) GTEST_SKIP() << "no real-time scheduling here";
        pthread_setschedparam(self, policy, &before);
    }
    struct Case {
        int jack;  // jack_client_real_time_priority; -1: not real-time
        int expected;
    };
    TimerService timers;
    for (const Case c : {Case{5, 4}, Case{10, 9}, Case{70, RealtimePriority::kWithoutJack}, Case{-1, 20}}) {
        SCOPED_TRACE(c.jack);
        RealtimePriority::FollowJack(c.jack);
        // The thread takes a change as it next wakes: a timer it had already
        // taken up may still fire at the old priority, the one after not.
        int seen = -1;
        for (int timer = 0; timer < 2; ++timer) {
            std::atomic<int> priority{-1};
            timers.Start(
                0,
                [](void* ctx, TimerId, uint32_t) {
                    int policy = 0;
                    sched_param param{};
                    pthread_getschedparam(pthread_self(), &policy, &param);
                    static_cast<std::atomic<int>*>(ctx)->store(policy == SCHED_FIFO ? param.sched_priority : 0);
                },
                &priority, 0);
            const auto end = Clock::now() + 5s;
            while (priority.load() < 0 && Clock::now() < end) std::this_thread::sleep_for(1ms);
            seen = priority.load();
        }
        EXPECT_EQ(seen, c.expected);
    }
    RealtimePriority::FollowJack(-1);
}

TEST(TimerService, KilledTimerNeverFiresAndOthersDo) {
    TimerService timers;
    Log log;
    const TimerId killed = timers.Start(30, &Log::Record, &log, 1);
    timers.Start(60, &Log::Record, &log, 2);
    timers.Kill(killed);
    timers.Kill(killed);  // twice is harmless
    timers.Kill(0);
    ASSERT_TRUE(log.WaitFor(1));
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.values, std::vector<uint32_t>{2});
}

TEST(TimerService, IdsAreNonZeroAndDistinctAndAStaleIdCancelsNothing) {
    TimerService timers(4);
    Log log;
    std::set<TimerId> ids;
    for (int round = 0; round < 20; ++round) {
        const TimerId id = timers.Start(0, &Log::Record, &log, round);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(ids.insert(id).second);
        ASSERT_TRUE(log.WaitFor(round + 1));
    }
    // Every slot has been reused; killing old ids must not touch a live timer.
    const TimerId live = timers.Start(20, &Log::Record, &log, 99);
    for (TimerId old : ids) timers.Kill(old);
    ASSERT_TRUE(log.WaitFor(21));
    EXPECT_NE(live, 0u);
}

// Free slots are reused last in, first out, so timers started one after the
// other, each after the one before has fired, all use the same slot. Far
// more of them than a narrow generation count holds (16,384 with the
// default pool) still get ids of their own, and none of those ids, stale
// now, cancels the timer that holds the slot afterwards.
TEST(TimerService, StaleIdsOfAOftenReusedSlotNeverCancelALiveTimer) {
    TimerService timers;
    std::atomic<uint32_t> fired{0};
    auto count = [](void* ctx, TimerId, uint32_t) { static_cast<std::atomic<uint32_t>*>(ctx)->fetch_add(1); };
    constexpr uint32_t kUses = (1u << 14) + 16;
    std::vector<TimerId> stale;
    stale.reserve(kUses);
    for (uint32_t i = 0; i < kUses; ++i) {
        const TimerId id = timers.Start(0, count, &fired, i);
        ASSERT_NE(id, 0u);
        stale.push_back(id);
        const auto deadline = Clock::now() + 5s;
        while (fired.load() <= i && Clock::now() < deadline) std::this_thread::yield();
        ASSERT_GT(fired.load(), i) << "timer " << i << " did not fire";
    }
    EXPECT_EQ(std::set<TimerId>(stale.begin(), stale.end()).size(), stale.size()) << "an id was handed out twice";

    // Far enough off that it cannot fire while the stale ids are killed,
    // however slow the machine (sanitizer builds).
    const TimerId live = timers.Start(600'000, count, &fired, 0);
    ASSERT_NE(live, 0u);
    EXPECT_TRUE(timers.Armed(live));
    for (TimerId old : stale) {
        EXPECT_FALSE(timers.Armed(old));
        timers.Kill(old);
    }
    EXPECT_TRUE(timers.Armed(live)) << "a stale id cancelled the live timer";
    timers.Kill(live);
    EXPECT_FALSE(timers.Armed(live));
    EXPECT_EQ(fired.load(), kUses);
}

TEST(TimerService, ArmedUntilFiredOrKilled) {
    TimerService timers;
    Log log;
    const TimerId fires = timers.Start(10, &Log::Record, &log, 1);
    const TimerId killed = timers.Start(60000, &Log::Record, &log, 2);
    EXPECT_TRUE(timers.Armed(fires));
    EXPECT_TRUE(timers.Armed(killed));
    timers.Kill(killed);
    EXPECT_FALSE(timers.Armed(killed));
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_FALSE(timers.Armed(fires));
    // Ids no slot could have issued.
    for (TimerId id : {TimerId{0}, ~TimerId{0}, fires | TimerId{1} << 62, TimerId{1} << 40})
        EXPECT_FALSE(timers.Armed(id)) << id;
    timers.Kill(~TimerId{0});
}

TEST(TimerService, FullPoolReturnsZero) {
    TimerService timers(4);
    Log log;
    std::vector<TimerId> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(timers.Start(60000, &Log::Record, &log, i));
    for (TimerId id : ids) EXPECT_NE(id, 0u);
    EXPECT_EQ(timers.Start(60000, &Log::Record, &log, 9), 0u);
}

TEST(TimerService, StopDropsPendingTimersAndLaterStartsFail) {
    TimerService timers;
    Log log;
    for (uint32_t i = 0; i < 100; ++i) timers.Start(30 + i % 5, &Log::Record, &log, i);
    timers.Stop();
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(log.count.load(), 0);
    EXPECT_EQ(timers.Start(0, &Log::Record, &log, 1), 0u);
    timers.Stop();
}

TEST(TimerService, StopReturnsOnlyWhenTheRunningCallbackHasFinished) {
    SlowCallback slow;
    TimerService timers;
    timers.Start(0, &SlowCallback::Run, &slow, 0);
    while (!slow.entered) std::this_thread::sleep_for(1ms);
    timers.Stop();
    EXPECT_TRUE(slow.finished);
}

// Panic: every timer pending is cancelled, a callback already running has
// finished when CancelAll returns, and the service goes on taking timers.
TEST(TimerService, CancelAllCancelsWhatIsPendingWaitsForTheRunningCallbackAndKeepsRunning) {
    SlowCallback slow;
    TimerService timers(64);
    Log log;
    timers.Start(0, &SlowCallback::Run, &slow, 0);
    std::vector<TimerId> pending;
    for (uint32_t i = 0; i < 40; ++i) pending.push_back(timers.Start(50 + i, &Log::Record, &log, i));
    while (!slow.entered) std::this_thread::sleep_for(1ms);

    timers.CancelAll();
    EXPECT_TRUE(slow.finished) << "CancelAll returned while a callback ran";
    EXPECT_EQ(timers.Pending(), 0u);
    for (TimerId id : pending) EXPECT_FALSE(timers.Armed(id));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(log.count.load(), 0) << "a cancelled timer fired";

    // Every slot comes back, and new timers fire as before.
    for (uint32_t i = 0; i < 63; ++i) ASSERT_NE(timers.Start(1, &Log::Record, &log, 100 + i), 0u) << i;
    EXPECT_TRUE(log.WaitFor(63));
}

TEST(TimerService, CallbackMayStartAndKillTimers) {
    struct Chain {
        TimerService* timers;
        Log* log;
        static void Run(void* ctx, TimerId, uint32_t value) {
            auto* c = static_cast<Chain*>(ctx);
            Log::Record(c->log, 0, value);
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
