// SPDX-License-Identifier: GPL-3.0-or-later
// Every call here takes UTF-16 paths (std::filesystem::path is wide on
// Windows), so names in any language work whatever the code page.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <string>
#include <system_error>

#include "persist/NativeFile.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

using StepFails = bool (*)(WriteStep);

// The temporary file's name keeps at most this much of the target's: NTFS
// takes 255 UTF-16 units in a name, but Wine keeps names in UTF-8 on a Linux
// file system that takes 255 bytes, three for each Japanese character.
constexpr size_t kStemLimit = 64;

std::atomic<unsigned> g_tempCounter{0};

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~UniqueHandle() { Close(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.m_handle) { other.m_handle = INVALID_HANDLE_VALUE; }
    UniqueHandle& operator=(UniqueHandle&&) = delete;
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool Close() {
        if (!Valid()) return true;
        const bool ok = ::CloseHandle(m_handle) != 0;
        m_handle = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_handle;
};

// Absolute, because Wine's ReplaceFileW refuses relative names. Paths of
// MAX_PATH and more work only in the extended form, which the system takes
// as it is: backslashes only, nothing to resolve.
std::wstring SystemPath(const fs::path& path) {
    const std::wstring& native = path.native();
    if (native.rfind(L"\\\\?\\", 0) == 0 || native.rfind(L"\\\\.\\", 0) == 0) return native;
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) return native;
    if (full.native().size() < MAX_PATH - 12) return full.native();
    full = full.lexically_normal();
    full.make_preferred();
    const std::wstring& text = full.native();
    if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

// A disk file, not a folder, a pipe, a console or a device: only those are
// read, and nothing is read before the handle proves to be one.
bool IsRegularFile(HANDLE file) {
    if (::GetFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(file, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
UniqueHandle OpenRegularForReading(const fs::path& path) {
    UniqueHandle file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Valid() && !IsRegularFile(file.Get())) file.Close();
    return file;
}

bool WriteAll(HANDLE file, const unsigned char* data, size_t size, StepFails fails) {
    if (fails(WriteStep::Write)) {
        // Leave a partly written file behind, as a full disk would.
        DWORD ignored = 0;
        ::WriteFile(file, data, static_cast<DWORD>(size / 2), &ignored, nullptr);
        return false;
    }
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// The stem is cut where the name is long, so that a target whose name is
// near the limit still gets a temporary beside it; the cut never splits a
// surrogate pair.
std::wstring TempName(const std::wstring& name, const std::wstring& suffix) {
    size_t stem = name.size() < kStemLimit ? name.size() : kStemLimit;
    if (stem > 0 && stem < name.size() && name[stem] >= 0xDC00 && name[stem] <= 0xDFFF) --stem;
    return L"." + name.substr(0, stem) + suffix;
}

// Unique within the folder by the process id and a counter; CREATE_NEW guards
// against leftovers of a killed process and against two long names that
// share a cut stem.
UniqueHandle CreateTemp(const fs::path& folder, const std::wstring& name, fs::path& tempPath, StepFails fails) {
    if (fails(WriteStep::Create)) return UniqueHandle();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring suffix = L".tmp" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(g_tempCounter.fetch_add(1));
        tempPath = folder / TempName(name, suffix);
        UniqueHandle file(::CreateFileW(SystemPath(tempPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.Valid() || ::GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return UniqueHandle();
}

enum class Existing { None, Writable, Refused };

struct Target {
    Existing existing = Existing::Refused;
    DWORD attributes = 0;
};

// The read-only attribute and the file's access list both count: a file the
// user may not write is never replaced, whatever the folder allows. Opening it
// for writing (nothing is changed yet) asks the system; it also fails while
// another program holds the file without sharing it.
Target ExamineTarget(const fs::path& target) {
    const std::wstring system = SystemPath(target);
    const DWORD attributes = ::GetFileAttributesW(system.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return {error == ERROR_FILE_NOT_FOUND ? Existing::None : Existing::Refused, 0};
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return {};
    UniqueHandle probe(::CreateFileW(system.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.Valid() || ::GetFileType(probe.Get()) != FILE_TYPE_DISK) return {};
    return {Existing::Writable, attributes};
}

// The old file's hidden, system and archive marks go to the new one, as the
// mode does on Linux; Wine's ReplaceFileW drops them.
void TakeAttributes(const fs::path& temp, DWORD attributes) {
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if ((attributes & kKept) != 0) ::SetFileAttributesW(SystemPath(temp).c_str(), attributes & kKept);
}

// ReplaceFileW keeps the old file's attributes, access list, creation time
// and streams, as a save on Linux keeps owner and mode.
bool PutInPlace(const fs::path& temp, const fs::path& target, Existing existing) {
    const std::wstring from = SystemPath(temp);
    const std::wstring to = SystemPath(target);
    constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (existing == Existing::None) return ::MoveFileExW(from.c_str(), to.c_str(), kMoveFlags) != 0;
    if (::ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) return true;
    const DWORD error = ::GetLastError();
    // Without a backup name this error means the old file is already gone and
    // the new one still has its temporary name; a file gone since the check
    // has nothing to keep either.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_FILE_NOT_FOUND)
        return ::MoveFileExW(from.c_str(), to.c_str(), kMoveFlags) != 0;
    return false;
}

}  // namespace

NativeRead ReadRegularFile(const fs::path& path, void* buffer, size_t size) {
    NativeRead result;
    const UniqueHandle file = OpenRegularForReading(path);
    if (!file.Valid()) return result;
    result.opened = true;
    auto* out = static_cast<unsigned char*>(buffer);
    while (result.bytes < size) {
        const size_t left = size - result.bytes;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!::ReadFile(file.Get(), out + result.bytes, chunk, &n, nullptr)) {
            result.failed = true;
            break;
        }
        if (n == 0) break;
        result.bytes += n;
    }
    return result;
}

bool CanOpenRegularFile(const fs::path& path) { return OpenRegularForReading(path).Valid(); }

bool SaveWholeFile(const fs::path& path, const void* data, size_t size, StepFails stepFails) {
    const StepFails fails = stepFails != nullptr ? stepFails : +[](WriteStep) { return false; };
    const fs::path& target = path;
    const std::wstring name = target.filename().native();
    if (name.empty()) return false;
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = L".";

    const Target existing = ExamineTarget(target);
    if (existing.existing == Existing::Refused) return false;

    fs::path tempPath;
    UniqueHandle temp = CreateTemp(folder, name, tempPath, fails);
    if (!temp.Valid()) return false;

    bool ok = WriteAll(temp.Get(), static_cast<const unsigned char*>(data), size, fails);
    ok = ok && !fails(WriteStep::Sync) && ::FlushFileBuffers(temp.Get()) != 0;
    if (!temp.Close()) ok = false;
    if (ok && existing.existing == Existing::Writable) TakeAttributes(tempPath, existing.attributes);
    if (ok) ok = !fails(WriteStep::Rename) && PutInPlace(tempPath, target, existing.existing);
    if (!ok) ::DeleteFileW(SystemPath(tempPath).c_str());
    return ok;
}

// The roaming application-data folder; the APPDATA variable plays no part.
fs::path UserConfigFolder() {
    PWSTR folder = nullptr;
    fs::path result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) result = folder;
    ::CoTaskMemFree(folder);
    return result;
}

}  // namespace kv
