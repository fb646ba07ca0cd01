// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the settings file and a mapping file where permissions decide: each
// case sets up real files and folders, saves in a child process that runs as
// an ordinary user (nobody, when the tests run as root, as in CI), and then
// checks the files as they are left.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "persist/CConfigControl.h"
#include "persist/MappingFile.h"
#include "persist/RecordCodec.h"
#include "routing/AssignTable.h"
#include "tests/persist/PersistTestSupport.h"

namespace kv::test {
namespace {

const std::string kOpenFailedText =
    "ZEVO01000007 ファイルが開けませんでした。ファイルリストを絶対パスで記述してみてください。\n"
    "あるいは、出力フォルダや作業フォルダの設定などを確認してください。";

bool RunningAsRoot() { return ::geteuid() == 0; }

struct Account {
    uid_t uid;
    gid_t gid;
};

// The ordinary user the saves run as: nobody when root can switch to it,
// otherwise the user running the tests (who has no way round permissions).
Account OrdinaryUser() {
    if (!RunningAsRoot()) return {::getuid(), ::getgid()};
    const passwd* pw = ::getpwnam("nobody");
    const group* gr = ::getgrnam("nogroup");
    const uid_t uid = pw != nullptr ? pw->pw_uid : 65534;
    const gid_t gid = gr != nullptr ? gr->gr_gid : (pw != nullptr ? pw->pw_gid : 65534);
    return {uid, gid};
}

// The owner of what the ordinary user must not own: root, or the user itself
// when not root (cases that need two owners are skipped then).
Account Administrator() { return {::geteuid(), ::getegid()}; }

enum class Runner { User, Root };

constexpr int kExitCannotDrop = 100;
constexpr int kExitStillRoot = 101;

// Runs the step in a child process, as the ordinary user for Runner::User,
// and gives back its exit code (-1 when it did not exit by itself). The step
// reports through its result, so nothing but the exit code crosses back.
int RunAs(Runner runner, const std::function<int()>& step) {
    const Account user = OrdinaryUser();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (runner == Runner::User && RunningAsRoot()) {
            // Supplementary groups first: after setuid they can no longer be dropped.
            if (::setgroups(1, &user.gid) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
                ::_exit(kExitCannotDrop);
            if (::setuid(0) == 0 || ::geteuid() == 0) ::_exit(kExitStillRoot);
        }
        ::_exit(step());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// What the child reports, one bit each.
constexpr int kSaved = 1;              // the save returned true
constexpr int kOpenFailedShown = 2;    // the save showed exactly the 0x01000007 message
constexpr int kOtherMessage = 4;       // any other message box, at load or save
constexpr int kLoadedOtherRecord = 8;  // the settings record did not load as expected

std::string Describe(int code) {
    if (code < 0) return "child did not exit";
    if (code == kExitCannotDrop) return "child could not drop its privileges";
    if (code == kExitStillRoot) return "child is still root";
    std::ostringstream out;
    out << (code & kSaved ? "saved" : "not saved");
    if (code & kOpenFailedShown) out << ", 0x01000007 message";
    if (code & kOtherMessage) out << ", another message";
    if (code & kLoadedOtherRecord) out << ", wrong record loaded";
    return out.str();
}

enum class FileKind { Settings, Mapping };
enum class Folder {
    UserOwned,      // 0755, owned by the user
    ReadOnly,       // 0555, owned by root: the user may not create or rename in it
    StickyShared,   // 1777, owned by root, the file root's: anyone may create, only owners rename
};
enum class Link { None, Hard, Symbolic };
enum class Outcome { Replaced, InPlace, Refused };

constexpr int kNoFile = -1;

struct PermissionCase {
    const char* name;
    Runner runner;
    int fileMode;  // kNoFile: no file before the save
    Folder folder;
    Link link;
    Outcome outcome;
    bool needsRoot;  // needs two owners or a save as root
};
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

const PermissionCase kCases[] = {
    {"WritableFileIsReplaced", Runner::User, 0644, Folder::UserOwned, Link::None, Outcome::Replaced, false},
    {"NewFileIsCreated", Runner::User, kNoFile, Folder::UserOwned, Link::None, Outcome::Replaced, false},
    {"ReadOnlyFileIsRefused", Runner::User, 0444, Folder::UserOwned, Link::None, Outcome::Refused, false},
    {"FileWithoutPermissionIsRefused", Runner::User, 0000, Folder::UserOwned, Link::None, Outcome::Refused, false},
    {"WritableFileInReadOnlyFolderIsWrittenInPlace", Runner::User, 0644, Folder::ReadOnly, Link::None, Outcome::InPlace, false},
    {"ReadOnlyFileInReadOnlyFolderIsRefused", Runner::User, 0444, Folder::ReadOnly, Link::None, Outcome::Refused, false},
    {"NoNewFileInReadOnlyFolder", Runner::User, kNoFile, Folder::ReadOnly, Link::None, Outcome::Refused, false},
    {"HardLinkedFileIsWrittenInPlace", Runner::User, 0644, Folder::UserOwned, Link::Hard, Outcome::InPlace, false},
    {"HardLinkedReadOnlyFileIsRefused", Runner::User, 0444, Folder::UserOwned, Link::Hard, Outcome::Refused, false},
    {"SymlinkedFileIsReplacedAndLinkKept", Runner::User, 0644, Folder::UserOwned, Link::Symbolic, Outcome::Replaced, false},
    {"SymlinkIntoReadOnlyFolderIsWrittenInPlace", Runner::User, 0644, Folder::ReadOnly, Link::Symbolic, Outcome::InPlace, false},
    {"SymlinkToReadOnlyFileIsRefused", Runner::User, 0444, Folder::UserOwned, Link::Symbolic, Outcome::Refused, false},
    {"OthersFileInStickyFolderIsWrittenInPlace", Runner::User, 0666, Folder::StickyShared, Link::None, Outcome::InPlace, true},
    {"RootReplacesReadOnlyFileKeepingOwner", Runner::Root, 0444, Folder::UserOwned, Link::None, Outcome::Replaced, true},
    {"RootReplacesFileWithoutPermissionKeepingOwner", Runner::Root, 0000, Folder::UserOwned, Link::None, Outcome::Replaced, true},
};

struct FileState {
    bool exists = false;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
    Bytes bytes;
};

FileState StateOf(const fs::path& path) {
    FileState state;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return state;
    state = {true, st.st_ino, static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid, st.st_nlink, {}};
    // Without root, an unreadable file of the test's own is opened for a moment.
    const bool lendRead = ::access(path.c_str(), R_OK) != 0 && ::chmod(path.c_str(), state.mode | 0400) == 0;
    state.bytes = ReadBytes(path);
    if (lendRead) (void)::chmod(path.c_str(), state.mode);
    return state;
}

void Own(const fs::path& path, const Account& owner, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), owner.uid, owner.gid), 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// The old file: longer than the new content, so a write in place must also cut it.
Bytes OldContent(FileKind kind) {
    Bytes b(kind == FileKind::Settings ? 10000 : 4 + 28 * 10);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
    if (kind == FileKind::Mapping) b[0] = 10, b[1] = b[2] = b[3] = 0;
    return b;
}

SetupData NewRecord() {
    SetupData r{};
    r.outDevice = 3;
    r.inDevice = 1;
    for (int i = 0; i < 5; ++i) r.assign[i] = AssignEntry{0, i, 60 + i, 1, i, 40 + i, 10 * i};
    r.assignCount = 5;
    r.vel0AsNoteOff = 1;
    return r;
}

Bytes NewContent(FileKind kind) {
    const SetupData r = NewRecord();
    if (kind == FileKind::Mapping) return EncodeMappingFile(r.assignCount, r.assign);
    Bytes b(kSetupDataBytes);
    EncodeSetupData(r, b.data());
    return b;
}

class SavePermissions : public ::testing::TestWithParam<std::tuple<FileKind, PermissionCase>> {
protected:
    void SetUp() override {
        // The ordinary user must reach the folders below.
        fs::permissions(m_tmp.Path(), static_cast<fs::perms>(0755));
        const int reach = RunAs(Runner::User, [&] { return ::access(m_tmp.Path().c_str(), X_OK) == 0 ? 0 : 1; });
        ASSERT_EQ(reach, 0) << m_tmp.Path() << " is not reachable for an ordinary user (" << Describe(reach)
                            << "); point TMPDIR at a folder everyone may enter";
    }
    void TearDown() override {
        // Let the temporary folder be removed also when the tests do not run as root.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_tmp.Path(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }

    TempFolder m_tmp;
};

TEST_P(SavePermissions, SavedOrRefusedAsTheUserMay) {
    const FileKind kind = std::get<0>(GetParam());
    const PermissionCase& c = std::get<1>(GetParam());
    if (c.needsRoot && !RunningAsRoot()) GTEST_SKIP() << "needs root to set up two owners or to save as root";
    const Account user = OrdinaryUser();
    const Account admin = Administrator();

    // <tmp>/saves/<name> is the path saved to; for a symbolic link the file lies
    // in <tmp>/elsewhere; a hard link's second name lies in <tmp>/second.
    const char* fileName = kind == FileKind::Settings ? "setup_kv.ini" : "map.dat";
    const fs::path saves = m_tmp.Path() / "saves";
    const fs::path fileFolder = c.link == Link::Symbolic ? m_tmp.Path() / "elsewhere" : saves;
    const fs::path path = saves / fileName;
    const fs::path file = fileFolder / fileName;
    const fs::path secondName = m_tmp.Path() / "second" / fileName;
    fs::create_directories(saves);
    fs::create_directories(fileFolder);

    const Bytes old = OldContent(kind);
    if (c.fileMode != kNoFile) {
        WriteBytes(file, old);
        Own(file, c.folder == Folder::StickyShared ? admin : user, static_cast<mode_t>(c.fileMode));
    }
    if (c.link == Link::Symbolic) {
        fs::create_symlink(file, path);
        Own(saves, admin, 0755);
    }
    if (c.link == Link::Hard) {
        fs::create_directories(secondName.parent_path());
        fs::create_hard_link(file, secondName);
    }
    switch (c.folder) {
        case Folder::UserOwned: Own(fileFolder, user, 0755); break;
        case Folder::ReadOnly: Own(fileFolder, admin, 0555); break;
        case Folder::StickyShared: Own(fileFolder, admin, 01777); break;
    }
    const FileState before = StateOf(file);
    if (c.fileMode != kNoFile) {
        ASSERT_EQ(before.bytes, old);
    }
    const std::vector<std::string> entriesBefore = FolderEntries(fileFolder);

    // The settings record is loaded at start and saved at the end, as in a run.
    // A file the user may not read loads as the defaults, without a message.
    const bool readable = c.fileMode != kNoFile &&
                          (c.runner == Runner::Root || (c.fileMode & (c.folder == Folder::StickyShared ? 0004 : 0400)));
    Bytes expectedLoad(kSetupDataBytes, 0);
    if (kind == FileKind::Settings && readable) std::copy_n(old.begin(), kSetupDataBytes, expectedLoad.begin());

    const int code = RunAs(c.runner, [&] {
        MessageCapture boxes;
        int result = 0;
        if (kind == FileKind::Settings) {
            const SetupData defaults{};
            SetupData record;
            CConfigControl control(path, &record, &defaults);
            if (!boxes.Take().empty()) result |= kOtherMessage;
            Bytes loaded(kSetupDataBytes);
            EncodeSetupData(record, loaded.data());
            if (loaded != expectedLoad) result |= kLoadedOtherRecord;
            record = NewRecord();
            if (control.Save()) result |= kSaved;
        } else {
            SetupData record = NewRecord();
            const AssignTable table(record);
            if (SaveMappingFile(path, table)) result |= kSaved;
        }
        // The editor shows its own text when a mapping file save returns false.
        const std::vector<ShownBox> shown = boxes.Take();
        if (shown.size() == 1 && shown[0].text == kOpenFailedText && shown[0].modality == BoxModality::System)
            result |= kOpenFailedShown;
        else if (!shown.empty())
            result |= kOtherMessage;
        return result;
    });

    const bool saved = c.outcome != Outcome::Refused;
    const int expectedCode = (saved ? kSaved : 0) | (!saved && kind == FileKind::Settings ? kOpenFailedShown : 0);
    EXPECT_EQ(Describe(code), Describe(expectedCode));

    const FileState after = StateOf(file);
    EXPECT_EQ(after.exists, saved || before.exists);
    EXPECT_EQ(after.bytes, saved ? NewContent(kind) : before.bytes) << "the file holds other bytes";
    if (before.exists) {
        EXPECT_EQ(after.mode, before.mode) << "the file's mode changed";
        EXPECT_EQ(after.uid, before.uid) << "the file's owner changed";
        EXPECT_EQ(after.gid, before.gid) << "the file's group changed";
        EXPECT_EQ(after.links, before.links) << "the file lost or gained links";
        if (c.outcome == Outcome::Replaced)
            EXPECT_NE(after.inode, before.inode) << "replaced in place where a safe replacement was possible";
        else
            EXPECT_EQ(after.inode, before.inode) << "the file was replaced";
    } else if (saved) {
        EXPECT_EQ(after.uid, c.runner == Runner::Root ? 0u : user.uid);
    }
    if (c.link == Link::Hard) {
        EXPECT_EQ(StateOf(secondName).inode, before.inode);
        EXPECT_EQ(ReadBytes(secondName), after.bytes);
    }
    if (c.link == Link::Symbolic) {
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fs::read_symlink(path), file);
        EXPECT_EQ(FolderEntries(saves), std::vector<std::string>{fileName});
    }
    // Nothing else appears, no temporary file in particular.
    std::vector<std::string> expectedEntries = entriesBefore;
    if (saved && !before.exists) expectedEntries = {fileName};
    EXPECT_EQ(FolderEntries(fileFolder), expectedEntries);
}

INSTANTIATE_TEST_SUITE_P(Cases, SavePermissions,
                         ::testing::Combine(::testing::Values(FileKind::Settings, FileKind::Mapping),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == FileKind::Settings ? "Settings" : "Mapping") +
                                    std::get<1>(info.param).name;
                         });

// A settings file the user may not read is not read: the run starts from the
// defaults without a message, and the save at the end shows the 0x01000007
// message and leaves the file as it was, so the next run behaves the same way.
TEST(UnreadableSettings, EveryRunStartsFromDefaultsAndEverySaveIsReported) {
    TempFolder tmp;
    fs::permissions(tmp.Path(), static_cast<fs::perms>(0755));
    const Account user = OrdinaryUser();
    const fs::path folder = tmp.Path() / "Korvanta";
    fs::create_directories(folder);
    Own(folder, user, 0755);
    const fs::path path = folder / "setup_kv.ini";
    const Bytes old = OldContent(FileKind::Settings);
    WriteBytes(path, old);
    Own(path, user, 0000);

    for (int run = 0; run < 2; ++run) {
        const int code = RunAs(Runner::User, [&] {
            MessageCapture boxes;
            const SetupData defaults{};
            SetupData record;
            std::memset(&record, 0xA5, sizeof record);
            int result = 0;
            {
                CConfigControl control(path, &record, &defaults);
                if (!boxes.Take().empty()) result |= kOtherMessage;
                if (std::memcmp(&record, &defaults, sizeof record) != 0) result |= kLoadedOtherRecord;
                record.outDevice = 7;
            }
            const std::vector<ShownBox> shown = boxes.Take();
            if (shown.size() == 1 && shown[0].text == kOpenFailedText) result |= kOpenFailedShown;
            else if (!shown.empty()) result |= kOtherMessage;
            return result;
        });
        EXPECT_EQ(Describe(code), Describe(kOpenFailedShown)) << "run " << run;
        const FileState after = StateOf(path);
        EXPECT_EQ(after.bytes, old);
        EXPECT_EQ(after.mode, 0u);
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"setup_kv.ini"});
    }
}

}  // namespace
}  // namespace kv::test
