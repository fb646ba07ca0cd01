// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HeadlessRunner.h"

#include <QCoreApplication>
#include <QTimer>
#include <utility>

#include "app/SessionFolder.h"
#include "app/ShutdownSignals.h"
#include "concurrent/DroppingLineWriter.h"
#include "monitor/WakeNotifier.h"
#include "desktop/MessageBox.h"
#include "monitor/MonitorListModel.h"

namespace kv {

namespace {

// As often as the window drains its lists.
constexpr int kDrainIntervalMs = 15;
constexpr size_t kDrainBatch = 16384;

void ReportPortProblem(PortFollower::Problem problem) { ShowMessageBox(RoutingSession::ProblemText(problem)); }

}  // namespace

HeadlessRunner::HeadlessRunner(Options options, QObject* parent) : QObject(parent) {
    // Nobody is there to press OK: every box is a line on stderr.
    SetMessageBoxHandler(nullptr);
    // Each line as it happens, for whoever reads it through a pipe; a reader
    // that went away (| head) ends the run as SIGTERM does.
    if (options.printTo >= 0)
        m_printer = std::make_unique<DroppingLineWriter>(options.printTo, [this] {
            QMetaObject::invokeMethod(this, &HeadlessRunner::Quit, Qt::QueuedConnection);
        });
    // Caught before start-up, so that a signal meanwhile still ends the run
    // with the save once the event loop runs.
    m_signals = new ShutdownSignals(this);
    connect(m_signals, &ShutdownSignals::Requested, this, &HeadlessRunner::Quit);
    if (!options.sessionManagerUrl.empty())
        m_manager = SessionManagerClient::Connect(options.sessionManagerUrl,
                                                  {"Korvanta", std::string(), options.executableName});
    if (m_manager == nullptr) {
        StartRouting(std::move(options.session));
        return;
    }
    // No MIDI client before the manager names it.
    SessionManagerClient::Handlers handlers;
    handlers.open = [this, session = options.session](const SessionManagerClient::Open& open) mutable {
        RoutingSession::Options started = session;
        const SessionManagerClient::Outcome prepared = EnterSession(started, open);
        if (!prepared.ok) return prepared;
        StartRouting(std::move(started));
        return SessionManagerClient::Outcome{};
    };
    handlers.save = [this] {
        return SaveWithoutBoxes(m_session->DataFolder(), [this] { return m_session->Save(); });
    };
    m_manager->Serve(std::move(handlers));
}

void HeadlessRunner::StartRouting(RoutingSession::Options options) {
    m_session = std::make_unique<RoutingSession>(std::move(options), &ReportPortProblem, [this] { TellPortChanges(); });

    m_drainTimer = new QTimer(this);
    m_drainTimer->setInterval(kDrainIntervalMs);
    connect(m_drainTimer, &QTimer::timeout, this, &HeadlessRunner::DrainMonitor);
    m_drainTimer->start();
    MonitorQueue& queue = m_session->Core().monitor;
    m_monitorWake = new WakeNotifier(queue.Wake(), this);
    if (m_monitorWake->Watching()) {
        connect(m_monitorWake, &WakeNotifier::Signalled, this, [this] {
            m_session->Core().monitor.ConsumeWake();
            if (m_session->IsShutDown()) return;
            if (!m_drainTimer->isActive()) m_drainTimer->start();
            DrainMonitor();
        });
    }

    m_session->ListPorts();
    m_session->OpenAndFollow();
    m_inMissing = m_session->Ports().InChoice().Missing();
    m_outMissing = m_session->Ports().OutChoice().Missing();
    connect(m_signals, &ShutdownSignals::PanicRequested, this, [this] { m_session->Panic(); });
}

void HeadlessRunner::TellPortChanges() {
    TellPortChange(m_session->Ports().InChoice(), true, m_inMissing);
    TellPortChange(m_session->Ports().OutChoice(), false, m_outMissing);
}

void HeadlessRunner::TellPortChange(const PortChoice& choice, bool input, bool& wasMissing) {
    // Told once each way: gone, and connected (again) once it is open.
    const bool missing = choice.ChoiceKind() == PortChoice::Kind::Port && choice.Missing();
    if (missing == wasMissing || (!missing && !choice.IsOpen())) return;
    wasMissing = missing;
    const QString text = missing ? (input ? tr("MIDI入力デバイスが切断されました: %1") : tr("MIDI出力デバイスが切断されました: %1"))
                                 : (input ? tr("MIDI入力デバイスが接続されました: %1") : tr("MIDI出力デバイスが接続されました: %1"));
    PrintMessage(text.arg(QString::fromStdString(choice.Chosen().name)).toStdString());
}

HeadlessRunner::~HeadlessRunner() {
    if (m_session) m_session->ShutDown();
    if (m_printer) m_printer->Finish(std::chrono::milliseconds(0));
}

void HeadlessRunner::DrainMonitor() {
    if (!m_session || m_session->IsShutDown()) return;
    MonitorQueue& queue = m_session->Core().monitor;
    const size_t drained = queue.Drain(
        [this](const MonitorRecord& record) {
            if (!m_printer) return;
            m_text.assign(record.list == MonitorList::In ? "IN " : "OUT ");
            MonitorListModel::AppendLineUtf8(m_text, MonitorListModel::PackLine(record.kind, record.msg));
            m_printer->Write(m_text);
        },
        kDrainBatch);
    m_drainedLines += drained;
    if (drained == 0 && m_monitorWake->Watching() && queue.Sleep()) m_drainTimer->stop();
}

int HeadlessRunner::Exec() {
    QCoreApplication::exec();
    if (m_session) m_session->ShutDown();
    // A reader that stopped reading must not hold the end.
    if (m_printer) m_printer->Finish(kPrintFinishWait);
    return m_session && m_session->FinalSaveFailed() ? 1 : 0;
}

void HeadlessRunner::Quit() { QCoreApplication::exit(0); }

}  // namespace kv
