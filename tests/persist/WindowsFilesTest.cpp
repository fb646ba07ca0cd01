// SPDX-License-Identifier: GPL-3.0-or-later
// The files on Windows: UTF-16 names, the read-only attribute, the two ways a
// save puts its file in place, paths beyond MAX_PATH, what is not a disk file,
// and the roaming application-data folder.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "persist/BlockFile.h"
#include "persist/CConfigControl.h"
#include "persist/DataFolder.h"
#include "persist/MappingFile.h"
#include "persist/PortNamesFile.h"
#include "persist/ReadSmallFile.h"
#include "routing/AssignTable.h"
#include "tests/persist/SettingsTestSupport.h"

namespace kv::test {
namespace {

DWORD Attributes(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

FILETIME CreationTime(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << Utf8Name(path);
    return data.ftCreationTime;
}

SetupData SomeRecord(int32_t outDevice) {
    SetupData record{};
    record.outDevice = outDevice;
    record.inDevice = 2;
    record.assign[0] = AssignEntry{0, 9, 36, 1, 9, 38, 250};
    record.assignCount = 1;
    record.vel0AsNoteOff = 1;
    return record;
}

// Removes a folder and everything in it, however long its paths.
bool RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    return ::RemoveDirectoryW(folder.c_str()) != 0;
}

class WindowsFiles : public ::testing::Test {
protected:
    TempFolder m_tmp;
    SetupData m_defaults{};
};

// The names as UTF-16 on disk, not bytes of a code page: what Explorer shows.
TEST_F(WindowsFiles, JapaneseFolderAndFileNamesRoundTrip) {
    const fs::path config = m_tmp.Path() / L"ユーザー設定" / L"構成";
    const fs::path folder = DataFolderIn(config);
    ASSERT_TRUE(fs::is_directory(folder));

    const SetupData saved = SomeRecord(5);
    SetupData live = saved;
    {
        CConfigControl control(SettingsFilePath(folder), &live, &m_defaults);
        live = saved;  // no file: the defaults were taken
    }
    EXPECT_EQ(ReadBytes(folder / L"setup_kv.ini"), Encoded(saved));
    SetupData back{};
    CConfigControl again(SettingsFilePath(folder), &back, &m_defaults);
    again.SkipFinalSave();
    EXPECT_EQ(Encoded(back), Encoded(saved));

    SetupData mapped = saved;
    AssignTable table(mapped);
    const fs::path mapping = m_tmp.Path() / L"ユーザー設定" / L"割り当て表・鍵盤.dat";
    ASSERT_TRUE(SaveMappingFile(mapping, table));
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((m_tmp.Path() / L"ユーザー設定" / L"*.dat").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ::FindClose(search);
    EXPECT_EQ(std::wstring(found.cFileName), L"割り当て表・鍵盤.dat");

    SetupData loaded{};
    AssignTable loadedTable(loaded);
    ASSERT_TRUE(LoadMappingFile(mapping, loadedTable));
    EXPECT_EQ(loaded.assignCount, 1);
    EXPECT_EQ(loaded.assign[0].delay, 250);
}

// ---- a read-only file is never changed ----

enum class Kind { Settings, Mapping, PortNames };

struct ReadOnlyCase {
    const char* name;
    Kind kind;
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyFile : public WindowsFiles, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyFile, LeftAsItWasAndTheSaveFails) {
    const fs::path path = m_tmp.Path() / L"保護.dat";
    const Bytes old = PatternFile(kSetupDataBytes);
    WriteBytes(path, old);
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));

    MessageCapture boxes;
    SetupData record = SomeRecord(7);
    switch (GetParam().kind) {
        case Kind::Settings: {
            CConfigControl control(path, &record, &m_defaults);
            record = SomeRecord(7);
            EXPECT_FALSE(control.Save());
            EXPECT_EQ(Texts(boxes.Take()), std::vector<std::string>{kOpenFailedText});
            break;
        }
        case Kind::Mapping: {
            AssignTable table(record);
            EXPECT_FALSE(SaveMappingFile(path, table));
            break;
        }
        case Kind::PortNames: {
            PortNames names;
            names.in = StoredPort{1, {kMidiApiJack, "a:out"}};
            EXPECT_FALSE(SavePortNames(path, names));
            // Removing it would also be a change.
            break;
        }
    }
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_NE(Attributes(path) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(FolderEntries(m_tmp.Path()), std::vector<std::string>{"保護.dat"});
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyFile,
                         ::testing::Values(ReadOnlyCase{"Settings", Kind::Settings},
                                           ReadOnlyCase{"Mapping", Kind::Mapping},
                                           ReadOnlyCase{"PortNames", Kind::PortNames}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the save puts a whole file in place ----

// Over an existing file ReplaceFileW keeps what belongs to the old file: its
// creation time and its attributes, where the file system holds them (Wine's
// does not: a Linux file has no creation time to set, and Wine keeps the
// hidden attribute only where it can store it).
TEST_F(WindowsFiles, SaveOverAnExistingFileKeepsItsCreationAndAttributes) {
    const fs::path folder = DataFolderIn(m_tmp.Path());
    const fs::path file = SettingsFilePath(folder);
    WriteBytes(file, PatternFile(10000));
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
    const bool hiddenHeld = (Attributes(file) & FILE_ATTRIBUTE_HIDDEN) != 0;
    // A day back, so that a new file could not have the same time by chance.
    FILETIME created = CreationTime(file);
    ULARGE_INTEGER back{{created.dwLowDateTime, created.dwHighDateTime}};
    back.QuadPart -= 864000000000ULL;
    created = FILETIME{back.LowPart, back.HighPart};
    const HANDLE handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(::SetFileTime(handle, &created, nullptr, nullptr));
    ::CloseHandle(handle);
    const bool creationHeld = ::CompareFileTime(&created, &static_cast<const FILETIME&>(CreationTime(file))) == 0;

    MessageCapture boxes;
    SetupData record{};
    auto control = std::make_unique<CConfigControl>(file, &record, &m_defaults);
    record = SomeRecord(3);
    EXPECT_TRUE(control->Save());
    EXPECT_TRUE(boxes.Take().empty());
    EXPECT_EQ(ReadBytes(file), Encoded(record));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"setup_kv.ini"});
    if (creationHeld) {
        const FILETIME after = CreationTime(file);
        EXPECT_EQ(::CompareFileTime(&after, &created), 0);
    }
    if (hiddenHeld) {
        EXPECT_NE(Attributes(file) & FILE_ATTRIBUTE_HIDDEN, 0u);
    }
    if (!creationHeld || !hiddenHeld) std::printf("note: the file system here keeps no creation time or hidden attribute\n");
}

// A relative name, as a file given on a command line, is saved over too.
TEST_F(WindowsFiles, SaveOverAFileByARelativeName) {
    wchar_t previous[MAX_PATH] = {};
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(m_tmp.Path().c_str()));
    SetupData record = SomeRecord(1);
    AssignTable table(record);
    const bool first = SaveMappingFile(L"相対.dat", table);
    table.Append(AssignEntry{2, 0, 5, 2, 1, 6, 0});
    const bool second = SaveMappingFile(L"相対.dat", table);
    ::SetCurrentDirectoryW(previous);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(ReadBytes(m_tmp.Path() / L"相対.dat").size(), 4u + 28 * 2);
    EXPECT_EQ(FolderEntries(m_tmp.Path()), std::vector<std::string>{"相対.dat"});
}

TEST_F(WindowsFiles, SaveWhereNoFileWasCreatesIt) {
    const fs::path folder = DataFolderIn(m_tmp.Path() / L"新しい");
    MessageCapture boxes;
    SetupData record{};
    {
        CConfigControl control(SettingsFilePath(folder), &record, &m_defaults);
        record = SomeRecord(4);
    }
    EXPECT_TRUE(boxes.Take().empty());
    const Bytes file = ReadBytes(folder / L"setup_kv.ini");
    EXPECT_EQ(file.size(), kSetupDataBytes);
    EXPECT_EQ(file, Encoded(SomeRecord(4)));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"setup_kv.ini"});
}

// A file another program holds without sharing is neither read nor replaced.
TEST_F(WindowsFiles, FileHeldByAnotherProgram) {
    const fs::path folder = DataFolderIn(m_tmp.Path());
    const fs::path file = SettingsFilePath(folder);
    const Bytes old = PatternFile(kSetupDataBytes);
    WriteBytes(file, old);
    const HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    MessageCapture boxes;
    SetupData record{};
    record.outDevice = 99;
    {
        CConfigControl control(file, &record, &m_defaults);
        EXPECT_EQ(Encoded(record), Encoded(m_defaults));
        EXPECT_TRUE(boxes.Take().empty());
        EXPECT_FALSE(control.Save());
    }
    EXPECT_EQ(Texts(boxes.Take()), std::vector<std::string>{kOpenFailedText});
    ::CloseHandle(held);
    EXPECT_EQ(ReadBytes(file), old);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"setup_kv.ini"});
}

// ---- long paths ----

TEST_F(WindowsFiles, PathsBeyondMaxPath) {
    fs::path config = m_tmp.Path();
    for (int i = 0; i < 6; ++i) config /= std::wstring(50, static_cast<wchar_t>(L'a' + i));
    ASSERT_GT(config.native().size(), static_cast<size_t>(MAX_PATH));
    const fs::path folder = DataFolderIn(config);
    ASSERT_TRUE(fs::is_directory(folder));

    MessageCapture boxes;
    SetupData record{};
    {
        CConfigControl control(SettingsFilePath(folder), &record, &m_defaults);
        record = SomeRecord(6);
        EXPECT_TRUE(control.Save());
    }
    {
        SetupData back{};
        CConfigControl control(SettingsFilePath(folder), &back, &m_defaults);
        control.SkipFinalSave();
        EXPECT_EQ(Encoded(back), Encoded(SomeRecord(6)));
    }
    EXPECT_TRUE(boxes.Take().empty());
    // The library's folder listing stops at MAX_PATH; the system's does not.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((L"\\\\?\\" + (folder / L"*").native()).c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> names;
    do names.push_back(found.cFileName);
    while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"setup_kv.ini"}));
    // The temporary folder's own removal would stop at MAX_PATH too.
    EXPECT_TRUE(RemoveTree(L"\\\\?\\" + (m_tmp.Path() / std::wstring(50, L'a')).native()));
}

// ---- what is not a disk file is never read ----

TEST_F(WindowsFiles, PipesAndDevicesAreNotFiles) {
    const std::wstring pipeName = L"\\\\.\\pipe\\korvanta-test-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE pipe = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);

    MessageCapture boxes;
    // No one ever writes to the pipe: a read of it would wait for ever.
    for (const fs::path& path : {fs::path(pipeName), fs::path(L"NUL"), fs::path(L"CONIN$")}) {
        EXPECT_FALSE(CanReadFile(path)) << Utf8Name(path);
        EXPECT_FALSE(ReadSmallFile(path, 16).has_value()) << Utf8Name(path);
        int32_t count = 77;
        std::array<AssignEntry, MAX_ASSIGN> entries{};
        EXPECT_FALSE(ReadMappingFile(path, count, entries)) << Utf8Name(path);
        EXPECT_EQ(count, 77);
    }
    EXPECT_TRUE(boxes.Take().empty());
    ::CloseHandle(pipe);
}

// ---- where the settings live ----

fs::path KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    fs::path result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &text))) result = text;
    ::CoTaskMemFree(text);
    return result;
}

// The known folder, not the APPDATA variable, which any program can change.
TEST(WindowsDataFolder, IsKorvantaInTheRoamingApplicationData) {
    const fs::path roaming = KnownFolder(FOLDERID_RoamingAppData);
    const fs::path profile = KnownFolder(FOLDERID_Profile);
    ASSERT_FALSE(roaming.empty());
    ASSERT_FALSE(profile.empty());
    EXPECT_EQ(roaming, profile / L"AppData" / L"Roaming");

    const fs::path expected = roaming / L"Korvanta";
    const bool existed = fs::exists(expected);
    TempFolder elsewhere;
    const char* previous = std::getenv("APPDATA");
    const std::string kept = previous != nullptr ? previous : "";
    ::SetEnvironmentVariableW(L"APPDATA", elsewhere.Path().c_str());
    _wputenv_s(L"APPDATA", elsewhere.Path().c_str());

    const fs::path folder = GetDataFolder();
    EXPECT_EQ(folder, expected);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(SettingsFilePath(folder), expected / L"setup_kv.ini");
    EXPECT_TRUE(FolderEntries(elsewhere.Path()).empty());

    _putenv_s("APPDATA", kept.c_str());
    ::SetEnvironmentVariableA("APPDATA", kept.empty() ? nullptr : kept.c_str());
    // Only what the test made goes again; a real user's folder stays.
    if (!existed) {
        std::error_code ec;
        fs::remove(expected, ec);
    }
}

}  // namespace
}  // namespace kv::test
