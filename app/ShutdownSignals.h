// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the user-interface
// thread, so that Ctrl+C in a terminal, the end of a desktop session or the
// terminal that started the program closing shuts the program down in order
// and saves the settings. The signal handler only writes one byte into a
// socket pair; everything else happens in the event loop.
//
// SIGUSR1 asks for panic (the output's notes turned off), the way a rack
// without a screen is told it: `kill -USR1`.
//
// A SIGHUP that was ignored when the program started (nohup) stays ignored:
// whoever started it so asked it to outlive its terminal.
//
// On Windows the same comes from the console (Ctrl+C, Ctrl+Break, its
// window closed) and from the end of the user's session (WM_ENDSESSION,
// handled before the answer, as the session ends after it).

#include <QObject>

class QSocketNotifier;

namespace kv {

class ShutdownSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one object at a time. Needs a QCoreApplication.
    explicit ShutdownSignals(QObject* parent = nullptr);
    // Puts the default handlers back.
    ~ShutdownSignals() override;

    // A termination signal has arrived (and Requested was emitted or is due).
    bool Received() const { return m_received; }

    // On the user-interface thread: turns the requests that came into the
    // signals below.
    void OnReadable();

signals:
    void Requested(int signalNumber);
    void PanicRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
    bool m_received = false;
    bool m_handlesHangUp = false;
};

}  // namespace kv
