// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file over real files in a private configuration folder.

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

// ---- load at start, save at shutdown ----

enum class Layout { Nothing, File, KorvantaIsFile, SettingsIsFolder };

struct LoadCase {
    const char* name;
    Layout layout;
    size_t fileSize;    // for Layout::File
    bool shortMessage;  // the 0x0100000A message at start
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadAndSave : public SettingsFolder, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadAndSave, RecordAndFileAsExpected) {
    const LoadCase& c = GetParam();

    const Bytes korvantaFile = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'l', 'd', 'e', 'r'};
    switch (c.layout) {
        case Layout::Nothing: break;
        case Layout::File: MakeSettingsFile(PatternFile(c.fileSize)); break;
        case Layout::KorvantaIsFile:
            fs::create_directories(m_config);
            WriteBytes(DataFolder(), korvantaFile);
            break;
        case Layout::SettingsIsFolder:
            fs::create_directories(SettingsFile());
            WriteBytes(SettingsFile() / "keep", {1, 2, 3});
            break;
    }

    MessageCapture boxes;
    const fs::path folder = Folder();
    EXPECT_EQ(folder, DataFolder());
    if (c.layout == Layout::KorvantaIsFile)
        EXPECT_EQ(ReadBytes(DataFolder()), korvantaFile);
    else
        EXPECT_TRUE(fs::is_directory(folder));

    // What the record must hold: the bytes read, zeros for the rest.
    Bytes expected(kSetupDataBytes, 0);
    if (c.layout == Layout::File) {
        const Bytes file = PatternFile(c.fileSize);
        std::copy_n(file.begin(), std::min(file.size(), kSetupDataBytes), expected.begin());
    }

    SetupData record;
    std::memset(&record, 0xA5, sizeof record);
    auto control = std::make_unique<CConfigControl>(SettingsFilePath(folder), &record, &m_defaults);
    EXPECT_EQ(Texts(boxes.Take()), c.shortMessage ? std::vector<std::string>{kShortText} : std::vector<std::string>{});
    EXPECT_EQ(Encoded(record), expected);

    control.reset();
    const bool saveFails = c.layout == Layout::KorvantaIsFile || c.layout == Layout::SettingsIsFolder;
    EXPECT_EQ(Texts(boxes.Take()), saveFails ? std::vector<std::string>{kOpenFailedText} : std::vector<std::string>{});
    switch (c.layout) {
        case Layout::KorvantaIsFile:
            EXPECT_EQ(ReadBytes(DataFolder()), korvantaFile);
            EXPECT_EQ(FolderEntries(m_config), std::vector<std::string>{"Korvanta"});
            break;
        case Layout::SettingsIsFolder:
            EXPECT_EQ(FolderEntries(SettingsFile()), std::vector<std::string>{"keep"});
            EXPECT_EQ(FolderEntries(DataFolder()), std::vector<std::string>{"setup_kv.ini"});
            break;
        default:
            EXPECT_EQ(ReadBytes(SettingsFile()), expected);
            EXPECT_EQ(FolderEntries(DataFolder()), std::vector<std::string>{"setup_kv.ini"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadAndSave,
    ::testing::Values(LoadCase{"FirstRunCreatesFolderWithParents", Layout::Nothing, 0, false},
                      LoadCase{"ExactFileTakenAndWrittenBack", Layout::File, 7184, false},
                      LoadCase{"ShortFileKeepsBytesRead", Layout::File, 7000, true},
                      LoadCase{"ShortFileEndingInsideAField", Layout::File, 7178, true},
                      LoadCase{"EmptyFile", Layout::File, 0, true},
                      LoadCase{"LongFileFirstBytesUsed", Layout::File, 10000, false},
                      LoadCase{"KorvantaIsAFile", Layout::KorvantaIsFile, 0, false},
                      LoadCase{"SettingsFileIsAFolder", Layout::SettingsIsFolder, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a save that cannot complete ----

enum class Failure { CreateTemp, Write, Sync, Rename };

struct SaveFailCase {
    const char* name;
    Failure failure;
};
void PrintTo(const SaveFailCase& c, std::ostream* os) { *os << c.name; }

WriteStep g_failingStep;
bool FailStep(WriteStep step) { return step == g_failingStep; }

class FailedSave : public SettingsFolder, public ::testing::WithParamInterface<SaveFailCase> {
protected:
    void TearDown() override { SetWriteFaultHook(nullptr); }
};

TEST_P(FailedSave, LeavesOldFileAndReports) {
    const SaveFailCase& c = GetParam();
    const Bytes old = PatternFile(kSetupDataBytes);
    MakeSettingsFile(old);

    MessageCapture boxes;
    SetupData record;
    CConfigControl control(SettingsFilePath(Folder()), &record, &m_defaults);
    ASSERT_TRUE(boxes.Take().empty());
    record.outDevice = 9;
    record.assignCount = 0;

    switch (c.failure) {
        case Failure::CreateTemp: g_failingStep = WriteStep::Create; break;
        case Failure::Write: g_failingStep = WriteStep::Write; break;
        case Failure::Sync: g_failingStep = WriteStep::Sync; break;
        case Failure::Rename: g_failingStep = WriteStep::Rename; break;
    }
    SetWriteFaultHook(&FailStep);

    EXPECT_FALSE(control.Save());
    EXPECT_EQ(Texts(boxes.Take()), std::vector<std::string>{kOpenFailedText});
    EXPECT_EQ(ReadBytes(SettingsFile()), old);
    EXPECT_EQ(FolderEntries(DataFolder()), std::vector<std::string>{"setup_kv.ini"});
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSave,
                         ::testing::Values(SaveFailCase{"CannotCreateTemporaryFile", Failure::CreateTemp},
                                           SaveFailCase{"WriteFails", Failure::Write},
                                           SaveFailCase{"FlushFails", Failure::Sync},
                                           SaveFailCase{"RenameFails", Failure::Rename}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFolder, SavesExactlyOnce) {
    MessageCapture boxes;
    SetupData record;
    auto control = std::make_unique<CConfigControl>(SettingsFilePath(Folder()), &record, &m_defaults);
    record.inDevice = 3;
    EXPECT_TRUE(control->Save());
    EXPECT_EQ(ReadBytes(SettingsFile()), Encoded(record));

    // Neither a second Save nor the destructor may write again.
    const Bytes marker = {7, 7, 7};
    WriteBytes(SettingsFile(), marker);
    record.inDevice = 4;
    EXPECT_TRUE(control->Save());
    control.reset();
    EXPECT_EQ(ReadBytes(SettingsFile()), marker);
    EXPECT_TRUE(boxes.Take().empty());
}

TEST_F(SettingsFolder, FailedSaveReportsOnce) {
    fs::create_directories(m_config);
    WriteBytes(DataFolder(), {1});
    MessageCapture boxes;
    SetupData record;
    auto control = std::make_unique<CConfigControl>(SettingsFilePath(Folder()), &record, &m_defaults);
    EXPECT_FALSE(control->Save());
    control.reset();
    EXPECT_EQ(Texts(boxes.Take()), std::vector<std::string>{kOpenFailedText});
}

// ---- format ----

TEST(SettingsFormat, LittleEndianBytesOfAKnownRecord) {
    SetupData record{};
    record.outDevice = 0x01020304;
    record.inDevice = -2;
    record.assign[0] = AssignEntry{0, 9, 36, 1, 9, 38, 250};
    record.assign[255].delay = 0x7F00FF01;  // a free entry
    record.assignCount = 0x100;
    record.vel0AsNoteOff = -1;

    Bytes expected(kSetupDataBytes, 0);
    const Bytes head = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF,  //
                        0, 0, 0, 0, 9, 0, 0, 0, 36, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 38, 0, 0, 0, 250, 0, 0, 0};
    std::copy(head.begin(), head.end(), expected.begin());
    const Bytes tail = {0x01, 0xFF, 0x00, 0x7F, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(tail.begin(), tail.end(), expected.end() - 12);
    EXPECT_EQ(Encoded(record), expected);

    SetupData back;
    std::memset(&back, 0x5A, sizeof back);
    DecodeSetupData(expected.data(), back);
    EXPECT_EQ(back.outDevice, 0x01020304);
    EXPECT_EQ(back.inDevice, -2);
    EXPECT_EQ(back.assign[0].outValue, 38);
    EXPECT_EQ(back.assign[0].delay, 250);
    EXPECT_EQ(back.assign[255].delay, 0x7F00FF01);
    EXPECT_EQ(back.assign[100].inType, 0);
    EXPECT_EQ(back.assignCount, 256);
    EXPECT_EQ(back.vel0AsNoteOff, -1);

    // And the file written at shutdown is these bytes.
    TempFolder tmp;
    const SetupData zero{};
    SetupData live = record;
    {
        CConfigControl control(tmp.Path() / "setup_kv.ini", &live, &zero);
        live = record;  // no file: the defaults were taken
    }
    EXPECT_EQ(ReadBytes(tmp.Path() / "setup_kv.ini"), expected);
}

TEST(SettingsFormat, ErrorTexts) {
    EXPECT_EQ(FileErrorText(kErrorFileOpen), kOpenFailedText);
    EXPECT_EQ(FileErrorText(kErrorDataShort), kShortText);
}

// ---- data folder ----

TEST(DataFolderTree, ExistingFolderKeepsItsContent) {
    TempFolder tmp;
    fs::create_directories(tmp.Path() / "Korvanta" / "inner");
    WriteBytes(tmp.Path() / "Korvanta" / "setup_kv.ini", {1, 2});
    EXPECT_EQ(DataFolderIn(tmp.Path()), tmp.Path() / "Korvanta");
    EXPECT_EQ(FolderEntries(tmp.Path() / "Korvanta"), (std::vector<std::string>{"inner", "setup_kv.ini"}));
}

TEST(DataFolderTree, CreateFolderTreeStopsQuietlyAtAFile) {
    TempFolder tmp;
    WriteBytes(tmp.Path() / "file", {1});
    CreateFolderTree(tmp.Path() / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(tmp.Path() / "a" / "b" / "c"));
    CreateFolderTree(tmp.Path() / "file" / "d");
    EXPECT_EQ(ReadBytes(tmp.Path() / "file"), Bytes{1});
}

// ---- block files directly ----

TEST(BlockFile, ProbeAndLoadRefuseWhatIsNotAFile) {
    TempFolder tmp;
    fs::create_directories(tmp.Path() / "dir");
    MessageCapture boxes;
    EXPECT_FALSE(CanReadFile(tmp.Path() / "dir"));
    EXPECT_FALSE(CanReadFile(tmp.Path() / "missing"));
    EXPECT_TRUE(boxes.Take().empty());

    uint8_t block[4] = {1, 2, 3, 4};
    EXPECT_FALSE(LoadBlockFile(tmp.Path() / "dir", block, sizeof block));
    EXPECT_EQ(Texts(boxes.Take()), std::vector<std::string>{kOpenFailedText});
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[3], 4);
}

TEST(BlockFile, ShortReadKeepsTheRestOfTheBlock) {
    TempFolder tmp;
    WriteBytes(tmp.Path() / "f", {9, 8});
    MessageCapture boxes;
    uint8_t block[4] = {1, 2, 3, 4};
    EXPECT_TRUE(LoadBlockFile(tmp.Path() / "f", block, sizeof block));
    EXPECT_EQ(Texts(boxes.Take()), std::vector<std::string>{kShortText});
    EXPECT_EQ(Bytes(block, block + 4), (Bytes{9, 8, 3, 4}));
}

}  // namespace
}  // namespace kv::test
