#pragma once
// The main window (template 102): device choice, the IN and OUT monitor
// lists, Clear, Mapping and Exit. It owns the run's state: the settings
// record, the mapping table, the engine, the ports, the timers and the
// simulator window. Which ports are open is its PortFollower's to decide;
// the window shows the choices and tells the problems it reports.
// Constructing it runs the whole start-up; done() (Exit, Enter, Escape, the
// close box, a termination signal) runs the shutdown.

#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/RoutingCore.h"
#include "midi/MidiDevices.h"
#include "midi/MidiRouting.h"
#include "midi/PortFollower.h"
#include "monitor/MonitorQueue.h"
#include "persist/MonitorPrefsFile.h"
#include "routing/AssignTable.h"
#include "routing/RoutingEngine.h"
#include "routing/SetupData.h"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QSocketNotifier;
class QTimer;

namespace kv {

class CConfigControl;
class CSimulatorDlg;
class MonitorListModel;
class MonitorListView;

class CKorvantaDlg : public QDialog {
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
        // clients open while the toolkit starts; none: the window makes its own.
        std::shared_ptr<RoutingCore> core{};
    };

    CKorvantaDlg();
    explicit CKorvantaDlg(Options options, QWidget* parent = nullptr);
    ~CKorvantaDlg() override;

    // Shuts down (once), then ends the dialog.
    void done(int result) override;
    // The shutdown alone, for a program whose display has gone and which
    // ends next: no window is touched, and the MIDI clients are closed.
    void ShutDownWithoutDisplay();

    // Moves the lines waiting in the monitor queue into the lists (at most
    // one batch); the drain timer calls it. A call that finds nothing stops
    // the timer until the next line wakes the window.
    void DrainMonitor();

    const SetupData& Setup() const { return m_setupData; }
    const MonitorPrefs& Prefs() const { return m_prefs; }
    AssignTable& Table() { return m_table; }
    RoutingEngine& Engine() { return Routing().Engine(); }
    CSimulatorDlg* Simulator() const { return m_pSimulatorDlg; }
    const std::filesystem::path& DataFolder() const { return m_dataFolder; }
    bool IsShutDown() const { return m_shutDown; }
    // Milliseconds between looks at the port lists; 0 while the window
    // sleeps until JACK reports a change.
    int PortLookIntervalMs() const;

    // Panic from any of the program's windows.
    static constexpr QKeyCombination kPanicShortcut{Qt::CTRL | Qt::Key_Period};

    // Lines per drain.
    static constexpr size_t kDrainBatch = 16384;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void OpenDevices();
    void OnInDeviceChanged(int index);
    void OnOutDeviceChanged(int index);
    void OnMapping();
    void OnClearMonitor();
    void OnExit();
    void OnAbout();
    void OnPanic();
    void PlaceSimulator();
    void ShutDown();
    // The port follower's tick: it looks at the ports when something asks
    // for it, and says when to look next.
    void WatchAlsaChanges();
    void PollPorts();
    void LookAtPortsEvery(int intervalMs);
    void ShowChoices();
    void ShowChoice(QComboBox* combo, const PortChoice& choice);
    void ReportPortProblem(PortFollower::Problem problem);
    void BuildMonitorOptions();
    // Takes the checked options into m_prefs, the lists and the file.
    void OnMonitorOptionToggled();
    void ApplyMonitorPrefs();
    void ShowHiddenCount(MonitorListModel* model);

    // Engine state; declared first so that it outlives everything that uses
    // it. Destroying the routing closes the ports and stops the timers
    // before the engine goes, so this window's destruction is safe without
    // ShutDown.
    std::shared_ptr<RoutingCore> m_core;
    SetupData& m_setupData{m_core->setup};
    AssignTable& m_table{m_core->table};
    MonitorQueue& m_monitorQueue{m_core->monitor};
    // The routing, once built (the first call may wait for it).
    MidiRouting& Routing() { return m_core->Routing(); }
    MidiDevices& Devices() { return Routing().Devices(); }

    std::unique_ptr<CConfigControl> m_pConfig;
    std::filesystem::path m_dataFolder;
    MonitorPrefs m_prefs;
    std::vector<uint32_t> m_pendingIn;
    std::vector<uint32_t> m_pendingOut;
    std::vector<int64_t> m_pendingInTimes;
    std::vector<int64_t> m_pendingOutTimes;
    bool m_shutDown = false;
    bool m_displayGone = false;
    bool m_simulatorPlaced = false;
    // No settings file was there at start.
    bool m_firstRun = false;
    // Which ports are open; made once the routing is built.
    std::optional<PortFollower> m_ports;
    QTimer* m_portTimer = nullptr;
    QSocketNotifier* m_jackChangeWake = nullptr;
    QSocketNotifier* m_alsaChangeWake = nullptr;

public:
    // Widgets, named as their controls; owned by the dialog.
    CSimulatorDlg* m_pSimulatorDlg = nullptr;
    QPushButton* m_exitButton = nullptr;
    QComboBox* m_inDeviceCombo = nullptr;
    QComboBox* m_outDeviceCombo = nullptr;
    MonitorListView* m_inList = nullptr;
    MonitorListView* m_outList = nullptr;
    QPushButton* m_mappingButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    MonitorListModel* m_inModel = nullptr;
    MonitorListModel* m_outModel = nullptr;
    QAction* m_panicAction = nullptr;
    QAction* m_aboutAction = nullptr;
    // The lists' options, in both lists' context menus.
    QAction* m_followNewestAction = nullptr;
    QAction* m_showTimesAction = nullptr;
    QAction* m_hideClockAction = nullptr;
    QAction* m_hideActiveSensingAction = nullptr;
    QAction* m_hideOtherRealTimeAction = nullptr;
    // How many lines each list hides; made when a kind is first hidden.
    QLabel* m_inHiddenLabel = nullptr;
    QLabel* m_outHiddenLabel = nullptr;
    QTimer* m_drainTimer = nullptr;
    QSocketNotifier* m_monitorWake = nullptr;
};

}  // namespace kv
