// SPDX-License-Identifier: GPL-3.0-or-later
#include <io.h>
#include <windows.h>

#include <climits>

#include "concurrent/LineOutput.h"

namespace kv {

WriteOutcome WriteSome(int fd, const char* data, size_t size, size_t& written) noexcept {
    const int n = ::_write(fd, data, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
    if (n > 0) {
        written = static_cast<size_t>(n);
        return WriteOutcome::Wrote;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? WriteOutcome::ReaderGone : WriteOutcome::Failed;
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
