// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/WakeEvent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

namespace kv {

WakeEvent::WakeEvent() {
#ifdef __linux__
    m_readFd = m_writeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
#else
    int fds[2];
    if (::pipe(fds) == 0) {
        for (int fd : fds) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        m_readFd = fds[0];
        m_writeFd = fds[1];
    }
#endif
}

WakeEvent::~WakeEvent() {
    if (m_readFd >= 0) ::close(m_readFd);
    if (m_writeFd >= 0 && m_writeFd != m_readFd) ::close(m_writeFd);
}

void WakeEvent::Signal() noexcept {
    if (m_writeFd < 0) return;
    // A full counter or pipe already wakes the reader: nothing to retry.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_writeFd, &one, m_writeFd == m_readFd ? sizeof one : 1);
}

void WakeEvent::Consume() noexcept {
    if (m_readFd < 0) return;
    uint64_t buffer[8];
    while (::read(m_readFd, buffer, sizeof buffer) > 0 && m_writeFd != m_readFd) {
    }
}

}  // namespace kv
