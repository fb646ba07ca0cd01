#pragma once
// The program without a window (korvanta --headless), for a rack with no
// screen: the same routing, settings, port following and shutdown as the
// main window, in a QCoreApplication that never touches a display. Texts the
// window shows as boxes go to stderr, one line each, and nobody is waited
// for. SIGTERM, SIGINT and SIGHUP end it with the save; SIGUSR1 is panic.
// The monitor lines go to stdout when asked for, else they are dropped as
// they come, so memory stays flat however long it runs.

#include <QObject>
#include <cstdio>
#include <memory>
#include <string>

#include "app/RoutingSession.h"

class QSocketNotifier;
class QTimer;

namespace kv {

class ShutdownSignals;

class HeadlessRunner final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Data folder, MIDI client name and engine side, as for the window.
        RoutingSession::Options session;
        // Each monitor line on this stream ("IN " or "OUT " first); none: dropped.
        std::FILE* printTo = nullptr;
    };

    // Needs a QCoreApplication; starts the routing at once.
    explicit HeadlessRunner(Options options, QObject* parent = nullptr);
    ~HeadlessRunner() override;

    // Runs the event loop until a termination signal, then shuts down and saves.
    int Exec();
    // Ends the event loop the way a termination signal does.
    void Quit();

    RoutingSession& Session() { return *m_session; }
    // Lines taken from the monitor queue so far (printed or dropped).
    uint64_t DrainedLines() const { return m_drainedLines; }
    void DrainMonitor();

private:
    std::FILE* m_printTo;
    ShutdownSignals* m_signals = nullptr;
    std::unique_ptr<RoutingSession> m_session;
    std::string m_text;
    uint64_t m_drainedLines = 0;
    QTimer* m_drainTimer = nullptr;
    QSocketNotifier* m_monitorWake = nullptr;
};

}  // namespace kv
