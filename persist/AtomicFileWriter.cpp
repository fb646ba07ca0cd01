#include "persist/AtomicFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

namespace {

std::atomic<WriteFaultHook> g_faultHook{nullptr};
std::atomic<unsigned> g_tempCounter{0};

bool Fails(WriteStep step) {
    const WriteFaultHook hook = g_faultHook.load();
    return hook != nullptr && hook(step);
}

// A link is followed so the file it names is replaced and the link stays.
fs::path ResolveTarget(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    if (Fails(WriteStep::Write)) {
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

// Unique within the folder; O_EXCL guards against leftovers of a killed process.
int CreateTemp(const fs::path& folder, const std::string& name, fs::path& tempPath) {
    if (Fails(WriteStep::Create)) {
        errno = EACCES;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = folder / ("." + name + ".tmp" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_tempCounter.fetch_add(1)));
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

}  // namespace

WriteFaultHook SetWriteFaultHook(WriteFaultHook hook) { return g_faultHook.exchange(hook); }

bool WriteFileAtomically(const fs::path& path, const void* data, size_t size) {
    const fs::path target = ResolveTarget(path);
    const std::string name = target.filename().string();
    if (name.empty()) return false;
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    fs::path tempPath;
    const int fd = CreateTemp(folder, name, tempPath);
    if (fd < 0) return false;

    bool ok = WriteAll(fd, static_cast<const unsigned char*>(data), size);
    if (ok) {
        // A replaced file keeps its permissions.
        struct stat old {};
        if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(fd, old.st_mode & 07777);
        ok = !Fails(WriteStep::Sync) && ::fsync(fd) == 0;
    }
    if (::close(fd) != 0) ok = false;
    if (ok) ok = !Fails(WriteStep::Rename) && ::rename(tempPath.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

}  // namespace kv
