// SPDX-License-Identifier: GPL-3.0-or-later
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "concurrent/LineOutput.h"

namespace kv {

namespace {

// UTF-8 bytes turned into UTF-16 at a time, on the stack: never more units
// than bytes.
constexpr size_t kConsolePiece = 1024;

// The console fd writes to; nullptr where it is redirected (a pipe, a
// file). Redirected output stays UTF-8, the program's text as it is: no
// code page could say every name, and whatever reads it gets it whole.
HANDLE ConsoleOf(int fd) noexcept {
    if (fd < 0) return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The whole characters among the first kConsolePiece bytes, written;
// returns the bytes they took, 0 when the console failed.
size_t WriteConsolePiece(HANDLE console, const char* data, size_t size) noexcept {
    size_t take = std::min(size, kConsolePiece);
    // A character cut at the end of all there is stays cut (it shows as a
    // replacement character) rather than never written.
    if (const size_t whole = WholeUtf8Length(data, take); whole > 0) take = whole;
    wchar_t wide[kConsolePiece];
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(take), wide, static_cast<int>(kConsolePiece));
    if (units <= 0) return 0;
    for (int at = 0; at < units;) {
        DWORD wrote = 0;
        if (!::WriteConsoleW(console, wide + at, static_cast<DWORD>(units - at), &wrote, nullptr) || wrote == 0) return 0;
        at += static_cast<int>(wrote);
    }
    return take;
}

}  // namespace

WriteOutcome WriteSome(int fd, const char* data, size_t size, size_t& written) noexcept {
    if (const HANDLE console = ConsoleOf(fd)) {
        written = WriteConsolePiece(console, data, size);
        return written > 0 ? WriteOutcome::Wrote : WriteOutcome::Failed;
    }
    const int n = ::_write(fd, data, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
    if (n > 0) {
        written = static_cast<size_t>(n);
        return WriteOutcome::Wrote;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? WriteOutcome::ReaderGone : WriteOutcome::Failed;
}

void WriteText(std::FILE* stream, std::string_view text) noexcept {
    const HANDLE console = ConsoleOf(::_fileno(stream));
    if (console == nullptr) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // Held for the whole text, so that another thread's line comes before
    // or after it; what the stream holds yet comes first.
    ::_lock_file(stream);
    std::fflush(stream);
    for (size_t at = 0; at < text.size();) {
        const size_t wrote = WriteConsolePiece(console, text.data() + at, text.size() - at);
        if (wrote == 0) break;
        at += wrote;
    }
    ::_unlock_file(stream);
}

// A pipe's writing end tells nothing of its reader until a write fails.
bool WaitForWakeOrReaderGone(WakeEvent& wake, int) noexcept {
    if (wake.EventHandle() == nullptr) {
        ::Sleep(10);
        return false;
    }
    ::WaitForSingleObject(wake.EventHandle(), INFINITE);
    wake.Consume();
    return false;
}

}  // namespace kv
