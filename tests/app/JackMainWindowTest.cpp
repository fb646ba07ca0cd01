// SPDX-License-Identifier: GPL-3.0-or-later
// The program against a private JACK server with peer clients: device lists
// and selections, live traffic in both lists, the simulator's messages on a
// real port, Clear with delayed messages pending, switching the output while
// notes sound, and every way of ending.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <algorithm>
#include <filesystem>
#include "monitor/MonitorListView.h"
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "AppTestSupport.h"
#include "JackPeer.h"
#include "JackTest.h"
#include "app/CKorvantaDlg.h"
#include "app/CSimulatorDlg.h"
#include "monitor/MonitorListModel.h"
#include "persist/PortNamesFile.h"

namespace kv::test {
namespace {

using Bytes = std::vector<uint8_t>;
const QString kSimulatorItem = QStringLiteral("入力シミュレーター");

int IndexOf(const QComboBox* combo, const std::string& port) { return combo->findText(QString::fromStdString(port)); }

std::vector<Bytes> ReceivedBytes(const JackPeer& peer) {
    std::vector<Bytes> all;
    for (const JackPeerEvent& event : peer.Received()) all.push_back(event.bytes);
    return all;
}

// Waits for a peer's events while the window's events (posted simulator
// messages among them) are processed.
bool WaitForPeer(const JackPeer& peer, size_t count) {
    return WaitFor([&] { return peer.Received().size() >= count; });
}

// Picks an item as the user would: the selection changes, then the handler runs.
void Pick(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

AssignEntry Entry(int32_t inType, int32_t inChannel, int32_t inValue, int32_t outType, int32_t outChannel,
                  int32_t outValue, int32_t delay) {
    return {inType, inChannel, inValue, outType, outChannel, outValue, delay};
}

class JackMainWindowTest : public JackTest {
protected:
    void SetUp() override {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        CapturedBoxes::Clear();
        // Made after the server is up, so they reach it.
        m_a = std::make_unique<JackPeer>("kvpeerA");
        m_b = std::make_unique<JackPeer>("kvpeerB");
        ASSERT_TRUE(m_a->Ok());
        ASSERT_TRUE(m_b->Ok());
    }

    CKorvantaDlg::Options Options() const { return {m_folder.Path() / "Korvanta", JackServer::UniqueName("KorvantaTest")}; }

    // Starts the window with the stored devices given by port names.
    std::unique_ptr<CKorvantaDlg> Start(const std::string& in, const std::string& out) {
        // The probe only reads the lists; negative indices open nothing.
        SetupData none{};
        none.inDevice = none.outDevice = -1;
        WriteSettings(Options().dataFolder, none);
        auto probe = std::make_unique<CKorvantaDlg>(Options());
        SetupData stored{};
        stored.inDevice = in.empty() ? probe->m_inDeviceCombo->count() - 1 : IndexOf(probe->m_inDeviceCombo, in);
        stored.outDevice = IndexOf(probe->m_outDeviceCombo, out);
        probe.reset();
        WriteSettings(Options().dataFolder, stored);
        CapturedBoxes::Clear();
        return std::make_unique<CKorvantaDlg>(Options());
    }

    static bool WaitForLines(const QAbstractItemModel* model, int count) {
        return WaitFor([&] { return model->rowCount() >= count; });
    }

    TempFolder m_folder;
    std::unique_ptr<JackPeer> m_a;
    std::unique_ptr<JackPeer> m_b;
};

TEST_F(JackMainWindowTest, ListsThePortsAndOpensTheStoredPair) {
    {
        // First run: the first input and the first output are chosen and opened.
        CKorvantaDlg dlg(Options());
        EXPECT_EQ(Items(dlg.m_inDeviceCombo),
                  (QStringList{QString::fromStdString(m_a->OutPort()), QString::fromStdString(m_b->OutPort()),
                               kSimulatorItem}));
        EXPECT_EQ(Items(dlg.m_outDeviceCombo),
                  (QStringList{QString::fromStdString(m_a->InPort()), QString::fromStdString(m_b->InPort())}));
        EXPECT_EQ(dlg.m_inDeviceCombo->currentIndex(), 0);
        EXPECT_EQ(dlg.m_outDeviceCombo->currentIndex(), 0);
        EXPECT_TRUE(CapturedBoxes::Texts().empty());
        EXPECT_TRUE(dlg.Simulator()->isVisible());
        ASSERT_TRUE(m_a->Send(Bytes{0x90, 60, 100}));
        ASSERT_TRUE(WaitForPeer(*m_a, 1));
        EXPECT_EQ(ReceivedBytes(*m_a), (std::vector<Bytes>{{0x90, 60, 100}}));
    }

    // A stored pair of second ports opens exactly those.
    ASSERT_TRUE(m_a->WaitCycles(4));  // the reset of the closed output has arrived
    m_a->ClearReceived();
    auto dlg = Start(m_b->OutPort(), m_b->InPort());
    EXPECT_EQ(dlg->m_inDeviceCombo->currentIndex(), 1);
    EXPECT_EQ(dlg->m_outDeviceCombo->currentIndex(), 1);
    ASSERT_TRUE(m_b->Send(Bytes{0x91, 62, 90}));
    ASSERT_TRUE(WaitForPeer(*m_b, 1));
    EXPECT_EQ(ReceivedBytes(*m_b), (std::vector<Bytes>{{0x91, 62, 90}}));
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 61, 1}));  // not the chosen input
    ASSERT_TRUE(m_b->WaitCycles(8));
    EXPECT_TRUE(m_a->Received().empty());
    EXPECT_EQ(m_b->Received().size(), 1u);
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
}

TEST_F(JackMainWindowTest, StoredInputBeyondTheListBecomesTheSimulatorAndIsSavedSo) {
    SetupData stored{};
    stored.inDevice = 5;
    stored.outDevice = 1;
    WriteSettings(Options().dataFolder, stored);
    {
        CKorvantaDlg dlg(Options());
        EXPECT_EQ(dlg.m_inDeviceCombo->count(), 3);
        EXPECT_EQ(dlg.Setup().inDevice, 2);
        EXPECT_EQ(dlg.m_inDeviceCombo->currentText(), kSimulatorItem);
        EXPECT_TRUE(CapturedBoxes::Texts().empty());
        // No input is open: traffic from a peer reaches nothing.
        ASSERT_TRUE(m_a->Send(Bytes{0x90, 60, 100}));
        ASSERT_TRUE(m_a->WaitCycles(8));
        dlg.DrainMonitor();
        EXPECT_EQ(dlg.m_inModel->rowCount(), 0);
        EXPECT_TRUE(m_b->Received().empty());
        dlg.done(QDialog::Accepted);
    }
    const SetupData saved = ReadSettings(Options().dataFolder);
    EXPECT_EQ(saved.inDevice, 2);
    EXPECT_EQ(saved.outDevice, 1);
}

TEST_F(JackMainWindowTest, SimulatedMessagesGoOutUnmappedUndelayedAndOnlyIntoTheOutList) {
    auto dlg = Start("", m_b->InPort());
    // Entries that would catch each simulated message if it met the table.
    const AssignEntry entries[] = {
        Entry(1, 0, 0, 0, 2, 10, 200),     // note off ch1 0 -> note on ch3, delayed
        Entry(0, 9, 60, 3, 0, 0, 0),       // note on ch10 60 -> nop
        Entry(2, 0, 5, 2, 0, 6, 0),        // program change ch1 5 -> 6
    };
    ASSERT_TRUE(dlg->Table().AppendBlock(entries, 3));

    struct Case {
        int kind, channel, value1, value2;
        uint32_t packed;
        Bytes sent;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0x80, {0x80, 0, 0}, "[CH01] note off 000 - 000"},
        {1, 9, 60, 100, 0x643C99, {0x99, 60, 100}, "[CH10] note on 060 - 100"},
        {4, 0, 5, 127, 0x7F05C0, {0xC0, 5}, "[CH01] channel msg 005 - 127"},
        {7, 8, 0, 0, 0xF8, {0xF8}, "[CH09] channel msg 000 - 000"},
    };
    CSimulatorDlg* sim = dlg->Simulator();
    QStringList expectedLines;
    std::vector<Bytes> expectedBytes;
    for (const Case& c : cases) {
        sim->m_msgTypeCombo->setCurrentIndex(c.kind);
        sim->m_msgChannelCombo->setCurrentIndex(c.channel);
        sim->m_value1Combo->setCurrentIndex(c.value1);
        sim->m_value2Combo->setCurrentIndex(c.value2);
        EXPECT_EQ(sim->ComposedMessage(), c.packed) << c.line;
        QTest::mouseClick(sim->m_outputButton, Qt::LeftButton);
        expectedLines << QString::fromLatin1(c.line);
        expectedBytes.push_back(c.sent);
        ASSERT_TRUE(WaitForPeer(*m_b, expectedBytes.size())) << c.line;
    }
    ASSERT_TRUE(WaitForLines(dlg->m_outModel, 4));
    EXPECT_EQ(Lines(dlg->m_outModel), expectedLines);
    EXPECT_EQ(dlg->m_inModel->rowCount(), 0);
    EXPECT_EQ(dlg->Engine().NoteOffTimer(0, 0), 0u);
    // Nothing delayed follows: give the 200 ms entry ample time to have fired.
    ASSERT_TRUE(m_b->WaitCycles(static_cast<uint64_t>(m_b->SampleRate()) / m_b->Period() / 2 + 8));
    dlg->DrainMonitor();
    EXPECT_EQ(ReceivedBytes(*m_b), expectedBytes);
    EXPECT_EQ(dlg->m_outModel->rowCount(), 4);
    EXPECT_TRUE(m_a->Received().empty());
}

TEST_F(JackMainWindowTest, LiveTrafficFillsBothLists) {
    auto dlg = Start(m_a->OutPort(), m_b->InPort());
    ASSERT_TRUE(dlg->Table().Append(Entry(0, 0, 60, 0, 0, 72, 0)));  // note on ch1 60 -> 72
    ASSERT_TRUE(m_a->Send(std::vector<JackPeer::Outgoing>{
        {{0x90, 60, 100}, 0}, {{0xB0, 7, 64}, 1}, {{0xF8}, 2}, {{0xF0, 0x7E, 0x7F, 0xF7}, 3}}));
    ASSERT_TRUE(WaitForLines(dlg->m_inModel, 4));
    ASSERT_TRUE(WaitForLines(dlg->m_outModel, 4));
    EXPECT_EQ(Lines(dlg->m_inModel),
              (QStringList{"[CH01] note on 060 - 100", "[CH01] channel msg 007 - 064", "System Msg", "Long Data"}));
    EXPECT_EQ(Lines(dlg->m_outModel),
              (QStringList{"[CH01] note on 072 - 100", "[CH01] channel msg 007 - 064", "System Msg", "Long Data"}));
    ASSERT_TRUE(WaitForPeer(*m_b, 3));
    EXPECT_EQ(ReceivedBytes(*m_b), (std::vector<Bytes>{{0x90, 72, 100}, {0xB0, 7, 64}, {0xF8}}));
    // New lines go to the end and nothing scrolls to them.
    EXPECT_EQ(dlg->m_inList->verticalScrollBar()->value(), 0);
}

// Following the newest line on live traffic: a peer's bursts fill the IN
// list far past its height while it follows; once they stop, the list shows
// the last line the peer sent, drawn at its bottom.
TEST_F(JackMainWindowTest, FollowingLiveTrafficEndsAtTheLastLineAPeerSent) {
    auto dlg = Start(m_a->OutPort(), m_b->InPort());
    dlg->show();
    if (!dlg->m_followNewestAction->isChecked()) dlg->m_followNewestAction->trigger();
    ASSERT_TRUE(dlg->m_inList->FollowsNewest());
    constexpr int kBursts = 20;
    constexpr int kPerBurst = 50;
    for (int burst = 0; burst < kBursts; ++burst) {
        std::vector<JackPeer::Outgoing> events;
        for (int i = 0; i < kPerBurst; ++i) {
            const int n = burst * kPerBurst + i;  // controller n / 128, value n % 128
            events.push_back({{0xB0, static_cast<uint8_t>(n >> 7), static_cast<uint8_t>(n & 0x7F)},
                              static_cast<uint32_t>(i)});
        }
        ASSERT_TRUE(m_a->Send(events));
        QTest::qWait(10);  // lines come while frames go by
    }
    const int total = kBursts * kPerBurst;
    ASSERT_TRUE(WaitForLines(dlg->m_inModel, total));
    MonitorListView* list = dlg->m_inList;
    const QModelIndex last = dlg->m_inModel->index(total - 1, 0);
    EXPECT_EQ(last.data().toString(), QStringLiteral("[CH01] channel msg 007 - 103"));
    EXPECT_TRUE(WaitFor([&] { return list->viewport()->rect().contains(list->visualRect(last)); }))
        << "the last line is not in view; first row shown " << list->FirstVisibleRow();
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
}

// Real-time messages a peer sends keep their status byte on the way to the
// lists: the hide options hide them in both lists and count them, the text
// stays "System Msg", and the messages still go out. Read back as the user
// gets it: the list's own copy.
TEST_F(JackMainWindowTest, HideOptionsHideTheRealTimeMessagesAPeerSends) {
    auto dlg = Start(m_a->OutPort(), m_b->InPort());
    dlg->show();
    dlg->m_hideClockAction->trigger();
    dlg->m_hideActiveSensingAction->trigger();
    const std::vector<JackPeer::Outgoing> sent{{{0x90, 60, 100}, 0}, {{0xF8}, 1},       {{0xFE}, 2},
                                               {{0xF8}, 3},          {{0xFA}, 4},       {{0xF2, 0x10, 0x20}, 5},
                                               {{0xFC}, 6},          {{0x80, 60, 0}, 7}};
    ASSERT_TRUE(m_a->Send(sent));
    ASSERT_TRUE(WaitFor([&] { return dlg->m_inModel->LineCount() >= sent.size() && dlg->m_outModel->LineCount() >= sent.size(); }));
    ASSERT_TRUE(WaitForPeer(*m_b, sent.size()));
    EXPECT_EQ(m_b->Received().size(), sent.size()) << "hidden lines are still routed";

    const QStringList shown{"[CH01] note on 060 - 100", "System Msg", "System Msg", "System Msg",
                            "[CH01] note off 060 - 000"};
    const auto copyOf = [](MonitorListView* list) {
        QApplication::clipboard()->clear();
        list->selectAll();
        list->CopySelection();
        EXPECT_TRUE(WaitFor([list] { return !list->Copying(); }));
        return QApplication::clipboard()->text();
    };
    for (MonitorListView* list : {dlg->m_inList, dlg->m_outList})
        EXPECT_EQ(copyOf(list), shown.join(u'\n') + u'\n');
    EXPECT_EQ(dlg->m_inHiddenLabel->text(), QStringLiteral("非表示: 3 行"));
    EXPECT_EQ(dlg->m_outHiddenLabel->text(), QStringLiteral("非表示: 3 行"));

    // Start and stop go too; song position is no real-time message.
    dlg->m_hideOtherRealTimeAction->trigger();
    for (MonitorListView* list : {dlg->m_inList, dlg->m_outList})
        EXPECT_EQ(copyOf(list), QStringLiteral("[CH01] note on 060 - 100\nSystem Msg\n[CH01] note off 060 - 000\n"));
    EXPECT_EQ(dlg->m_inHiddenLabel->text(), QStringLiteral("非表示: 5 行"));

    for (QAction* option : {dlg->m_hideClockAction, dlg->m_hideActiveSensingAction, dlg->m_hideOtherRealTimeAction})
        option->trigger();
    EXPECT_EQ(Lines(dlg->m_inModel).size(), static_cast<qsizetype>(sent.size()));
    EXPECT_EQ(Lines(dlg->m_outModel).size(), static_cast<qsizetype>(sent.size()));
}

TEST_F(JackMainWindowTest, ClearEmptiesBothListsAndDelayedMessagesStillShowUpAfterwards) {
    auto dlg = Start(m_a->OutPort(), m_b->InPort());
    ASSERT_TRUE(dlg->Table().Append(Entry(0, 0, 60, 0, 0, 61, 1500)));  // note on ch1 60 -> 61 after 1.5 s
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 60, 100}));
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 50, 100}));  // passes straight through
    ASSERT_TRUE(WaitForLines(dlg->m_inModel, 2));
    ASSERT_TRUE(WaitForLines(dlg->m_outModel, 1));
    ASSERT_TRUE(m_b->Received().size() <= 1) << "the delayed message went out before Clear";

    QTest::mouseClick(dlg->m_clearButton, Qt::LeftButton);
    EXPECT_EQ(dlg->m_inModel->rowCount(), 0);
    EXPECT_EQ(dlg->m_outModel->rowCount(), 0);

    ASSERT_TRUE(WaitForPeer(*m_b, 2));
    ASSERT_TRUE(WaitForLines(dlg->m_outModel, 1));
    EXPECT_EQ(Lines(dlg->m_outModel), QStringList{"[CH01] note on 061 - 100"});
    EXPECT_EQ(dlg->m_inModel->rowCount(), 0);
    EXPECT_EQ(ReceivedBytes(*m_b), (std::vector<Bytes>{{0x90, 50, 100}, {0x90, 61, 100}}));
}

TEST_F(JackMainWindowTest, SwitchingTheOutputTurnsOffTheNotesStillSoundingOnTheOldPort) {
    auto dlg = Start(m_a->OutPort(), m_a->InPort());
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 60, 100}));
    ASSERT_TRUE(m_a->Send(Bytes{0x92, 64, 90}));
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 67, 80}));
    ASSERT_TRUE(m_a->Send(Bytes{0x80, 67, 0}));  // already off again
    ASSERT_TRUE(WaitForPeer(*m_a, 4));
    m_a->ClearReceived();

    Pick(dlg->m_outDeviceCombo, IndexOf(dlg->m_outDeviceCombo, m_b->InPort()));
    EXPECT_EQ(dlg->Setup().outDevice, 1);
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
    // The old port hears its sounding notes turned off, and nothing after.
    ASSERT_TRUE(WaitForPeer(*m_a, 2));
    ASSERT_TRUE(m_a->WaitCycles(8));
    // (channel, note) of each note off.
    std::vector<std::pair<int, int>> offs;
    for (const Bytes& bytes : ReceivedBytes(*m_a))
        if (bytes.size() >= 2 && ((bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes.size() == 3 && bytes[2] == 0)))
            offs.emplace_back(bytes[0] & 0x0F, bytes[1]);
    std::sort(offs.begin(), offs.end());
    EXPECT_EQ(offs, (std::vector<std::pair<int, int>>{{0, 60}, {2, 64}}));

    // From now on the new port gets the traffic.
    m_a->ClearReceived();
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 62, 100}));
    ASSERT_TRUE(WaitForPeer(*m_b, 1));
    EXPECT_EQ(ReceivedBytes(*m_b), (std::vector<Bytes>{{0x90, 62, 100}}));
    ASSERT_TRUE(m_a->WaitCycles(8));
    EXPECT_TRUE(m_a->Received().empty());
}

// Panic with notes sounding and delayed notes pending: the output hears a
// note off for each sounding note, then sustain off and all notes off on
// every channel, each shown in the OUT list; the delayed messages never
// come, and routing (delays included) goes on as before.
TEST_F(JackMainWindowTest, PanicSilencesTheOutputAndCancelsEveryDelayedMessage) {
    auto dlg = Start(m_a->OutPort(), m_b->InPort());
    ASSERT_TRUE(dlg->Table().Append(Entry(0, 0, 60, 0, 0, 61, 1500)));  // note on 60 -> 61 after 1.5 s
    ASSERT_TRUE(dlg->Table().Append(Entry(1, 0, 62, 1, 0, 62, 1500)));  // note off 62, 1.5 s late
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 50, 100}));
    ASSERT_TRUE(m_a->Send(Bytes{0x91, 52, 90}));
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 62, 100}));
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 60, 100}));  // delayed
    ASSERT_TRUE(m_a->Send(Bytes{0x80, 62, 0}));    // delayed
    ASSERT_TRUE(WaitForPeer(*m_b, 3));
    ASSERT_TRUE(WaitForLines(dlg->m_inModel, 5));
    m_b->ClearReceived();
    const int linesBefore = dlg->m_outModel->rowCount();
    ASSERT_EQ(linesBefore, 3);

    // The item sits in the window's menu with the about item, on its key.
    QAction* panic = nullptr;
    for (QAction* action : dlg->actions())
        if (action->text().remove('&') == QStringLiteral("Panic")) panic = action;
    ASSERT_NE(panic, nullptr);
    EXPECT_TRUE(dlg->actions().contains(dlg->m_aboutAction));
    EXPECT_EQ(dlg->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(panic->shortcut(), QKeySequence(CKorvantaDlg::kPanicShortcut));
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    QTest::keyClick(dlg.get(), Qt::Key_Period, Qt::ControlModifier);

    std::vector<Bytes> expected{{0x80, 50, 0}, {0x80, 62, 0}, {0x81, 52, 0}};
    for (uint8_t channel = 0; channel < 16; ++channel) {
        expected.push_back({static_cast<uint8_t>(0xB0 | channel), 64, 0});
        expected.push_back({static_cast<uint8_t>(0xB0 | channel), 123, 0});
    }
    ASSERT_TRUE(WaitForPeer(*m_b, expected.size()));
    // Past the delays' due time: nothing comes after the reset.
    QTest::qWait(2000);
    EXPECT_EQ(ReceivedBytes(*m_b), expected);
    ASSERT_TRUE(WaitForLines(dlg->m_outModel, linesBefore + static_cast<int>(expected.size())));
    QStringList shown = Lines(dlg->m_outModel).mid(linesBefore);
    EXPECT_EQ(shown.size(), static_cast<qsizetype>(expected.size()));
    EXPECT_EQ(shown.value(0), QStringLiteral("[CH01] note off 050 - 000"));
    EXPECT_EQ(shown.value(2), QStringLiteral("[CH02] note off 052 - 000"));
    EXPECT_EQ(shown.value(3), QStringLiteral("[CH01] channel msg 064 - 000"));
    EXPECT_EQ(shown.value(34), QStringLiteral("[CH16] channel msg 123 - 000"));

    // The ports stay open, and a delay started now still fires.
    m_b->ClearReceived();
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 70, 100}));
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 60, 100}));
    ASSERT_TRUE(WaitForPeer(*m_b, 2));
    EXPECT_EQ(ReceivedBytes(*m_b), (std::vector<Bytes>{{0x90, 70, 100}, {0x90, 61, 100}}));
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
}

// Exit, Escape, the close box (and Alt+F4, which the window manager turns
// into the same close) and Enter on a list all shut down in order and save.
TEST_F(JackMainWindowTest, EveryWayOfEndingShutsDownAndSavesTheRunsDeviceChanges) {
    struct Case {
        const char* name;
        void (*end)(CKorvantaDlg&);
    };
    const Case cases[] = {
        {"Exit", [](CKorvantaDlg& dlg) { QTest::mouseClick(dlg.m_exitButton, Qt::LeftButton); }},
        {"Escape", [](CKorvantaDlg& dlg) { QTest::keyClick(dlg.m_outDeviceCombo, Qt::Key_Escape); }},
        {"close box", [](CKorvantaDlg& dlg) { dlg.close(); }},
        {"Enter on a list", [](CKorvantaDlg& dlg) { QTest::keyClick(dlg.m_inList, Qt::Key_Return); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = Start(m_a->OutPort(), m_a->InPort());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        // The run's changes: input to the simulator, output to the second port.
        Pick(dlg->m_inDeviceCombo, dlg->m_inDeviceCombo->count() - 1);
        Pick(dlg->m_outDeviceCombo, 1);
        // A note left sounding, and a delayed one that must never come.
        ASSERT_TRUE(dlg->Table().Append(Entry(1, 0, 1, 0, 0, 90, 30000)));
        dlg->Engine().OnShortMsg(0x000180);
        dlg->Simulator()->m_msgTypeCombo->setCurrentIndex(1);
        dlg->Simulator()->m_value1Combo->setCurrentIndex(70);
        dlg->Simulator()->m_value2Combo->setCurrentIndex(99);
        QTest::mouseClick(dlg->Simulator()->m_outputButton, Qt::LeftButton);
        ASSERT_TRUE(WaitForPeer(*m_b, 1));
        m_b->ClearReceived();

        c.end(*dlg);
        EXPECT_TRUE(dlg->IsShutDown());
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_FALSE(dlg->Simulator()->isVisible());
        const SetupData saved = ReadSettings(Options().dataFolder);
        EXPECT_EQ(saved.inDevice, 2);
        EXPECT_EQ(saved.outDevice, 1);
        EXPECT_EQ(saved.assignCount, 1);
        // The sounding note was turned off on the way out.
        ASSERT_TRUE(WaitForPeer(*m_b, 1));
        bool turnedOff = false;
        for (const Bytes& b : ReceivedBytes(*m_b))
            turnedOff |= b.size() >= 2 && b[0] == 0x80 && b[1] == 70;
        EXPECT_TRUE(turnedOff);
        // Ports are closed: the peers reach nothing any more.
        ASSERT_TRUE(m_b->WaitCycles(4));
        m_b->ClearReceived();
        ASSERT_TRUE(m_a->Send(Bytes{0x90, 1, 1}));
        ASSERT_TRUE(m_b->WaitCycles(8));
        EXPECT_TRUE(m_b->Received().empty());
        dlg.reset();
        m_a->ClearReceived();
    }
}


// Ports kept by name while the lists change: across runs, while the program
// runs, and when the chosen ports go away and come back.
class JackPortsByNameTest : public JackMainWindowTest {
protected:
    static QString NotConnected(const std::string& port) {
        return QString::fromStdString(PortChoice::NotConnectedLabel(port));
    }
    // The peer's traffic reaches the target peer through the window (the
    // table is empty: messages pass unchanged).
    static bool Routes(JackPeer& from, JackPeer& to, uint8_t note) {
        to.ClearReceived();
        const uint64_t fromCycles = from.Cycles(), toCycles = to.Cycles();
        const bool sent = from.Send(Bytes{0x90, note, 100}).has_value();
        const bool arrived = sent && WaitFor([&] {
            for (const JackPeerEvent& e : to.Received())
                if (e.bytes == Bytes{0x90, note, 100}) return true;
            return false;
        });
        if (!arrived)
            ADD_FAILURE() << "sent " << sent << "; cycles of the sender " << fromCycles << " -> " << from.Cycles()
                          << ", of the receiver " << toCycles << " -> " << to.Cycles() << "; received "
                          << to.Received().size();
        return arrived;
    }
    // Lets a few cycles and ticks of the window pass, then says whether the
    // peer heard nothing.
    static bool HeardNothing(JackPeer& peer) {
        WaitFor([] { return false; }, 300);
        return peer.Received().empty();
    }
};

TEST_F(JackPortsByNameTest, NextRunUsesTheSamePortsAfterOthersRegisteredFirst) {
    {
        CKorvantaDlg dlg(Options());
        Pick(dlg.m_inDeviceCombo, IndexOf(dlg.m_inDeviceCombo, m_b->OutPort()));
        Pick(dlg.m_outDeviceCombo, IndexOf(dlg.m_outDeviceCombo, m_b->InPort()));
        dlg.done(QDialog::Accepted);
    }
    ASSERT_TRUE(std::filesystem::exists(Options().dataFolder / "ports_kv.txt"));
    const SetupData first = ReadSettings(Options().dataFolder);

    // Two other programs start first, then the two peers again: every
    // stored position now names another program's port.
    m_a.reset();
    m_b.reset();
    JackPeer x("kvpeerX"), y("kvpeerY");
    m_a = std::make_unique<JackPeer>("kvpeerA");
    m_b = std::make_unique<JackPeer>("kvpeerB");
    ASSERT_TRUE(x.Ok() && y.Ok() && m_a->Ok() && m_b->Ok());
    CapturedBoxes::Clear();
    CKorvantaDlg dlg(Options());
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
    EXPECT_EQ(dlg.m_inDeviceCombo->currentText(), QString::fromStdString(m_b->OutPort()));
    EXPECT_EQ(dlg.m_outDeviceCombo->currentText(), QString::fromStdString(m_b->InPort()));
    // The record follows the ports to wherever they stand now.
    EXPECT_EQ(dlg.Setup().inDevice, dlg.m_inDeviceCombo->currentIndex());
    EXPECT_EQ(dlg.Setup().outDevice, dlg.m_outDeviceCombo->currentIndex());
    EXPECT_TRUE(dlg.Setup().inDevice != first.inDevice || dlg.Setup().outDevice != first.outDevice)
        << "the test needs the ports at other positions than in the first run";
    EXPECT_TRUE(Routes(*m_b, *m_b, 60));
    EXPECT_TRUE(x.Received().empty());
    EXPECT_TRUE(y.Received().empty());
    EXPECT_TRUE(m_a->Received().empty());
    m_b->ClearReceived();
    ASSERT_TRUE(x.Send(Bytes{0x90, 61, 1}));  // not the chosen input
    EXPECT_TRUE(HeardNothing(*m_b));
}

TEST_F(JackPortsByNameTest, MissingOrDamagedNameFileLeavesTheIndexRule) {
    const std::vector<std::vector<uint8_t>> files = {
        {},  // no file
        {'i', 'n', '=', 'j', 'a', 'c', 'k', '\t', '0'},  // cut short
        {0xFF, 0x00, 0x13, '\n', 'o', 'u', 't', '='},
    };
    // The server lists ports in its own order (it reuses the places of
    // ports gone): the positions of the two ports as listed now.
    const SetupData positions = [&] {
        auto probe = Start(m_b->OutPort(), m_a->InPort());
        return probe->Setup();
    }();
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        SetupData stored{};
        stored.inDevice = positions.inDevice;
        stored.outDevice = positions.outDevice;
        WriteSettings(Options().dataFolder, stored);
        const auto names = Options().dataFolder / "ports_kv.txt";
        std::filesystem::remove(names);
        if (i > 0) WriteBytes(names, files[i]);
        CapturedBoxes::Clear();
        auto dlg = std::make_unique<CKorvantaDlg>(Options());
        EXPECT_TRUE(CapturedBoxes::Texts().empty());
        EXPECT_EQ(dlg->m_inDeviceCombo->currentIndex(), positions.inDevice);
        EXPECT_EQ(dlg->m_outDeviceCombo->currentIndex(), positions.outDevice);
        EXPECT_EQ(dlg->m_inDeviceCombo->currentText(), QString::fromStdString(m_b->OutPort()));
        EXPECT_TRUE(Routes(*m_b, *m_a, 60));
        dlg.reset();
        ASSERT_TRUE(m_a->WaitCycles(4));
        m_a->ClearReceived();
    }
}

TEST_F(JackPortsByNameTest, StoredPortThatIsNotThereIsShownNotConnectedAndOpenedWhenItComes) {
    {
        CKorvantaDlg dlg(Options());
        Pick(dlg.m_inDeviceCombo, IndexOf(dlg.m_inDeviceCombo, m_a->OutPort()));
        Pick(dlg.m_outDeviceCombo, IndexOf(dlg.m_outDeviceCombo, m_b->InPort()));
    }
    const std::string synth = m_b->InPort();
    m_b.reset();
    CapturedBoxes::Clear();
    CKorvantaDlg dlg(Options());
    EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{"MIDI出力デバイスが開けません！"});
    EXPECT_EQ(Items(dlg.m_outDeviceCombo), (QStringList{QString::fromStdString(m_a->InPort()), NotConnected(synth)}));
    EXPECT_EQ(dlg.m_outDeviceCombo->currentIndex(), 1);
    EXPECT_EQ(dlg.Setup().outDevice, 1);
    // However narrow the drop-down: the whole label in its tooltip, and its
    // opened list wide enough for it.
    EXPECT_EQ(dlg.m_outDeviceCombo->toolTip(), NotConnected(synth));
    EXPECT_GT(dlg.m_outDeviceCombo->view()->minimumWidth(),
              dlg.m_outDeviceCombo->view()->fontMetrics().horizontalAdvance(NotConnected(synth)));
    m_a->ClearReceived();
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 60, 100}));
    EXPECT_TRUE(HeardNothing(*m_a));

    m_b = std::make_unique<JackPeer>("kvpeerB");
    ASSERT_EQ(m_b->InPort(), synth);
    EXPECT_TRUE(WaitFor([&] { return dlg.m_outDeviceCombo->currentText() == QString::fromStdString(synth); }, 1000));
    EXPECT_TRUE(Routes(*m_a, *m_b, 62));
    EXPECT_EQ(CapturedBoxes::Texts().size(), 1u);
}

// The command line's ports (--in, --out) win over the stored pair and show
// in the lists as picked ones do: one not there yet is shown not connected,
// opened when it comes, and both are saved at the end as picks are.
TEST_F(JackPortsByNameTest, CommandLinePortsAreTheChoiceShownInTheLists) {
    {
        CKorvantaDlg dlg(Options());
        Pick(dlg.m_inDeviceCombo, IndexOf(dlg.m_inDeviceCombo, m_a->OutPort()));
        Pick(dlg.m_outDeviceCombo, IndexOf(dlg.m_outDeviceCombo, m_a->InPort()));
    }
    ASSERT_TRUE(m_a->WaitCycles(4));  // the reset of the closed output has arrived
    m_a->ClearReceived();
    const std::string later = JackServer::UniqueName("kvpeerC") + ":in";
    CKorvantaDlg::Options options = Options();
    options.inPort = PortId{kMidiApiJack, m_b->OutPort()};
    options.outPort = PortId{kMidiApiJack, later};
    CapturedBoxes::Clear();
    auto dlg = std::make_unique<CKorvantaDlg>(options);
    EXPECT_EQ(dlg->m_inDeviceCombo->currentText(), QString::fromStdString(m_b->OutPort()));
    EXPECT_EQ(dlg->m_outDeviceCombo->currentText(), NotConnected(later));
    EXPECT_EQ(dlg->Setup().inDevice, dlg->m_inDeviceCombo->currentIndex());
    EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{"MIDI出力デバイスが開けません！"});

    JackPeer synth("kvpeerC");
    ASSERT_EQ(synth.InPort(), later);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_outDeviceCombo->currentText() == QString::fromStdString(later); }, 1000));
    EXPECT_TRUE(Routes(*m_b, synth, 60));
    EXPECT_TRUE(m_a->Received().empty());
    dlg.reset();
    const auto saved = LoadPortNames(PortNamesFilePath(Options().dataFolder));
    ASSERT_TRUE(saved && saved->in && saved->out);
    EXPECT_EQ(saved->in->port, (PortId{kMidiApiJack, m_b->OutPort()}));
    EXPECT_EQ(saved->out->port, (PortId{kMidiApiJack, later}));

    // The simulator by name, over a stored port.
    options.inPort = PortId{};
    options.outPort.reset();
    dlg = std::make_unique<CKorvantaDlg>(options);
    EXPECT_EQ(dlg->m_inDeviceCombo->currentText(), kSimulatorItem);
    EXPECT_EQ(dlg->m_outDeviceCombo->currentText(), QString::fromStdString(later));
}

TEST_F(JackPortsByNameTest, PortsThatComeAndGoShowWithinASecondWithoutDisturbingTheOpenPair) {
    auto dlg = Start(m_a->OutPort(), m_b->InPort());
    dlg->show();
    // Once the start has settled the window stops looking at the ports
    // (ALSA, which reports no changes, is looked at once a second): JACK's
    // report of the new ports below is what wakes it.
    EXPECT_TRUE(WaitFor(
        [&] {
            const int interval = dlg->PortLookIntervalMs();
            return interval == 0 || interval == 1000;
        },
        2000));
    auto c = std::make_unique<JackPeer>("kvpeerC");
    ASSERT_TRUE(c->Ok());
    const QString cIn = QString::fromStdString(c->InPort());
    const QString cOut = QString::fromStdString(c->OutPort());
    EXPECT_TRUE(WaitFor([&] { return dlg->m_outDeviceCombo->findText(cIn) >= 0; }, 1000));
    EXPECT_TRUE(WaitFor([&] { return dlg->m_inDeviceCombo->findText(cOut) >= 0; }, 1000));
    EXPECT_EQ(dlg->m_inDeviceCombo->itemText(dlg->m_inDeviceCombo->count() - 1), kSimulatorItem);
    // The choice stays: the same ports selected, still routing.
    EXPECT_EQ(dlg->m_inDeviceCombo->currentText(), QString::fromStdString(m_a->OutPort()));
    EXPECT_EQ(dlg->m_outDeviceCombo->currentText(), QString::fromStdString(m_b->InPort()));
    EXPECT_TRUE(Routes(*m_a, *m_b, 60));

    // The new one can be picked.
    Pick(dlg->m_outDeviceCombo, dlg->m_outDeviceCombo->findText(cIn));
    EXPECT_TRUE(Routes(*m_a, *c, 61));
    Pick(dlg->m_outDeviceCombo, dlg->m_outDeviceCombo->findText(QString::fromStdString(m_b->InPort())));
    ASSERT_TRUE(c->WaitCycles(4));

    // A port not in use goes: it leaves the lists, the pair keeps routing.
    c.reset();
    EXPECT_TRUE(WaitFor([&] { return dlg->m_outDeviceCombo->findText(cIn) < 0; }, 1000));
    EXPECT_TRUE(WaitFor([&] { return dlg->m_inDeviceCombo->findText(cOut) < 0; }, 1000));
    EXPECT_EQ(dlg->m_outDeviceCombo->currentText(), QString::fromStdString(m_b->InPort()));
    EXPECT_TRUE(Routes(*m_a, *m_b, 62));
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
    // The program's own ports are never listed.
    for (const QString& item : Items(dlg->m_inDeviceCombo) + Items(dlg->m_outDeviceCombo))
        EXPECT_FALSE(item.startsWith(QString::fromStdString(Options().midiClientName) + ":")) << item.toStdString();
}

TEST_F(JackPortsByNameTest, OutputPortGoesAwayAndComesBackUnderTheSameName) {
    JackPeer other("kvpeerC");
    ASSERT_TRUE(other.Ok());
    auto dlg = Start(m_a->OutPort(), m_b->InPort());
    ASSERT_TRUE(Routes(*m_a, *m_b, 60));  // left sounding
    const std::string synth = m_b->InPort();

    m_b.reset();
    ASSERT_TRUE(WaitFor([&] { return dlg->m_outDeviceCombo->currentText() == NotConnected(synth); }, 1000));
    // Nothing goes to any other port meanwhile.
    ASSERT_TRUE(m_a->Send(Bytes{0x90, 61, 100}));
    EXPECT_TRUE(HeardNothing(*m_a));
    EXPECT_TRUE(other.Received().empty());

    m_b = std::make_unique<JackPeer>("kvpeerB");
    ASSERT_EQ(m_b->InPort(), synth);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_outDeviceCombo->currentText() == QString::fromStdString(synth); }, 1000));
    EXPECT_TRUE(Routes(*m_a, *m_b, 62));
    EXPECT_TRUE(CapturedBoxes::Texts().empty());

    // The note left sounding before the port went is forgotten: the new
    // port hears no note off for it when the output closes.
    m_b->ClearReceived();
    dlg->done(QDialog::Accepted);
    ASSERT_TRUE(m_b->WaitCycles(8));
    const std::vector<Bytes> closing = ReceivedBytes(*m_b);
    for (const Bytes& b : closing) EXPECT_FALSE(b.size() >= 2 && b[0] == 0x80 && b[1] == 60);
    EXPECT_TRUE(std::any_of(closing.begin(), closing.end(),
                            [](const Bytes& b) { return b.size() >= 2 && b[0] == 0x80 && b[1] == 62; }));
    EXPECT_TRUE(other.Received().empty());
}

TEST_F(JackPortsByNameTest, InputPortGoesAwayAndComesBackUnderTheSameName) {
    JackPeer other("kvpeerC");
    ASSERT_TRUE(other.Ok());
    auto dlg = Start(m_a->OutPort(), m_b->InPort());
    ASSERT_TRUE(Routes(*m_a, *m_b, 60));
    const std::string keys = m_a->OutPort();

    m_a.reset();
    ASSERT_TRUE(WaitFor([&] { return dlg->m_inDeviceCombo->currentText() == NotConnected(keys); }, 1000));
    EXPECT_EQ(dlg->m_inDeviceCombo->itemText(dlg->m_inDeviceCombo->count() - 1), kSimulatorItem);
    // Another program's traffic is not taken instead.
    m_b->ClearReceived();
    ASSERT_TRUE(other.Send(Bytes{0x90, 61, 100}));
    WaitFor([] { return false; }, 300);
    for (const Bytes& b : ReceivedBytes(*m_b)) EXPECT_NE(b, (Bytes{0x90, 61, 100}));

    m_a = std::make_unique<JackPeer>("kvpeerA");
    ASSERT_EQ(m_a->OutPort(), keys);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_inDeviceCombo->currentText() == QString::fromStdString(keys); }, 1000));
    EXPECT_TRUE(Routes(*m_a, *m_b, 62));
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
}

TEST_F(JackPortsByNameTest, ConnectionsMadeInAPatchbayAreLeftAlone) {
    auto dlg = Start(m_a->OutPort(), m_b->InPort());
    JackPeer patch("kvpatch");
    ASSERT_TRUE(patch.Ok());
    const std::string own = JackServer::UniqueName("KorvantaTest");
    // Another program feeds our input and listens to our output.
    ASSERT_TRUE(patch.Connect(patch.OutPort(), own + ":in"));
    ASSERT_TRUE(patch.Connect(own + ":out", patch.InPort()));
    // Switching both sides ends only the program's own connections.
    Pick(dlg->m_inDeviceCombo, IndexOf(dlg->m_inDeviceCombo, m_b->OutPort()));
    Pick(dlg->m_outDeviceCombo, IndexOf(dlg->m_outDeviceCombo, m_a->InPort()));
    EXPECT_TRUE(Routes(patch, *m_a, 60));
    EXPECT_TRUE(WaitFor([&] {
        for (const JackPeerEvent& e : patch.Received())
            if (e.bytes == Bytes{0x90, 60, 100}) return true;
        return false;
    }));
}

}  // namespace
}  // namespace kv::test
