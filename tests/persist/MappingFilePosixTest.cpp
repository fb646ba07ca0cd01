// SPDX-License-Identifier: GPL-3.0-or-later
// A mapping file that is a FIFO: refused at once, not waited on.

#include <sys/stat.h>

#include <array>

#include "persist/MappingFile.h"
#include "routing/AssignTable.h"
#include "tests/persist/PersistTestSupport.h"

namespace kv::test {
namespace {

TEST(MappingFilePosix, FifoIsRefusedWithoutBlocking) {
    TempFolder tmp;
    const fs::path path = tmp.Path() / "bad.dat";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    int32_t count = 77;
    std::array<AssignEntry, MAX_ASSIGN> entries{};
    EXPECT_FALSE(ReadMappingFile(path, count, entries));
    EXPECT_EQ(count, 77);

    SetupData record{};
    record.assignCount = 1;
    AssignTable table(record);
    EXPECT_FALSE(LoadMappingFile(path, table));
    EXPECT_EQ(record.assignCount, 1);
}

}  // namespace
}  // namespace kv::test
