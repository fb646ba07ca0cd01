// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ShutdownSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace kv {

namespace {

int g_pipe[2] = {-1, -1};  // [0] written by the handler, [1] read by the event loop

void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // Non-blocking: with the pipe full a request is already pending.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &byte, 1);
    errno = savedErrno;
}

void SetHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

bool IsIgnored(int signalNumber) {
    struct sigaction current {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;  // the default handlers stay: the signals still end the program
    }
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ShutdownSignals::OnReadable);
    SetHandler(SIGINT, &OnSignal);
    SetHandler(SIGTERM, &OnSignal);
    SetHandler(SIGUSR1, &OnSignal);
    m_handlesHangUp = !IsIgnored(SIGHUP);
    if (m_handlesHangUp) SetHandler(SIGHUP, &OnSignal);
}

ShutdownSignals::~ShutdownSignals() {
    if (g_pipe[0] < 0) return;
    SetHandler(SIGINT, SIG_DFL);
    SetHandler(SIGTERM, SIG_DFL);
    SetHandler(SIGUSR1, SIG_DFL);
    if (m_handlesHangUp) SetHandler(SIGHUP, SIG_DFL);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void ShutdownSignals::OnReadable() {
    char bytes[16];
    ssize_t n;
    int termination = 0;
    int panics = 0;
    while ((n = ::read(g_pipe[1], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == SIGUSR1)
                ++panics;
            else if (bytes[i] != 0)
                termination = bytes[i];
        }
    // Panic before the end: the end turns the notes off anyway.
    if (panics > 0 && !m_received) emit PanicRequested();
    if (termination == 0) return;
    m_received = true;
    emit Requested(termination);
}

}  // namespace kv
