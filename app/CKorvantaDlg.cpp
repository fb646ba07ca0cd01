// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CKorvantaDlg.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCoreApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <string>
#include <string_view>

#include "app/AppIcon.h"
#include "app/CAboutDlg.h"
#include "app/SystemMenuItem.h"
#include "app/CSimulatorDlg.h"
#include "app/SendMidiEvent.h"
#include "desktop/DialogUnits.h"
#include "desktop/LabelControl.h"
#include "desktop/MessageBox.h"
#include "editor/CAssignDlg.h"
#include "monitor/MonitorListModel.h"
#include "monitor/MonitorListView.h"
#include "monitor/WakeNotifier.h"

namespace kv {

namespace {

// How often the monitor queue is moved into the lists.
constexpr int kDrainIntervalMs = 15;

QGroupBox* MakeGroup(QWidget* parent, const char* title, const DialogUnits& du, int x, int y, int w, int h) {
    auto* group = new QGroupBox(QString::fromLatin1(title), parent);
    du.Place(group, x, y, w, h);
    // A frame drawn behind the controls it surrounds, never in their way.
    group->setAttribute(Qt::WA_TransparentForMouseEvents);
    group->lower();
    return group;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int controlId) {
    return TagControl(new QPushButton(text, parent), controlId, name);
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

// A port choice's label as the window shows it: the simulator's entry and the
// not-connected mark in the program's language, port names as they are.
QString DisplayLabel(const std::string& label) {
    if (label == PortChoice::kSimulatorLabel)
        return QCoreApplication::translate(PortChoice::kLabelContext, PortChoice::kSimulatorLabel);
    const std::string_view mark = PortChoice::kNotConnectedMark;
    if (label.starts_with(mark))
        return QCoreApplication::translate(PortChoice::kLabelContext, PortChoice::kNotConnectedMark) +
               QString::fromStdString(label.substr(mark.size()));
    return QString::fromStdString(label);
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
      m_core(options.core ? std::move(options.core) : std::make_shared<RoutingCore>(options.midiClientName)) {
    BuildControls();

    // Panic, for stuck notes: in the window's menu and on a key that works
    // from any of the program's windows (the simulator among them).
    m_panicAction = new QAction(QStringLiteral("&Panic"), this);
    m_panicAction->setShortcut(kPanicShortcut);
    m_panicAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_panicAction, &QAction::triggered, this, &CKorvantaDlg::OnPanic);
    addAction(m_panicAction);
    // The monitor lists have menus of their own; a right click there offers
    // the lists' options and panic too.
    BuildMonitorOptions();
    for (MonitorListView* list : {m_inList, m_outList}) {
        auto* separator = new QAction(list);
        separator->setSeparator(true);
        list->addAction(separator);
        for (QAction* option : {m_followNewestAction, m_showTimesAction, m_hideClockAction,
                                m_hideActiveSensingAction, m_hideOtherRealTimeAction})
            list->addAction(option);
        separator = new QAction(list);
        separator->setSeparator(true);
        list->addAction(separator);
        list->addAction(m_panicAction);
    }
    // The about item in the context menu: X11 and Wayland give no access
    // to the system menu.
    m_aboutAction = new QAction(tr("バージョン情報 Korvanta(&A)..."), this);
    connect(m_aboutAction, &QAction::triggered, this, &CKorvantaDlg::OnAbout);
    addAction(m_aboutAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // Where the system has one (Windows), the item is in the system menu too.
    auto* systemMenuAbout = new SystemMenuItem(this, m_aboutAction->text());
    connect(systemMenuAbout, &SystemMenuItem::Chosen, this, &CKorvantaDlg::OnAbout);

    setWindowIcon(AppIcon::Icon());

    m_pSimulatorDlg = new CSimulatorDlg(this);
    m_pSimulatorDlg->m_hMainWnd = this;
    // The simulator is never blocked by this window's dialogs, so through it
    // the panic key works while one of them (the mapping editor, a file
    // dialog, a message box) is open.
    m_pSimulatorDlg->addAction(m_panicAction);

    options.core = m_core;
    m_session = std::make_unique<RoutingSession>(
        std::move(options), [this](PortFollower::Problem problem) { ReportPortProblem(problem); },
        [this] { ShowChoices(); });
    // Beside the settings file, in the folder the session settled on.
    m_prefs = LoadMonitorPrefs(MonitorPrefsFilePath(m_session->DataFolder()));
    ApplyMonitorPrefs();

    m_pendingIn.reserve(kDrainBatch);
    m_pendingOut.reserve(kDrainBatch);
    m_pendingInTimes.reserve(kDrainBatch);
    m_pendingOutTimes.reserve(kDrainBatch);
    m_drainTimer = new QTimer(this);
    m_drainTimer->setInterval(kDrainIntervalMs);
    connect(m_drainTimer, &QTimer::timeout, this, &CKorvantaDlg::DrainMonitor);
    m_drainTimer->start();
    // While no line comes the timer stands still; the first line after a
    // quiet spell wakes the window through the queue's descriptor.
    m_monitorWake = new WakeNotifier(m_monitorQueue.Wake(), this);
    if (m_monitorWake->Watching()) {
        connect(m_monitorWake, &WakeNotifier::Signalled, this, [this] {
            m_monitorQueue.ConsumeWake();
            if (m_shutDown) return;
            if (!m_drainTimer->isActive()) m_drainTimer->start();
            DrainMonitor();
        });
    }

    // The routing from here on: this first use waits until it is built.
    m_session->ListPorts();
    ShowChoices();
    m_exitButton->setFocus();
    OpenDevices();
}

CKorvantaDlg::~CKorvantaDlg() { ShutDown(); }

void CKorvantaDlg::BuildControls() {
    const DialogUnits du = DialogUnits::SetUpDialog(this, tr("Korvantaモニター＆割り当て変更ツール"), 9);

    m_inModel = new MonitorListModel(this);
    m_outModel = new MonitorListModel(this);

    // Template order, which is also the tab order.
    m_exitButton = MakeButton(this, "m_exitButton", tr("終了"), 1);
    m_exitButton->setDefault(true);
    du.Place(m_exitButton, 245, 264, 67, 19);
    m_inDeviceCombo = MakeDeviceList(this, "m_inDeviceCombo", 1000, du, 10, 45, 142, 124);
    m_outDeviceCombo = MakeDeviceList(this, "m_outDeviceCombo", 1001, du, 166, 45, 142, 123);
    QLabel* inDeviceLabel = du.FramedLabel(this, QStringLiteral("DEVICE"), 10, 25, 142, 14);
    QLabel* outDeviceLabel = du.FramedLabel(this, QStringLiteral("DEVICE"), 166, 26, 142, 14);
    MakeGroup(this, "MIDI IN", du, 7, 7, 149, 247);
    MakeGroup(this, "MIDI OUT", du, 163, 7, 149, 247);
    QLabel* inMessageLabel = du.FramedLabel(this, QStringLiteral("MESSAGE"), 10, 76, 142, 14);
    QLabel* outMessageLabel = du.FramedLabel(this, QStringLiteral("MESSAGE"), 166, 75, 142, 14);
    m_inList = MakeMonitorList(this, "m_inList", 1002, m_inModel, du, 10, 107, 141, 142);
    m_outList = MakeMonitorList(this, "m_outList", 1003, m_outModel, du, 166, 107, 141, 142);
    LabelControl(inDeviceLabel, m_inDeviceCombo, QStringLiteral("MIDI IN DEVICE"));
    LabelControl(outDeviceLabel, m_outDeviceCombo, QStringLiteral("MIDI OUT DEVICE"));
    LabelControl(inMessageLabel, m_inList, QStringLiteral("MIDI IN MESSAGE"));
    LabelControl(outMessageLabel, m_outList, QStringLiteral("MIDI OUT MESSAGE"));
    m_mappingButton = MakeButton(this, "m_mappingButton", tr("マッピング"), 1004);
    du.Place(m_mappingButton, 159, 263, 76, 20);
    m_clearButton = MakeButton(this, "m_clearButton", tr("クリア"), 1016);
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

void CKorvantaDlg::BuildMonitorOptions() {
    const auto makeOption = [this](const QString& text) {
        auto* action = new QAction(text, this);
        action->setCheckable(true);
        connect(action, &QAction::toggled, this, &CKorvantaDlg::OnMonitorOptionToggled);
        return action;
    };
    m_followNewestAction = makeOption(tr("最新の行を追う(&F)"));
    m_showTimesAction = makeOption(tr("時刻を表示(&I)"));
    m_hideClockAction = makeOption(tr("タイミングクロック (F8) を隠す(&T)"));
    m_hideActiveSensingAction = makeOption(tr("アクティブセンシング (FE) を隠す(&E)"));
    m_hideOtherRealTimeAction = makeOption(tr("その他のリアルタイム (F9-FF) を隠す(&R)"));
    for (MonitorListModel* model : {m_inModel, m_outModel})
        connect(model, &MonitorListModel::HiddenCountChanged, this, [this, model] { ShowHiddenCount(model); });
}

void CKorvantaDlg::ApplyMonitorPrefs() {
    {
        // The actions show the options; their signals would save them back.
        const QSignalBlocker follow(m_followNewestAction), times(m_showTimesAction), clock(m_hideClockAction),
            sensing(m_hideActiveSensingAction), other(m_hideOtherRealTimeAction);
        m_followNewestAction->setChecked(m_prefs.followNewest);
        m_showTimesAction->setChecked(m_prefs.showTimes);
        m_hideClockAction->setChecked(m_prefs.hideClock);
        m_hideActiveSensingAction->setChecked(m_prefs.hideActiveSensing);
        m_hideOtherRealTimeAction->setChecked(m_prefs.hideOtherRealTime);
    }
    const unsigned hidden = (m_prefs.hideClock ? MonitorListModel::kHideClock : 0u) |
                            (m_prefs.hideActiveSensing ? MonitorListModel::kHideActiveSensing : 0u) |
                            (m_prefs.hideOtherRealTime ? MonitorListModel::kHideOtherRealTime : 0u);
    for (MonitorListView* list : {m_inList, m_outList}) list->SetFollowNewest(m_prefs.followNewest);
    m_inModel->SetHiddenKinds(hidden);
    m_outModel->SetHiddenKinds(hidden);
    m_inModel->SetShowTimes(m_prefs.showTimes);
    m_outModel->SetShowTimes(m_prefs.showTimes);
    ShowHiddenCount(m_inModel);
    ShowHiddenCount(m_outModel);
}

void CKorvantaDlg::OnMonitorOptionToggled() {
    MonitorPrefs prefs;
    prefs.followNewest = m_followNewestAction->isChecked();
    prefs.showTimes = m_showTimesAction->isChecked();
    prefs.hideClock = m_hideClockAction->isChecked();
    prefs.hideActiveSensing = m_hideActiveSensingAction->isChecked();
    prefs.hideOtherRealTime = m_hideOtherRealTimeAction->isChecked();
    if (prefs == m_prefs) return;
    m_prefs = prefs;
    ApplyMonitorPrefs();
    // A file that cannot be written costs the next run the choice, nothing
    // more. Under a session manager the session's save writes it.
    if (m_session->SavesByItself()) SaveMonitorOptions();
}

bool CKorvantaDlg::SaveMonitorOptions() const {
    return SaveMonitorPrefs(MonitorPrefsFilePath(m_session->DataFolder()), m_prefs);
}

void CKorvantaDlg::ShowHiddenCount(MonitorListModel* model) {
    QLabel*& label = model == m_inModel ? m_inHiddenLabel : m_outHiddenLabel;
    if (model->HiddenKinds() == 0) {
        if (label != nullptr) label->hide();
        return;
    }
    // Made when first needed: with nothing hidden the window is as it always was.
    if (label == nullptr) {
        label = new QLabel(this);
        // Between the MESSAGE label and the list, where nothing else is.
        const DialogUnits du(font());
        du.Place(label, model == m_inModel ? 10 : 166, 93, 141, 12);
    }
    label->setText(tr("非表示: %1 行")
                       .arg(QLocale(QLocale::Japanese, QLocale::Japan).toString(static_cast<qulonglong>(model->HiddenCount()))));
    label->show();
}

void CKorvantaDlg::ShowChoice(QComboBox* combo, const PortChoice& choice) {
    // Rebuilt only when the entries changed, and silently: the user's
    // choice is the PortChoice's, not the widget's.
    const QSignalBlocker blocker(combo);
    const std::vector<std::string>& labels = choice.Labels();
    bool same = combo->count() == static_cast<int>(labels.size());
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == DisplayLabel(labels[static_cast<size_t>(i)]);
    if (!same) {
        combo->clear();
        for (const std::string& label : labels) combo->addItem(DisplayLabel(label));
        // The opened list shows every entry whole.
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
            widest = std::max(widest, combo->view()->fontMetrics().horizontalAdvance(combo->itemText(i)));
        const int chrome = 2 * combo->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                           combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + combo->fontMetrics().averageCharWidth() * 2;
        combo->view()->setMinimumWidth(widest + chrome);
    }
    combo->setCurrentIndex(choice.Selected());
    // The whole label, however narrow the drop-down.
    combo->setToolTip(combo->currentText());
}

void CKorvantaDlg::ShowChoices() {
    ShowChoice(m_inDeviceCombo, m_session->Ports().InChoice());
    ShowChoice(m_outDeviceCombo, m_session->Ports().OutChoice());
}

void CKorvantaDlg::ReportPortProblem(PortFollower::Problem problem) {
    // The lists show the choice the problem is about before the box stands over them.
    ShowChoices();
    ShowMessageBox(m_session->DescribeProblem(problem));
}

void CKorvantaDlg::OpenDevices() {
    ShowSimulator();
    m_session->OpenAndFollow();
}

void CKorvantaDlg::ShowSimulator() {
    m_pSimulatorDlg->showNormal();
    // Owned by this window but not its transient: a modal box of this window
    // (about box, mapping editor) then leaves the simulator usable.
    if (QWindow* window = m_pSimulatorDlg->windowHandle()) window->setTransientParent(nullptr);
}

void CKorvantaDlg::ShowWindows() {
    if (m_shutDown) return;
    show();
    ShowSimulator();
}

void CKorvantaDlg::HideWindows() {
    m_pSimulatorDlg->hide();
    hide();
}

void CKorvantaDlg::OnInDeviceChanged(int index) {
    if (m_shutDown) return;
    m_session->Ports().PickInput(index);
    ShowChoice(m_inDeviceCombo, m_session->Ports().InChoice());  // the entry of a missing port may go
}

void CKorvantaDlg::OnOutDeviceChanged(int index) {
    if (m_shutDown) return;
    m_session->Ports().PickOutput(index);
    ShowChoice(m_outDeviceCombo, m_session->Ports().OutChoice());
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
    m_pendingInTimes.clear();
    m_pendingOutTimes.clear();
    m_inModel->Clear();
    m_outModel->Clear();
}

void CKorvantaDlg::OnExit() { accept(); }

void CKorvantaDlg::OnPanic() {
    m_session->Panic();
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
            const bool in = record.list == MonitorList::In;
            (in ? m_pendingIn : m_pendingOut).push_back(MonitorListModel::PackLine(record.kind, record.msg));
            (in ? m_pendingInTimes : m_pendingOutTimes).push_back(record.timeMs);
        },
        kDrainBatch);
    m_inModel->Append(m_pendingIn, m_pendingInTimes);
    m_outModel->Append(m_pendingOut, m_pendingOutTimes);
    m_pendingIn.clear();
    m_pendingOut.clear();
    m_pendingInTimes.clear();
    m_pendingOutTimes.clear();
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
    // Settings, then the MIDI side in order; only then is nothing left that
    // could call back into this window.
    m_session->ShutDown();
    m_drainTimer->stop();
    if (m_monitorWake != nullptr) m_monitorWake->Stop();
    if (m_pSimulatorDlg != nullptr && !m_displayGone) m_pSimulatorDlg->hide();
    // A list being saved is written whole before the program ends, or the
    // user is told why it could not be.
    m_inList->FinishSave();
    m_outList->FinishSave();
}

void CKorvantaDlg::done(int result) {
    if (m_closingHides && !m_shutDown) {
        HideWindows();
        emit HiddenByClosing();
        return;
    }
    ShutDown();
    QDialog::done(result);
}

void CKorvantaDlg::ShutDownWithoutDisplay() {
    m_displayGone = true;
    ShutDown();
    // The process ends next without destructors: a JACK client left open
    // would keep the server waiting for it.
    m_session->CloseRouting();
}

}  // namespace kv
