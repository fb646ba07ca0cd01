// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/LineOutput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kv {

WriteOutcome WriteSome(int fd, const char* data, size_t size, size_t& written) noexcept {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
        written = static_cast<size_t>(n);
        return WriteOutcome::Wrote;
    }
    if (n < 0 && errno == EINTR) return WriteOutcome::Again;
    if (n < 0 && errno == EAGAIN) {
        // Someone made the descriptor non-blocking: wait here instead.
        pollfd writable{fd, POLLOUT, 0};
        ::poll(&writable, 1, 100);
        return WriteOutcome::Again;
    }
    return n < 0 && errno == EPIPE ? WriteOutcome::ReaderGone : WriteOutcome::Failed;
}

void WriteText(std::FILE* stream, std::string_view text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool WaitForWakeOrReaderGone(WakeEvent& wake, int fd) noexcept {
    pollfd watched[2] = {{wake.Fd(), POLLIN, 0}, {fd, 0, 0}};
    while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
    }
    if ((watched[0].revents & POLLIN) != 0) wake.Consume();
    return (watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

}  // namespace kv
