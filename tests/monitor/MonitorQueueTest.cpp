// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "monitor/MonitorQueue.h"

namespace kv {
namespace {

TEST(MonitorQueue, KeepsOrderAndDropsLinesWhenFull) {
    MonitorQueue queue(8);
    for (uint32_t i = 0; i < 10; ++i) queue.Append({MonitorList::Out, MonitorKind::Short, i});
    EXPECT_EQ(queue.Dropped(), 2u);
    std::vector<uint32_t> got;
    EXPECT_EQ(queue.Drain([&](const MonitorRecord& r) { got.push_back(r.msg); }, 3), 3u);
    queue.Drain([&](const MonitorRecord& r) { got.push_back(r.kind == MonitorKind::Dropped ? 1000 + r.msg : r.msg); });
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 1002}));
    queue.Append({MonitorList::In, MonitorKind::System, 0});  // room again after draining
    EXPECT_EQ(queue.Drain([](const MonitorRecord&) {}), 1u);
}

// Each producer's lines arrive in the order it wrote them, none lost while
// there is room.
TEST(MonitorQueue, ProducersKeepTheirOwnOrder) {
    MonitorQueue queue(1 << 18);
    constexpr uint32_t kPerThread = 50000;
    std::vector<std::thread> producers;
    for (uint32_t t = 0; t < 3; ++t)
        producers.emplace_back([&queue, t] {
            for (uint32_t i = 0; i < kPerThread; ++i) queue.Append({MonitorList::In, MonitorKind::Short, t << 24 | i});
        });
    std::vector<uint32_t> next(3, 0);
    uint64_t received = 0;
    bool ordered = true;
    while (received < 3 * kPerThread) {
        received += queue.Drain([&](const MonitorRecord& r) {
            const uint32_t t = r.msg >> 24;
            ordered &= (r.msg & 0xFFFFFF) == next[t];
            next[t] = (r.msg & 0xFFFFFF) + 1;
        });
    }
    for (auto& p : producers) p.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(queue.Dropped(), 0u);
    EXPECT_EQ(next, (std::vector<uint32_t>{kPerThread, kPerThread, kPerThread}));
}


// What a drain hands out, one list at a time: "n" for a line with msg n,
// "gap n" for lines lost, "unsent n" for messages not sent, "lost n" for
// messages lost on the way in ("lost ?": how many is not known).
struct Drained {
    std::vector<std::string> in, out;
    void operator()(const MonitorRecord& r) {
        std::string text = r.kind == MonitorKind::Dropped  ? "gap " + std::to_string(r.msg)
                           : r.kind == MonitorKind::Unsent ? "unsent " + std::to_string(r.msg)
                           : r.kind == MonitorKind::Lost   ? (r.msg == kLostUncounted ? std::string("lost ?")
                                                                                      : "lost " + std::to_string(r.msg))
                                                           : std::to_string(r.msg);
        (r.list == MonitorList::In ? in : out).push_back(std::move(text));
    }
};

using Lines = std::vector<std::string>;

TEST(MonitorQueue, LostLinesShowAsOneGapLineWhereTheyWereLost) {
    const MonitorRecord in0{MonitorList::In, MonitorKind::Short, 0};
    auto In = [](uint32_t n) { return MonitorRecord{MonitorList::In, MonitorKind::Short, n}; };
    auto Out = [](uint32_t n) { return MonitorRecord{MonitorList::Out, MonitorKind::Short, n}; };
    auto Unsent = [](MonitorList list, uint32_t n) { return MonitorRecord{list, MonitorKind::Unsent, n}; };
    {
        SCOPED_TRACE("the next line that fits brings the gap line ahead of it");
        MonitorQueue queue(8);
        for (uint32_t i = 0; i < 10; ++i) queue.Append(In(i));
        Drained d;
        queue.Drain(d, 4);
        queue.Append(In(10));
        queue.Append(Out(20));
        queue.Drain(d);
        EXPECT_EQ(d.in, (Lines{"0", "1", "2", "3", "4", "5", "6", "7", "gap 2", "10"}));
        EXPECT_EQ(d.out, (Lines{"20"})) << "the other list lost nothing";
        EXPECT_EQ(queue.Dropped(), 2u);
    }
    {
        SCOPED_TRACE("a gap at the end shows once the queue is empty");
        MonitorQueue queue(4);
        for (uint32_t i = 0; i < 7; ++i) queue.Append(Out(i));
        Drained d;
        queue.Drain(d, 4);
        EXPECT_EQ(d.out, (Lines{"0", "1", "2", "3"})) << "not yet: the batch was full";
        queue.Drain(d);
        queue.Drain(d);
        EXPECT_EQ(d.out, (Lines{"0", "1", "2", "3", "gap 3"}));
        EXPECT_TRUE(queue.Empty());
    }
    {
        SCOPED_TRACE("a gap line that does not fit stays pending and grows");
        MonitorQueue queue(2);
        queue.Append(in0);
        queue.Append(Out(1));
        queue.Append(In(2));
        queue.Append(In(3));  // its gap line does not fit either
        queue.Append(Out(4));
        EXPECT_FALSE(queue.Empty());
        Drained d;
        queue.Drain(d, 1);
        queue.Append(In(5));  // room for the gap line only
        queue.Drain(d);
        // Lost on both sides of the gap line that got in; the list shows
        // adjacent gap lines as one.
        EXPECT_EQ(d.in, (Lines{"0", "gap 2", "gap 1"}));
        EXPECT_EQ(d.out, (Lines{"1", "gap 1"}));
        EXPECT_EQ(queue.Dropped(), 4u);
    }
    {
        SCOPED_TRACE("an unsent line that does not fit keeps its count");
        MonitorQueue queue(2);
        queue.Append(in0);
        queue.Append(in0);
        queue.Append(Unsent(MonitorList::Out, 5));
        queue.Append(Unsent(MonitorList::Out, 3));
        queue.Append(In(7));
        Drained d;
        queue.Drain(d, 2);
        queue.Append(Out(9));
        queue.Drain(d);
        EXPECT_EQ(d.in, (Lines{"0", "0", "gap 1"}));
        EXPECT_EQ(d.out, (Lines{"unsent 8", "9"}));
        EXPECT_EQ(queue.Dropped(), 1u) << "unsent lines are moved, not lost";
    }
    {
        SCOPED_TRACE("losses on the way in that do not fit keep their counts, and a loss of unknown size stays one");
        auto Lost = [](uint32_t n) { return MonitorRecord{MonitorList::In, MonitorKind::Lost, n}; };
        for (const bool atTheEnd : {true, false}) {
            SCOPED_TRACE(atTheEnd ? "handed out by the drain" : "ahead of the next lines");
            MonitorQueue queue(2);
            queue.Append(in0);
            queue.Append(Lost(4));
            queue.Append(Lost(kLostUncounted));
            queue.Append(Lost(2));
            queue.Append(Lost(kLostUncounted));
            EXPECT_FALSE(queue.Empty());
            Drained d;
            queue.Drain(d, 1);
            if (!atTheEnd) {
                // The gap lines take the places, so line 7 is lost too.
                queue.Append(In(7));
                queue.Drain(d);
                queue.Append(In(8));
            }
            queue.Drain(d);
            // (The list shows the counted ones as one line of 6.)
            EXPECT_EQ(d.in, atTheEnd ? (Lines{"0", "lost 4", "lost 2", "lost ?"})
                                     : (Lines{"0", "lost 4", "lost 2", "gap 1", "lost ?", "8"}));
            EXPECT_TRUE(queue.Empty());
        }
    }
    {
        SCOPED_TRACE("clearing takes pending counts along");
        MonitorQueue queue(2);
        for (uint32_t i = 0; i < 5; ++i) queue.Append(In(i));
        queue.Drain([](const MonitorRecord&) {});
        Drained d;
        queue.Append(In(9));
        queue.Drain(d);
        EXPECT_EQ(d.in, (Lines{"9"}));
    }
}

// Producers go on while the consumer is stalled: every lost stretch of a
// producer's lines becomes one gap line with its exact count at its place.
TEST(MonitorQueue, StalledConsumerSeesEveryGapWithItsCount) {
    MonitorQueue queue(1 << 10);
    constexpr uint32_t kPerList = 200000;
    std::atomic<uint32_t> round{0};
    std::atomic<bool> over{false};
    auto produce = [&queue, &round, &over](MonitorList list) {
        for (uint32_t i = 0; i < kPerList; ++i) {
            queue.Append({list, MonitorKind::Short, i});
            // Now and then wait for the consumer's next round, so lines get
            // through again after each overflow.
            if (i % 20000 == 19999) {
                const uint32_t seen = round.load();
                while (round.load() == seen && !over.load()) std::this_thread::yield();
            }
        }
    };
    std::thread in(produce, MonitorList::In), out(produce, MonitorList::Out);
    struct Check {
        uint32_t next = 0;   // the line expected next
        uint64_t lines = 0;  // lines shown
        uint64_t lost = 0;   // sum of the gap lines' counts
        uint64_t gaps = 0;
        bool ordered = true;
        std::string firstFault;
    } check[2];
    auto sink = [&check](const MonitorRecord& r) {
        Check& c = check[r.list == MonitorList::In ? 0 : 1];
        if (r.kind == MonitorKind::Dropped) {
            c.next += r.msg;
            c.lost += r.msg;
            ++c.gaps;
            return;
        }
        if (c.ordered && (r.kind != MonitorKind::Short || r.msg != c.next))
            c.firstFault = "line " + std::to_string(r.msg) + " where " + std::to_string(c.next) + " was due";
        c.ordered &= r.kind == MonitorKind::Short && r.msg == c.next;
        c.next = r.msg + 1;
        ++c.lines;
    };
    auto done = [&check] {
        return check[0].lines + check[0].lost == kPerList && check[1].lines + check[1].lost == kPerList;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) {
        // Stalled while the queue overflows, then drained in batches.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++round;
        while (queue.Drain(sink, 300) == 300) {
        }
    }
    over = true;
    in.join();
    out.join();
    EXPECT_TRUE(queue.Empty());
    for (const Check& c : check) {
        EXPECT_TRUE(c.ordered) << "a line out of place or a gap with a wrong count: " << c.firstFault;
        EXPECT_GT(c.gaps, 0u);
    }
    EXPECT_EQ(check[0].lost + check[1].lost, queue.Dropped());
}


// A clock the test moves by hand.
std::atomic<int64_t> g_nowMs{0};
int64_t TestClock() noexcept { return g_nowMs.load(); }

// Each line leaves the drain with the time it came in. A gap line placed
// ahead of a line has that line's time; one handed out by the drain with no
// line after it has the drain's.
TEST(MonitorQueue, LinesCarryTheTimeTheyCameIn) {
    struct Timed {
        std::string text;
        int64_t timeMs;
        bool operator==(const Timed&) const = default;
    };
    std::vector<Timed> in, out;
    auto drain = [&in, &out](MonitorQueue& queue, size_t max = SIZE_MAX) {
        queue.Drain(
            [&](const MonitorRecord& r) {
                Drained d;
                d(r);
                (r.list == MonitorList::In ? in : out).push_back({d.in.empty() ? d.out[0] : d.in[0], r.timeMs});
            },
            max);
    };
    MonitorQueue queue(4, &TestClock);
    for (uint32_t i = 0; i < 6; ++i) {
        g_nowMs = 1000 + i;
        queue.Append({MonitorList::In, MonitorKind::Short, i});  // 4 and 5 are lost
    }
    g_nowMs = 2000;
    queue.Append({MonitorList::Out, MonitorKind::Unsent, 3});  // lost, its count kept
    drain(queue, 4);
    g_nowMs = 3000;
    queue.Append({MonitorList::In, MonitorKind::Short, 6});
    g_nowMs = 4000;
    drain(queue);
    EXPECT_EQ(in, (std::vector<Timed>{{"0", 1000}, {"1", 1001}, {"2", 1002}, {"3", 1003}, {"gap 2", 3000}, {"6", 3000}}));
    EXPECT_EQ(out, (std::vector<Timed>{{"unsent 3", 4000}}));

    // A stamp far from 1970 and before it come through whole.
    for (const int64_t time : {int64_t{1} << 52, int64_t{-86'400'001}}) {
        out.clear();
        g_nowMs = time;
        queue.Append({MonitorList::Out, MonitorKind::System, 0});
        drain(queue);
        EXPECT_EQ(out, (std::vector<Timed>{{"0", time}}));
    }
}

bool WakeSignalled(const MonitorQueue& queue, int waitMs) {
    pollfd watch{queue.WakeFd(), POLLIN, 0};
    return ::poll(&watch, 1, waitMs) == 1;
}

TEST(MonitorQueue, SleepingConsumerIsWokenOnceByTheFirstLine) {
    MonitorQueue queue(4);
    ASSERT_GE(queue.WakeFd(), 0);
    EXPECT_TRUE(queue.Sleep());
    EXPECT_FALSE(WakeSignalled(queue, 0));
    for (uint32_t i = 0; i < 6; ++i) queue.Append({MonitorList::In, MonitorKind::Short, i});  // overflows too
    EXPECT_TRUE(WakeSignalled(queue, 0));
    queue.ConsumeWake();
    EXPECT_FALSE(WakeSignalled(queue, 0)) << "one signal for the whole burst";
    EXPECT_FALSE(queue.Sleep()) << "lines are waiting";
    queue.Append({MonitorList::In, MonitorKind::Short, 9});
    EXPECT_FALSE(WakeSignalled(queue, 0)) << "an awake consumer is not signalled";
    queue.Drain([](const MonitorRecord&) {});
    EXPECT_TRUE(queue.Sleep());
}

// The consumer sleeps whenever the queue is empty, and a producer adds one
// line at a time: a lost wake-up would leave a line waiting forever.
TEST(MonitorQueue, NoWakeUpIsLost) {
    MonitorQueue queue(16);
    constexpr uint32_t kLines = 3000;
    std::atomic<uint32_t> received{0};
    std::thread producer([&] {
        for (uint32_t i = 0; i < kLines; ++i) {
            queue.Append({i % 2 == 0 ? MonitorList::In : MonitorList::Out, MonitorKind::Short, i});
            // Sometimes right away, sometimes once the consumer has it.
            if (i % 3 != 0)
                while (received.load() <= i) std::this_thread::yield();
        }
    });
    uint32_t next = 0;
    bool ordered = true;
    while (next < kLines) {
        queue.Drain([&](const MonitorRecord& r) {
            ordered &= r.msg == next;
            received = ++next;
        });
        if (next < kLines && queue.Sleep()) {
            if (!WakeSignalled(queue, 5000)) break;
            queue.ConsumeWake();
        }
    }
    producer.join();
    EXPECT_EQ(next, kLines) << "a line came while the consumer slept and did not wake it";
    EXPECT_TRUE(ordered);
}

}  // namespace
}  // namespace kv
