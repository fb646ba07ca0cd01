// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up without any MIDI system, the window's build, the about box, the
// simulator's composing and the monitor lists.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include "monitor/MonitorListView.h"
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QCoreApplication>
#include <fstream>
#include <functional>
#include <set>

#include "AppTestSupport.h"
#include "JackServer.h"
#include "app/CAboutDlg.h"
#include "app/CKorvantaDlg.h"
#include "app/CSimulatorDlg.h"
#include "app/ToolkitTranslation.h"
#include "desktop/DialogUnits.h"
#include "desktop/FileDialogs.h"
#include "desktop/MessageBox.h"
#include "desktop/QtMessageBox.h"
#include "editor/CAssignDlg.h"
#include "persist/MonitorPrefsFile.h"
#include "editor/CChanelConvDlg.h"
#include "editor/CScaleDlg.h"
#include "monitor/MonitorListModel.h"
#include "routing/AssignTable.h"

namespace kv::test {
namespace {

const std::string kNoOutput = "MIDI出力デバイスが使用できません！";
const std::string kCannotOpenInput = "MIDI入力デバイスが開けません！";
const std::string kCannotOpenOutput = "MIDI出力デバイスが開けません！";
const QString kSimulatorItem = QStringLiteral("入力シミュレーター");

using NoMidiTest = NoMidiWindowTest;

TEST_F(NoMidiTest, StartsWithOnlyTheSimulatorAndReportsTheMissingOutputTwice) {
    CKorvantaDlg dlg(Options());
    EXPECT_EQ(Items(dlg.m_inDeviceCombo), QStringList{kSimulatorItem});
    EXPECT_EQ(dlg.m_inDeviceCombo->currentIndex(), 0);
    EXPECT_EQ(dlg.m_outDeviceCombo->count(), 0);
    EXPECT_EQ(dlg.m_outDeviceCombo->currentIndex(), -1);
    EXPECT_EQ(CapturedBoxes::Texts(), (std::vector<std::string>{kNoOutput, kCannotOpenOutput}));
    EXPECT_TRUE(dlg.Simulator()->isVisible());
    EXPECT_EQ(dlg.Setup().inDevice, 0);
    EXPECT_EQ(dlg.Setup().outDevice, 0);
    dlg.done(QDialog::Accepted);
    // First run: the folder was made and the defaults saved.
    EXPECT_EQ(ReadSettings(Options().dataFolder).inDevice, 0);
}

// Under a session manager the window is an optional one: every way of
// closing it hides it with the simulator, and the run goes on; the end
// itself writes nothing (only the manager's save does).
TEST_F(NoMidiTest, UnderASessionClosingHidesTheWindowsAndTheEndSavesNothing) {
    CKorvantaDlg::Options options = Options();
    options.saveAtShutDown = false;
    CKorvantaDlg dlg(options);
    dlg.SetClosingHides(true);
    int hidden = 0;
    QObject::connect(&dlg, &CKorvantaDlg::HiddenByClosing, [&hidden] { ++hidden; });
    const std::pair<const char*, std::function<void()>> closings[] = {
        {"close box", [&] { dlg.close(); }},
        {"Escape", [&] { QTest::keyClick(&dlg, Qt::Key_Escape); }},
        {"Exit", [&] { dlg.m_exitButton->click(); }},
    };
    for (const auto& [name, close] : closings) {
        SCOPED_TRACE(name);
        dlg.ShowWindows();
        ASSERT_TRUE(dlg.isVisible() && dlg.Simulator()->isVisible());
        const int before = hidden;
        close();
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_FALSE(dlg.Simulator()->isVisible());
        EXPECT_FALSE(dlg.IsShutDown());
        EXPECT_EQ(hidden, before + 1);
    }
    // A list option chosen meanwhile waits for the session's save.
    const std::filesystem::path prefs = MonitorPrefsFilePath(options.dataFolder);
    dlg.m_followNewestAction->trigger();
    EXPECT_FALSE(std::filesystem::exists(prefs)) << "written before the manager asked for a save";
    EXPECT_TRUE(dlg.SaveMonitorOptions());
    EXPECT_TRUE(std::filesystem::exists(prefs));
    std::filesystem::remove(prefs);

    dlg.SetClosingHides(false);
    dlg.done(QDialog::Rejected);
    EXPECT_TRUE(dlg.IsShutDown());
    EXPECT_FALSE(std::filesystem::exists(SettingsFile(options.dataFolder)));
    EXPECT_FALSE(std::filesystem::exists(prefs));
}

TEST_F(NoMidiTest, StoredDeviceIndicesAreClampedOrLeftAlone) {
    struct Case {
        const char* name;
        int32_t storedIn, storedOut;
        int32_t in;         // after start-up, also what is saved
        int inSelection;    // shown in the IN list
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"beyond the list becomes the simulator", 5, 0, 0, 0, {kNoOutput, kCannotOpenOutput}},
        {"negative input selects and opens nothing", -3, 0, -3, -1, {kNoOutput, kCannotOpenOutput}},
        {"negative output opens nothing", 0, -1, 0, 0, {kNoOutput}},
        {"output beyond the list cannot be opened", 0, 3, 0, 0, {kNoOutput, kCannotOpenOutput}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedBoxes::Clear();
        SetupData stored{};
        stored.inDevice = c.storedIn;
        stored.outDevice = c.storedOut;
        WriteSettings(Options().dataFolder, stored);
        {
            CKorvantaDlg dlg(Options());
            EXPECT_EQ(dlg.Setup().inDevice, c.in);
            EXPECT_EQ(dlg.m_inDeviceCombo->currentIndex(), c.inSelection);
            EXPECT_EQ(dlg.Setup().outDevice, c.storedOut);
            EXPECT_EQ(CapturedBoxes::Texts(), c.boxes);
        }
        const SetupData saved = ReadSettings(Options().dataFolder);
        EXPECT_EQ(saved.inDevice, c.in);
        EXPECT_EQ(saved.outDevice, c.storedOut);
    }
}

TEST_F(NoMidiTest, MainWindowFollowsItsTemplate) {
    CKorvantaDlg dlg(Options());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Korvantaモニター＆割り当て変更ツール"));
    const DialogUnits du(dlg.font());
    EXPECT_EQ(dlg.minimumSize(), QSize(du.X(319), du.Y(290)));
    EXPECT_EQ(dlg.maximumSize(), dlg.minimumSize());
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(dlg.windowIcon().isNull());

    EXPECT_EQ(dlg.m_exitButton->text(), QStringLiteral("終了"));
    EXPECT_TRUE(dlg.m_exitButton->isDefault());
    EXPECT_EQ(dlg.m_mappingButton->text(), QStringLiteral("マッピング"));
    EXPECT_EQ(dlg.m_clearButton->text(), QStringLiteral("クリア"));
    EXPECT_EQ(dlg.m_exitButton->geometry(), du.Rect(245, 264, 67, 19));
    EXPECT_EQ(dlg.m_inList->geometry(), du.Rect(10, 107, 141, 142));
    EXPECT_EQ(dlg.m_outList->geometry(), du.Rect(166, 107, 141, 142));
    EXPECT_EQ(dlg.m_clearButton->geometry(), du.Rect(7, 263, 76, 20));
    EXPECT_FALSE(dlg.m_inList->tabKeyNavigation());

    QStringList labels;
    for (const QLabel* label : dlg.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) labels << label->text();
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"DEVICE", "DEVICE", "MESSAGE", "MESSAGE"}));

    // The focus starts on Exit; Tab walks the controls in template order.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == dlg.m_exitButton; }));
    const int order[] = {1000, 1001, 1002, 1003, 1004, 1016, 1};
    for (int id : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget()->property("controlId").toInt(), id);
    }
    dlg.done(QDialog::Rejected);
}

TEST_F(NoMidiTest, AboutItemInTheContextMenuOpensTheAboutBoxModally) {
    CKorvantaDlg dlg(Options());
    dlg.show();
    EXPECT_EQ(dlg.contextMenuPolicy(), Qt::ActionsContextMenu);
    // Panic first, then the about item.
    ASSERT_EQ(dlg.actions().size(), 2);
    EXPECT_EQ(dlg.actions().front()->text(), QStringLiteral("&Panic"));
    // With no output open, panic has nothing to send and says nothing.
    dlg.actions().front()->trigger();
    dlg.DrainMonitor();
    EXPECT_EQ(dlg.m_outModel->rowCount(), 0);
    QAction* about = dlg.actions().back();
    EXPECT_EQ(about->text(), QStringLiteral("バージョン情報 Korvanta(&A)..."));

    QString seenTitle, seenVersion;
    bool seenModal = false, okDefault = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        seenModal = box->isModal() || box->windowModality() != Qt::NonModal;
        seenTitle = box->windowTitle();
        if (auto* version = box->findChild<QLabel*>(QStringLiteral("version"))) seenVersion = version->text();
        auto* ok = box->findChild<QPushButton*>(QStringLiteral("ok"));
        okDefault = ok != nullptr && ok->isDefault() && ok->text() == QStringLiteral("OK");
        if (ok != nullptr) ok->click();
        else box->reject();
    });
    about->trigger();  // returns when the box has closed
    EXPECT_TRUE(seenModal);
    EXPECT_EQ(seenTitle, QStringLiteral("バージョン情報 Korvanta"));
    EXPECT_EQ(seenVersion, QStringLiteral("Korvanta, Version 1.0"));
    EXPECT_TRUE(okDefault);
    EXPECT_TRUE(dlg.isVisible());
    dlg.done(QDialog::Rejected);
}

// Qt's own dialogs and buttons speak the program's language, not English.
TEST(ToolkitLanguage, QtsOwnTextsAreInTheProgramsLanguage) {
    ASSERT_TRUE(ToolkitTranslation::Install(*qApp, ToolkitTranslation::ProgramLanguage()))
        << "Qt's Japanese catalogue is not installed (Debian: qt6-translations-l10n)";
    struct Text {
        const char* context;
        const char* english;
    };
    for (const Text& text : {Text{"QFileDialog", "Open"}, Text{"QFileDialog", "Look in:"},
                             Text{"QFileDialog", "File &name:"}, Text{"QPlatformTheme", "Cancel"}}) {
        const QString shown = QCoreApplication::translate(text.context, text.english);
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_NE(shown, QString::fromLatin1(text.english)) << text.context;
    }
    for (QTranslator* catalogue : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(catalogue);
        delete catalogue;
    }
}

// A right click on a monitor list brings up the list's own menu: the lists'
// options and panic are offered there too.
TEST_F(NoMidiTest, PanicIsInTheMonitorListsMenusToo) {
    CKorvantaDlg dlg(Options());
    dlg.show();
    for (MonitorListView* list : {dlg.m_inList, dlg.m_outList}) {
        QStringList items;
        QTimer::singleShot(0, [&items] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                for (QAction* action : popup->actions())
                    if (!action->isSeparator()) items << action->text();
                popup->close();
            }
        });
        const QPoint at(5, 5);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &click);
        EXPECT_EQ(items, (QStringList{"コピー(&C)", "すべて選択(&A)", "ファイルに保存(&S)...", "最新の行を追う(&F)",
                                      "時刻を表示(&I)", "タイミングクロック (F8) を隠す(&T)", "アクティブセンシング (FE) を隠す(&E)",
                                      "その他のリアルタイム (F9-FF) を隠す(&R)", "&Panic"}))
            << list->objectName().toStdString();
    }
    dlg.done(QDialog::Rejected);
}

// What a screen reader says of a control: its label, its name and its
// description.
QString Announced(QWidget* control) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    if (accessible == nullptr) return {};
    QStringList parts;
    for (const auto& [label, relation] : accessible->relations(QAccessible::Label)) parts << label->text(QAccessible::Name);
    parts << accessible->text(QAccessible::Name) << accessible->text(QAccessible::Description);
    parts.removeAll(QString());
    return parts.join(QLatin1Char(' '));
}

// Every control the keyboard reaches, in every window, says what it is, and
// no two controls of a window say the same.
TEST_F(NoMidiTest, EveryControlCanBeToldApartByAScreenReader) {
    CKorvantaDlg dlg(Options());
    SetupData record{};
    AssignTable table{record};
    CAssignDlg editor(table);
    CChanelConvDlg conversion;
    CScaleDlg scale;
    CAboutDlg about;
    for (QWidget* window : std::initializer_list<QWidget*>{&dlg, dlg.Simulator(), &editor, &conversion, &scale, &about}) {
        std::set<QString> said;
        for (QWidget* control : window->findChildren<QWidget*>()) {
            // Parts of a control (a spin box's text field) speak for it.
            if (control->focusPolicy() == Qt::NoFocus || control->window() != window ||
                qobject_cast<QAbstractSpinBox*>(control->parentWidget()) != nullptr)
                continue;
            const QString announced = Announced(control);
            EXPECT_FALSE(announced.isEmpty()) << window->windowTitle().toStdString() << ": "
                                              << control->objectName().toStdString() << " says nothing";
            EXPECT_TRUE(said.insert(announced).second) << window->windowTitle().toStdString() << ": "
                                                       << control->objectName().toStdString() << " says "
                                                       << announced.toStdString() << " as another does";
        }
    }
    dlg.done(QDialog::Rejected);
}

// A list being saved when the program ends is written whole before it
// ends, or the user is told that it could not be.
TEST_F(NoMidiTest, ListSaveUnderWayWhenTheWindowClosesIsFinishedOrReported) {
    const std::vector<uint32_t> lines(1'000'000, MonitorListModel::PackLine(MonitorKind::Short, 0x403C90));
    const std::string lineText = "[CH01] note on 060 - 064\n";
    struct Case {
        const char* what;
        std::filesystem::path target;
        bool written;
    };
    std::ofstream(m_folder.Path() / "plain") << "x";
    for (const Case& c : {Case{"a folder that takes it", m_folder.Path() / "in.txt", true},
                          Case{"a file where the folder should be", m_folder.Path() / "plain" / "in.txt", false}}) {
        SCOPED_TRACE(c.what);
        CapturedBoxes::Clear();
        const AskPathFunction previous = SetAskSaveTextPath([&c](QWidget*) { return std::optional(c.target); });
        {
            CKorvantaDlg dlg(Options());
            CapturedBoxes::Clear();
            dlg.m_inModel->Append(lines);
            dlg.m_inList->m_saveAction->trigger();
            EXPECT_TRUE(dlg.m_inList->Saving());
            dlg.done(QDialog::Accepted);
        }
        SetAskSaveTextPath(previous);
        std::error_code error;
        if (c.written) {
            EXPECT_EQ(std::filesystem::file_size(c.target, error), lines.size() * lineText.size());
            EXPECT_TRUE(CapturedBoxes::Texts().empty());
        } else {
            EXPECT_FALSE(std::filesystem::exists(c.target, error));
            ASSERT_EQ(CapturedBoxes::Texts().size(), 1u);
            EXPECT_EQ(CapturedBoxes::Texts()[0].rfind("モニターの行を保存できませんでした。\n" + c.target.string(), 0), 0u);
        }
    }
}

TEST_F(NoMidiTest, ClearDropsTheLinesStillQueuedAndKeepsLaterOnes) {
    CKorvantaDlg dlg(Options());
    dlg.m_drainTimer->stop();
    dlg.Engine().SendAndLog(0x403C90);
    dlg.DrainMonitor();
    ASSERT_EQ(dlg.m_outModel->rowCount(), 1);
    // Queued before the click, not yet in the list.
    dlg.Engine().SendAndLog(0x403D90);
    QTest::mouseClick(dlg.m_clearButton, Qt::LeftButton);
    EXPECT_EQ(dlg.m_outModel->rowCount(), 0);
    dlg.DrainMonitor();
    EXPECT_EQ(dlg.m_outModel->rowCount(), 0);
    dlg.Engine().SendAndLog(0x403E90);
    dlg.DrainMonitor();
    EXPECT_EQ(Lines(dlg.m_outModel), QStringList{"[CH01] note on 062 - 064"});
}

TEST_F(NoMidiTest, SimulatorPostsInPressOrderAndIsHiddenByEnterOnAListEscapeOrItsCloseBox) {
    CKorvantaDlg dlg(Options());
    dlg.m_drainTimer->stop();
    dlg.show();
    CSimulatorDlg* sim = dlg.Simulator();
    ASSERT_TRUE(sim->isVisible());
    EXPECT_EQ(sim->parent(), &dlg);

    // Each press posts; nothing is sent until the main window's queue runs.
    QTest::mouseClick(sim->m_outputButton, Qt::LeftButton);
    sim->m_value1Combo->setCurrentIndex(1);
    sim->m_outputButton->setFocus();
    QTest::keyClick(sim->m_outputButton, Qt::Key_Return);  // Enter on the button sends
    EXPECT_FALSE(sim->m_outputButton->isDefault());
    dlg.DrainMonitor();
    EXPECT_EQ(dlg.m_outModel->rowCount(), 0);
    QCoreApplication::processEvents();
    dlg.DrainMonitor();
    EXPECT_EQ(Lines(dlg.m_outModel), (QStringList{"[CH01] note off 000 - 000", "[CH01] note off 001 - 000"}));
    EXPECT_EQ(dlg.m_inModel->rowCount(), 0);
    EXPECT_TRUE(sim->isVisible());

    struct Case {
        const char* name;
        void (*close)(CSimulatorDlg&);
    };
    const Case cases[] = {
        {"Enter on a list", [](CSimulatorDlg& s) { QTest::keyClick(s.m_value2Combo, Qt::Key_Return); }},
        {"Escape", [](CSimulatorDlg& s) { QTest::keyClick(s.m_msgTypeCombo, Qt::Key_Escape); }},
        {"close box", [](CSimulatorDlg& s) { s.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->show();
        sim->m_value2Combo->setFocus();
        c.close(*sim);
        QCoreApplication::processEvents();
        EXPECT_FALSE(sim->isVisible());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_FALSE(dlg.IsShutDown());
        dlg.DrainMonitor();
        EXPECT_EQ(dlg.m_outModel->rowCount(), 2) << "closing must not send";
    }

    // Once closed, choosing the simulator item does not bring it back.
    const int last = dlg.m_inDeviceCombo->count() - 1;
    dlg.m_inDeviceCombo->setCurrentIndex(last);
    emit dlg.m_inDeviceCombo->activated(last);
    EXPECT_FALSE(sim->isVisible());
    EXPECT_EQ(CapturedBoxes::Texts(), (std::vector<std::string>{kNoOutput, kCannotOpenOutput}));
    dlg.done(QDialog::Rejected);
}

// Clicks the mapping editor's button with this control number once the
// editor is open, then closes the editor.
void InMappingEditor(CKorvantaDlg& dlg, int controlId) {
    QTimer::singleShot(0, [controlId] {
        QWidget* editor = QApplication::activeModalWidget();
        if (editor == nullptr) return;
        for (auto* button : editor->findChildren<QPushButton*>())
            if (button->property("controlId").toInt() == controlId) button->click();  // returns once closed
        editor->close();
    });
    dlg.m_mappingButton->click();
}

// Every dialog and box the user can open stays modal to the windows it came
// from; the input simulator is not one of them and keeps sending.
TEST_F(NoMidiTest, SimulatorStaysUsableWhileAnyDialogIsOpen) {
    struct Case {
        const char* name;
        const char* boxClass;
        void (*open)(CKorvantaDlg&);
    };
    const Case cases[] = {
        {"about box", "kv::CAboutDlg", [](CKorvantaDlg& d) { d.m_aboutAction->trigger(); }},
        {"mapping editor", "kv::CAssignDlg", [](CKorvantaDlg& d) { d.m_mappingButton->click(); }},
        {"channel conversion", "kv::CChanelConvDlg", [](CKorvantaDlg& d) { InMappingEditor(d, 1018); }},
        {"scale conversion", "kv::CScaleDlg", [](CKorvantaDlg& d) { InMappingEditor(d, 1019); }},
        {"save file dialog", "QFileDialog", [](CKorvantaDlg& d) { InMappingEditor(d, 1020); }},
        {"open file dialog", "QFileDialog", [](CKorvantaDlg& d) { InMappingEditor(d, 1021); }},
        {"message box of the editor", "QMessageBox",
         [](CKorvantaDlg& d) {
             // Loading a file that is not there shows a real box.
             const MessageBoxHandler captured = SetMessageBoxHandler(nullptr);
             InstallQtMessageBoxHandler();
             const AskPathFunction previous =
                 SetAskLoadPath([](QWidget*) { return std::filesystem::path("/nonexistent/korvanta.dat"); });
             InMappingEditor(d, 1021);
             SetAskLoadPath(previous);
             SetMessageBoxHandler(captured);
         }},
    };
    CKorvantaDlg dlg(Options());
    dlg.m_drainTimer->stop();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    CSimulatorDlg* sim = dlg.Simulator();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sim));
    int panics = 0;
    QObject::connect(dlg.m_panicAction, &QAction::triggered, &dlg, [&] { ++panics; });
    int presses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString seenClass;
        // Runs in the loop of the dialog that opens last.
        std::function<void()> probe = [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (box == nullptr) return;
            if (qobject_cast<CAssignDlg*>(box) != nullptr && std::string(c.boxClass) != "kv::CAssignDlg") {
                QTimer::singleShot(0, probe);  // the editor is open; its sub-dialog comes next
                return;
            }
            seenClass = QString::fromLatin1(box->metaObject()->className());
            // A click through the window system, which drops input to blocked windows.
            const QPoint centre = sim->m_outputButton->mapTo(sim, sim->m_outputButton->rect().center());
            QTest::mouseClick(sim->windowHandle(), Qt::LeftButton, {}, centre);
            QCoreApplication::processEvents();
            // Panic is within reach too: the key pressed in the open dialog.
            QTest::keyClick(box->windowHandle(), Qt::Key_Period, Qt::ControlModifier);
            box->close();
        };
        QTimer::singleShot(0, probe);
        c.open(dlg);  // returns when everything it opened has closed
        ++presses;
        QCoreApplication::processEvents();
        dlg.DrainMonitor();
        EXPECT_EQ(seenClass, QString::fromLatin1(c.boxClass));
        EXPECT_EQ(panics, presses) << "the panic key did nothing";
        EXPECT_EQ(dlg.m_outModel->rowCount(), presses);
        presses = dlg.m_outModel->rowCount();
    }
    dlg.done(QDialog::Rejected);
}

TEST(SimulatorDialog, ListsCarryTheirValuesAndStartAtNoteOffChannelOneZeroZero) {
    CSimulatorDlg sim;
    EXPECT_EQ(sim.windowTitle(), kSimulatorItem);
    EXPECT_FALSE(sim.isVisible());
    EXPECT_EQ(Items(sim.m_msgTypeCombo),
              (QStringList{"0x80 note off", "0x90 note on", "0xa0", "0xb0", "0xc0", "0xd0", "0xe0", "0xf0"}));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sim.m_msgTypeCombo->itemData(i).toInt(), 0x80 + 16 * i);
    ASSERT_EQ(sim.m_msgChannelCombo->count(), 16);
    EXPECT_EQ(sim.m_msgChannelCombo->itemText(0), QStringLiteral("0 (CH01)"));
    EXPECT_EQ(sim.m_msgChannelCombo->itemText(15), QStringLiteral("15 (CH16)"));
    EXPECT_EQ(sim.m_msgChannelCombo->itemData(15).toInt(), 15);
    for (QComboBox* values : {sim.m_value1Combo, sim.m_value2Combo}) {
        ASSERT_EQ(values->count(), 128);
        EXPECT_EQ(values->itemText(0), QStringLiteral("000"));
        EXPECT_EQ(values->itemText(127), QStringLiteral("127"));
        EXPECT_EQ(values->itemData(127).toInt(), 127);
        EXPECT_EQ(values->currentIndex(), 0);
    }
    EXPECT_EQ(sim.m_msgTypeCombo->currentIndex(), 0);
    EXPECT_EQ(sim.m_msgChannelCombo->currentIndex(), 0);
    EXPECT_EQ(sim.m_outputButton->text(), QStringLiteral("出力"));
    EXPECT_FALSE(sim.m_outputButton->isDefault());
    const DialogUnits du(sim.font());
    EXPECT_EQ(sim.minimumSize(), QSize(du.X(281), du.Y(80)));
    EXPECT_EQ(sim.m_outputButton->geometry(), du.Rect(203, 50, 71, 23));
    EXPECT_EQ(sim.ComposedMessage(), 0x80u);
}

TEST(SimulatorDialog, ComposesFromItemDataNotFromTexts) {
    CSimulatorDlg sim;
    // Texts that would read differently: only the data may count.
    sim.m_msgTypeCombo->setItemText(1, QStringLiteral("0x80"));
    sim.m_value1Combo->setItemText(60, QStringLiteral("999"));
    sim.m_msgTypeCombo->setCurrentIndex(1);
    sim.m_msgChannelCombo->setCurrentIndex(9);
    sim.m_value1Combo->setCurrentIndex(60);
    sim.m_value2Combo->setCurrentIndex(100);
    EXPECT_EQ(sim.ComposedMessage(), 0x643C99u);
    // The top kind with the top channel stays one status byte.
    sim.m_msgTypeCombo->setCurrentIndex(7);
    sim.m_msgChannelCombo->setCurrentIndex(15);
    sim.m_value1Combo->setCurrentIndex(127);
    sim.m_value2Combo->setCurrentIndex(127);
    EXPECT_EQ(sim.ComposedMessage(), 0x7F7FFFu);
}

TEST(MonitorListViewTest, GrowsWithoutScrollingAndMovesLikeAListBox) {
    MonitorListModel model;
    MonitorListView view;
    view.setModel(&model);
    view.resize(200, 10 * view.RowHeight() + 2 * view.frameWidth());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    model.Append(std::vector<uint32_t>(1000, 0x403C90));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.FirstVisibleRow(), 0);  // new lines never pull the view along
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 1000 - 10);

    // A click selects the line under the pointer.
    const QPoint third(5, 2 * view.RowHeight() + view.RowHeight() / 2);
    EXPECT_EQ(view.indexAt(third).row(), 2);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(view.currentIndex().row(), 2);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(2, {}));

    // End goes to the last line and brings it into view; Home back up.
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(view.currentIndex().row(), 999);
    EXPECT_EQ(view.FirstVisibleRow(), 990);
    EXPECT_EQ(view.visualRect(view.currentIndex()).top(), 9 * view.RowHeight());
    QTest::keyClick(&view, Qt::Key_PageUp);
    EXPECT_EQ(view.currentIndex().row(), 989);
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.currentIndex().row(), 0);
    EXPECT_EQ(view.FirstVisibleRow(), 0);

    // Past the last line there is nothing to hit.
    model.Clear();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.indexAt(third).isValid());
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}

TEST(MonitorLines, EachKindIsShownAsItsText) {
    const struct {
        MonitorKind kind;
        uint32_t msg;
        const char* text;
    } cases[] = {
        {MonitorKind::Short, 0x643C99, "[CH10] note on 060 - 100"},
        {MonitorKind::Short, 0x000080, "[CH01] note off 000 - 000"},
        {MonitorKind::Short, 0x7F05C0, "[CH01] channel msg 005 - 127"},
        {MonitorKind::Short, 0x0000F8, "[CH09] channel msg 000 - 000"},
        {MonitorKind::System, 0, "System Msg"},
        {MonitorKind::LongData, 0, "Long Data"},
    };
    MonitorListModel model;
    std::vector<uint32_t> lines;
    for (const auto& c : cases) lines.push_back(MonitorListModel::PackLine(c.kind, c.msg));
    model.Append(lines);
    ASSERT_EQ(model.rowCount(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(model.index(i, 0).data().toString(), QString::fromUtf8(cases[i].text));
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace kv::test
