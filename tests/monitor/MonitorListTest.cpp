// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor lists: lines lost under load, type-ahead, selection, copy and
// save, accessibility, and the drain's sleep when nothing comes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "JackServer.h"
#include "app/AppTestSupport.h"
#include "app/CKorvantaDlg.h"
#include "desktop/FileDialogs.h"
#include "monitor/MonitorListModel.h"
#include "monitor/MonitorListView.h"

namespace kv::test {
namespace {

using MonitorWindowTest = NoMidiWindowTest;

uint32_t Short(uint32_t msg) { return MonitorListModel::PackLine(MonitorKind::Short, msg); }
uint32_t Gap(uint32_t count) { return MonitorListModel::PackLine(MonitorKind::Dropped, count); }
uint32_t Unsent(uint32_t count) { return MonitorListModel::PackLine(MonitorKind::Unsent, count); }
uint32_t Lost(uint32_t count) { return MonitorListModel::PackLine(MonitorKind::Lost, count); }

// The n-th message of a run: every n below 2^18 gives its own line.
uint32_t NumberedNoteOn(uint32_t n) { return (0x90 | (n & 15)) | ((n >> 4) & 127) << 8 | ((n >> 11) & 127) << 16; }

// Row of the first difference, or -1.
int FirstDifference(const MonitorListModel& model, const std::vector<uint32_t>& expected) {
    const int rows = std::max<int>(model.Count(), static_cast<int>(expected.size()));
    for (int row = 0; row < rows; ++row) {
        if (row >= model.Count() || row >= static_cast<int>(expected.size())) return row;
        if (model.Text(row) != MonitorListModel::LineText(expected[static_cast<size_t>(row)])) return row;
    }
    return -1;
}

TEST(MonitorLines, GapLinesShowTheirCounts) {
    EXPECT_EQ(MonitorListModel::LineText(Gap(7232)), QStringLiteral("--- 表示できなかった行: 7232 ---"));
    EXPECT_EQ(MonitorListModel::LineText(Unsent(16777215)), QStringLiteral("--- 送信できなかったメッセージ: 16777215 ---"));
    EXPECT_EQ(MonitorListModel::LineText(Lost(3)), QStringLiteral("--- 受信できなかったメッセージ: 3 ---"));
    EXPECT_EQ(MonitorListModel::LineText(Lost(kLostUncounted)), QStringLiteral("--- 受信できなかったメッセージ: 数は不明 ---"))
        << "an input that knows only that it lost messages shows no count";
}

// A loss of unknown size is never added into a counted one, nor they into it.
TEST(MonitorLines, UncountedLossesStayApart) {
    MonitorListModel model;
    model.Append({Lost(2), Lost(kLostUncounted), Lost(kLostUncounted), Lost(3), Lost(4)});
    ASSERT_EQ(model.Count(), 4);
    EXPECT_EQ(model.Text(0), QStringLiteral("--- 受信できなかったメッセージ: 2 ---"));
    EXPECT_EQ(model.Text(1), QStringLiteral("--- 受信できなかったメッセージ: 数は不明 ---"));
    EXPECT_EQ(model.Text(2), QStringLiteral("--- 受信できなかったメッセージ: 数は不明 ---"));
    EXPECT_EQ(model.Text(3), QStringLiteral("--- 受信できなかったメッセージ: 7 ---"));
    model.Append({Lost(kLostUncounted)});
    EXPECT_EQ(model.Count(), 5);
}

TEST(MonitorLines, AdjacentGapLinesOfOneKindReadAsOne) {
    MonitorListModel model;
    model.Append({Short(0x403C90), Gap(2)});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.Append({Gap(3), Unsent(1), Unsent(4), Gap(1), Short(0x403C90), Gap(0xFFFFFF), Gap(1)});
    EXPECT_EQ(model.Text(1), QStringLiteral("--- 表示できなかった行: 5 ---"));
    EXPECT_EQ(model.Text(2), QStringLiteral("--- 送信できなかったメッセージ: 5 ---"));
    EXPECT_EQ(model.Text(3), QStringLiteral("--- 表示できなかった行: 1 ---"));
    EXPECT_EQ(model.Text(4), QStringLiteral("[CH01] note on 060 - 064"));
    EXPECT_EQ(model.Text(5), QStringLiteral("--- 表示できなかった行: 16777215 ---"));
    EXPECT_EQ(model.Text(6), QStringLiteral("--- 表示できなかった行: 1 ---")) << "a count past 24 bits starts a new line";
    EXPECT_EQ(model.Count(), 7);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 2);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 6);

    // A batch that only extends the last line inserts nothing.
    model.Append({Gap(4)});
    EXPECT_EQ(model.Text(6), QStringLiteral("--- 表示できなかった行: 5 ---"));
    EXPECT_EQ(model.Count(), 7);
    EXPECT_EQ(inserted.count(), 1);
}


// A list with every kind of line: every status byte, data bytes up to 255,
// system and long data lines, gap lines, a kind the program never writes.
std::vector<uint32_t> LinesOfEveryKind() {
    std::vector<uint32_t> lines;
    std::mt19937 random(7);
    for (uint32_t status = 0; status < 256; ++status) {
        lines.push_back(Short(status | (status * 7 % 256) << 8 | (status * 13 % 256) << 16));
        lines.push_back(Short(status | (random() & 0xFFFF) << 8));
    }
    for (int i = 0; i < 2000; ++i) lines.push_back(Short(0x90 | (random() & 0x0F) | (random() & 0x7F7F) << 8));
    const uint32_t others[] = {
        MonitorListModel::PackLine(MonitorKind::System, 0), MonitorListModel::PackLine(MonitorKind::LongData, 0),
        Gap(1), Gap(7232), Gap(72), Unsent(12), Unsent(16777215), Lost(5), Lost(kLostUncounted), 0x07403C91u};
    for (size_t i = 0; i < std::size(others); ++i) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(300 * i + 17), others[i]);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(200 * i + 1000), others[i]);
    }
    return lines;
}

// The list draws its plain lines itself: every line, with or without its
// time, wide or narrow (elided), selected, current or not, looks exactly
// as the style draws it through an item delegate.
TEST(MonitorListPainting, LinesLookAsTheStyleDrawsThem) {
    std::vector<uint32_t> lines = LinesOfEveryKind();
    lines.erase(lines.begin(), lines.begin() + 900);
    lines.resize(40);
    lines.insert(lines.begin() + 3, Gap(72));
    lines.insert(lines.begin() + 6, Short(0x7F05C3));  // the longest text, a program change
    std::vector<int64_t> times;
    for (size_t i = 0; i < lines.size(); ++i) times.push_back(1'797'251'696'789 + 1237 * static_cast<int64_t>(i));
    MonitorListModel model;
    model.Append(lines, times);
    MonitorListView own;
    MonitorListView byStyle;
    byStyle.setItemDelegate(new QStyledItemDelegate(&byStyle));
    for (MonitorListView* view : {&own, &byStyle}) {
        view->setModel(&model);
        view->show();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&byStyle));
    for (const bool withTimes : {false, true}) {
        model.SetShowTimes(withTimes);
        for (const int width : {400, 260, 120}) {
            SCOPED_TRACE(testing::Message() << "times " << withTimes << ", width " << width);
            for (MonitorListView* view : {&own, &byStyle}) {
                view->resize(width, 45 * view->RowHeight());
                view->selectionModel()->select(QItemSelection(model.index(5, 0), model.index(8, 0)),
                                               QItemSelectionModel::ClearAndSelect);
                view->selectionModel()->setCurrentIndex(model.index(2, 0), QItemSelectionModel::NoUpdate);
            }
            const QImage drawn = own.viewport()->grab().toImage();
            EXPECT_TRUE(drawn == byStyle.viewport()->grab().toImage());
        }
    }
}

// Type-ahead gives the row the list's own search (over the formatted texts)
// gives, key by key, typed characters adding up, from several current lines.
TEST(MonitorListTypeAhead, FindsWhatTheTextSearchFinds) {
    MonitorListModel model;
    model.Append(LinesOfEveryKind());
    const int last = model.Count() - 1;
    const QString typed[] = {
        "[",
        "[ch05] note on",
        "[CH16] CHANNEL MSG 2",
        "[ch1",
        "[ch01] note off 000 - 00",
        "[ch09] channel msg 255 - 25",
        "[ch09] channel msg 124 - 092",
        "[ch09] channel msg 124 - 0920",
        "[ch10] note on 060 - 064",
        "s",
        "system msg",
        "system msgx",
        "LONG DATA",
        "-",
        "--- 表示できなかった行: 7",
        "--- 表示できなかった行: 7232 ---",
        "--- 表示できなかった行: 7232 ---x",
        "--- 送信できなかったメッセージ: 1",
        "--- 送信できなかったメッセージ: 16777215 -",
        "--- 受信できなかったメッセージ: 5",
        "--- 受信できなかったメッセージ: 数は",
        "--- 受信できなかったメッセージ: 数は不明 ---",
        "--- 受信できなかったメッセージ: 数は不明 ---x",
        "x",
        "aaa",
        "[[[",
        "sss",
        "---",
        "  ",
        QString::fromUtf8("ſys"),   // folds to "sys"
        QString::fromUtf8("ＳＹＳ"),  // full width: no line
        QString::fromUtf8("𐐀"),     // a surrogate pair
    };
    struct IntervalGuard {
        int old = QApplication::keyboardInputInterval();
        ~IntervalGuard() { QApplication::setKeyboardInputInterval(old); }
    } guard;
    QApplication::setKeyboardInputInterval(600000);  // every key of a string adds up
    for (const QString& text : typed) {
        for (int from : {-1, 0, 1017, last}) {
            SCOPED_TRACE(text.toStdString() + " from row " + std::to_string(from));
            MonitorListView view, reference;
            view.setModel(&model);
            reference.setModel(&model);
            if (from >= 0) {
                view.setCurrentIndex(model.index(from, 0));
                reference.setCurrentIndex(model.index(from, 0));
            }
            for (int i = 0; i < text.size(); ++i) {
                const int n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
                view.keyboardSearch(text.mid(i, n));
                reference.QAbstractItemView::keyboardSearch(text.mid(i, n));
                ASSERT_EQ(view.currentIndex().row(), reference.currentIndex().row()) << "after " << i + 1 << " characters";
                i += n - 1;
            }
        }
    }
    // After the interval a key starts a new search, after the current line.
    QApplication::setKeyboardInputInterval(0);
    MonitorListView view, reference;
    view.setModel(&model);
    reference.setModel(&model);
    for (QChar key : QStringLiteral("[s-l[-s")) {
        QTest::qWait(3);
        view.keyboardSearch(key);
        reference.QAbstractItemView::keyboardSearch(key);
        ASSERT_EQ(view.currentIndex().row(), reference.currentIndex().row());
    }
}

// Keys typed into the list reach the search.
TEST(MonitorListTypeAhead, KeysTypedInTheListMoveToTheLine) {
    MonitorListModel model;
    model.Append({Short(0x403C90), MonitorListModel::PackLine(MonitorKind::System, 0), Short(0x403C94), Gap(3)});
    MonitorListView view;
    view.setModel(&model);
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::keyClicks(&view, "[CH05");
    EXPECT_EQ(view.currentIndex().row(), 2);
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(&view, "sy");
    EXPECT_EQ(view.currentIndex().row(), 1);
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(&view, "-");
    EXPECT_EQ(view.currentIndex().row(), 3);
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(&view, "[");
    EXPECT_EQ(view.currentIndex().row(), 0) << "the search goes round";
}


// A shown list of lines, and the text file dialog answered with a path.
class MonitorListFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        CapturedBoxes::Clear();
        m_previousAsk = SetAskSaveTextPath([this](QWidget*) { return m_answer; });
        m_view.setModel(&m_model);
        m_view.resize(300, 10 * m_view.RowHeight() + 2 * m_view.frameWidth());
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    }
    void TearDown() override { SetAskSaveTextPath(m_previousAsk); }
    QPoint RowPoint(int row) const { return {5, row * m_view.RowHeight() + m_view.RowHeight() / 2}; }
    static std::string FileText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string ExpectedText() const {
        std::string text;
        for (int row = 0; row < m_model.Count(); ++row) text += m_model.Text(row).toStdString() + "\n";
        return text;
    }
    std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
        return files;
    }

    TempFolder m_folder;
    MonitorListModel m_model;
    MonitorListView m_view;
    std::optional<std::filesystem::path> m_answer;
    AskPathFunction m_previousAsk;
};

TEST_F(MonitorListFileTest, RangesSelectedWithMouseAndKeysAreCopiedInListOrder) {
    m_model.Append(LinesOfEveryKind());
    auto copied = [this] {
        EXPECT_TRUE(WaitFor([this] { return !m_view.Copying(); }, 10000));
        return QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    };
    auto rows = [this](std::initializer_list<int> list) {
        QStringList texts;
        for (int row : list) texts << m_model.Text(row);
        return texts;
    };
    QTest::mouseClick(m_view.viewport(), Qt::LeftButton, {}, RowPoint(2));
    QTest::mouseClick(m_view.viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(5));
    QTest::keyClick(&m_view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copied(), rows({2, 3, 4, 5}));

    // A line picked with Ctrl before them, then the range grown with Shift+Down.
    QTest::mouseClick(m_view.viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(0));
    QTest::mouseClick(m_view.viewport(), Qt::LeftButton, {}, RowPoint(7));
    QTest::keyClick(&m_view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&m_view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::mouseClick(m_view.viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(1));
    QTest::keyClick(&m_view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copied(), rows({1, 7, 8, 9}));

    // Everything, kept as one range however long the list.
    QTest::keyClick(&m_view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_view.selectionModel()->selection().size(), 1);
    m_view.m_copyAction->trigger();
    ASSERT_TRUE(WaitFor([this] { return !m_view.Copying(); }, 10000));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), ExpectedText());
}

// The text is made on a thread of its own from the lines selected at the
// key press: lines cleared meanwhile still arrive, and of two copies in
// quick succession the later one is what the clipboard ends with.
TEST_F(MonitorListFileTest, CopyTakesTheLinesOfItsMomentAndTheLatestCopyWins) {
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    std::vector<uint32_t> lines(1'000'000, Short(0x403C90));
    lines.back() = Short(0x7F3E80);
    m_model.Append(lines);
    QTest::keyClick(&m_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&m_view, Qt::Key_C, Qt::ControlModifier);
    const std::string expected = ExpectedText();
    m_model.Clear();
    ASSERT_TRUE(WaitFor([this] { return !m_view.Copying(); }, 20000));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString() == expected) << "the whole million lines";

    m_model.Append(lines);
    QTest::keyClick(&m_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&m_view, Qt::Key_C, Qt::ControlModifier);
    QTest::mouseClick(m_view.viewport(), Qt::LeftButton, {}, RowPoint(0));
    QTest::keyClick(&m_view, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return !m_view.Copying(); }, 20000));
    // A result of the first copy still under way must not arrive later.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), m_model.Text(0) + QLatin1Char('\n'));
}

TEST_F(MonitorListFileTest, ContextMenuSavesTheWholeListAsUtf8Text) {
    m_model.Append(LinesOfEveryKind());
    m_answer = m_folder.Path() / "monitor.txt";
    // The list's own menu comes up on a right click.
    QStringList items;
    QTimer::singleShot(0, [&items] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            for (QAction* action : popup->actions()) items << action->text();
            popup->close();
        }
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, RowPoint(1), m_view.viewport()->mapToGlobal(RowPoint(1)));
    QApplication::sendEvent(m_view.viewport(), &click);
    EXPECT_EQ(items, (QStringList{"コピー(&C)", "すべて選択(&A)", "ファイルに保存(&S)..."}));

    m_view.m_saveAction->trigger();
    ASSERT_TRUE(WaitFor([this] { return !m_view.Saving(); }, 10000));
    EXPECT_EQ(FileText(*m_answer), ExpectedText());
    EXPECT_NE(ExpectedText().find("--- 表示できなかった行: 7232 ---\n"), std::string::npos);
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
    EXPECT_EQ(FilesIn(m_folder.Path()).size(), 1u) << "no temporary file left";

    // A cancelled dialog saves nothing.
    m_answer.reset();
    m_view.m_saveAction->trigger();
    EXPECT_FALSE(m_view.Saving());
}

TEST_F(MonitorListFileTest, FailedSaveSaysSoAndLeavesNoFileBehind) {
    m_model.Append(LinesOfEveryKind());
    const std::filesystem::path notAFolder = m_folder.Path() / "plain";
    std::ofstream(notAFolder) << "x";
    m_answer = notAFolder / "monitor.txt";
    m_view.m_saveAction->trigger();
    ASSERT_TRUE(WaitFor([this] { return !m_view.Saving(); }, 10000));
    ASSERT_EQ(CapturedBoxes::Texts().size(), 1u);
    EXPECT_EQ(CapturedBoxes::Texts()[0].rfind("モニターの行を保存できませんでした。\n" + m_answer->string(), 0), 0u)
        << CapturedBoxes::Texts()[0];
    EXPECT_EQ(FilesIn(m_folder.Path()), std::vector<std::filesystem::path>{notAFolder});
}

// A save cut short (the list closed while it runs) leaves the old file as it
// was, or the whole new one: never a part.
TEST_F(MonitorListFileTest, SaveCutShortLeavesTheOldFileWhole) {
    std::vector<uint32_t> lines(2'000'000, Short(0x403C90));
    m_model.Append(lines);
    const std::filesystem::path target = m_folder.Path() / "monitor.txt";
    std::ofstream(target) << "old\n";
    {
        MonitorListView view;
        view.setModel(&m_model);
        m_answer = target;
        view.m_saveAction->trigger();
        EXPECT_TRUE(view.Saving());
    }
    EXPECT_EQ(FilesIn(m_folder.Path()), std::vector<std::filesystem::path>{target});
    const std::string text = FileText(target);
    EXPECT_TRUE(text == "old\n" || text == ExpectedText()) << text.size() << " bytes";
}


// Assistive technology sees each line as a list item with its text, the
// current line as the focused child, and the selected lines as selected.
TEST(MonitorListAccessibility, LinesAreListItemsWithTheirText) {
    QAccessible::setActive(true);
    struct Inactive {
        ~Inactive() { QAccessible::setActive(false); }
    } inactiveAfterwards;
    MonitorListModel model;
    model.Append(LinesOfEveryKind());
    model.Append(std::vector<uint32_t>(1'000'000, Short(0x403C90)));
    MonitorListView view;
    view.setModel(&model);
    view.resize(300, 10 * view.RowHeight() + 2 * view.frameWidth());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), model.Count());
    for (int row : {0, 17, 1017, model.Count() - 1}) {
        QAccessibleInterface* line = list->child(row);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->role(), QAccessible::ListItem);
        EXPECT_EQ(line->text(QAccessible::Name), model.Text(row));
        EXPECT_EQ(line->parent(), list);
        EXPECT_EQ(list->indexOfChild(line), row);
        EXPECT_EQ(list->child(row), line) << "one interface per line";
    }
    EXPECT_EQ(list->child(model.Count()), nullptr);

    // The current line is the focus child; selected lines say so.
    view.setFocus();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(5, 2 * view.RowHeight() + 1));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 3 * view.RowHeight() + 1));
    ASSERT_TRUE(view.hasFocus());
    QAccessibleInterface* focused = list->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(list->indexOfChild(focused), 3);
    EXPECT_TRUE(focused->state().focused);
    EXPECT_TRUE(list->child(2)->state().selected);
    EXPECT_FALSE(list->child(4)->state().selected);
    EXPECT_TRUE(list->child(model.Count() - 1)->state().offscreen);

    // A point on the screen finds the line drawn there.
    const QRect third = list->child(2)->rect();
    QAccessibleInterface* hit = list->childAt(third.center().x(), third.center().y());
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(list->indexOfChild(hit), 2);

    // A tool walking through every line leaves no interface per line behind.
    const QAccessible::Id firstId = QAccessible::uniqueId(list->child(0));
    for (int row = 0; row < model.Count(); ++row) ASSERT_NE(list->child(row), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(firstId), nullptr);
    EXPECT_EQ(list->indexOfChild(list->child(0)), 0);

    // Lines that go away leave interfaces that say so instead of failing.
    QAccessibleInterface* last = list->child(model.Count() - 1);
    model.Clear();
    EXPECT_EQ(list->childCount(), 0);
    EXPECT_FALSE(last->isValid());
    EXPECT_TRUE(last->text(QAccessible::Name).isEmpty());
}

// The window stops draining while the MIDI thread floods the monitor: the
// lists show every line that got through, and at each place where lines were
// lost one line with their number.
TEST_F(MonitorWindowTest, StalledWindowShowsEachGapWithItsCountInBothLists) {
    CKorvantaDlg dlg(Options());
    dlg.m_drainTimer->stop();
    auto send = [&dlg](uint32_t from, uint32_t to) {
        std::thread midi([&dlg, from, to] {
            for (uint32_t n = from; n < to; ++n) dlg.Engine().OnShortMsg(NumberedNoteOn(n));
        });
        midi.join();
    };
    auto drainAll = [&dlg] {
        for (int i = 0; i < 64; ++i) dlg.DrainMonitor();
    };
    // Each message makes an IN and an OUT line; the queue holds 65,536.
    const uint32_t held = static_cast<uint32_t>(MonitorQueue::kDefaultCapacity / 2);
    send(0, 40000);
    dlg.DrainMonitor();  // one batch makes room again
    send(40000, 40100);
    drainAll();
    send(40100, 140100);  // nothing follows this gap
    drainAll();

    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < held; ++n) expected.push_back(Short(NumberedNoteOn(n)));
    expected.push_back(Gap(40000 - held));
    for (uint32_t n = 40000; n < 40100 + held; ++n) expected.push_back(Short(NumberedNoteOn(n)));
    expected.push_back(Gap(140100 - 40100 - held));
    EXPECT_EQ(FirstDifference(*dlg.m_inModel, expected), -1);
    EXPECT_EQ(FirstDifference(*dlg.m_outModel, expected), -1);
    dlg.done(QDialog::Rejected);
}


// With nothing to show the drain timer stands still; a line from the MIDI
// thread wakes the window, shows, and the timer runs again until the queue
// is empty once more.
TEST_F(MonitorWindowTest, IdleWindowStopsItsDrainTimerAndWakesForTheNextLine) {
    CKorvantaDlg dlg(Options());
    ASSERT_TRUE(WaitFor([&] { return !dlg.m_drainTimer->isActive(); }, 2000)) << "the timer still runs while idle";
    std::thread midi([&dlg] { dlg.Engine().OnShortMsg(0x403C90); });
    midi.join();
    ASSERT_TRUE(WaitFor([&] { return dlg.m_inModel->rowCount() == 1; }, 5000));
    EXPECT_EQ(Lines(dlg.m_outModel), QStringList{"[CH01] note on 060 - 064"});
    EXPECT_TRUE(WaitFor([&] { return !dlg.m_drainTimer->isActive(); }, 2000));
    // Again after the quiet spell, from the user-interface thread this time.
    dlg.Engine().SendAndLog(0x403D90);
    EXPECT_TRUE(WaitFor([&] { return dlg.m_outModel->rowCount() == 2; }, 5000));
    dlg.done(QDialog::Rejected);
}

}  // namespace
}  // namespace kv::test
