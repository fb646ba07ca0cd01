// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program without a window (korvanta --headless), for a rack with no
// screen: the same routing, settings, port following and shutdown as the
// main window, in a QCoreApplication that never touches a display. Texts the
// window shows as boxes go to stderr, one line each, and nobody is waited
// for; so does each change the window's port lists show by the
// not-connected mark (a chosen port gone, and connected again). SIGTERM,
// SIGINT and SIGHUP end it with the save; SIGUSR1 is panic.
// The monitor lines go to stdout when asked for, else they are dropped as
// they come, so memory stays flat however long it runs. Printed lines never
// wait for their reader: a reader that lags loses lines (and is told how
// many), and one that goes away ends the run as SIGTERM does.
// Under a session manager (NSM_URL) nothing opens before the manager's open:
// its folder is the data folder, its client id the MIDI client name, and
// only its save requests write the files.

#include <QObject>
#include <chrono>
#include <memory>
#include <string>

#include "app/RoutingSession.h"
#include "app/SessionManagerClient.h"

class QTimer;

namespace kv {

class DroppingLineWriter;
class ShutdownSignals;
class WakeNotifier;

class HeadlessRunner final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Data folder, MIDI client name and engine side, as for the window.
        RoutingSession::Options session;
        // Each monitor line on this descriptor ("IN " or "OUT " first); -1: dropped.
        int printTo = -1;
        // NSM_URL when set: the manager to announce the program to.
        std::string sessionManagerUrl;
        // argv[0], for the announce.
        std::string executableName;
    };

    // Needs a QCoreApplication; starts the routing at once, or under a
    // session manager once it opens a session.
    explicit HeadlessRunner(Options options, QObject* parent = nullptr);
    ~HeadlessRunner() override;

    // How long the end waits for a reader to take the lines still waiting.
    static constexpr std::chrono::milliseconds kPrintFinishWait{300};

    // Runs the event loop until a termination signal (or the printed lines'
    // reader went away), then shuts down and saves. 1 when that save was due
    // and failed, else 0.
    int Exec();
    // Ends the event loop the way a termination signal does.
    void Quit();

    // After start (at once, or the manager's open).
    RoutingSession& Session() { return *m_session; }
    bool Started() const { return m_session != nullptr; }
    // Lines taken from the monitor queue so far (printed or dropped).
    uint64_t DrainedLines() const { return m_drainedLines; }
    void DrainMonitor();

private:
    void StartRouting(RoutingSession::Options options);
    void TellPortChanges();
    void TellPortChange(const PortChoice& choice, bool input, bool& wasMissing);
    SessionManagerClient::Outcome OpenSession(const SessionManagerClient::Open& open);

    std::unique_ptr<DroppingLineWriter> m_printer;
    std::unique_ptr<SessionManagerClient> m_manager;
    ShutdownSignals* m_signals = nullptr;
    std::unique_ptr<RoutingSession> m_session;
    std::string m_text;
    uint64_t m_drainedLines = 0;
    QTimer* m_drainTimer = nullptr;
    WakeNotifier* m_monitorWake = nullptr;
    // As last told (start-up tells a missing port in its own words).
    bool m_inMissing = false;
    bool m_outMissing = false;
};

}  // namespace kv
