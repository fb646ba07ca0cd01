// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RoutingSession.h"

#include <QSocketNotifier>
#include <QTimer>
#include <system_error>
#include <utility>

#include "app/DeviceChangeWatch.h"
#include "desktop/MessageBox.h"
#include "persist/CConfigControl.h"
#include "persist/DataFolder.h"
#include "persist/PortNamesFile.h"

namespace kv {

RoutingSession::RoutingSession(Options options, PortFollower::ProblemReport report,
                               std::function<void()> choicesChanged, QObject* parent)
    : QObject(parent),
      m_core(options.core ? std::move(options.core) : std::make_shared<RoutingCore>(options.midiClientName)),
      m_report(std::move(report)),
      m_inPort(std::move(options.inPort)),
      m_outPort(std::move(options.outPort)),
      m_choicesChanged(std::move(choicesChanged)),
      m_reviveJackServer(options.reviveJackServer),
      m_saveAtShutDown(options.saveAtShutDown) {
    m_dataFolder = options.dataFolder.empty() ? GetDataFolder() : options.dataFolder;
    if (!options.dataFolder.empty()) CreateFolderTree(m_dataFolder);
    const SetupData defaults{};
    std::error_code noSettings;
    m_firstRun = !std::filesystem::exists(SettingsFilePath(m_dataFolder), noSettings);
    m_pConfig = std::make_unique<CConfigControl>(SettingsFilePath(m_dataFolder), &m_core->setup, &defaults);
    m_core->table.Publish();
    if (options.table)
        m_core->table.Replace(options.table->data(), static_cast<int>(options.table->size()));
}

RoutingSession::~RoutingSession() { ShutDown(); }

void RoutingSession::ChoicesChanged() {
    if (m_choicesChanged) m_choicesChanged();
}

void RoutingSession::ListPorts() {
    // The routing from here on: this first use waits until it is built.
    Routing().Engine().ForgetCancelledNoteOffTimers();
    Devices().ReportLossesTo(&m_core->monitor);  // messages lost after a send took them show in the OUT list
    m_ports.emplace(Routing(), m_core->setup, [this](PortFollower::Problem problem) { m_report(problem); },
                    m_reviveJackServer);
    // A missing or damaged name file leaves the choice to the record.
    std::optional<PortNames> stored = LoadPortNames(PortNamesFilePath(m_dataFolder));
    // The command line's choice counts whatever the record holds.
    if (m_inPort || m_outPort) {
        if (!stored) stored = PortNames{};
        if (m_inPort) stored->in = StoredPort{m_core->setup.inDevice, *m_inPort};
        if (m_outPort) stored->out = StoredPort{m_core->setup.outDevice, *m_outPort};
    }
    m_ports->ListPorts(stored, m_firstRun);
    if (m_inPort) TellWhichOfTwins("--in", *m_inPort, m_ports->InChoice());
    if (m_outPort) TellWhichOfTwins("--out", *m_outPort, m_ports->OutChoice());
}

void RoutingSession::TellWhichOfTwins(const char* option, const PortId& asked, const PortChoice& choice) {
    // An ALSA name without its numbers (or with old ones) that several ports
    // of one kind have: the first is taken, as for a stored name, and the
    // user is told which, on stderr, beside the command line.
    if (choice.ChoiceKind() != PortChoice::Kind::Port || choice.Missing() || choice.Chosen() == asked) return;
    int same = 0;
    for (const PortId& port : choice.Ports()) same += SamePort(asked, port) ? 1 : 0;
    if (same < 2) return;
    PrintMessage(std::string(option) + " '" + PortWord(asked) + "': " + std::to_string(same) +
                 " ports have this name; taking '" + PortWord(choice.Chosen()) + "'");
}

void RoutingSession::OpenAndFollow() {
    m_ports->OpenChosen();
    m_portTimer = new QTimer(this);
    connect(m_portTimer, &QTimer::timeout, this, &RoutingSession::PollPorts);
    // With nothing under way the session sleeps until JACK or the ALSA
    // sequencer reports a change.
    if (Devices().JackChangeFd() >= 0) {
        m_jackChangeWake = new QSocketNotifier(Devices().JackChangeFd(), QSocketNotifier::Read, this);
        connect(m_jackChangeWake, &QSocketNotifier::activated, this, [this] {
            m_ports->JackChanged();
            if (!m_shutDown) LookAtPortsEvery(PortFollower::kBusyLookMs);
        });
    }
    WatchAlsaChanges();
    // WinMM announces nothing: the system's device notices and a slow look.
    auto* deviceChanges = new DeviceChangeWatch(MidiDevices::kRescanMs, this);
    connect(deviceChanges, &DeviceChangeWatch::MayHaveChanged, this, [this] {
        if (m_shutDown) return;
        Devices().Rescan();
        PollPorts();
    });
    LookAtPortsEvery(m_ports->NextLookMs());
    // Told only now: the ports are open and followed while a box waits.
    for (const PortFollower::Problem problem : m_ports->TakeStartProblems()) m_report(problem);
}

void RoutingSession::PollPorts() {
    if (m_shutDown) return;
    if (m_ports->Tick()) ChoicesChanged();
    WatchAlsaChanges();
    LookAtPortsEvery(m_ports->NextLookMs());
}

void RoutingSession::WatchAlsaChanges() {
    // One notifier for the sequencer client's change descriptor, made anew
    // only when the client came back with another one.
    const int fd = Devices().AlsaChangeFd();
    if (m_alsaChangeWake != nullptr && m_alsaChangeWake->socket() == fd) return;
    // Later: this may run within the old notifier's own signal.
    if (m_alsaChangeWake != nullptr) {
        m_alsaChangeWake->setEnabled(false);
        m_alsaChangeWake->deleteLater();
    }
    m_alsaChangeWake = nullptr;
    if (fd < 0) return;
    m_alsaChangeWake = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_alsaChangeWake, &QSocketNotifier::activated, this, [this] {
        m_ports->AlsaChanged();
        PollPorts();
    });
}

int RoutingSession::PortLookIntervalMs() const {
    return m_portTimer != nullptr && m_portTimer->isActive() ? m_portTimer->interval() : 0;
}

void RoutingSession::LookAtPortsEvery(int intervalMs) {
    if (intervalMs <= 0) {
        m_portTimer->stop();
        return;
    }
    // Restarted only when it changes, so that steady ticks keep their pace.
    if (m_portTimer->isActive() && m_portTimer->interval() == intervalMs) return;
    m_portTimer->start(intervalMs);
}

void RoutingSession::Panic() {
    if (m_shutDown) return;
    Routing().Panic();
}

bool RoutingSession::Save() {
    if (m_shutDown || !m_ports) return false;
    // As at the end: the port names only beside a record written with them.
    return m_pConfig->Write() && SavePortNames(PortNamesFilePath(m_dataFolder), m_ports->NamesToStore());
}

void RoutingSession::ShutDown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // The settings first: nothing below changes them, and a MIDI system that
    // hangs while its ports close (a frozen JACK server) must not cost the
    // run's changes.
    // The port names only beside a record that was written with them.
    if (!m_saveAtShutDown)
        m_pConfig->SkipFinalSave();
    else if (m_pConfig)
        m_finalSaveFailed = !(m_pConfig->Save() &&
                              (!m_ports || SavePortNames(PortNamesFilePath(m_dataFolder), m_ports->NamesToStore())));
    if (m_portTimer != nullptr) m_portTimer->stop();
    if (m_jackChangeWake != nullptr) m_jackChangeWake->setEnabled(false);
    if (m_alsaChangeWake != nullptr) m_alsaChangeWake->setEnabled(false);
    // Input first, so no new timers start; then the timers, so no delayed
    // message is sent any more; then the output, turning off every note it
    // sent.
    Devices().CloseInput();
    Routing().EngineTimers().Stop();
    Devices().ResetAndCloseOutput();
}

std::string RoutingSession::ProblemText(PortFollower::Problem problem, MidiOpenError why) {
    // A device another program holds (WinMM gives one program at a time)
    // is said plainly: closing that program is the remedy.
    // Appended, not prefixed: MinGW's GCC 12 warns falsely (-Wrestrict)
    // on "..." + std::string.
    std::string inUse;
    if (why == MidiOpenError::InUse) inUse.append("\n").append(tr("ほかのプログラムが使用中です。").toStdString());
    switch (problem) {
        case PortFollower::Problem::NoOutputDevice: return tr("MIDI出力デバイスが使用できません！").toStdString();
        case PortFollower::Problem::CannotOpenInput: return tr("MIDI入力デバイスが開けません！").toStdString() + inUse;
        case PortFollower::Problem::CannotOpenOutput: return tr("MIDI出力デバイスが開けません！").toStdString() + inUse;
    }
    return {};
}

std::string RoutingSession::DescribeProblem(PortFollower::Problem problem) {
    const MidiOpenError why = problem == PortFollower::Problem::CannotOpenInput ? Devices().InputOpenError()
                                                                                : Devices().OutputOpenError();
    return ProblemText(problem, why);
}

void RoutingSession::CloseRouting() { m_core->CloseRouting(); }

}  // namespace kv
