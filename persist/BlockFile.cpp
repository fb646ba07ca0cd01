#include "persist/BlockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "desktop/MessageBox.h"
#include "desktop/TextTranslation.h"
#include "persist/AtomicFileWriter.h"

namespace kv {

namespace {

constexpr char kFileOpenText[] = KV_TRANSLATE_NOOP(
    "kv::BlockFile",
    "ファイルが開けませんでした。ファイルリストを絶対パスで記述してみてください。\n"
    "あるいは、出力フォルダや作業フォルダの設定などを確認してください。");
constexpr char kDataShortText[] = KV_TRANSLATE_NOOP("kv::BlockFile", "データが大きすぎます。");

void ShowFileError(uint32_t code) { ShowMessageBox(FileErrorText(code), BoxModality::System); }

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
int OpenRegularForReading(const std::filesystem::path& path) {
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

std::string FileErrorText(uint32_t code) {
    const std::string explanation = TranslateText("kv::BlockFile", code == kErrorDataShort ? kDataShortText : kFileOpenText);
    const int length = std::snprintf(nullptr, 0, "ZEVO%08X %s", static_cast<unsigned>(code), explanation.c_str());
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "ZEVO%08X %s", static_cast<unsigned>(code), explanation.c_str());
    return text;
}

bool CanReadFile(const std::filesystem::path& path) {
    const int fd = OpenRegularForReading(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool LoadBlockFile(const std::filesystem::path& path, void* block, size_t size) {
    const int fd = OpenRegularForReading(path);
    if (fd < 0) {
        ShowFileError(kErrorFileOpen);
        return false;
    }
    auto* out = static_cast<unsigned char*>(block);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A read error counts like the end of the file: what was read is kept.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != size) ShowFileError(kErrorDataShort);
    return true;
}

bool SaveBlockFile(const std::filesystem::path& path, const void* block, size_t size) {
    if (WriteFileAtomically(path, block, size)) return true;
    ShowFileError(kErrorFileOpen);
    return false;
}

}  // namespace kv
