#include "app/CKorvantaDlg.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <chrono>

#include "app/AppIcon.h"
#include "app/CAboutDlg.h"
#include "app/CSimulatorDlg.h"
#include "app/MonitorListModel.h"
#include "app/MonitorListView.h"
#include "app/SendMidiEvent.h"
#include "editor/CAssignDlg.h"
#include "persist/CConfigControl.h"
#include "persist/DataFolder.h"
#include "persist/PortNamesFile.h"
#include "platform/DialogUnits.h"
#include "platform/MessageBox.h"

namespace kv {

namespace {

const char* const kNoOutputDevice = "MIDI出力デバイスが使用できません！";
const char* const kCannotOpenInput = "MIDI入力デバイスが開けません！";
const char* const kCannotOpenOutput = "MIDI出力デバイスが開けません！";

// How often the monitor queue is moved into the lists.
constexpr int kDrainIntervalMs = 15;
// How often the ports are looked at while something is under way (JACK
// changes settling, a stored port awaited, a JACK server gone), and how
// often ALSA, which reports no changes, is listed anew. With nothing under
// way and no ALSA the window sleeps until JACK reports a change.
constexpr int kPortPollIntervalMs = 250;
constexpr int kAlsaLookIntervalMs = 1000;

std::vector<PortId> PortIds(const std::vector<MidiPortInfo>& ports) {
    std::vector<PortId> ids;
    ids.reserve(ports.size());
    for (const MidiPortInfo& port : ports) ids.push_back({port.api, port.name});
    return ids;
}

MidiPortInfo PortInfo(const PortId& port) { return {port.name, port.api, port.name}; }

QGroupBox* MakeGroup(QWidget* parent, const char* title, const DialogUnits& du, int x, int y, int w, int h) {
    auto* group = new QGroupBox(QString::fromLatin1(title), parent);
    du.Place(group, x, y, w, h);
    // A frame drawn behind the controls it surrounds, never in their way.
    group->setAttribute(Qt::WA_TransparentForMouseEvents);
    group->lower();
    return group;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int controlId) {
    return TagControl(new QPushButton(QString::fromUtf8(text), parent), controlId, name);
}

QComboBox* MakeDeviceList(QWidget* parent, const char* name, int controlId, const DialogUnits& du, int x, int y,
                          int w, int droppedHeight) {
    auto* combo = TagControl(new QComboBox(parent), controlId, name);
    du.PlaceDropDown(combo, x, y, w);
    // The opened list takes the rest of the template's height.
    const int rowHeight = std::max(1, combo->fontMetrics().height() + 2);
    combo->setMaxVisibleItems(std::max(1, (du.Y(droppedHeight) - combo->height()) / rowHeight));
    return combo;
}

MonitorListView* MakeMonitorList(QWidget* parent, const char* name, int controlId, MonitorListModel* model,
                                 const DialogUnits& du, int x, int y, int w, int h) {
    auto* list = TagControl(new MonitorListView(parent), controlId, name);
    list->setModel(model);
    du.Place(list, x, y, w, h);
    return list;
}

}  // namespace

CKorvantaDlg::CKorvantaDlg() : CKorvantaDlg(Options{}) {}

CKorvantaDlg::CKorvantaDlg(Options options, QWidget* parent)
    : QDialog(parent),
      m_core(options.core ? std::move(options.core) : std::make_shared<RoutingCore>(options.midiClientName)),
      m_reviveJack(options.reviveJackServer) {
    BuildControls();

    // Panic, for stuck notes: in the window's menu and on a key that works
    // from any of the program's windows (the simulator among them).
    m_panicAction = new QAction(QStringLiteral("&Panic"), this);
    m_panicAction->setShortcut(kPanicShortcut);
    m_panicAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_panicAction, &QAction::triggered, this, &CKorvantaDlg::OnPanic);
    addAction(m_panicAction);
    // The about item; X11 and Wayland give no access to the system menu.
    m_aboutAction = new QAction(QStringLiteral("バージョン情報 Korvanta(&A)..."), this);
    connect(m_aboutAction, &QAction::triggered, this, &CKorvantaDlg::OnAbout);
    addAction(m_aboutAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowIcon(AppIcon::Icon());

    m_dataFolder = options.dataFolder.empty() ? GetDataFolder() : options.dataFolder;
    if (!options.dataFolder.empty()) CreateFolderTree(m_dataFolder);

    m_pSimulatorDlg = new CSimulatorDlg(this);
    m_pSimulatorDlg->m_hMainWnd = this;
    // The simulator is never blocked by this window's dialogs, so through it
    // the panic key works while one of them (the mapping editor, a file
    // dialog, a message box) is open.
    m_pSimulatorDlg->addAction(m_panicAction);

    const SetupData defaults{};
    m_pConfig = std::make_unique<CConfigControl>(SettingsFilePath(m_dataFolder), &m_setupData, &defaults);
    m_table.Publish();

    m_pendingIn.reserve(kDrainBatch);
    m_pendingOut.reserve(kDrainBatch);
    m_drainTimer = new QTimer(this);
    m_drainTimer->setInterval(kDrainIntervalMs);
    connect(m_drainTimer, &QTimer::timeout, this, &CKorvantaDlg::DrainMonitor);
    m_drainTimer->start();
    // While no line comes the timer stands still; the first line after a
    // quiet spell wakes the window through the queue's descriptor.
    if (m_monitorQueue.WakeFd() >= 0) {
        m_monitorWake = new QSocketNotifier(m_monitorQueue.WakeFd(), QSocketNotifier::Read, this);
        connect(m_monitorWake, &QSocketNotifier::activated, this, [this] {
            m_monitorQueue.ConsumeWake();
            if (m_shutDown) return;
            if (!m_drainTimer->isActive()) m_drainTimer->start();
            DrainMonitor();
        });
    }

    // The routing from here on: this first use waits until it is built.
    Engine().ClearNoteOffTimers();
    Devices().ReportLossesTo(&m_monitorQueue);  // messages lost after a send took them show in the OUT list
    FillDeviceLists();
    OpenDevices();
    m_portTimer = new QTimer(this);
    connect(m_portTimer, &QTimer::timeout, this, &CKorvantaDlg::PollPorts);
    m_lastAlsaLook = std::chrono::steady_clock::now();
    if (Devices().JackChangeFd() >= 0) {
        m_jackChangeWake = new QSocketNotifier(Devices().JackChangeFd(), QSocketNotifier::Read, this);
        connect(m_jackChangeWake, &QSocketNotifier::activated, this, [this] {
            Devices().ConsumeJackChange();
            if (!m_shutDown) LookAtPortsEvery(kPortPollIntervalMs);
        });
    }
    SchedulePortLooks();
    m_exitButton->setFocus();
}

CKorvantaDlg::~CKorvantaDlg() { ShutDown(); }

void CKorvantaDlg::BuildControls() {
    const DialogUnits du = DialogUnits::SetUpDialog(this, QStringLiteral("Korvantaモニター＆割り当て変更ツール"), 9);

    m_inModel = new MonitorListModel(this);
    m_outModel = new MonitorListModel(this);

    // Template order, which is also the tab order.
    m_exitButton = MakeButton(this, "m_exitButton", "終了", 1);
    m_exitButton->setDefault(true);
    du.Place(m_exitButton, 245, 264, 67, 19);
    m_inDeviceCombo = MakeDeviceList(this, "m_inDeviceCombo", 1000, du, 10, 45, 142, 124);
    m_outDeviceCombo = MakeDeviceList(this, "m_outDeviceCombo", 1001, du, 166, 45, 142, 123);
    du.FramedLabel(this, QStringLiteral("DEVICE"), 10, 25, 142, 14);
    du.FramedLabel(this, QStringLiteral("DEVICE"), 166, 26, 142, 14);
    MakeGroup(this, "MIDI IN", du, 7, 7, 149, 247);
    MakeGroup(this, "MIDI OUT", du, 163, 7, 149, 247);
    du.FramedLabel(this, QStringLiteral("MESSAGE"), 10, 76, 142, 14);
    du.FramedLabel(this, QStringLiteral("MESSAGE"), 166, 75, 142, 14);
    m_inList = MakeMonitorList(this, "m_inList", 1002, m_inModel, du, 10, 107, 141, 142);
    m_outList = MakeMonitorList(this, "m_outList", 1003, m_outModel, du, 166, 107, 141, 142);
    m_mappingButton = MakeButton(this, "m_mappingButton", "マッピング", 1004);
    du.Place(m_mappingButton, 159, 263, 76, 20);
    m_clearButton = MakeButton(this, "m_clearButton", "クリア", 1016);
    du.Place(m_clearButton, 7, 263, 76, 20);

    setTabOrder(m_exitButton, m_inDeviceCombo);
    setTabOrder(m_inDeviceCombo, m_outDeviceCombo);
    setTabOrder(m_outDeviceCombo, m_inList);
    setTabOrder(m_inList, m_outList);
    setTabOrder(m_outList, m_mappingButton);
    setTabOrder(m_mappingButton, m_clearButton);

    connect(m_inDeviceCombo, &QComboBox::activated, this, &CKorvantaDlg::OnInDeviceChanged);
    connect(m_outDeviceCombo, &QComboBox::activated, this, &CKorvantaDlg::OnOutDeviceChanged);
    connect(m_mappingButton, &QPushButton::clicked, this, &CKorvantaDlg::OnMapping);
    connect(m_clearButton, &QPushButton::clicked, this, &CKorvantaDlg::OnClearMonitor);
    connect(m_exitButton, &QPushButton::clicked, this, &CKorvantaDlg::OnExit);

    du.FixSize(this, 319, 290);
}

void CKorvantaDlg::FillDeviceLists() {
    // A missing or damaged name file leaves the choice to the record.
    const std::optional<PortNames> stored = LoadPortNames(PortNamesFilePath(m_dataFolder));
    m_inPorts = Devices().InputPorts();
    m_inChoice.Start(PortIds(m_inPorts), stored ? stored->in : std::nullopt, m_setupData.inDevice);
    m_setupData.inDevice = m_inChoice.RecordIndex();
    ShowChoice(m_inDeviceCombo, m_inChoice);

    m_outPorts = Devices().OutputPorts();
    m_outChoice.Start(PortIds(m_outPorts), stored ? stored->out : std::nullopt, m_setupData.outDevice);
    m_setupData.outDevice = m_outChoice.RecordIndex();
    if (m_outPorts.empty()) ShowMessageBox(kNoOutputDevice);
    ShowChoice(m_outDeviceCombo, m_outChoice);
    m_seenJackChanges = Devices().JackPortChanges();
    m_seenJackGone = Devices().JackPortsGone();
}

void CKorvantaDlg::ShowChoice(QComboBox* combo, const PortChoice& choice) {
    // Rebuilt only when the entries changed, and silently: the user's
    // choice is the PortChoice's, not the widget's.
    const QSignalBlocker blocker(combo);
    const std::vector<std::string>& labels = choice.Labels();
    bool same = combo->count() == static_cast<int>(labels.size());
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == QString::fromStdString(labels[static_cast<size_t>(i)]);
    if (!same) {
        combo->clear();
        for (const std::string& label : labels) combo->addItem(QString::fromStdString(label));
    }
    combo->setCurrentIndex(choice.Selected());
}

bool CKorvantaDlg::OpenInputPort() {
    const bool ok = m_inChoice.ChoiceKind() == PortChoice::Kind::Port && !m_inChoice.Missing() &&
                    Devices().OpenInput(PortInfo(m_inChoice.Chosen()), &RoutingEngine::MidiInProc, &Engine());
    m_inChoice.SetOpen(ok);
    return ok;
}

bool CKorvantaDlg::OpenOutputPort() {
    const bool ok = m_outChoice.ChoiceKind() == PortChoice::Kind::Port && !m_outChoice.Missing() &&
                    Devices().OpenOutput(PortInfo(m_outChoice.Chosen()));
    m_outChoice.SetOpen(ok);
    return ok;
}

void CKorvantaDlg::OpenDevices() {
    m_pSimulatorDlg->showNormal();
    // Owned by this window but not its transient: a modal box of this window
    // (about box, mapping editor) then leaves the simulator usable.
    if (QWindow* window = m_pSimulatorDlg->windowHandle()) window->setTransientParent(nullptr);

    // A negative index comes only from a damaged settings file: it names no
    // device, so nothing is opened and nothing is reported for it. A stored
    // port that is not there is reported once and opened when it comes;
    // the output opens meanwhile, as it will be needed then.
    if (m_inChoice.ChoiceKind() == PortChoice::Kind::Port) {
        if (m_inChoice.Missing()) {
            ShowMessageBox(kCannotOpenInput);
        } else if (!OpenInputPort()) {
            ShowMessageBox(kCannotOpenInput);
            return;
        }
    }
    if (m_outChoice.ChoiceKind() == PortChoice::Kind::Port) {
        if (!OpenOutputPort()) ShowMessageBox(kCannotOpenOutput);
    } else if (m_setupData.outDevice >= 0) {
        ShowMessageBox(kCannotOpenOutput);  // a position beyond the list
    }
}

void CKorvantaDlg::OnInDeviceChanged(int index) {
    if (m_shutDown) return;
    m_inChoice.Pick(index);
    m_setupData.inDevice = m_inChoice.RecordIndex();
    Devices().CloseInput();
    m_inChoice.SetOpen(false);
    ShowChoice(m_inDeviceCombo, m_inChoice);  // the entry of a missing port may go
    if (m_inChoice.ChoiceKind() != PortChoice::Kind::Port) return;
    if (!OpenInputPort()) ShowMessageBox(kCannotOpenInput);
}

void CKorvantaDlg::OnOutDeviceChanged(int index) {
    if (m_shutDown) return;
    m_outChoice.Pick(index);
    m_setupData.outDevice = m_outChoice.RecordIndex();
    // Notes still sounding on the old port are turned off before it goes.
    Devices().ResetAndCloseOutput();
    m_outChoice.SetOpen(false);
    ShowChoice(m_outDeviceCombo, m_outChoice);
    if (!OpenOutputPort()) ShowMessageBox(kCannotOpenOutput);
}

void CKorvantaDlg::PollPorts() {
    if (m_shutDown) return;
    // A JACK server that went away is looked for at every tick; a failed
    // attempt costs a few milliseconds.
    if (m_reviveJack && Devices().JackLost() && Devices().ReviveJack()) {
        // Its ports are new: whatever was open there is connected again
        // once its peer is listed.
        if (m_inChoice.IsOpen() && m_inChoice.Chosen().api == kMidiApiJack) m_inChoice.Lost();
        if (m_outChoice.IsOpen() && m_outChoice.Chosen().api == kMidiApiJack) m_outChoice.Lost();
    }
    // JACK's lists are looked at once they have stood still for a tick: a
    // client registers its ports before it is active, and a connection made
    // in between can be taken without carrying anything.
    const uint64_t jackChanges = Devices().JackPortChanges();
    const bool jackSettled = jackChanges != m_seenJackChanges && jackChanges == m_settlingJackChanges;
    m_settlingJackChanges = jackChanges;
    bool look = jackSettled || m_inChoice.Waiting() || m_outChoice.Waiting();
    // Timers may fire a little early; a tenth of the interval is slack.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastAlsaLook >= std::chrono::milliseconds(kAlsaLookIntervalMs * 9 / 10)) {
        m_lastAlsaLook = now;
        look = look || !Devices().AlsaClientName().empty();
    }
    if (look) RefreshDeviceLists();
    SchedulePortLooks();
}

void CKorvantaDlg::SchedulePortLooks() {
    const bool underWay = Devices().JackPortChanges() != m_seenJackChanges || m_inChoice.Waiting() ||
                          m_outChoice.Waiting() || (m_reviveJack && Devices().JackLost());
    if (underWay) {
        LookAtPortsEvery(kPortPollIntervalMs);
    } else if (!Devices().AlsaClientName().empty()) {
        LookAtPortsEvery(kAlsaLookIntervalMs);
    } else {
        m_portTimer->stop();
    }
}

void CKorvantaDlg::FollowChoice(PortChoice& choice, const std::vector<MidiPortInfo>& ports,
                                void (MidiDevices::*close)(), bool (CKorvantaDlg::*open)()) {
    const PortChoice::Action action = choice.Update(PortIds(ports));
    if (action == PortChoice::Action::Close || action == PortChoice::Action::Reopen) (Devices().*close)();
    if (action == PortChoice::Action::Open || action == PortChoice::Action::Reopen) (this->*open)();
}

int CKorvantaDlg::PortLookIntervalMs() const {
    return m_portTimer != nullptr && m_portTimer->isActive() ? m_portTimer->interval() : 0;
}

void CKorvantaDlg::LookAtPortsEvery(int intervalMs) {
    // Restarted only when it changes, so that steady ticks keep their pace.
    if (m_portTimer->isActive() && m_portTimer->interval() == intervalMs) return;
    m_portTimer->start(intervalMs);
}

void CKorvantaDlg::RefreshDeviceLists() {
    m_seenJackChanges = Devices().JackPortChanges();
    const uint64_t gone = Devices().JackPortsGone();
    const bool portsWent = gone != m_seenJackGone;
    m_seenJackGone = gone;
    m_inPorts = Devices().InputPorts();
    m_outPorts = Devices().OutputPorts();

    // An open port that lost its connection because its port went away and
    // came back between two looks. A connection ended in a patchbay while
    // no port went is the user's business and stays ended.
    if (m_inChoice.IsOpen() && (!Devices().InputConnected() && (portsWent || Devices().JackLost()))) {
        Devices().CloseInput();
        m_inChoice.Lost();
    }
    if (m_outChoice.IsOpen() && (!Devices().OutputConnected() && (portsWent || Devices().JackLost()))) {
        Devices().DropOutput();
        m_outChoice.Lost();
    }

    // No message for a port that could not be opened here: the user did nothing.
    FollowChoice(m_inChoice, m_inPorts, &MidiDevices::CloseInput, &CKorvantaDlg::OpenInputPort);
    FollowChoice(m_outChoice, m_outPorts, &MidiDevices::DropOutput, &CKorvantaDlg::OpenOutputPort);
    m_setupData.inDevice = m_inChoice.RecordIndex();
    m_setupData.outDevice = m_outChoice.RecordIndex();
    ShowChoice(m_inDeviceCombo, m_inChoice);
    ShowChoice(m_outDeviceCombo, m_outChoice);
}

void CKorvantaDlg::SavePortNamesFile() {
    // Each side with the record index it is saved with, so a record changed
    // later without this file (another program) is not outvoted by it.
    PortNames names{m_inChoice.ToStore(), m_outChoice.ToStore()};
    if (names.in) names.in->index = m_setupData.inDevice;
    if (names.out) names.out->index = m_setupData.outDevice;
    SavePortNames(PortNamesFilePath(m_dataFolder), names);
}

void CKorvantaDlg::OnMapping() {
    if (m_shutDown) return;
    CAssignDlg editor(m_table, this);
    // Modal to the main window only: the simulator stays usable meanwhile.
    editor.setWindowModality(Qt::WindowModal);
    editor.exec();
}

void CKorvantaDlg::OnClearMonitor() {
    // Lines from before the click are still in the queue: drop them first so
    // none of them shows up after the lists were emptied.
    m_monitorQueue.Drain([](const MonitorRecord&) {});
    m_pendingIn.clear();
    m_pendingOut.clear();
    m_inModel->Clear();
    m_outModel->Clear();
}

void CKorvantaDlg::OnExit() { accept(); }

void CKorvantaDlg::OnPanic() {
    if (m_shutDown) return;
    Routing().Panic();
}

void CKorvantaDlg::OnAbout() {
    CAboutDlg about(this);
    // Modal to the main window only, so the simulator stays usable.
    about.setWindowModality(Qt::WindowModal);
    about.exec();
}

void CKorvantaDlg::DrainMonitor() {
    if (m_shutDown) return;
    const size_t drained = m_monitorQueue.Drain(
        [this](const MonitorRecord& record) {
            (record.list == MonitorList::In ? m_pendingIn : m_pendingOut)
                .push_back(MonitorListModel::PackLine(record.kind, record.msg));
        },
        kDrainBatch);
    m_inModel->Append(m_pendingIn);
    m_outModel->Append(m_pendingOut);
    m_pendingIn.clear();
    m_pendingOut.clear();
    // Without a wake descriptor the timer keeps running.
    if (drained == 0 && m_monitorWake != nullptr && m_monitorQueue.Sleep()) m_drainTimer->stop();
}

bool CKorvantaDlg::event(QEvent* event) {
    if (event->type() == WM_SENDMIDI) {
        if (!m_shutDown) Engine().SendAndLog(static_cast<SendMidiEvent*>(event)->Msg());
        return true;
    }
    return QDialog::event(event);
}

void CKorvantaDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_simulatorPlaced) {
        m_simulatorPlaced = true;
        // Once the main window has its place, put the simulator beside it.
        QTimer::singleShot(0, this, &CKorvantaDlg::PlaceSimulator);
    }
}

void CKorvantaDlg::PlaceSimulator() {
    if (m_pSimulatorDlg == nullptr || !m_pSimulatorDlg->isVisible()) return;
    const QRect main = frameGeometry();
    const QSize size = m_pSimulatorDlg->frameGeometry().size();
    const QScreen* screen = this->screen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(main.topLeft(), size);
    // Beside the main window where it fits whole, else overlapping its edge.
    const QPoint candidates[] = {
        {main.right() + 1, main.top()},
        {main.left() - size.width(), main.top()},
        {main.left(), main.bottom() + 1},
        {main.left(), main.top() - size.height()},
    };
    QRect place(candidates[0], size);
    for (const QPoint& corner : candidates) {
        if (area.contains(QRect(corner, size))) {
            place = QRect(corner, size);
            break;
        }
    }
    if (place.right() > area.right()) place.moveRight(area.right());
    if (place.bottom() > area.bottom()) place.moveBottom(area.bottom());
    if (place.left() < area.left()) place.moveLeft(area.left());
    if (place.top() < area.top()) place.moveTop(area.top());
    m_pSimulatorDlg->move(place.topLeft());
}

void CKorvantaDlg::ShutDown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // The settings first: nothing below changes them, and a MIDI system that
    // hangs while its ports close (a frozen JACK server) must not cost the
    // run's changes.
    // The port names only beside a record that was written with them.
    if (m_pConfig && m_pConfig->Save()) SavePortNamesFile();
    if (m_portTimer != nullptr) m_portTimer->stop();
    if (m_jackChangeWake != nullptr) m_jackChangeWake->setEnabled(false);
    // Input first, so no new timers start; then the timers, so no delayed
    // message is sent any more; then the output, turning off every note it
    // sent; only then is nothing left that could call back into this window.
    Devices().CloseInput();
    Routing().EngineTimers().Stop();
    Devices().ResetAndCloseOutput();
    m_drainTimer->stop();
    if (m_monitorWake != nullptr) m_monitorWake->setEnabled(false);
    if (m_pSimulatorDlg != nullptr) m_pSimulatorDlg->hide();
}

void CKorvantaDlg::done(int result) {
    ShutDown();
    QDialog::done(result);
}

}  // namespace kv
