// SPDX-License-Identifier: GPL-3.0-or-later
// A growing array whose filled part other threads read while its owner adds
// to it, changes its last item, outgrows its storage and clears it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "concurrent/SharedGrowingArray.h"

namespace kv::test {
namespace {

uint64_t ValueAt(size_t i) { return i * 2654435761u + 7; }

// Readers check what each share held while the owner goes on; a write into
// storage already handed out shows as a wrong value (and as a data race
// under ThreadSanitizer).
TEST(SharedGrowingArray, SharesKeepTheirItemsWhileTheOwnerGoesOn) {
    SharedGrowingArray<uint64_t> array;
    struct Share {
        std::shared_ptr<const uint64_t[]> items;
        size_t size;
        size_t first;  // the number of the first item
    };
    std::vector<Share> shares;
    std::vector<std::thread> readers;
    std::vector<size_t> wrong(16, 0);
    auto read = [&wrong](Share share, size_t reader) {
        for (size_t i = 0; i + 1 < share.size; ++i)
            if (share.items[i] != ValueAt(share.first + i)) ++wrong[reader];
    };
    size_t reader = 0;
    size_t first = 0;
    for (size_t i = 0; i < 600'000; ++i) {
        array.push_back(ValueAt(i));
        // Points within and at the end of a storage's capacity, before and
        // after a clear.
        if (i == 10 || i == 4095 || i == 4096 || i == 100'000 || i == 262'143 || i == 400'000 || i == 512'000 ||
            i == 516'383) {
            Share share{array.Share(), array.size(), first};
            EXPECT_EQ(share.items[share.size - 1], ValueAt(i));
            // The last item may still change, as a gap line is added to.
            array.back() = 0;
            readers.emplace_back(read, std::move(share), reader++);
            array.back() = ValueAt(i);
        }
        if (i == 500'000) {
            shares.push_back({array.Share(), array.size(), first});
            array.clear();
            first = i + 1;
            EXPECT_TRUE(array.empty());
        }
    }
    for (std::thread& t : readers) t.join();
    for (size_t r = 0; r < reader; ++r) EXPECT_EQ(wrong[r], 0u) << "reader " << r;
    // The storage of before the clear is still whole; the array starts afresh.
    ASSERT_EQ(shares.size(), 1u);
    for (size_t i = 0; i + 1 < shares[0].size; ++i) ASSERT_EQ(shares[0].items[i], ValueAt(i)) << i;
    ASSERT_EQ(array.size(), 99'999u);
    EXPECT_EQ(array[0], ValueAt(500'001));
    EXPECT_EQ(array.back(), ValueAt(599'999));
}

}  // namespace
}  // namespace kv::test
