// SPDX-License-Identifier: GPL-3.0-or-later
// The frame-clock timers on their own, driven by hand as the process thread
// drives them: Start while handling an event, FireDue before each event and
// at the end of each cycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "timing/FrameTimers.h"

namespace kv {
namespace {

struct Fired {
    uint32_t frame;  // as handed to the before-fire hook
    uint32_t userValue;
    TimerId id;
    bool operator==(const Fired&) const = default;
};

// Records what fires and where; the hook's frame is the one the callback
// sends at.
struct Recorder {
    static void Before(void* context, uint32_t dueFrame) noexcept { static_cast<Recorder*>(context)->frame = dueFrame; }
    static void Callback(void* context, TimerId id, uint32_t userValue) noexcept {
        auto* r = static_cast<Recorder*>(context);
        r->fired.push_back({r->frame, userValue, id});
        // Firing is no longer pending: the engine clears a note off's cell by it.
        if (r->timers != nullptr && r->timers->Armed(id)) r->armedWhileFiring = true;
    }
    TimerId Start(FrameTimers& t, uint32_t due, uint32_t value) { return t.Start(due, &Callback, this, value); }
    void Fire(FrameTimers& t, uint32_t lastFrame) { t.FireDue(lastFrame, &Before, this); }
    std::vector<uint32_t> Values() const {
        std::vector<uint32_t> v;
        for (const Fired& f : fired) v.push_back(f.userValue);
        return v;
    }

    uint32_t frame = 0;
    std::vector<Fired> fired;
    const FrameTimers* timers = nullptr;
    bool armedWhileFiring = false;
};

struct OrderCase {
    const char* what;
    std::vector<uint32_t> dues;            // started in this order; user value = position
    std::vector<uint32_t> fireUpTo;        // successive FireDue calls
    std::vector<std::vector<uint32_t>> expected;  // what each call fires, by user value
};

class FrameTimerOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FrameTimerOrder, FireInOrderOfDueFrameThenOfStarting) {
    FrameTimers timers(64);
    Recorder r;
    const OrderCase& c = GetParam();
    for (uint32_t i = 0; i < c.dues.size(); ++i) ASSERT_NE(r.Start(timers, c.dues[i], i), 0u);
    ASSERT_EQ(c.fireUpTo.size(), c.expected.size());
    for (size_t call = 0; call < c.fireUpTo.size(); ++call) {
        r.fired.clear();
        r.Fire(timers, c.fireUpTo[call]);
        EXPECT_EQ(r.Values(), c.expected[call]) << "call " << call << " up to frame " << c.fireUpTo[call];
        for (const Fired& f : r.fired) EXPECT_EQ(f.frame, c.dues[f.userValue]) << "placed at its own frame";
    }
    EXPECT_EQ(timers.Pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    FrameTimers, FrameTimerOrder,
    ::testing::Values(
        OrderCase{"earliest due first, whatever the order of starting", {1500, 1100, 1300, 1200}, {2000},
                  {{1, 3, 2, 0}}},
        OrderCase{"equal frames in the order started", {1300, 1200, 1300, 1200, 1300}, {2000}, {{1, 3, 0, 2, 4}}},
        OrderCase{"each call fires up to its frame, the due frame included (before an event there)",
                  {1100, 1200, 1201, 1500, 1700},
                  {1099, 1100, 1200, 1600, 1700},
                  {{}, {0}, {1}, {2, 3}, {4}}},
        OrderCase{"the frame counter wraps",
                  {0x00000010u, 0xFFFFFFF0u, 0x00000000u, 0xFFFFFFFFu},
                  {0xFFFFFFF8u, 0x00000000u, 0x00000100u},
                  {{1}, {3, 2}, {0}}},
        OrderCase{"due in the past (a cycle that never ran) fires at the next call", {100, 90}, {5000}, {{1, 0}}}));

TEST(FrameTimers, KilledTimerNeverFiresFromAnyThread) {
    FrameTimers timers(8);
    Recorder r;
    r.timers = &timers;
    const TimerId a = r.Start(timers, 100, 1);
    const TimerId b = r.Start(timers, 100, 2);
    const TimerId c = r.Start(timers, 200, 3);
    timers.Kill(a);                                 // the owner's own (superseding)
    std::thread([&] { timers.Kill(c); }).join();    // another thread's
    EXPECT_EQ(timers.Pending(), 1u);
    EXPECT_FALSE(timers.Armed(a));
    EXPECT_TRUE(timers.Armed(b));
    std::thread([&] { EXPECT_FALSE(timers.Armed(c)); }).join();
    r.Fire(timers, 1000);
    EXPECT_EQ(r.Values(), (std::vector<uint32_t>{2}));
    EXPECT_FALSE(r.armedWhileFiring);
    // Killing or asking about what already fired or was cancelled, ids of no
    // timer, and timer-thread ids (top bit clear): nothing, and not armed.
    const TimerId bStripped = b & ~FrameTimers::kIdTag;
    for (TimerId id : {a, b, c, TimerId{0}, TimerId{1}, bStripped, ~TimerId{0}, FrameTimers::kIdTag | 0x7FFFFFFFu,
                       FrameTimers::kIdTag | TimerId{1} << 62 | (b & 7)}) {
        timers.Kill(id);
        EXPECT_FALSE(timers.Armed(id)) << std::hex << id;
    }
    EXPECT_EQ(timers.Pending(), 0u);
}

// An id kept in a cell while the timer thread's timer of the same bits is
// pending: a frame-clock table never takes it for one of its own.
TEST(FrameTimers, ArmedOnlyForThePendingTimerOfThatId) {
    FrameTimers timers(4);
    Recorder r;
    const TimerId first = r.Start(timers, 10, 0);
    r.Fire(timers, 10);
    const TimerId second = r.Start(timers, 20, 1);  // may reuse the slot, with a new generation
    EXPECT_NE(first, second);
    EXPECT_FALSE(timers.Armed(first));
    EXPECT_TRUE(timers.Armed(second));
    EXPECT_FALSE(timers.Armed(second & ~FrameTimers::kIdTag));
    timers.Stop();
    EXPECT_FALSE(timers.Armed(second));
}

// Superseding as the engine does it: each delayed note off cancels the one
// pending for the same note; only the last one is sent, at its own frame.
TEST(FrameTimers, LaterTimerSupersedesThePendingOne) {
    FrameTimers timers(8);
    Recorder r;
    TimerId cell = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        const TimerId id = r.Start(timers, 1100 + i * 10, i);
        if (cell != 0) timers.Kill(cell);
        cell = id;
        r.Fire(timers, 1000 + i * 5);  // the next event comes before any of them is due
    }
    r.Fire(timers, 2000);
    EXPECT_EQ(r.fired, (std::vector<Fired>{{1140, 4, cell}}));
}

// A slot comes back with a new id: an id kept from an earlier timer (a note
// off cell not yet cleared) never cancels the timer now in its slot, and no
// two pending timers ever share an id.
TEST(FrameTimers, IdsAreNeverThoseOfAnotherPendingTimer) {
    FrameTimers timers(4);
    Recorder r;
    const TimerId stale = r.Start(timers, 0, 0);
    r.Fire(timers, 0);
    std::set<TimerId> seen{stale};
    std::vector<TimerId> live;
    uint32_t frame = 0;
    for (uint32_t round = 0; round < 20000; ++round) {
        ++frame;
        const TimerId id = r.Start(timers, frame + 3, round);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(FrameTimers::IsFrameTimerId(id));
        for (TimerId other : live) ASSERT_NE(id, other);
        live.push_back(id);
        EXPECT_TRUE(seen.insert(id).second) << "id " << id << " came back within " << round << " starts";
        timers.Kill(stale);
        const size_t before = r.fired.size();
        r.Fire(timers, frame);
        for (size_t i = before; i < r.fired.size(); ++i) std::erase(live, r.fired[i].id);
    }
    r.Fire(timers, frame + 3);
    EXPECT_EQ(r.fired.size(), 20001u) << "a stale id cancelled a later timer";
}

TEST(FrameTimers, FullTableDropsAndCountsUntilASlotIsFree) {
    FrameTimers timers(3);
    Recorder r;
    const TimerId a = r.Start(timers, 10, 0);
    ASSERT_NE(r.Start(timers, 20, 1), 0u);
    ASSERT_NE(r.Start(timers, 30, 2), 0u);
    EXPECT_EQ(r.Start(timers, 5, 3), 0u);
    EXPECT_EQ(r.Start(timers, 5, 4), 0u);
    EXPECT_EQ(timers.Dropped(), 2u);
    // A cancelled timer keeps its slot until its frame has passed.
    timers.Kill(a);
    EXPECT_EQ(r.Start(timers, 5, 5), 0u);
    r.Fire(timers, 10);
    EXPECT_NE(r.Start(timers, 40, 6), 0u);
    EXPECT_EQ(timers.Dropped(), 3u);
    r.Fire(timers, 100);
    EXPECT_EQ(r.Values(), (std::vector<uint32_t>{1, 2, 6}));
}

// A client replaced after its server went away: the timers due on the old
// server's clock are dropped unfired, their slots free, and the new clock
// starts clean (without the discard a timer due at frame 1,000,000 would
// hold its slot and fire at a meaningless time on the new clock).
TEST(FrameTimers, DiscardDropsEveryPendingTimerAndFreesItsSlot) {
    FrameTimers timers(2);
    Recorder r;
    const TimerId a = r.Start(timers, 1'000'000, 0);
    ASSERT_NE(r.Start(timers, 1'000'100, 1), 0u);
    timers.Kill(a);
    timers.Discard();
    EXPECT_FALSE(timers.Armed(a));
    EXPECT_EQ(timers.Pending(), 0u);
    EXPECT_TRUE(timers.Empty());
    // Both slots are free again, on the new clock's frames.
    ASSERT_NE(r.Start(timers, 10, 2), 0u);
    ASSERT_NE(r.Start(timers, 20, 3), 0u);
    r.Fire(timers, 2'000'000);
    EXPECT_EQ(r.Values(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(timers.Dropped(), 0u);
}

// A callback may start and kill timers: one it starts due by the frame being
// fired up to fires in the same call, after it, one it kills does not.
TEST(FrameTimers, CallbacksStartAndKillTimers) {
    struct Chain {
        static void Callback(void* context, TimerId, uint32_t value) noexcept {
            auto* c = static_cast<Chain*>(context);
            c->order.push_back(value);
            if (value == 1) {
                c->timers.Kill(c->victim);
                c->timers.Start(160, &Callback, c, 3);  // due within this call
                c->timers.Start(150, &Callback, c, 4);  // equal frame, started later
            }
        }
        FrameTimers& timers;
        TimerId victim = 0;
        std::vector<uint32_t> order;
    };
    FrameTimers timers(8);
    Chain chain{timers, 0, {}};
    timers.Start(100, &Chain::Callback, &chain, 1);
    timers.Start(150, &Chain::Callback, &chain, 2);
    chain.victim = timers.Start(120, &Chain::Callback, &chain, 5);
    timers.FireDue(200);
    EXPECT_EQ(chain.order, (std::vector<uint32_t>{1, 2, 4, 3}));
}

// Stop from another thread while the owner fires: once it returns, no
// callback runs, none fires afterwards, and Start refuses.
TEST(FrameTimers, StopReturnsWhenNoCallbackRunsAndNothingFiresAfter) {
    struct Owner {
        static void Callback(void* context, TimerId, uint32_t) noexcept {
            auto* o = static_cast<Owner*>(context);
            o->inside.store(true);
            std::atomic<int> spin{0};
            while (spin.fetch_add(1, std::memory_order_relaxed) < 2000) {
            }
            o->calls.fetch_add(1);
            o->inside.store(false);
        }
        std::atomic<bool> inside{false};
        std::atomic<int> calls{0};
        std::atomic<bool> quit{false};
        std::atomic<bool> refused{false};
    } owner;
    FrameTimers timers(256);
    std::thread process([&] {
        uint32_t frame = 0;
        while (!owner.quit.load()) {
            for (int i = 0; i < 8; ++i)
                if (timers.Start(frame + 2, &Owner::Callback, &owner, 0) == 0) owner.refused.store(true);
            timers.FireDue(frame++);
        }
    });
    while (owner.calls.load() < 1000) std::this_thread::yield();
    timers.Stop();
    EXPECT_FALSE(owner.inside.load());
    const int calls = owner.calls.load();
    while (!owner.refused.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(owner.calls.load(), calls) << "a timer fired after Stop returned";
    owner.quit.store(true);
    process.join();
    EXPECT_LE(timers.Pending(), 8u) << "only Starts racing with Stop, which never fire";
}

// Panic from another thread while the owner fires: what was pending when
// CancelAll was called never fires, and
// the owner's later timers fire as before.
TEST(FrameTimers, CancelAllFromAnotherThreadCancelsWhatIsPendingAndTimersGoOn) {
    struct Owner {
        static void Callback(void* context, TimerId, uint32_t value) noexcept {
            auto* o = static_cast<Owner*>(context);
            std::atomic<int> spin{0};
            while (spin.fetch_add(1, std::memory_order_relaxed) < 2000) {
            }
            if (value == 1) o->farFired.store(true);
            o->calls.fetch_add(1);
        }
        std::atomic<bool> farFired{false};
        std::atomic<int> calls{0};
        std::atomic<bool> quit{false};
    } owner;
    FrameTimers timers(1024);
    // Due far beyond anything this test fires: only a missed cancel fires them.
    std::vector<TimerId> far;
    for (int i = 0; i < 100; ++i) far.push_back(timers.Start(1u << 28, &Owner::Callback, &owner, 1));
    std::thread process([&] {
        uint32_t frame = 0;
        while (!owner.quit.load()) {
            for (int i = 0; i < 4; ++i) timers.Start(frame + 2, &Owner::Callback, &owner, 0);
            timers.FireDue(frame++);
        }
        timers.FireDue(1u << 29);
    });
    while (owner.calls.load() < 1000) std::this_thread::yield();
    timers.CancelAll();
    for (TimerId id : far) EXPECT_FALSE(timers.Armed(id));
    // Timers started after it still fire.
    const int calls = owner.calls.load();
    while (owner.calls.load() < calls + 1000) std::this_thread::yield();
    owner.quit.store(true);
    process.join();
    EXPECT_FALSE(owner.farFired.load()) << "a timer pending at CancelAll fired";
}

}  // namespace
}  // namespace kv
