// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One run of the routing, whatever shows it (the main window or the headless
// runner): loads the settings record into the table, opens the ports that
// the record and the name file choose, follows ports by name as they come
// and go (ticked by a timer and by JACK's and the ALSA sequencer's change
// descriptors), brings the JACK client back with its server, and shuts down
// in the one order that keeps the run's changes: settings first, then the
// input, the delay timers, and the output with its notes turned off.
// QtCore only, so that it runs without a display.

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/RoutingCore.h"
#include "midi/PortFollower.h"

class QSocketNotifier;
class QTimer;

namespace kv {

class CConfigControl;

class RoutingSession final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Where setup_kv.ini lives; empty: the user's data folder.
        std::filesystem::path dataFolder;
        // The program's own MIDI client name.
        std::string midiClientName = "Korvanta";
        // Looks for a JACK server that went away, to carry on once it is back.
        // Off only where other JACK clients of the old server live in the
        // same process (tests): JACK2's library frees the state they share
        // when an opening fails, and they crash when they close later.
        bool reviveJackServer = true;
        // The engine side, made ahead with midiClientName so that its MIDI
        // clients open while the rest starts; none: the session makes its own.
        std::shared_ptr<RoutingCore> core{};
        // false under a session manager: the files are written only when it
        // asks (Save), never at the end.
        bool saveAtShutDown = true;
        // The command line's ports (--in, --out; api 0: the simulator): taken
        // over the stored choice and then followed and saved as a port picked
        // in the window is.
        std::optional<PortId> inPort{};
        std::optional<PortId> outPort{};
        // The command line's table (--mapping): replaces the entries in use
        // at start, as the mapping editor's Open does.
        std::optional<std::vector<AssignEntry>> table{};
    };

    // Loads the settings into the table; the MIDI side is not waited for yet.
    // report: the problems the ports meet, to be told to the user; choices:
    // the port lists or choices changed (may be empty).
    RoutingSession(Options options, PortFollower::ProblemReport report, std::function<void()> choicesChanged,
                   QObject* parent = nullptr);
    ~RoutingSession() override;

    // Start-up, first step (waits for the MIDI side): lists the ports and
    // takes the stored choice.
    void ListPorts();
    // Start-up, second step: opens the chosen ports, follows them from now
    // on and tells what start-up found.
    void OpenAndFollow();

    // Writes the settings and the port names now, as the end of the run
    // would; false when either could not be written. After ListPorts.
    bool Save();
    // Saves (unless the options say not to), then closes the MIDI side in
    // order; once.
    void ShutDown();
    // Closes the MIDI clients now, for a process that ends without running
    // destructors; after ShutDown.
    void CloseRouting();

    void Panic();

    // What the user is told of a port problem.
    static std::string ProblemText(PortFollower::Problem problem, MidiOpenError why = MidiOpenError::None);
    // The text, with why the device could not be opened where that is known.
    std::string DescribeProblem(PortFollower::Problem problem);

    RoutingCore& Core() { return *m_core; }
    MidiRouting& Routing() { return m_core->Routing(); }
    MidiDevices& Devices() { return Routing().Devices(); }
    PortFollower& Ports() { return *m_ports; }
    const std::filesystem::path& DataFolder() const { return m_dataFolder; }
    // False under a session manager: files change only when it asks for a save.
    bool SavesByItself() const { return m_saveAtShutDown; }
    bool IsShutDown() const { return m_shutDown; }
    // The save at ShutDown was due and could not be written (the settings or
    // the port names).
    bool FinalSaveFailed() const { return m_finalSaveFailed; }
    // Milliseconds between looks at the port lists; 0 while it sleeps until
    // JACK reports a change.
    int PortLookIntervalMs() const;

private:
    void TellWhichOfTwins(const char* option, const PortId& asked, const PortChoice& choice);
    void WatchAlsaChanges();
    void PollPorts();
    void LookAtPortsEvery(int intervalMs);
    void ChoicesChanged();

    std::shared_ptr<RoutingCore> m_core;
    PortFollower::ProblemReport m_report;
    std::optional<PortId> m_inPort;
    std::optional<PortId> m_outPort;
    std::function<void()> m_choicesChanged;
    bool m_reviveJackServer;
    bool m_saveAtShutDown;
    std::filesystem::path m_dataFolder;
    std::unique_ptr<CConfigControl> m_pConfig;
    // No settings file was there at start.
    bool m_firstRun = false;
    bool m_shutDown = false;
    bool m_finalSaveFailed = false;
    std::optional<PortFollower> m_ports;
    QTimer* m_portTimer = nullptr;
    QSocketNotifier* m_jackChangeWake = nullptr;
    QSocketNotifier* m_alsaChangeWake = nullptr;
};

}  // namespace kv
