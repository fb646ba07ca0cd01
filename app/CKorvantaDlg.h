// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window (template 102): device choice, the IN and OUT monitor
// lists, Clear, Mapping and Exit. It owns the run: its RoutingSession (the
// settings record, the mapping table, the engine, the ports followed by
// name, the shutdown order, all shared with the headless runner), the
// monitor lists and the simulator window. The window shows the port choices
// and tells the problems the session reports.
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
#include "app/RoutingSession.h"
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
class QTimer;

namespace kv {

class CSimulatorDlg;
class WakeNotifier;
class MonitorListModel;
class MonitorListView;

class CKorvantaDlg : public QDialog {
    Q_OBJECT
public:
    // The run's data folder, client name and engine side, as the headless
    // runner takes them too.
    using Options = RoutingSession::Options;

    CKorvantaDlg();
    explicit CKorvantaDlg(Options options, QWidget* parent = nullptr);
    ~CKorvantaDlg() override;

    // Shuts down (once), then ends the dialog; while closing hides, only
    // hides the windows instead (Exit, Escape, the close box).
    void done(int result) override;
    // Under a session manager the window is an optional one: closing it
    // hides it and the program runs on until the manager ends it.
    void SetClosingHides(bool hides) { m_closingHides = hides; }
    // The main window and the input simulator together.
    void ShowWindows();
    void HideWindows();
    RoutingSession& Session() { return *m_session; }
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
    const std::filesystem::path& DataFolder() const { return m_session->DataFolder(); }
    // Writes the monitor lists' options; false when the file could not be written.
    bool SaveMonitorOptions() const;
    bool IsShutDown() const { return m_shutDown; }
    // Milliseconds between looks at the port lists; 0 while the window
    // sleeps until JACK reports a change.
    int PortLookIntervalMs() const { return m_session->PortLookIntervalMs(); }

    // Panic from any of the program's windows.
    static constexpr QKeyCombination kPanicShortcut{Qt::CTRL | Qt::Key_Period};

    // Lines per drain.
    static constexpr size_t kDrainBatch = 16384;

signals:
    // The user closed the window while closing hides.
    void HiddenByClosing();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void OpenDevices();
    void ShowSimulator();
    void OnInDeviceChanged(int index);
    void OnOutDeviceChanged(int index);
    void OnMapping();
    void OnClearMonitor();
    void OnExit();
    void OnAbout();
    void OnPanic();
    void PlaceSimulator();
    void ShutDown();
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
    // Settings, ports and the shutdown order, shared with the headless runner.
    std::unique_ptr<RoutingSession> m_session;
    // The routing, once built (the first call may wait for it).
    MidiRouting& Routing() { return m_core->Routing(); }
    MidiDevices& Devices() { return Routing().Devices(); }

    MonitorPrefs m_prefs;
    std::vector<uint32_t> m_pendingIn;
    std::vector<uint32_t> m_pendingOut;
    std::vector<int64_t> m_pendingInTimes;
    std::vector<int64_t> m_pendingOutTimes;
    bool m_shutDown = false;
    bool m_displayGone = false;
    bool m_simulatorPlaced = false;
    bool m_closingHides = false;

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
    WakeNotifier* m_monitorWake = nullptr;
};

}  // namespace kv
