// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file where POSIX decides: a full disk, links, inodes, the
// XDG configuration folder and FIFOs.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "persist/AtomicFileWriter.h"
#include "persist/BlockFile.h"
#include "persist/CConfigControl.h"
#include "persist/DataFolder.h"
#include "persist/RecordCodec.h"
#include "routing/AssignTable.h"
#include "tests/persist/SettingsTestSupport.h"

namespace kv::test {
namespace {

WriteStep g_failingStep;
bool FailStep(WriteStep step) { return step == g_failingStep; }

// ---- a save that runs out of room ----

class DiskFull : public SettingsFolder {
protected:
    void TearDown() override {
        if (m_mounted) ::umount2(DataFolder().c_str(), MNT_DETACH);
    }
    bool m_mounted = false;
};

TEST_F(DiskFull, MidWriteLeavesOldFileAndReports) {
    fs::create_directories(DataFolder());
    // Three pages: the old file takes two, the new one fails in its second.
    if (::mount("tmpfs", DataFolder().c_str(), "tmpfs", 0, "size=12k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
    m_mounted = true;
    const Bytes old = PatternFile(kSetupDataBytes);
    MakeSettingsFile(old);

    MessageCapture boxes;
    SetupData record;
    CConfigControl control(SettingsFilePath(Folder()), &record, &m_defaults);
    ASSERT_TRUE(boxes.Take().empty());
    record.outDevice = 9;
    record.assignCount = 0;

    EXPECT_FALSE(control.Save());
    EXPECT_EQ(Texts(boxes.Take()), std::vector<std::string>{kOpenFailedText});
    EXPECT_EQ(ReadBytes(SettingsFile()), old);
    EXPECT_EQ(FolderEntries(DataFolder()), std::vector<std::string>{"setup_kv.ini"});
}

// A hard-linked file is written in place; a disk that fails there is reported
// as well, and the file keeps its links.
TEST_F(SettingsFolder, FailedWriteInPlaceIsReported) {
    MakeSettingsFile(PatternFile(kSetupDataBytes));
    const fs::path second = m_tmp.Path() / "second-name";
    fs::create_hard_link(SettingsFile(), second);
    struct stat before {};
    ASSERT_EQ(::stat(SettingsFile().c_str(), &before), 0);

    MessageCapture boxes;
    for (WriteStep step : {WriteStep::Write, WriteStep::Sync}) {
        SetupData record;
        CConfigControl control(SettingsFilePath(Folder()), &record, &m_defaults);
        ASSERT_TRUE(boxes.Take().empty());
        g_failingStep = step;
        SetWriteFaultHook(&FailStep);
        const bool saved = control.Save();
        SetWriteFaultHook(nullptr);
        EXPECT_FALSE(saved);
        EXPECT_EQ(Texts(boxes.Take()), std::vector<std::string>{kOpenFailedText});
        struct stat after {};
        ASSERT_EQ(::stat(SettingsFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(FolderEntries(DataFolder()), std::vector<std::string>{"setup_kv.ini"});
    }
}

// ---- between load and save ----

TEST_F(SettingsFolder, NothingWrittenBetweenLoadAndSave) {
    const Bytes old = PatternFile(kSetupDataBytes);
    MakeSettingsFile(old);
    struct stat before {};
    ASSERT_EQ(::stat(SettingsFile().c_str(), &before), 0);

    MessageCapture boxes;
    SetupData record;
    auto control = std::make_unique<CConfigControl>(SettingsFilePath(Folder()), &record, &m_defaults);
    {
        AssignTable table(record);
        table.Clear();
        for (int i = 0; i < 40; ++i) table.Append(AssignEntry{0, 1, i, 1, 2, i, 0});
        table.DeleteAt(3);
        table.SetVel0AsNoteOff(1);
        record.outDevice = 4;
    }
    struct stat during {};
    ASSERT_EQ(::stat(SettingsFile().c_str(), &during), 0);
    EXPECT_EQ(during.st_ino, before.st_ino);
    EXPECT_EQ(during.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(during.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadBytes(SettingsFile()), old);
    EXPECT_EQ(FolderEntries(DataFolder()), std::vector<std::string>{"setup_kv.ini"});

    control.reset();
    EXPECT_TRUE(boxes.Take().empty());
    EXPECT_EQ(ReadBytes(SettingsFile()), Encoded(record));
}

TEST_F(SettingsFolder, ReplacedFileKeepsPermissionsAndLink) {
    // A settings file kept elsewhere and linked in stays linked.
    const fs::path elsewhere = m_tmp.Path() / "dotfiles" / "setup_kv.ini";
    fs::create_directories(elsewhere.parent_path());
    WriteBytes(elsewhere, PatternFile(kSetupDataBytes));
    fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(DataFolder());
    fs::create_symlink(elsewhere, SettingsFile());

    MessageCapture boxes;
    SetupData record;
    {
        CConfigControl control(SettingsFilePath(Folder()), &record, &m_defaults);
        record.outDevice = 12;
    }
    EXPECT_TRUE(boxes.Take().empty());
    EXPECT_TRUE(fs::is_symlink(SettingsFile()));
    EXPECT_EQ(ReadBytes(elsewhere), Encoded(record));
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(FolderEntries(elsewhere.parent_path()), std::vector<std::string>{"setup_kv.ini"});
}

// ---- data folder ----

struct FolderCase {
    const char* name;
    const char* xdg;   // nullptr: unset; "@" is replaced by the temporary folder
    const char* home;  // likewise
    const char* expected;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class DataFolderLocation : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DataFolderLocation, FollowsConfigurationFolder) {
    const FolderCase& c = GetParam();
    TempFolder tmp;
    auto expand = [&](const char* s) {
        std::string v = s;
        if (!v.empty() && v[0] == '@') v = tmp.Path().string() + v.substr(1);
        return v;
    };
    if (c.xdg) ::setenv("XDG_CONFIG_HOME", expand(c.xdg).c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", expand(c.home).c_str(), 1);
    const fs::path expected = expand(c.expected);

    EXPECT_EQ(GetDataFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(SettingsFilePath(expected), expected / "setup_kv.ini");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolderLocation,
    ::testing::Values(FolderCase{"XdgConfigHome", "@/x/y", "@/h", "@/x/y/Korvanta"},
                      FolderCase{"UnsetUsesHomeConfig", nullptr, "@/h/u", "@/h/u/.config/Korvanta"},
                      FolderCase{"EmptyUsesHomeConfig", "", "@/h", "@/h/.config/Korvanta"},
                      FolderCase{"RelativeIsIgnored", "rel/cfg", "@/h", "@/h/.config/Korvanta"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFolderTree, XdgFolderIsTheConfigurationFolder) {
    TempFolder tmp;
    ::setenv("XDG_CONFIG_HOME", tmp.Path().c_str(), 1);
    fs::create_directories(tmp.Path() / "Korvanta" / "inner");
    EXPECT_EQ(GetDataFolder(), tmp.Path() / "Korvanta");
    EXPECT_EQ(FolderEntries(tmp.Path() / "Korvanta"), std::vector<std::string>{"inner"});
}

TEST(BlockFile, ProbeAndLoadRefuseAFifo) {
    TempFolder tmp;
    const fs::path fifo = tmp.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    MessageCapture boxes;
    // A FIFO would block an open for reading until a writer came.
    EXPECT_FALSE(CanReadFile(fifo));
    EXPECT_TRUE(boxes.Take().empty());
    uint8_t block[4] = {1, 2, 3, 4};
    EXPECT_FALSE(LoadBlockFile(fifo, block, sizeof block));
    EXPECT_EQ(Texts(boxes.Take()), std::vector<std::string>{kOpenFailedText});
    EXPECT_EQ(block[0], 1);
}

}  // namespace
}  // namespace kv::test
