// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "persist/NativeFile.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

using StepFails = bool (*)(WriteStep);

std::atomic<unsigned> g_tempCounter{0};

class UniqueFd {
public:
    UniqueFd() = default;
    ~UniqueFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// A link is followed so the file it names is replaced and the link stays.
fs::path ResolveTarget(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

bool WriteAll(int fd, const unsigned char* data, size_t size, StepFails fails) {
    if (fails(WriteStep::Write)) {
        // Leave a partly written file behind, as a full disk would.
        (void)!::write(fd, data, size / 2);
        errno = EIO;
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The longest name the folder's file system takes.
size_t NameLimit(const fs::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// The stem is cut where the name is long, so that a target whose name is
// near the limit still gets a temporary beside it; the cut falls between
// UTF-8 characters so the temporary file lists readably.
std::string TempName(const std::string& name, const std::string& suffix, size_t limit) {
    const size_t room = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
    size_t stem = std::min(name.size(), room);
    while (stem > 0 && stem < name.size() && (static_cast<unsigned char>(name[stem]) & 0xC0) == 0x80) --stem;
    std::string temp(".");
    temp.append(name, 0, stem).append(suffix);
    return temp;
}

// Unique within the folder by the process id and a counter; O_EXCL guards
// against leftovers of a killed process and against two long names that
// share a cut stem.
int CreateTemp(const fs::path& folder, const std::string& name, fs::path& tempPath, StepFails fails) {
    if (fails(WriteStep::Create)) {
        errno = ENOSPC;
        return -1;
    }
    const size_t limit = NameLimit(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix =
            ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
        tempPath = folder / TempName(name, suffix, limit);
        // 0666 so the umask decides, as for a file created in place.
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The new content is already in place; a folder that cannot be flushed
    // only weakens durability against power loss.
    (void)::fsync(fd);
    ::close(fd);
}

// The replacement takes the old file's owner, group and permissions where the
// user may give them (root always), so a save by root leaves the user's file
// the user's. chown clears set-id bits, so it goes first.
void TakeOwnerAndMode(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    (void)::fchmod(fd, old.st_mode & 07777);
}

// Takes the blocks the new content needs before any old byte is overwritten,
// so a full disk or a quota fails the save while the file is still whole.
// A file system without fallocate is written as before, unreserved.
bool ReserveSpace(int fd, size_t size) {
    if (size == 0) return true;
    struct stat before {};
    if (::fstat(fd, &before) != 0) return false;
    int error;
    do error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    while (error == EINTR);
    if (error == 0 || error == EOPNOTSUPP) return true;
    // A reservation that ran out midway may have lengthened the file.
    (void)!::ftruncate(fd, before.st_size);
    errno = error;
    return false;
}

// Writes over the existing file itself: its links, owner, group and mode stay,
// but a crash midway can leave it partly written, so this serves only files
// that cannot be replaced.
bool WriteInPlace(int fd, const void* data, size_t size, StepFails fails) {
    if (!ReserveSpace(fd, size)) return false;
    if (!WriteAll(fd, static_cast<const unsigned char*>(data), size, fails)) return false;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
    return !fails(WriteStep::Sync) && ::fsync(fd) == 0;
}

bool NoPermission(int error) { return error == EACCES || error == EPERM; }

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
int OpenRegularForReading(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

NativeRead ReadRegularFile(const fs::path& path, void* buffer, size_t size) {
    NativeRead result;
    const int fd = OpenRegularForReading(path);
    if (fd < 0) return result;
    result.opened = true;
    auto* out = static_cast<unsigned char*>(buffer);
    while (result.bytes < size) {
        const ssize_t n = ::read(fd, out + result.bytes, size - result.bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result.failed = true;
        if (n <= 0) break;
        result.bytes += static_cast<size_t>(n);
    }
    ::close(fd);
    return result;
}

bool CanOpenRegularFile(const fs::path& path) {
    const int fd = OpenRegularForReading(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The XDG base-directory rules: an empty or relative $XDG_CONFIG_HOME is ignored.
fs::path UserConfigFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr) home = pw->pw_dir;
    }
    // Without any home the folder lies in the working folder.
    return fs::path(home != nullptr ? home : "") / ".config";
}

bool SaveWholeFile(const fs::path& path, const void* data, size_t size, StepFails stepFails) {
    const StepFails fails = stepFails != nullptr ? stepFails : +[](WriteStep) { return false; };
    const fs::path target = ResolveTarget(path);
    const std::string name = target.filename().string();
    if (name.empty()) return false;
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    // The folder's permission alone would let the rename replace a file the
    // user may not write; opening it for writing (nothing is changed yet) asks
    // the system whether the user may.
    UniqueFd existing;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) return false;
        existing.Reset(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (existing.Get() < 0 || ::fstat(existing.Get(), &old) != 0 || !S_ISREG(old.st_mode)) return false;
        // Replacing one name would split it from its other links.
        if (old.st_nlink > 1) return WriteInPlace(existing.Get(), data, size, fails);
    } else if (errno != ENOENT) {
        return false;
    }

    fs::path tempPath;
    const int fd = CreateTemp(folder, name, tempPath, fails);
    if (fd < 0) {
        // A shared folder: the file may be written, the folder not.
        if (existing.Get() >= 0 && NoPermission(errno)) return WriteInPlace(existing.Get(), data, size, fails);
        return false;
    }

    bool ok = WriteAll(fd, static_cast<const unsigned char*>(data), size, fails);
    if (ok && existing.Get() >= 0) TakeOwnerAndMode(fd, old);
    ok = ok && !fails(WriteStep::Sync) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    bool renameRefused = false;
    if (ok) {
        if (fails(WriteStep::Rename)) {
            ok = false;
        } else if (::rename(tempPath.c_str(), target.c_str()) != 0) {
            ok = false;
            renameRefused = NoPermission(errno);
        }
    }
    if (!ok) {
        ::unlink(tempPath.c_str());
        // A folder with the sticky bit lets only the file's owner replace it.
        if (renameRefused && existing.Get() >= 0) return WriteInPlace(existing.Get(), data, size, fails);
        return false;
    }
    SyncFolder(folder);
    return true;
}

}  // namespace kv
