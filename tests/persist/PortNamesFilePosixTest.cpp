// SPDX-License-Identifier: GPL-3.0-or-later
// A port names file that is a FIFO reads as no file and does not block.

#include <sys/stat.h>

#include "PersistTestSupport.h"
#include "persist/PortNamesFile.h"

namespace kv::test {
namespace {

TEST(PortNamesFilePosix, FifoIsNoFile) {
    TempFolder folder;
    const fs::path path = PortNamesFilePath(folder.Path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(LoadPortNames(path), std::nullopt);
}

}  // namespace
}  // namespace kv::test
