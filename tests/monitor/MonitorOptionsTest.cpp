// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor lists' options: following the newest line, real-time
// messages hidden from view, and their keeping between runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "app/AppTestSupport.h"
#include "app/CKorvantaDlg.h"
#include "desktop/FileDialogs.h"
#include "monitor/MonitorListModel.h"
#include "monitor/MonitorListView.h"
#include "persist/MonitorPrefsFile.h"

namespace kv::test {
namespace {

// Tests the MIDI monitor lists from the inside out: first the model's filter alone, then a view
// ten rows tall, then the whole dialog with its preferences file. Packed lines go into a model, a
// filter or key press acts on them, and the rows, copied text or labels are held against what a
// plain loop over the same lines gives. The view tests share one fixture, whose save prompt is
// replaced for the length of each test. Dialog tests run one dialog after another over the same
// data folder, so each reads what was there before it.
uint32_t Short(uint32_t msg) { return MonitorListModel::PackLine(MonitorKind::Short, msg); }

// Three blocks' worth of lines: note lines with every real-time status mixed
// in, a stretch of clock alone (a block that shows nothing under that
// filter), gap lines and system lines.
std::vector<uint32_t> LinesWithRealTime() {
    // About 5,000 notes plus a real-time line after roughly every third one make some 6,670 lines,
    // so a cut at 7,000 falls inside the clock run that follows. The fixed seed gives the same
    // lines on every run.
    std::vector<uint32_t> lines;
    std::mt19937 random(3);
    for (int i = 0; i < 5000; ++i) {
        // The mask keeps both data bytes below 0x80, and the shift puts them above the status
        // byte: 0x3C40 becomes 0x3C4090.
        lines.push_back(Short(0x90 | (random() & 0x7F7F) << 8));
        if (random() % 3 == 0) lines.push_back(Short(0xF8 + random() % 8));
    }
    lines.insert(lines.end(), 9000, Short(0xF8));
    lines.push_back(MonitorListModel::PackLine(MonitorKind::Dropped, 12));
    lines.push_back(MonitorListModel::PackLine(MonitorKind::System, 0));
    for (int i = 0; i < 300; ++i) lines.push_back(Short(0xF8 + random() % 8));
    // A note-off ends the list, so the last shown line stays the same under every filter while the
    // real-time lines just before it come and go.
    lines.push_back(Short(0x403C80));
    return lines;
}

// The reference the model is compared with: a straight pass that keeps order and drops a line when
// its kind shares a bit with the mask. With a mask of 0 it returns every line.
std::vector<uint32_t> ShownOf(const std::vector<uint32_t>& lines, unsigned hidden) {
    std::vector<uint32_t> shown;
    for (uint32_t line : lines)
        if ((MonitorListModel::RealTimeKind(line) & hidden) == 0) shown.push_back(line);
    return shown;
}

bool RowsAre(const MonitorListModel& model, const std::vector<uint32_t>& expected) {
    // Counts are compared first, so the loop below never asks the model for a row it lacks. It
    // also stops at the first wrong row, since one shifted line would otherwise report thousands.
    if (model.Count() != static_cast<int>(expected.size())) {
        ADD_FAILURE() << model.Count() << " rows, " << expected.size() << " expected";
        return false;
    }
    for (size_t row = 0; row < expected.size(); ++row)
        if (model.Text(static_cast<int>(row)) != MonitorListModel::LineText(expected[row])) {
            ADD_FAILURE() << "row " << row << ": " << model.Text(static_cast<int>(row)).toStdString();
            return false;
        }
    return true;
}

// Each kind alone, two kinds with the one between them left visible, and all together, so a mix-up
// of mask bits shows in at least one case.
constexpr unsigned kHiddenCases[] = {
    MonitorListModel::kHideClock,
    MonitorListModel::kHideActiveSensing,
    MonitorListModel::kHideOtherRealTime,
    MonitorListModel::kHideClock | MonitorListModel::kHideOtherRealTime,
    MonitorListModel::kHideAll,
};

// Each filter hides its kinds only, counts them, finds rows and lines in
// both directions, and gives every line back in place when turned off,
// also for lines appended while hidden.
TEST(MonitorListFilter, HidesItsKindsAndGivesThemBackInPlace) {
    const std::vector<uint32_t> lines = LinesWithRealTime();
    for (const unsigned hidden : kHiddenCases) {
        SCOPED_TRACE(hidden);
        MonitorListModel model;
        model.Append(std::vector<uint32_t>(lines.begin(), lines.begin() + 7000));
        model.SetHiddenKinds(hidden);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.Append(std::vector<uint32_t>(lines.begin() + 7000, lines.end()));
        const std::vector<uint32_t> shown = ShownOf(lines, hidden);
        EXPECT_TRUE(RowsAre(model, shown));
        EXPECT_EQ(model.HiddenCount(), lines.size() - shown.size());
        ASSERT_EQ(inserted.count(), 1);
        EXPECT_EQ(inserted.at(0).at(2).toInt() - inserted.at(0).at(1).toInt() + 1,
                  static_cast<int>(shown.size() - ShownOf({lines.begin(), lines.begin() + 7000}, hidden).size()));

        // Type-ahead over the shown lines only: the row the text search gives.
        // F8 reads "[CH09] channel msg", FE "[CH15]", FA..FC "[CH11]".."[CH13]".
        for (const QString& typed : {QStringLiteral("[ch09] channel"), QStringLiteral("[ch15]"), QStringLiteral("[ch1"),
                                     QStringLiteral("[ch01] note off"), QStringLiteral("---"), QStringLiteral("s")}) {
            int expected = -1;
            for (int row = 1; row < model.Count() && expected < 0; ++row)
                if (model.Text(row).startsWith(typed, Qt::CaseInsensitive)) expected = row;
            EXPECT_EQ(model.FindStartingWith(typed, 1), expected) << typed.toStdString();
        }
        // The last rows, asked for past the end: the shown lines alone.
        const MonitorLineSnapshot some = model.Rows({{model.Count() - 5, model.Count() + 3}});
        EXPECT_EQ(some.size(), 5u);
        std::vector<uint32_t> last;
        for (const auto& [line, timeMs] : SnapshotLines(some)) last.push_back(line);
        EXPECT_EQ(last, std::vector<uint32_t>(shown.end() - 5, shown.end()));

        model.SetHiddenKinds(0);
        EXPECT_TRUE(RowsAre(model, lines));
        EXPECT_EQ(model.HiddenCount(), 0u);
    }
}

class MonitorOptionsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousAsk = SetAskSaveTextPath([this](QWidget*) { return m_answer; });
        m_view.setModel(&m_model);
        m_view.resize(300, 10 * m_view.RowHeight() + 2 * m_view.frameWidth());
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    }
    void TearDown() override { SetAskSaveTextPath(m_previousAsk); }
    // The lines, then the frame that shows them.
    void AppendNotes(int count) {
        AppendNotesOnly(count);
        m_view.NextFrame();
    }
    void AppendNotesOnly(int count) {
        std::vector<uint32_t> lines;
        for (int i = 0; i < count; ++i) lines.push_back(Short(0x90 | static_cast<uint32_t>(i % 128) << 8));
        m_model.Append(lines);
    }
    int LastTopRow() const { return m_model.Count() - 10; }
    std::string ShownText() const {
        std::string text;
        for (int row = 0; row < m_model.Count(); ++row) text += m_model.Text(row).toStdString() + "\n";
        return text;
    }

    TempFolder m_folder;
    // Declared before the view, so it is destroyed after the view that uses it.
    MonitorListModel m_model;
    MonitorListView m_view;
    std::optional<std::filesystem::path> m_answer;
    AskPathFunction m_previousAsk;
};

TEST_F(MonitorOptionsViewTest, FollowingKeepsTheLastLineInViewUntilTheUserScrollsUp) {
    m_view.DriveFramesByHand();
    AppendNotes(100);
    EXPECT_EQ(m_view.FirstVisibleRow(), 0) << "off: the view stays where it is";

    m_view.SetFollowNewest(true);
    EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow()) << "turned on away from the end, it goes to the newest line";
    AppendNotes(100);
    EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow()) << "and follows from there";
    AppendNotes(50);
    EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow());
    AppendNotes(1);
    EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow());

    QTest::keyClick(&m_view, Qt::Key_PageUp);
    m_view.verticalScrollBar()->setValue(m_view.verticalScrollBar()->value() - 20);
    const int place = m_view.FirstVisibleRow();
    AppendNotes(30);
    EXPECT_EQ(m_view.FirstVisibleRow(), place);
    // Another option changing applies this one again, still on: no jump.
    m_view.SetFollowNewest(true);
    EXPECT_EQ(m_view.FirstVisibleRow(), place);

    QTest::keyClick(&m_view, Qt::Key_End);
    AppendNotes(30);
    EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow()) << "back at the end it follows again";

    // Lines shown again by a filter turned off keep a following view at the end.
    m_model.SetHiddenKinds(MonitorListModel::kHideClock);
    m_model.Append(std::vector<uint32_t>(40, Short(0xF8)));
    m_model.SetHiddenKinds(0);
    EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow());

    m_view.SetFollowNewest(false);
    AppendNotes(30);
    EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow() - 30);
}

// A following view made smaller (the window resized, or shown for the first
// time after lines came while hidden) stays at the newest line.
TEST_F(MonitorOptionsViewTest, FollowingSurvivesAResize) {
    m_view.DriveFramesByHand();
    AppendNotes(100);
    m_view.SetFollowNewest(true);
    m_view.resize(300, 4 * m_view.RowHeight() + 2 * m_view.frameWidth());
    AppendNotes(10);
    EXPECT_EQ(m_view.FirstVisibleRow(), m_model.Count() - 4);
    m_view.resize(300, 10 * m_view.RowHeight() + 2 * m_view.frameWidth());
    AppendNotes(10);
    EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow());
}

// However fast lines come, a following list scrolls at most once a frame
// (frames driven by hand), each frame ends at the newest line, a frame with
// nothing new does nothing, and the user scrolling up between frames wins.
TEST_F(MonitorOptionsViewTest, FollowingScrollsOnceAFrameAndEndsAtTheNewestLine) {
    m_view.DriveFramesByHand();
    AppendNotes(100);
    m_view.SetFollowNewest(true);
    ASSERT_EQ(m_view.FirstVisibleRow(), LastTopRow());
    int scrolls = 0;
    QObject::connect(m_view.verticalScrollBar(), &QScrollBar::valueChanged, &m_view, [&scrolls] { ++scrolls; });
    struct Case {
        int batches;  // before each frame
        int lines;    // a batch
    };
    for (const Case c : {Case{1, 1}, Case{50, 1}, Case{200, 7}, Case{3, 3000}}) {
        SCOPED_TRACE(testing::Message() << c.batches << " batches of " << c.lines);
        for (int frame = 0; frame < 5; ++frame) {
            const int before = scrolls;
            for (int batch = 0; batch < c.batches; ++batch) AppendNotesOnly(c.lines);
            EXPECT_EQ(scrolls, before) << "nothing moves between frames";
            m_view.NextFrame();
            EXPECT_EQ(scrolls, before + 1);
            EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow()) << "the frame shows the newest line";
            m_view.NextFrame();
            EXPECT_EQ(scrolls, before + 1) << "a frame with nothing new";
        }
    }
    // Scrolled up while lines wait: the frame leaves the view where the user put it.
    AppendNotesOnly(30);
    m_view.verticalScrollBar()->setValue(m_view.verticalScrollBar()->value() - 5);
    const int place = m_view.FirstVisibleRow();
    m_view.NextFrame();
    EXPECT_EQ(m_view.FirstVisibleRow(), place);
    AppendNotes(30);
    EXPECT_EQ(m_view.FirstVisibleRow(), place);
}

// On the frames of the display: the first lines after a quiet spell show at
// once, a burst's last lines by the frame after them, and nothing is left
// unshown when the lines stop.
TEST_F(MonitorOptionsViewTest, FollowingOnTheDisplaysFramesEndsAtTheNewestLineAfterABurst) {
    AppendNotes(100);
    m_view.SetFollowNewest(true);
    QTest::qWait(100);
    AppendNotesOnly(1);
    EXPECT_EQ(m_view.FirstVisibleRow(), LastTopRow()) << "after a quiet spell: at once";
    for (int burst = 0; burst < 3; ++burst) {
        for (int batch = 0; batch < 500; ++batch) AppendNotesOnly(3);
        EXPECT_TRUE(WaitFor([this] { return m_view.FirstVisibleRow() == LastTopRow(); }, 5000)) << "burst " << burst;
    }
    m_view.resize(300, 4 * m_view.RowHeight() + 2 * m_view.frameWidth());
    EXPECT_EQ(m_view.FirstVisibleRow(), m_model.Count() - 4);
}

// A frame is as long as the display's refresh, never shorter than a
// display's could be; unknown or absurd rates stand for 60 a second.
TEST(MonitorListFrames, IntervalFollowsTheDisplaysRefreshRate) {
    const struct {
        double rate;
        int ms;
    } cases[] = {{60, 17},
                 {59.94, 17},
                 {144, 7},
                 {240, 5},
                 {30, 34},
                 {0, 17},
                 {-60, 17},
                 {5, 17},
                 {1e9, 17},
                 {std::numeric_limits<double>::quiet_NaN(), 17},
                 {std::numeric_limits<double>::infinity(), 17}};
    for (const auto& c : cases) EXPECT_EQ(MonitorListView::FrameIntervalMs(c.rate), c.ms) << c.rate;
}

// Copy and save take the lines as shown.
TEST_F(MonitorOptionsViewTest, CopyAndSaveTakeTheShownLines) {
    m_model.Append(LinesWithRealTime());
    m_model.SetHiddenKinds(MonitorListModel::kHideClock | MonitorListModel::kHideActiveSensing);
    const std::string shown = ShownText();
    // Both checks make the comparisons below meaningful: the clock lines must be gone and the FA
    // lines, which this filter leaves alone, still present.
    ASSERT_EQ(shown.find("[CH09] channel msg"), std::string::npos);
    ASSERT_NE(shown.find("[CH11] channel msg"), std::string::npos);

    QTest::keyClick(&m_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&m_view, Qt::Key_C, Qt::ControlModifier);
    // Copying goes on after the key press returns, so the clipboard is read only once the view
    // reports it finished; saving is waited for in the same way.
    ASSERT_TRUE(WaitFor([this] { return !m_view.Copying(); }, 10000));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of thousands of lines.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString() == shown);

    m_answer = m_folder.Path() / "monitor.txt";
    m_view.m_saveAction->trigger();
    ASSERT_TRUE(WaitFor([this] { return !m_view.Saving(); }, 10000));
    std::ifstream in(*m_answer, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str() == shown);
}

// With lines hidden the list ends at its last shown line: no empty rows
// below it to scroll or move to, and no lines beyond it for assistive
// technology.
TEST_F(MonitorOptionsViewTest, HiddenLinesLeaveNoEmptyRowsAtTheEnd) {
    AppendNotes(20);
    m_model.Append(std::vector<uint32_t>(30, Short(0xF8)));
    m_model.SetHiddenKinds(MonitorListModel::kHideClock);
    AppendNotes(5);
    m_model.Append(std::vector<uint32_t>(30, Short(0xF8)));
    // 85 lines were appended, of which 20 + 5 notes are shown. The hidden runs lie both in the
    // middle and at the end, and neither may count as rows.
    EXPECT_EQ(m_model.rowCount(), 25);
    QTest::keyClick(&m_view, Qt::Key_End);
    EXPECT_EQ(m_view.currentIndex().row(), 24);
    EXPECT_EQ(m_view.currentIndex().data().toString(), m_model.Text(24));
    EXPECT_EQ(m_view.verticalScrollBar()->maximum(), 25 - 10);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&m_view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->childCount(), 25);
}

using MonitorOptionsWindowTest = NoMidiWindowTest;

QStringList MenuTexts(const QWidget* list) {
    QStringList texts;
    for (const QAction* action : list->actions())
        if (!action->isSeparator()) texts << action->text();
    return texts;
}

// The options start off, are in both lists' menus, apply to both lists,
// come back in the next run and survive nothing worse than a damaged file.
TEST_F(MonitorOptionsWindowTest, OptionsAreKeptBetweenRunsAndDamageIsIgnored) {
    using namespace std::literals;
    const std::filesystem::path prefsPath = MonitorPrefsFilePath(Options().dataFolder);
    {
        CKorvantaDlg dlg(Options());
        EXPECT_EQ(dlg.Prefs(), MonitorPrefs{});
        EXPECT_EQ(dlg.m_inHiddenLabel, nullptr);
        EXPECT_FALSE(dlg.m_inList->FollowsNewest());
        EXPECT_EQ(MenuTexts(dlg.m_inList), MenuTexts(dlg.m_outList));
        EXPECT_TRUE(MenuTexts(dlg.m_inList).contains(dlg.m_hideClockAction->text()));
        EXPECT_FALSE(std::filesystem::exists(prefsPath)) << "nothing chosen, nothing written";

        dlg.show();
        dlg.m_inModel->Append(std::vector<uint32_t>(1234, Short(0xF8)));
        dlg.m_inModel->Append({Short(0x403C90)});
        dlg.m_outModel->Append(std::vector<uint32_t>(500, Short(0x403C90)));
        ASSERT_EQ(dlg.m_outList->FirstVisibleRow(), 0);
        dlg.m_hideClockAction->trigger();
        dlg.m_followNewestAction->trigger();
        EXPECT_TRUE(dlg.m_outList->FirstVisibleRow() > 0 && dlg.m_outList->AtLastLine())
            << "the option turned on goes to the newest line";
        EXPECT_EQ(dlg.m_inModel->Count(), 1);
        EXPECT_TRUE(dlg.m_inHiddenLabel->isVisible());
        EXPECT_EQ(dlg.m_inHiddenLabel->text(), QStringLiteral("非表示: 1,234 行"));
        EXPECT_EQ(dlg.m_outHiddenLabel->text(), QStringLiteral("非表示: 0 行"));
        EXPECT_TRUE(dlg.m_outList->FollowsNewest());
        dlg.m_inModel->Append({Short(0xF8)});
        EXPECT_EQ(dlg.m_inHiddenLabel->text(), QStringLiteral("非表示: 1,235 行"));
        dlg.done(0);
    }
    {
        CKorvantaDlg dlg(Options());
        MonitorPrefs expected;
        expected.followNewest = true;
        expected.hideClock = true;
        EXPECT_EQ(dlg.Prefs(), expected);
        EXPECT_TRUE(dlg.m_hideClockAction->isChecked());
        EXPECT_TRUE(dlg.m_inList->FollowsNewest());
        EXPECT_EQ(dlg.m_outModel->HiddenKinds(), MonitorListModel::kHideClock);
        dlg.done(0);
    }
    const std::string damaged[] = {
        "hide_clock=2\nfollow_newest=yes\n\0\xff=1\nhide_active_sensing"s,
        std::string(kMonitorPrefsMaxBytes + 1, '\n') + "hide_clock=1\n",
        "=1\n==\nhide_clock\n",
    };
    for (const std::string& bytes : damaged) {
        std::ofstream(prefsPath, std::ios::binary | std::ios::trunc) << bytes;
        CKorvantaDlg dlg(Options());
        EXPECT_EQ(dlg.Prefs(), MonitorPrefs{});
        dlg.done(0);
    }
    std::filesystem::remove(prefsPath);
    std::filesystem::create_directory(prefsPath);
    CKorvantaDlg dlg(Options());
    EXPECT_EQ(dlg.Prefs(), MonitorPrefs{}) << "a folder in its place";
    dlg.done(0);
}

}  // namespace
}  // namespace kv::test
