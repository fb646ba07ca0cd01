#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/MonitorQueue.h"

namespace kv {
namespace {

TEST(MonitorQueue, KeepsOrderAndDropsLinesWhenFull) {
    MonitorQueue queue(8);
    for (uint32_t i = 0; i < 10; ++i) queue.Append({MonitorList::Out, MonitorKind::Short, i});
    EXPECT_EQ(queue.Dropped(), 2u);
    std::vector<uint32_t> got;
    EXPECT_EQ(queue.Drain([&](const MonitorRecord& r) { got.push_back(r.msg); }, 3), 3u);
    queue.Drain([&](const MonitorRecord& r) { got.push_back(r.msg); });
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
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

}  // namespace
}  // namespace kv
