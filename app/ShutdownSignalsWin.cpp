// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ShutdownSignals.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <csignal>

namespace kv {

namespace {

ShutdownSignals* g_instance = nullptr;
std::atomic<int> g_pendingSignal{0};
// Set once the program has shut down in order: a console closing or the
// session ending waits for it, since Windows ends the process when the
// handler returns.
HANDLE g_shutDown = nullptr;
constexpr DWORD kConsoleGraceMs = 4500;  // Windows allows five seconds

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool ending = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!ending && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    int expected = 0;
    g_pendingSignal.compare_exchange_strong(expected, event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    if (ShutdownSignals* target = g_instance)
        QMetaObject::invokeMethod(target, [target] { target->OnReadable(); }, Qt::QueuedConnection);
    if (ending && g_shutDown != nullptr) ::WaitForSingleObject(g_shutDown, kConsoleGraceMs);
    return TRUE;
}

// Logging off or shutting down: the session ends once this message has
// been answered, so the shutdown runs before the answer.
class EndSessionFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray&, void* message, qintptr* result) override {
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_ENDSESSION || msg->wParam == FALSE || g_instance == nullptr) return false;
        int expected = 0;
        g_pendingSignal.compare_exchange_strong(expected, SIGTERM);
        g_instance->OnReadable();
        if (result != nullptr) *result = 0;
        return true;
    }
};

EndSessionFilter g_endSession;

}  // namespace

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {
    g_instance = this;
    g_shutDown = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    QCoreApplication::instance()->installNativeEventFilter(&g_endSession);
}

ShutdownSignals::~ShutdownSignals() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(&g_endSession);
    g_instance = nullptr;
    // The program has done what ending asks; a waiting console handler may
    // now let Windows end the process.
    if (g_shutDown != nullptr) ::SetEvent(g_shutDown);
    ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
}

void ShutdownSignals::OnReadable() {
    const int signalNumber = g_pendingSignal.load();
    if (signalNumber == 0 || m_received) return;
    m_received = true;
    emit Requested(signalNumber);
}

}  // namespace kv
