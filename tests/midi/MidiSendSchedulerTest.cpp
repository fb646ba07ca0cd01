// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "concurrent/WakeEvent.h"
#include "midi/MidiSendScheduler.h"

namespace kv {
namespace {

constexpr uint32_t kPeriod = 256;

struct Out {
    uint32_t frame;  // cycle start + offset
    uint32_t packed;
    bool operator==(const Out&) const = default;
};

// Stands for a cycle's buffer; room limits how many messages fit.
struct Buffer {
    static bool Write(void* context, uint32_t offset, uint32_t packed, uint32_t) noexcept {
        auto* b = static_cast<Buffer*>(context);
        if (b->room == 0) return false;
        --b->room;
        b->out.push_back({b->start + offset, packed});
        return true;
    }
    std::vector<Out> out;
    uint32_t start = 0;
    size_t room = SIZE_MAX;
};

void RunCycle(MidiSendScheduler& s, Buffer& b, uint32_t start) {
    b.start = start;
    s.BeginCycle(start, kPeriod, &Buffer::Write, &b);
    s.EndCycle();
}

// Pushes from a thread of its own (each thread has its own ring).
void PushFromOtherThread(MidiSendScheduler& s, uint32_t now, uint32_t packed) {
    std::thread([&] { EXPECT_TRUE(s.Push(now, packed, 3)); }).join();
}

struct PlacementCase {
    const char* what;
    std::vector<uint32_t> sendFrames;
    std::vector<uint32_t> cycles;  // starts of the cycles that run
    std::vector<uint32_t> expected;
};

class SchedulerPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(SchedulerPlacement, OnePeriodAfterTheSendAtTheSameOffset) {
    MidiSendScheduler s;
    Buffer b;
    for (size_t i = 0; i < GetParam().sendFrames.size(); ++i)
        ASSERT_TRUE(s.Push(GetParam().sendFrames[i], 0x90 + static_cast<uint32_t>(i), 3));
    for (uint32_t start : GetParam().cycles) RunCycle(s, b, start);
    std::vector<uint32_t> frames;
    for (const Out& o : b.out) frames.push_back(o.frame);
    EXPECT_EQ(frames, GetParam().expected);
    for (size_t i = 0; i < b.out.size(); ++i) EXPECT_EQ(b.out[i].packed, 0x90 + i) << "in order";
}

INSTANTIATE_TEST_SUITE_P(
    Scheduler, SchedulerPlacement,
    ::testing::Values(
        PlacementCase{"held until its cycle", {1024 + 37}, {1024, 1280, 1536}, {1280 + 37}},
        PlacementCase{"spacing kept across cycles", {1030, 1100, 1290}, {1024, 1280, 1536, 1792}, {1286, 1356, 1546}},
        PlacementCase{"cycle holding the due frame never ran: first frame of the next one", {1061}, {1536}, {1536}},
        PlacementCase{"a late one never goes before one sent earlier", {1300, 1030}, {1536, 1792}, {1556, 1556}},
        PlacementCase{"frame counter wraps", {0xFFFFFF00u + 10}, {0xFFFFFF00u, 0}, {10}},
        PlacementCase{"frame time run ahead by a few periods is waited for", {1797}, {1024, 1280, 1536, 1792, 2048},
                      {2053}},
        // PipeWire's frame time before the client's first cycle.
        PlacementCase{"send time from a clock not running yet: at once, holding nothing back",
                      {202149734, 1030}, {1024, 1280}, {1024, 1286}}));

// A send already made when the cycle makes one of its own was made before it:
// it never goes out after it, even when its spacing would put it later (a
// delayed note on must not be overtaken by its note off).
TEST(MidiSendScheduler, SendsAlreadyMadeGoAheadOfTheCyclesOwn) {
    MidiSendScheduler s;
    Buffer b;
    ASSERT_TRUE(s.Push(1024 + 20, 0xA1, 3));
    ASSERT_TRUE(s.Push(1024 + 90, 0xA2, 3));
    RunCycle(s, b, 1024);
    b.start = 1280;
    s.BeginCycle(1280, kPeriod, &Buffer::Write, &b);
    s.Flush(50);  // an input event at 50: what was due before it goes first
    s.WriteAt(50, 0xB1, 3);
    s.WriteAt(10, 0xB2, 3);  // never back in time
    s.EndCycle();
    EXPECT_EQ(b.out, (std::vector<Out>{{1300, 0xA1}, {1330, 0xA2}, {1330, 0xB1}, {1330, 0xB2}}));
}

// Also a send made while the cycle runs, before the cycle's own: it is pulled
// into this cycle. One made after the cycle's own keeps its spacing.
TEST(MidiSendScheduler, SendsMadeDuringACycleKeepTheOrderOfSending) {
    MidiSendScheduler s;
    Buffer b;
    b.start = 1024;
    s.BeginCycle(1024, kPeriod, &Buffer::Write, &b);
    ASSERT_TRUE(s.Push(1024 + 20, 0xA1, 3));  // another thread, while the cycle runs
    s.Flush(100);                              // not due yet
    s.WriteAt(100, 0xB1, 3);                   // but sent after it
    ASSERT_TRUE(s.Push(1024 + 30, 0xA2, 3));  // sent after the cycle's own
    s.EndCycle();
    RunCycle(s, b, 1280);
    EXPECT_EQ(b.out, (std::vector<Out>{{1124, 0xA1}, {1124, 0xB1}, {1310, 0xA2}}));
}

TEST(MidiSendScheduler, OrderAcrossThreadsIsTheOrderOfSending) {
    MidiSendScheduler s;
    Buffer b;
    // Each thread its own ring; the frame clock estimate may even step back.
    PushFromOtherThread(s, 1100, 0xC1);
    PushFromOtherThread(s, 1090, 0xC2);
    PushFromOtherThread(s, 1095, 0xC3);
    ASSERT_TRUE(s.Push(1080, 0xC4, 3));
    RunCycle(s, b, 1024);
    RunCycle(s, b, 1280);
    EXPECT_EQ(b.out, (std::vector<Out>{{1356, 0xC1}, {1356, 0xC2}, {1356, 0xC3}, {1356, 0xC4}}));
}

TEST(MidiSendScheduler, WhatDoesNotFitGoesFirstInTheNextCycle) {
    MidiSendScheduler s;
    Buffer b;
    for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(s.Push(1024 + 10 * i, 0xD0 + i, 3));
    RunCycle(s, b, 1024);
    b.room = 2;
    RunCycle(s, b, 1280);
    EXPECT_EQ(s.CarriedOver(), 3u);
    ASSERT_TRUE(s.Push(1280 + 5, 0xE0, 3));
    b.room = SIZE_MAX;
    RunCycle(s, b, 1536);
    EXPECT_EQ(s.CarriedOver(), 0u);
    EXPECT_EQ(b.out, (std::vector<Out>{{1280, 0xD0}, {1290, 0xD1}, {1536, 0xD2}, {1536, 0xD3}, {1536, 0xD4},
                                       {1541, 0xE0}}));
    EXPECT_EQ(s.Dropped(), 0u);
}

TEST(MidiSendScheduler, FullRingDropsAndCounts) {
    MidiSendScheduler s;
    Buffer b;
    size_t accepted = 0;
    for (size_t i = 0; i < MidiSendScheduler::kRingCapacity + 10; ++i) accepted += s.Push(1024, 0xB0, 3) ? 1 : 0;
    EXPECT_EQ(accepted, MidiSendScheduler::kRingCapacity);
    EXPECT_EQ(s.Dropped(), 10u);
    EXPECT_FALSE(s.TakenFromThisThread());
    RunCycle(s, b, 1280);
    EXPECT_TRUE(s.TakenFromThisThread());
    EXPECT_EQ(b.out.size(), MidiSendScheduler::kRingCapacity);
    EXPECT_TRUE(s.Push(1300, 0xB1, 3));
}

// A send another thread made was taken by Push, so its sender believes it
// went out; when the carry-over is full the cycle drops it and keeps the
// count for the cycle to report. A send of the cycle itself that cannot be
// placed is refused to its sender instead, and not counted twice.
TEST(MidiSendScheduler, DropsAfterPushTookTheSendAreKeptForTheCycleToReport) {
    MidiSendScheduler s;
    Buffer b;
    b.room = 0;  // a downstream that takes nothing
    for (size_t i = 0; i < MidiSendScheduler::kCarryCapacity; ++i) ASSERT_TRUE(s.Push(1024, 0xB0, 3));
    RunCycle(s, b, 1280);
    EXPECT_EQ(s.CarriedOver(), MidiSendScheduler::kCarryCapacity);
    EXPECT_EQ(s.TakeLateDrops(), 0u);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(s.Push(1280, 0xB1, 3));
    b.start = 1536;
    s.BeginCycle(1536, kPeriod, &Buffer::Write, &b);
    EXPECT_FALSE(s.WriteAt(3, 0xB2, 3));
    s.EndCycle();
    EXPECT_EQ(s.TakeLateDrops(), 7u);
    EXPECT_EQ(s.TakeLateDrops(), 0u) << "taken once";
    EXPECT_EQ(s.Dropped(), 8u);
    EXPECT_TRUE(b.out.empty());
}

TEST(MidiSendScheduler, ThreadWithoutARingDropsAndRingsComeBackWhenThreadsEnd) {
    MidiSendScheduler s;
    Buffer b;
    ASSERT_TRUE(s.Push(1024, 0x90, 3));  // this thread holds a ring now
    std::latch hold(1);
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < MidiSendScheduler::kSenderThreads; ++i)
        threads.emplace_back([&] {
            (s.Push(1024, 0x91, 3) ? ok : failed).fetch_add(1);
            hold.wait();
        });
    while (ok.load() + failed.load() < MidiSendScheduler::kSenderThreads) std::this_thread::yield();
    EXPECT_EQ(ok.load(), MidiSendScheduler::kSenderThreads - 1);
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(s.Dropped(), 1u);
    hold.count_down();
    for (auto& t : threads) t.join();
    PushFromOtherThread(s, 1030, 0x92);  // rings of ended threads are free again
    RunCycle(s, b, 1280);
    EXPECT_EQ(b.out.size(), static_cast<size_t>(MidiSendScheduler::kSenderThreads) + 1);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Messages a JACK cycle hands to the ALSA client's thread wake it once, when
// the cycle ends, not once per message.
TEST(MidiSendScheduler, TheCyclesEndWakesWhatItsSendsDeferred) {
    MidiSendScheduler s;
    Buffer b;
    WakeEvent reader;
    // Read here as a descriptor: on Windows the event has none.
    if (reader.Fd() < 0) GTEST_SKIP() << "no wake descriptor on this system";
    uint64_t signals = 0;
    b.start = 0;
    s.BeginCycle(0, kPeriod, &Buffer::Write, &b);
    for (int i = 0; i < 500; ++i) reader.SignalLater();
    EXPECT_NE(::read(reader.Fd(), &signals, sizeof signals), static_cast<ssize_t>(sizeof signals))
        << "woken during the cycle";
    s.EndCycle();
    ASSERT_EQ(::read(reader.Fd(), &signals, sizeof signals), static_cast<ssize_t>(sizeof signals));
    EXPECT_EQ(signals, 1u);
}

}  // namespace
}  // namespace kv
