// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QListWidget>
#include <QPushButton>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "QtTestApp.h"
#include "desktop/FileDialogs.h"
#include "editor/CAssignDlg.h"
#include "editor/Generators.h"
#include "persist/AtomicFileWriter.h"
#include "routing/AssignTable.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::CapturedBoxes;
using test::ControlById;

constexpr char kLoadFailed[] = "マッピングファイルを読み込めませんでした。";
constexpr char kSaveFailed[] = "マッピングファイルを保存できませんでした。";

void PutLE(Bytes& bytes, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(u >> shift));
}

Bytes FileOf(int32_t count, const std::vector<AssignEntry>& entries) {
    Bytes bytes;
    PutLE(bytes, count);
    for (const AssignEntry& e : entries)
        for (int32_t v : {e.inType, e.inChannel, e.inValue, e.outType, e.outChannel, e.outValue, e.delay}) PutLE(bytes, v);
    return bytes;
}

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class MappingFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kv-editor-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        CapturedBoxes::Clear();
        SetAskSavePath([this](QWidget*) -> std::optional<fs::path> { ++savesAsked; return savePath; });
        SetAskLoadPath([this](QWidget*) -> std::optional<fs::path> { ++loadsAsked; return loadPath; });
    }
    void TearDown() override {
        SetAskSavePath({});
        SetAskLoadPath({});
        SetWriteFaultHook(nullptr);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    void Save(CAssignDlg& dlg, std::optional<fs::path> path) {
        savePath = std::move(path);
        ControlById<QPushButton>(&dlg, 1020)->click();
    }
    void Load(CAssignDlg& dlg, std::optional<fs::path> path) {
        loadPath = std::move(path);
        ControlById<QPushButton>(&dlg, 1021)->click();
    }
    static QStringList Lines(CAssignDlg& dlg) {
        QStringList lines;
        auto* list = ControlById<QListWidget>(&dlg, 1005);
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        return lines;
    }
    std::vector<AssignEntry> Entries() const {
        return std::vector<AssignEntry>(record.assign, record.assign + table.Count());
    }
    static bool Same(const std::vector<AssignEntry>& a, const std::vector<AssignEntry>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(AssignEntry)) == 0;
    }

    fs::path folder;
    std::optional<fs::path> savePath;
    std::optional<fs::path> loadPath;
    int savesAsked = 0;
    int loadsAsked = 0;
    SetupData record{};
    AssignTable table{record};
};

TEST_F(MappingFileDialogTest, SavesTheExampleByteForByte) {
    table.Append({0, 9, 36, 1, 9, 38, 250});
    CAssignDlg dlg(table);
    Save(dlg, folder / "one.dat");
    const Bytes expected{0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x09, 0, 0, 0, 0x24, 0, 0, 0,
                         0x01, 0, 0, 0, 0x09, 0, 0, 0, 0x26, 0, 0, 0, 0xFA, 0, 0, 0};
    EXPECT_EQ(ReadBytes(folder / "one.dat"), expected);
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(Lines(dlg).size(), 1);
}

TEST_F(MappingFileDialogTest, EmptyTableSavesFourZeroBytesAndLoadsAsEmpty) {
    CAssignDlg dlg(table);
    Save(dlg, folder / "empty.dat");
    EXPECT_EQ(ReadBytes(folder / "empty.dat"), Bytes(4, 0));

    table.Append({0, 0, 1, 0, 0, 2, 0});
    CAssignDlg filled(table);
    ASSERT_EQ(Lines(filled).size(), 1);
    Load(filled, folder / "empty.dat");
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(AssignTable::Reader(table)->count, 0);
    EXPECT_TRUE(Lines(filled).isEmpty());
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
}

TEST_F(MappingFileDialogTest, FullTableRoundTripsWithTheSameLines) {
    GeneratedBlock block = MakeReverse(3);
    for (int i = 0; i < MAX_ASSIGN; ++i) block[static_cast<size_t>(i)].delay = i * 100;
    ASSERT_TRUE(table.AppendBlock(block.data(), MAX_ASSIGN));
    table.SetVel0AsNoteOff(1);
    record.outDevice = 4;
    record.inDevice = 2;
    CAssignDlg dlg(table);
    const QStringList before = Lines(dlg);
    const std::vector<AssignEntry> entries = Entries();

    Save(dlg, folder / "full.dat");
    EXPECT_EQ(fs::file_size(folder / "full.dat"), 7172u);
    ControlById<QPushButton>(&dlg, 1016)->click();  // clear
    ASSERT_EQ(table.Count(), 0);
    Load(dlg, folder / "full.dat");

    EXPECT_TRUE(Same(Entries(), entries));
    EXPECT_EQ(Lines(dlg), before);
    EXPECT_EQ(AssignTable::Reader(table)->count, MAX_ASSIGN);
    EXPECT_EQ(record.vel0AsNoteOff, 1);
    EXPECT_EQ(record.outDevice, 4);
    EXPECT_EQ(record.inDevice, 2);
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
}

TEST_F(MappingFileDialogTest, BytesBehindTheLastEntryAreIgnored) {
    Bytes bytes = FileOf(1, {{0, 9, 36, 1, 9, 38, 250}});
    bytes.insert(bytes.end(), 10, 0xEE);
    WriteBytes(folder / "extra.dat", bytes);
    CAssignDlg dlg(table);
    Load(dlg, folder / "extra.dat");
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(Lines(dlg), QStringList{"note on [CH10] 036 -> note off [CH10] 038 (250)"});
}

TEST_F(MappingFileDialogTest, DamagedOrUnreadableFileIsRefusedAndTheTableStays) {
    const AssignEntry e{0, 1, 2, 0, 3, 4, 5};
    const struct {
        const char* name;
        Bytes bytes;  // written to the file unless missing
        bool missing;
    } cases[] = {
        {"two bytes", {0x01, 0x00}, false},
        {"empty file", {}, false},
        {"count 3, two entries", FileOf(3, {e, e}), false},
        {"count 257", FileOf(257, std::vector<AssignEntry>(257, e)), false},
        {"count -1", FileOf(-1, {e}), false},
        {"count INT_MIN", FileOf(INT32_MIN, {e}), false},
        {"missing file", {}, true},
    };
    table.Append({0, 0, 60, 1, 0, 61, 0});
    table.Append({2, 5, 7, 2, 6, 8, 0});
    table.SetVel0AsNoteOff(1);
    CAssignDlg dlg(table);
    const QStringList lines = Lines(dlg);
    const std::vector<AssignEntry> entries = Entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedBoxes::Clear();
        const fs::path path = folder / (std::string(c.name) + ".dat");
        if (!c.missing) WriteBytes(path, c.bytes);
        Load(dlg, path);
        EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{kLoadFailed});
        EXPECT_TRUE(Same(Entries(), entries));
        EXPECT_EQ(record.assignCount, 2);
        EXPECT_EQ(AssignTable::Reader(table)->count, 2);
        EXPECT_EQ(Lines(dlg), lines);
        EXPECT_EQ(record.vel0AsNoteOff, 1);
    }
    // A folder where a file was expected cannot be read either.
    CapturedBoxes::Clear();
    Load(dlg, folder);
    EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{kLoadFailed});
    EXPECT_EQ(table.Count(), 2);
}

TEST_F(MappingFileDialogTest, LoadedEntryWithABadTypeIsKeptWithAnEmptyLine) {
    WriteBytes(folder / "odd.dat", FileOf(2, {{7, 0, 60, 0, 0, 60, 0}, {0, 0, 1, 0, 0, 2, 0}}));
    CAssignDlg dlg(table);
    Load(dlg, folder / "odd.dat");
    EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{"CAssignDlg"});
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(Lines(dlg), (QStringList{"", "note on [CH01] 001 -> note on [CH01] 002 (0)"}));
}

TEST_F(MappingFileDialogTest, CancelledDialogsDoNothing) {
    table.Append({0, 0, 1, 0, 0, 2, 0});
    CAssignDlg dlg(table);
    Save(dlg, std::nullopt);
    Load(dlg, std::nullopt);
    EXPECT_EQ(savesAsked, 1);
    EXPECT_EQ(loadsAsked, 1);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(Lines(dlg).size(), 1);
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
}

TEST_F(MappingFileDialogTest, FailedSaveIsReportedAndLeavesAnExistingFileWhole) {
    table.Append({0, 9, 36, 1, 9, 38, 250});
    CAssignDlg dlg(table);

    Save(dlg, folder / "no such folder" / "map.dat");
    EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{kSaveFailed});
    EXPECT_FALSE(fs::exists(folder / "no such folder"));

    // A write that fails halfway leaves the old file as it was.
    const Bytes old = FileOf(0, {});
    WriteBytes(folder / "old.dat", old);
    SetWriteFaultHook([](WriteStep step) { return step == WriteStep::Write; });
    CapturedBoxes::Clear();
    Save(dlg, folder / "old.dat");
    EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{kSaveFailed});
    EXPECT_EQ(ReadBytes(folder / "old.dat"), old);
    std::vector<fs::path> left(fs::directory_iterator(folder), fs::directory_iterator{});
    EXPECT_EQ(left, std::vector<fs::path>{folder / "old.dat"}) << "no temporary file is left";
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(Lines(dlg).size(), 1);
}

}  // namespace
}  // namespace kv
