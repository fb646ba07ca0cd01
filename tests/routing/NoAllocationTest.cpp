// SPDX-License-Identifier: GPL-3.0-or-later
// The engine path, from OnShortMsg through the send and the monitor queue,
// including starting and cancelling delay timers, allocates nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "monitor/MonitorQueue.h"
#include "routing/RoutingEngine.h"
#include "timing/TimerService.h"

namespace {
// Counts on every thread, so the timer thread's sends are covered too.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (g_counting.load()) g_allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kv {
namespace {

class NullOutput final : public MidiOutput {
public:
    bool Send(uint32_t) noexcept override { return true; }
};

TEST(NoAllocation, EnginePath) {
    SetupData record{};
    AssignTable table(record);
    const AssignEntry entries[] = {
        {0, 0, 60, 0, 9, 64, 0},   // at once
        {1, 0, 60, 1, 0, 60, 50},  // delayed note off, supersedes
        {0, 0, 61, 0, 0, 61, 20},  // delayed note on
        {0, 0, 62, 3, 0, 0, 0},    // nop
    };
    table.Replace(entries, 4);
    table.SetVel0AsNoteOff(1);
    NullOutput output;
    TimerService timers;
    MonitorQueue monitor;
    RoutingEngine engine(table, output, timers, monitor);

    g_counting = true;
    for (int round = 0; round < 100; ++round) {
        for (uint32_t msg : {0x643C90u, 0x403C80u, 0x203C80u, 0x643D90u, 0x3E90u, 0x7F07B0u, 0xF8u, 0x3F90u}) {
            engine.OnShortMsg(msg);
        }
        engine.SendAndLog(0x3C80);
        RoutingEngine::MidiInProc(&engine, MIM_LONGDATA, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // let the delayed ones fire
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    timers.Stop();
}

}  // namespace
}  // namespace kv
