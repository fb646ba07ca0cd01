// SPDX-License-Identifier: GPL-3.0-or-later
// A process killed at any moment while it saves leaves the settings file
// holding either the old or the new record, byte for byte.

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "persist/CConfigControl.h"
#include "persist/RecordCodec.h"
#include "tests/persist/PersistTestSupport.h"

namespace kv::test {
namespace {

constexpr int kRounds = 300;
constexpr int kExitMessage = 3;
constexpr int kExitBadLoad = 4;

SetupData MakeRecord(int seed) {
    SetupData r;
    auto* bytes = reinterpret_cast<uint8_t*>(&r);
    for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + seed);
    r.assignCount = seed;
    return r;
}

Bytes Encoded(const SetupData& record) {
    Bytes b(kSetupDataBytes);
    EncodeSetupData(record, b.data());
    return b;
}

void ExitOnMessage(const std::string&, BoxModality) { ::_exit(kExitMessage); }

// Loads the file, which must be one of the two records, and saves the other
// one; over and over until killed.
[[noreturn]] void SaveForever(const fs::path& path, int readyFd) {
    ::alarm(20);  // never outlive a broken parent
    SetMessageBoxHandler(&ExitOnMessage);
    const Bytes a = Encoded(MakeRecord(1));
    const Bytes b = Encoded(MakeRecord(2));
    const SetupData defaults{};
    SetupData record;
    bool ready = false;
    for (;;) {
        CConfigControl control(path, &record, &defaults);
        const Bytes loaded = Encoded(record);
        if (loaded != a && loaded != b) ::_exit(kExitBadLoad);
        record = MakeRecord(loaded == a ? 2 : 1);
        if (!ready) {
            ready = true;
            (void)!::write(readyFd, "r", 1);
        }
    }
}

TEST(KillDuringSave, FileIsAlwaysTheOldOrTheNewRecord) {
    TempFolder tmp;
    const fs::path path = tmp.Path() / "setup_kv.ini";
    const Bytes a = Encoded(MakeRecord(1));
    const Bytes b = Encoded(MakeRecord(2));
    WriteBytes(path, a);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delayNs(0, 3'000'000);

    int seenA = 0, seenB = 0;
    for (int round = 0; round < kRounds; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            SaveForever(path, ready[1]);
        }
        ::close(ready[1]);
        char c;
        const bool started = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);

        const timespec pause{0, delayNs(random)};
        if (started) ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(started) << "round " << round << ": the saver ended on its own, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "round " << round << ": the saver ended on its own, status " << status;

        const Bytes now = ReadBytes(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": the file holds " << now.size() << " other bytes";
        (now == a ? seenA : seenB)++;
    }
    // Killed savers may leave their temporary files; nothing else may appear.
    for (const std::string& name : FolderEntries(tmp.Path())) {
        if (name != "setup_kv.ini") {
            EXPECT_EQ(name.rfind(".setup_kv.ini.tmp", 0), 0u) << name;
        }
    }
    std::printf("old record seen %d times, new record %d times\n", seenA, seenB);
}

}  // namespace
}  // namespace kv::test
