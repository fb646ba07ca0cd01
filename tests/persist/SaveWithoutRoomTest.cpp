// SPDX-License-Identifier: GPL-3.0-or-later
// A mapping file save that runs out of room fails and leaves the old file
// whole and loadable, whether the file is replaced or written in place (it
// has a second hard link). The room runs out under a file size limit, as a
// quota does, or on a full disk: a small tmpfs in a private mount namespace.
// Each save runs in a child process, which copies what it leaves to a folder
// the test can still read once the child and its mount are gone.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>

#include "persist/MappingFile.h"
#include "tests/persist/PersistTestSupport.h"

namespace kv::test {
namespace {

enum class Room { SizeLimit, FullDisk };
enum class Way { Replaced, InPlace };

struct RoomCase {
    const char* name;
    Room room;
    Way way;
};
void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

const RoomCase kCases[] = {
    {"SizeLimitReplaced", Room::SizeLimit, Way::Replaced},
    {"SizeLimitInPlace", Room::SizeLimit, Way::InPlace},
    {"FullDiskReplaced", Room::FullDisk, Way::Replaced},
    {"FullDiskInPlace", Room::FullDisk, Way::InPlace},
};

// One page of room: the old file fits in it, the new one does not.
constexpr rlim_t kSizeLimit = 4096;

constexpr int kSaved = 1;
constexpr int kExitNoMount = 90;
constexpr int kExitSetupFailed = 91;

std::vector<AssignEntry> Entries(int count, int seed) {
    std::vector<AssignEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(AssignEntry{i % 4, (i + seed) % 16, i % 128, (i + 1) % 4, (i * 7) % 16, 127 - i % 128, i * seed});
    return entries;
}

bool WriteWhole(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

// Writes until the file system has no block left.
bool FillDisk(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    const std::array<char, 4096> block{};
    for (int i = 0; i < 1 << 16 && out.write(block.data(), block.size()); ++i) out.flush();
    return !out.good();
}

// The child's side: sets up the disk, saves, copies the disk's files to seen.
int SaveInChild(const RoomCase& c, const fs::path& disk, const fs::path& seen) {
    if (c.room == Room::FullDisk) {
        if (::unshare(CLONE_NEWNS) != 0) return kExitNoMount;
        // Private first, so the mount never shows outside this process.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kExitNoMount;
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) return kExitNoMount;
    }
    const std::vector<AssignEntry> old = Entries(5, 3);
    const fs::path file = disk / "map.dat";
    if (!WriteWhole(file, EncodeMappingFile(5, old.data()))) return kExitSetupFailed;
    std::error_code ec;
    if (c.way == Way::InPlace) fs::create_hard_link(file, disk / "second.dat", ec);
    if (ec) return kExitSetupFailed;

    rlimit limit{};
    if (c.room == Room::SizeLimit) {
        ::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return kExitSetupFailed;
        const rlimit lowered{kSizeLimit, limit.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) return kExitSetupFailed;
    } else if (!FillDisk(disk / "filler")) {
        return kExitSetupFailed;
    }

    const std::vector<AssignEntry> full = Entries(MAX_ASSIGN, 5);
    const bool saved = WriteMappingFile(file, MAX_ASSIGN, full.data());

    if (c.room == Room::SizeLimit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kExitSetupFailed;
    fs::remove(disk / "filler", ec);
    fs::copy(disk, seen, fs::copy_options::recursive, ec);
    if (ec) return kExitSetupFailed;
    return saved ? kSaved : 0;
}

class SaveWithoutRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(SaveWithoutRoom, FailsAndLeavesTheOldFile) {
    const RoomCase& c = GetParam();
    TempFolder tmp;
    const fs::path disk = tmp.Path() / "disk";
    const fs::path seen = tmp.Path() / "seen";
    fs::create_directories(disk);

    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(SaveInChild(c, disk, seen));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the saver ended with status " << status;
    const int code = WEXITSTATUS(status);
    if (code == kExitNoMount) GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root)";
    ASSERT_NE(code, kExitSetupFailed) << "the full disk or the size limit could not be set up";

    EXPECT_EQ(code & kSaved, 0) << "a save without room was reported as done";
    const std::vector<AssignEntry> old = Entries(5, 3);
    EXPECT_EQ(ReadBytes(seen / "map.dat"), EncodeMappingFile(5, old.data())) << "the old file was changed";
    int32_t count = -1;
    std::array<AssignEntry, MAX_ASSIGN> entries{};
    EXPECT_TRUE(ReadMappingFile(seen / "map.dat", count, entries));
    EXPECT_EQ(count, 5);
    // No temporary file is left.
    const std::vector<std::string> expected =
        c.way == Way::InPlace ? std::vector<std::string>{"map.dat", "second.dat"} : std::vector<std::string>{"map.dat"};
    EXPECT_EQ(FolderEntries(seen), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveWithoutRoom, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
