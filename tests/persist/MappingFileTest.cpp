// SPDX-License-Identifier: GPL-3.0-or-later
// Mapping files over real files, loaded into and saved from a live table.

#include <array>
#include <cstring>

#include "persist/AtomicFileWriter.h"
#include "persist/MappingFile.h"
#include "persist/RecordCodec.h"
#include "routing/AssignTable.h"
#include "tests/persist/PersistTestSupport.h"

namespace kv::test {
namespace {

// The example of a single entry: note on ch10 36 -> note off ch10 38 after 250 ms.
const AssignEntry kExample{0, 9, 36, 1, 9, 38, 250};
const Bytes kExampleFile = {0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x09, 0, 0, 0, 0x24, 0, 0, 0,
                            0x01, 0, 0, 0, 0x09, 0, 0, 0, 0x26, 0, 0, 0, 0xFA, 0, 0, 0};

Bytes RecordBytes(const SetupData& record) {
    Bytes b(kSetupDataBytes);
    EncodeSetupData(record, b.data());
    return b;
}

Bytes WithCount(int32_t count, size_t size) {
    Bytes b(size, 0x11);
    for (int i = 0; i < 4 && static_cast<size_t>(i) < size; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));
    return b;
}

bool SameEntry(const AssignEntry& a, const AssignEntry& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class MappingFiles : public ::testing::Test {
protected:
    // A table in use with five entries, leftovers behind them and the option on.
    void SetUp() override {
        std::memset(&m_record, 0, sizeof m_record);
        for (int i = 0; i < MAX_ASSIGN; ++i) m_record.assign[i] = AssignEntry{3, 15, 127, 3, 15, 127, 30000 - i};
        for (int i = 0; i < 5; ++i) m_record.assign[i] = AssignEntry{0, i, 60 + i, 1, i, 40 + i, 10 * i};
        m_record.assignCount = 5;
        m_record.vel0AsNoteOff = 1;
        m_record.outDevice = 2;
        m_record.inDevice = 3;
    }
    void TearDown() override { SetWriteFaultHook(nullptr); }
    fs::path File(const char* name) const { return m_tmp.Path() / name; }

    TempFolder m_tmp;
    SetupData m_record;
};

TEST_F(MappingFiles, ExampleEntryByteForByte) {
    AssignTable table(m_record);
    table.Clear();
    table.Append(kExample);
    ASSERT_TRUE(SaveMappingFile(File("one.dat"), table));
    EXPECT_EQ(ReadBytes(File("one.dat")), kExampleFile);

    SetupData other{};
    AssignTable otherTable(other);
    ASSERT_TRUE(LoadMappingFile(File("one.dat"), otherTable));
    EXPECT_EQ(other.assignCount, 1);
    EXPECT_TRUE(SameEntry(other.assign[0], kExample));
}

TEST_F(MappingFiles, EmptyTableIsFourZeroBytes) {
    SetupData empty{};
    AssignTable emptyTable(empty);
    ASSERT_TRUE(SaveMappingFile(File("empty.dat"), emptyTable));
    EXPECT_EQ(ReadBytes(File("empty.dat")), (Bytes{0, 0, 0, 0}));

    // Loading it empties the table in use and leaves everything else alone.
    const SetupData before = m_record;
    AssignTable table(m_record);
    ASSERT_TRUE(LoadMappingFile(File("empty.dat"), table));
    EXPECT_EQ(m_record.assignCount, 0);
    EXPECT_EQ(AssignTable::Reader(table)->count, 0);
    SetupData expected = before;
    expected.assignCount = 0;
    EXPECT_EQ(RecordBytes(m_record), RecordBytes(expected));
}

TEST_F(MappingFiles, FullTableRoundTrip) {
    AssignTable table(m_record);
    table.Clear();
    for (int i = 0; i < MAX_ASSIGN; ++i) ASSERT_TRUE(table.Append(AssignEntry{i % 4, i % 16, i % 128, (i + 1) % 4, (i * 7) % 16, 127 - i % 128, i * 100}));
    const SetupData saved = m_record;
    ASSERT_TRUE(SaveMappingFile(File("full.dat"), table));
    const Bytes file = ReadBytes(File("full.dat"));
    ASSERT_EQ(file.size(), 7172u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
    // Last field of the last entry: 25500 ms.
    EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0x9C, 0x63, 0x00, 0x00}));

    table.Clear();
    ASSERT_TRUE(LoadMappingFile(File("full.dat"), table));
    EXPECT_EQ(RecordBytes(m_record), RecordBytes(saved));
    EXPECT_EQ(AssignTable::Reader(table)->count, MAX_ASSIGN);
}

TEST_F(MappingFiles, ExtraBytesIgnoredAndEntriesTakenAsTheyAre) {
    const AssignEntry odd{7, -1, 300, 9, 99, 1000, -5};
    Bytes file = EncodeMappingFile(1, &odd);
    file.insert(file.end(), 10, 0xEE);
    WriteBytes(File("extra.dat"), file);

    AssignTable table(m_record);
    const SetupData before = m_record;
    ASSERT_TRUE(LoadMappingFile(File("extra.dat"), table));
    EXPECT_EQ(m_record.assignCount, 1);
    EXPECT_TRUE(SameEntry(m_record.assign[0], odd));
    // Free entries, devices and the option are not part of a mapping file.
    EXPECT_TRUE(SameEntry(m_record.assign[1], before.assign[1]));
    EXPECT_TRUE(SameEntry(m_record.assign[255], before.assign[255]));
    EXPECT_EQ(m_record.vel0AsNoteOff, 1);
    EXPECT_EQ(m_record.outDevice, 2);
    EXPECT_EQ(m_record.inDevice, 3);
    // An entry out of range never matches, but it is in the table.
    AssignTable::Reader reader(table);
    EXPECT_EQ(reader->count, 1);
    for (int status : {0x80, 0x8F, 0x90, 0x9F, 0xC0, 0xCF})
        for (int value = 0; value < 128; ++value)
            EXPECT_EQ(reader->Find(static_cast<uint8_t>(status), static_cast<uint8_t>(value)), AssignTable::kNoEntry);
}

TEST_F(MappingFiles, LoadedEntryIsPublishedToTheEngine) {
    WriteBytes(File("one.dat"), kExampleFile);
    AssignTable table(m_record);
    ASSERT_TRUE(LoadMappingFile(File("one.dat"), table));
    AssignTable::Reader reader(table);
    EXPECT_EQ(reader->count, 1);
    EXPECT_EQ(reader->Find(0x99, 36), 0);
    EXPECT_EQ(reader->outStatus[0], 0x89);
    EXPECT_EQ(reader->delayMs[0], 250);
}

// ---- damaged or unreadable files are refused ----

enum class Kind { Content, Missing, Folder };

struct DamagedCase {
    const char* name;
    Kind kind;
    Bytes content;
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFile : public MappingFiles, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFile, RefusedWithTableUnchanged) {
    const DamagedCase& c = GetParam();
    const fs::path path = File("bad.dat");
    switch (c.kind) {
        case Kind::Content: WriteBytes(path, c.content); break;
        case Kind::Missing: break;
        case Kind::Folder: fs::create_directories(path); break;
    }
    AssignTable table(m_record);
    const Bytes before = RecordBytes(m_record);

    int32_t count = 77;
    std::array<AssignEntry, MAX_ASSIGN> entries{};
    entries[0] = kExample;
    EXPECT_FALSE(ReadMappingFile(path, count, entries));
    EXPECT_EQ(count, 77);
    EXPECT_TRUE(SameEntry(entries[0], kExample));

    EXPECT_FALSE(LoadMappingFile(path, table));
    EXPECT_EQ(RecordBytes(m_record), before);
    AssignTable::Reader reader(table);
    EXPECT_EQ(reader->count, 5);
    EXPECT_EQ(reader->Find(0x94, 64), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(DamagedCase{"EmptyFile", Kind::Content, {}},
                      DamagedCase{"TwoBytes", Kind::Content, {1, 0}},
                      DamagedCase{"CountThreeWithTwoEntries", Kind::Content, WithCount(3, 60)},
                      DamagedCase{"CountOneOneByteShort", Kind::Content, WithCount(1, 31)},
                      DamagedCase{"NegativeCount", Kind::Content, WithCount(-5, 200)},
                      DamagedCase{"Count1000", Kind::Content, WithCount(1000, 4 + 28 * 1000)},
                      DamagedCase{"Count257", Kind::Content, WithCount(257, 4 + 28 * 257)},
                      DamagedCase{"MissingFile", Kind::Missing, {}},
                      DamagedCase{"Folder", Kind::Folder, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- saving ----

bool FailWrite(WriteStep step) { return step == WriteStep::Write; }
bool FailRename(WriteStep step) { return step == WriteStep::Rename; }

TEST_F(MappingFiles, FailedSaveLeavesOldFile) {
    WriteBytes(File("map.dat"), kExampleFile);
    AssignTable table(m_record);
    for (WriteFaultHook hook : {&FailWrite, &FailRename}) {
        SetWriteFaultHook(hook);
        EXPECT_FALSE(SaveMappingFile(File("map.dat"), table));
        EXPECT_EQ(ReadBytes(File("map.dat")), kExampleFile);
        EXPECT_EQ(FolderEntries(m_tmp.Path()), std::vector<std::string>{"map.dat"});
    }
    SetWriteFaultHook(nullptr);
    ASSERT_TRUE(SaveMappingFile(File("map.dat"), table));
    EXPECT_EQ(ReadBytes(File("map.dat")).size(), 4u + 28 * 5);
}

TEST_F(MappingFiles, SaveToAPlaceThatCannotHoldAFile) {
    AssignTable table(m_record);
    fs::create_directories(File("folder.dat") / "inside");
    EXPECT_FALSE(SaveMappingFile(File("folder.dat"), table));
    EXPECT_TRUE(fs::is_directory(File("folder.dat") / "inside"));
    EXPECT_FALSE(SaveMappingFile(File("missing") / "map.dat", table));
    EXPECT_FALSE(fs::exists(File("missing")));
    EXPECT_EQ(FolderEntries(m_tmp.Path()), std::vector<std::string>{"folder.dat"});
}

TEST_F(MappingFiles, CountOutsideTableIsNotWritten) {
    EXPECT_FALSE(WriteMappingFile(File("neg.dat"), -1, m_record.assign));
    EXPECT_FALSE(WriteMappingFile(File("big.dat"), MAX_ASSIGN + 1, m_record.assign));
    EXPECT_TRUE(FolderEntries(m_tmp.Path()).empty());
}

// ---- names up to the file system's limit of 255 bytes ----

std::string Repeated(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

struct LongNameCase {
    const char* name;
    std::string fileName;
};
void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.name; }

class LongName : public MappingFiles, public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(LongName, SavedNewAndReplaced) {
    const fs::path path = m_tmp.Path() / Utf8Path(GetParam().fileName);
    AssignTable table(m_record);
    ASSERT_TRUE(SaveMappingFile(path, table)) << "new file";
    EXPECT_EQ(ReadBytes(path).size(), 4u + 28 * 5);

    table.Clear();
    table.Append(kExample);
    ASSERT_TRUE(SaveMappingFile(path, table)) << "existing file";
    EXPECT_EQ(ReadBytes(path), kExampleFile);
    EXPECT_EQ(FolderEntries(m_tmp.Path()), std::vector<std::string>{GetParam().fileName});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongName,
    ::testing::Values(LongNameCase{"Japanese250Bytes", Repeated("鍵", 82) + ".dat"},
                      LongNameCase{"Japanese255Bytes", Repeated("鍵", 83) + "ab.dat"},
                      LongNameCase{"Ascii255Bytes", std::string(251, 'k') + ".dat"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
