#include "persist/MappingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "persist/AtomicFileWriter.h"
#include "persist/RecordCodec.h"
#include "routing/AssignTable.h"

namespace kv {

std::vector<uint8_t> EncodeMappingFile(int32_t count, const AssignEntry* entries) {
    if (count < 0 || count > MAX_ASSIGN) return {};
    const auto n = static_cast<size_t>(count);
    std::vector<uint8_t> bytes(kMappingCountBytes + kEntryBytes * n);
    PutInt32(bytes.data(), count);
    for (size_t i = 0; i < n; ++i) EncodeEntry(entries[i], bytes.data() + kMappingCountBytes + kEntryBytes * i);
    return bytes;
}

bool DecodeMappingFile(std::span<const uint8_t> bytes, int32_t& count, std::span<AssignEntry, MAX_ASSIGN> entries) {
    if (bytes.size() < kMappingCountBytes) return false;
    const int32_t n = GetInt32(bytes.data());
    if (n < 0 || n > MAX_ASSIGN) return false;
    if (bytes.size() < kMappingCountBytes + kEntryBytes * static_cast<size_t>(n)) return false;
    for (int32_t i = 0; i < n; ++i)
        entries[static_cast<size_t>(i)] = DecodeEntry(bytes.data() + kMappingCountBytes + kEntryBytes * static_cast<size_t>(i));
    count = n;
    return true;
}

bool WriteMappingFile(const std::filesystem::path& path, int32_t count, const AssignEntry* entries) {
    const std::vector<uint8_t> bytes = EncodeMappingFile(count, entries);
    if (bytes.empty()) return false;
    return WriteFileAtomically(path, bytes.data(), bytes.size());
}

bool ReadMappingFile(const std::filesystem::path& path, int32_t& count, std::span<AssignEntry, MAX_ASSIGN> entries) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // A full table is the most a good file holds; anything behind it is ignored.
    std::array<uint8_t, kMaxMappingFileBytes> bytes;
    size_t done = 0;
    bool readError = false;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = true;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (readError) return false;
    return DecodeMappingFile(std::span<const uint8_t>(bytes.data(), done), count, entries);
}

bool SaveMappingFile(const std::filesystem::path& path, const AssignTable& table) {
    return WriteMappingFile(path, table.Count(), table.Record().assign);
}

bool LoadMappingFile(const std::filesystem::path& path, AssignTable& table) {
    std::array<AssignEntry, MAX_ASSIGN> entries;
    int32_t count = 0;
    if (!ReadMappingFile(path, count, entries)) return false;
    table.Replace(entries.data(), count);
    return true;
}

}  // namespace kv
