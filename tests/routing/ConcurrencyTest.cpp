// SPDX-License-Identifier: GPL-3.0-or-later
// Input, timer and user-interface threads route and edit the table at once.
// Run under ThreadSanitizer in CI; the checks here catch torn entries.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "monitor/MonitorQueue.h"
#include "routing/RoutingEngine.h"
#include "timing/TimerService.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Every entry of table version v sends on channel c = 1 + v % 15 the value
// c + 16 * k; messages on channel 0 are the unmapped ones. A mapped message
// whose channel and value disagree came from a torn entry.
class CheckingOutput final : public MidiOutput {
public:
    bool Send(uint32_t packed) noexcept override {
        const uint8_t status = packed & 0xFF;
        const uint8_t value = (packed >> 8) & 0xFF;
        sends.fetch_add(1, std::memory_order_relaxed);
        if (status < 0xF0 && (status & 0x0F) != 0 && (status & 0x0F) != value % 16) torn.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::atomic<uint64_t> sends{0};
    std::atomic<uint64_t> torn{0};
};

AssignEntry VersionEntry(int version, int index, int delay) {
    const int channel = 1 + version % 15;
    return {index % 2, 0, index % 128, version % 2, channel, channel + 16 * (index % 7), delay};
}

TEST(Concurrency, RoutingWhileEditing) {
    SetupData record{};
    AssignTable table(record);
    CheckingOutput output;
    TimerService timers;
    MonitorQueue monitor(1 << 16);
    RoutingEngine engine(table, output, timers, monitor);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> routed{0};
    std::thread input([&] {
        uint32_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const uint8_t note = n % 128;
            const uint8_t kind = (n / 128) % 3 == 0 ? 0x80 : 0x90;
            engine.OnShortMsg(kind | note << 8 | (n % 3) << 16);
            if (n % 97 == 0) engine.OnShortMsg(0xF8);
            ++n;
            routed.fetch_add(1, std::memory_order_relaxed);
        }
    });

    uint64_t edits = 0;
    uint64_t drained = 0;
    const auto end = std::chrono::steady_clock::now() + 2s;
    int version = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++version;
        std::vector<AssignEntry> block;
        const int count = 1 + version % MAX_ASSIGN;
        for (int i = 0; i < count; ++i) block.push_back(VersionEntry(version, i, version % 4 == 0 ? 1 + i % 3 : 0));
        switch (version % 5) {
        case 0: table.Replace(block.data(), count); break;
        case 1: table.Clear(); table.AppendBlock(block.data(), std::min(count, 64)); break;
        case 2: table.Append(block[0]); break;
        case 3: table.DeleteAt(version % 7); break;
        case 4: table.SetVel0AsNoteOff(version % 3); break;
        }
        engine.SendAndLog(0x90 | (version % 128) << 8 | 1 << 16);
        ++edits;
        drained += monitor.Drain([](const MonitorRecord&) {});
    }
    stop = true;
    input.join();
    timers.Stop();
    drained += monitor.Drain([](const MonitorRecord&) {});

    EXPECT_EQ(output.torn.load(), 0u);
    EXPECT_GT(routed.load(), 1000u);
    EXPECT_GT(edits, 100u);
    EXPECT_GT(drained, 0u);
}

// The snapshot a search uses never mixes two tables: with every entry of a
// version carrying the version in its value, one search never sees two.
TEST(Concurrency, SearchSeesOneWholeTable) {
    SetupData record{};
    AssignTable table(record);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> mixed{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            AssignTable::Reader snapshot(table);
            if (snapshot->count == 0) continue;
            const uint8_t first = snapshot->outValue[0];
            for (int i = 1; i < snapshot->count; ++i)
                if (snapshot->outValue[i] != first) mixed.fetch_add(1, std::memory_order_relaxed);
            if (snapshot->count != 1 + first) mixed.fetch_add(1, std::memory_order_relaxed);
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const auto end = std::chrono::steady_clock::now() + 1s;
    for (int v = 0; std::chrono::steady_clock::now() < end; ++v) {
        std::vector<AssignEntry> block(1 + v % 128, AssignEntry{0, 0, 1, 0, 0, v % 128, 0});
        table.Replace(block.data(), static_cast<int>(block.size()));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0u);
    EXPECT_GT(reads.load(), 0u);
}

}  // namespace
}  // namespace kv
