// SPDX-License-Identifier: GPL-3.0-or-later
// The time of each monitor line: kept always, shown on request, in the
// lists, their copies and saved files, and for assistive technology.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/CKorvantaDlg.h"
#include "app/RoutingCore.h"
#include "desktop/FileDialogs.h"
#include "monitor/MonitorListModel.h"
#include "monitor/MonitorListView.h"
#include "persist/MonitorPrefsFile.h"

namespace kv::test {
namespace {

// 2026-12-14 12:34:56.789 UTC.
constexpr int64_t kNoonMs = 1'797'251'696'789;

std::atomic<int64_t> g_nowMs{kNoonMs};
int64_t TestClock() noexcept { return g_nowMs.load(); }

uint32_t Short(uint32_t msg) { return MonitorListModel::PackLine(MonitorKind::Short, msg); }

// The time as a line in UTC starts with it, worked out without the program.
std::string UtcPrefix(int64_t ms) {
    const int64_t second = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", static_cast<int>(second / 3600 % 24),
                  static_cast<int>(second / 60 % 60), static_cast<int>(second % 60), static_cast<int>(ms % 1000));
    return text;
}

// The time zone for the test's formatting; the one before comes back after.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* before = ::getenv("TZ")) m_before = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (m_before) ::setenv("TZ", m_before->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_before;
};

std::string ModelText(const MonitorListModel& model) {
    std::string text;
    for (int row = 0; row < model.Count(); ++row) text += model.Text(row).toStdString() + "\n";
    return text;
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines through the real queue with a clock of the test's, across blocks of
// the list, a gap among them: the same lines read with and without their
// times, the times in the order the lines came, also for lines that came
// while times were not shown; assistive technology reads what is shown.
using MonitorTimesWindowTest = NoMidiWindowTest;

TEST_F(MonitorTimesWindowTest, TimesShowAndHideOnTheSameLinesInArrivalOrder) {
    const TimeZone utc("UTC");
    CKorvantaDlg::Options options = Options();
    options.core = std::make_shared<RoutingCore>(options.midiClientName, &TestClock);
    CKorvantaDlg dlg(options);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.m_drainTimer->stop();
    auto drainAll = [&dlg] {
        for (int i = 0; i < 16; ++i) dlg.DrainMonitor();
    };
    EXPECT_FALSE(dlg.m_showTimesAction->isChecked());
    EXPECT_EQ(dlg.m_showTimesAction->text(), QStringLiteral("時刻を表示(&I)"));
    EXPECT_TRUE(dlg.m_inList->actions().contains(dlg.m_showTimesAction));
    EXPECT_TRUE(dlg.m_outList->actions().contains(dlg.m_showTimesAction));

    // 9,000 messages, 7 ms apart: three blocks of lines, over a minute.
    std::vector<uint32_t> lines;
    std::vector<int64_t> times;
    for (uint32_t n = 0; n < 9000; ++n) {
        g_nowMs = kNoonMs + 7 * n;
        const uint32_t msg = 0x90 | (n % 16) | (n / 16 % 128) << 8 | 0x40 << 16;
        dlg.Engine().OnShortMsg(msg);
        lines.push_back(Short(msg));
        times.push_back(g_nowMs);
    }
    drainAll();
    // The In list holds half the queue; the rest of a flood is lost and
    // reads as one gap line with the time of the line after it.
    g_nowMs = kNoonMs + 3'600'000;
    for (uint32_t n = 0; n < 40000; ++n) dlg.Engine().OnShortMsg(0x403C90);
    dlg.DrainMonitor();  // one batch makes room again
    g_nowMs = kNoonMs + 7'200'000;
    dlg.Engine().OnShortMsg(0x403D90);
    drainAll();
    const uint32_t held = static_cast<uint32_t>(MonitorQueue::kDefaultCapacity / 2);
    lines.insert(lines.end(), held, Short(0x403C90));
    times.insert(times.end(), held, kNoonMs + 3'600'000);
    lines.push_back(MonitorListModel::PackLine(MonitorKind::Dropped, 40000 - held));
    times.push_back(kNoonMs + 7'200'000);
    lines.push_back(Short(0x403D90));
    times.push_back(kNoonMs + 7'200'000);

    auto expected = [&lines, &times](bool withTimes) {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
            text += (withTimes ? UtcPrefix(times[i]) : "") + MonitorListModel::LineText(lines[i]).toStdString() + "\n";
        return text;
    };
    ASSERT_EQ(dlg.m_inModel->Count(), static_cast<int>(lines.size()));
    EXPECT_TRUE(ModelText(*dlg.m_inModel) == expected(false)) << "off: the lines read as they always did";

    dlg.m_showTimesAction->trigger();
    EXPECT_TRUE(dlg.m_inModel->ShowsTimes());
    EXPECT_TRUE(dlg.m_outModel->ShowsTimes());
    EXPECT_EQ(dlg.m_inModel->Text(0), QStringLiteral("12:34:56.789 [CH01] note on 000 - 064"));
    EXPECT_EQ(dlg.m_inModel->index(4096, 0).data().toString(), QStringLiteral("12:35:25.461 [CH01] note on 000 - 064"));
    EXPECT_EQ(dlg.m_inModel->Text(9000 + static_cast<int>(held)),
              QStringLiteral("14:34:56.789 --- 表示できなかった行: %1 ---").arg(40000 - held));
    EXPECT_TRUE(ModelText(*dlg.m_inModel) == expected(true));
    EXPECT_TRUE(ModelText(*dlg.m_outModel) == expected(true));

    QAccessible::setActive(true);
    struct Inactive {
        ~Inactive() { QAccessible::setActive(false); }
    } inactiveAfterwards;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(dlg.m_inList);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->child(0), nullptr);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("12:34:56.789 [CH01] note on 000 - 064"));

    dlg.m_showTimesAction->trigger();
    EXPECT_TRUE(ModelText(*dlg.m_inModel) == expected(false));
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("[CH01] note on 000 - 064"));
    dlg.done(QDialog::Rejected);
}

// The option starts off, is saved when changed, comes back in the next run,
// and a damaged value leaves it off.
TEST_F(MonitorTimesWindowTest, OptionIsKeptBetweenRunsAndDamageIsIgnored) {
    const std::filesystem::path prefsPath = MonitorPrefsFilePath(Options().dataFolder);
    {
        CKorvantaDlg dlg(Options());
        EXPECT_FALSE(dlg.Prefs().showTimes);
        EXPECT_FALSE(dlg.m_inModel->ShowsTimes());
        dlg.m_showTimesAction->trigger();
        dlg.done(0);
    }
    EXPECT_NE(FileText(prefsPath).find("show_times=1\n"), std::string::npos);
    {
        CKorvantaDlg dlg(Options());
        EXPECT_TRUE(dlg.Prefs().showTimes);
        EXPECT_TRUE(dlg.m_showTimesAction->isChecked());
        EXPECT_TRUE(dlg.m_inModel->ShowsTimes());
        EXPECT_TRUE(dlg.m_outModel->ShowsTimes());
        dlg.done(0);
    }
    for (const char* damaged : {"show_times=2\n", "show_times=yes\n", "show_times\n", "show_times=1 \n"}) {
        SCOPED_TRACE(damaged);
        std::ofstream(prefsPath, std::ios::binary | std::ios::trunc) << damaged;
        CKorvantaDlg dlg(Options());
        EXPECT_FALSE(dlg.Prefs().showTimes);
        EXPECT_FALSE(dlg.m_inModel->ShowsTimes());
        dlg.done(0);
    }
}

// A shown list with known times, and the text file dialog answered.
class MonitorTimesViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousAsk = SetAskSaveTextPath([this](QWidget*) { return m_answer; });
        m_view.setModel(&m_model);
        m_view.resize(300, 10 * m_view.RowHeight() + 2 * m_view.frameWidth());
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
        // Notes with a clock between them, over 5,000 lines (two blocks), a
        // gap line, 13 ms apart.
        for (uint32_t n = 0; n < 5000; ++n) {
            m_lines.push_back(n % 3 == 0 ? Short(0xF8) : Short(0x90 | (n % 16) | (n % 128) << 8));
            m_times.push_back(kNoonMs + 13 * static_cast<int64_t>(n));
        }
        m_lines.insert(m_lines.begin() + 10, MonitorListModel::PackLine(MonitorKind::Unsent, 4));
        m_times.insert(m_times.begin() + 10, kNoonMs + 1);
        m_model.Append(m_lines, m_times);
    }
    void TearDown() override { SetAskSaveTextPath(m_previousAsk); }

    std::string Expected(bool withTimes, unsigned hidden) const {
        std::string text;
        for (size_t i = 0; i < m_lines.size(); ++i)
            if ((MonitorListModel::RealTimeKind(m_lines[i]) & hidden) == 0)
                text += (withTimes ? UtcPrefix(m_times[i]) : "") + MonitorListModel::LineText(m_lines[i]).toStdString() +
                        "\n";
        return text;
    }

    TimeZone m_utc{"UTC"};
    TempFolder m_folder;
    std::vector<uint32_t> m_lines;
    std::vector<int64_t> m_times;
    MonitorListModel m_model;
    MonitorListView m_view;
    std::optional<std::filesystem::path> m_answer;
    AskPathFunction m_previousAsk;
};

// Copy and save carry the times exactly when the list shows them, also
// for lines taken one by one around hidden ones.
TEST_F(MonitorTimesViewTest, CopyAndSaveCarryTheTimesWhenShown) {
    struct Case {
        bool times;
        unsigned hidden;
    };
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{true, MonitorListModel::kHideClock}}) {
        SCOPED_TRACE(testing::Message() << "times " << c.times << ", hidden " << c.hidden);
        m_model.SetShowTimes(c.times);
        m_model.SetHiddenKinds(c.hidden);
        const std::string expected = Expected(c.times, c.hidden);
        EXPECT_TRUE(ModelText(m_model) == expected);

        m_view.selectAll();
        m_view.CopySelection();
        ASSERT_TRUE(WaitFor([this] { return !m_view.Copying(); }, 10000));
        EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString() == expected);

        m_answer = m_folder.Path() / "monitor.txt";
        m_view.m_saveAction->trigger();
        ASSERT_TRUE(WaitFor([this] { return !m_view.Saving(); }, 10000));
        EXPECT_TRUE(FileText(*m_answer) == expected);
    }
}

// A copy shares the list's storage: what the list does afterwards (more
// lines, a gap added to its last line, its storage outgrown, a clear) leaves
// a copy's lines as they were, and a later copy, of more lines or of a
// shorter list after a longer one, holds exactly its own lines.
TEST_F(MonitorTimesViewTest, EachCopyHoldsTheLinesOfItsMomentAndNoOthers) {
    m_model.SetShowTimes(true);
    m_model.SetHiddenKinds(MonitorListModel::kHideClock);
    const auto gap = [](uint32_t count) { return MonitorListModel::PackLine(MonitorKind::Dropped, count); };
    m_model.Append({gap(3)}, {kNoonMs + 100'000});
    const std::string atSnapshot = Expected(true, MonitorListModel::kHideClock) + UtcPrefix(kNoonMs + 100'000) +
                                   "--- 表示できなかった行: 3 ---\n";
    const MonitorLineSnapshot held = m_model.Values();
    const auto textOf = [](const MonitorLineSnapshot& snapshot) {
        std::string text;
        for (const auto& [line, timeMs] : SnapshotLines(snapshot))
            text += UtcPrefix(timeMs) + MonitorListModel::LineText(line).toStdString() + "\n";
        return text;
    };
    ASSERT_TRUE(textOf(held) == atSnapshot);

    m_model.Append({gap(4)}, {kNoonMs + 200'000});
    ASSERT_EQ(m_model.Text(m_model.Count() - 1).toStdString(),
              UtcPrefix(kNoonMs + 100'000) + "--- 表示できなかった行: 7 ---");
    m_model.Append(std::vector<uint32_t>(300'000, Short(0x7F3E81)),
                   std::vector<int64_t>(300'000, kNoonMs + 5 * 86'400'000));
    EXPECT_TRUE(textOf(held) == atSnapshot) << "after the list grew";
    m_view.selectAll();
    m_view.CopySelection();
    ASSERT_TRUE(WaitFor([this] { return !m_view.Copying(); }, 20000));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString() == ModelText(m_model)) << "the long list";

    // Fewer lines than the copy before, then a few more.
    m_model.Clear();
    EXPECT_TRUE(textOf(held) == atSnapshot) << "after a clear";
    std::vector<uint32_t> lines;
    std::vector<int64_t> times;
    std::string expected;
    for (uint32_t n = 0; n < 7; ++n) {
        lines.push_back(n == 3 ? Short(0xF8) : Short(0x403C90 | n << 8));
        times.push_back(kNoonMs + 86'400'000 + n);
        if (n != 3) expected += UtcPrefix(times.back()) + MonitorListModel::LineText(lines.back()).toStdString() + "\n";
        if (n == 4 || n == 6) {
            m_model.Append(lines, times);
            lines.clear();
            times.clear();
            m_view.selectAll();
            m_view.CopySelection();
            ASSERT_TRUE(WaitFor([this] { return !m_view.Copying(); }, 10000));
            EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected) << "up to line " << n;
        }
    }
}

// Type-ahead looks at the text after the time: the same keys find the same
// lines with times shown, and digits of a time find nothing.
TEST_F(MonitorTimesViewTest, TypeAheadMatchesTheTextAfterTheTime) {
    for (const bool times : {false, true}) {
        SCOPED_TRACE(times);
        m_model.SetShowTimes(times);
        m_view.setCurrentIndex(m_model.index(0, 0));
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClicks(&m_view, "[CH05] note");
        EXPECT_EQ(m_view.currentIndex().row(), 4);
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClicks(&m_view, "--- ");
        EXPECT_EQ(m_view.currentIndex().row(), 10);
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClicks(&m_view, "12:34");
        EXPECT_EQ(m_view.currentIndex().row(), 10) << "the time is not searched";
    }
}

// Local time, in whatever zone; lines far apart in time, or a clock set
// back, keep their exact times however the list stores them.
TEST(MonitorLineTimes, EachLineKeepsItsExactTime) {
    constexpr int64_t kDay = 86'400'000;
    const std::vector<int64_t> times = {
        kNoonMs,
        kNoonMs + 30 * kDay,      // beyond 32 bits of milliseconds from the first
        kNoonMs - 5000,           // the clock set back
        kNoonMs + 2'147'483'647,  // the farthest that fits
        kNoonMs - 2'147'483'647,
        kNoonMs - 2'147'483'648,
        kNoonMs + 400 * kDay,
        kDay + 999,               // 1970
        kNoonMs + 1,
    };
    struct Case {
        const char* zone;
        int hoursEast;
    };
    for (const Case c : {Case{"UTC", 0}, Case{"JST-9", 9}, Case{"<-0330>3:30", -3}}) {
        SCOPED_TRACE(c.zone);
        const TimeZone zone(c.zone);
        MonitorListModel model;
        model.SetShowTimes(true);
        std::vector<uint32_t> lines(times.size(), Short(0x403C90));
        model.Append(std::vector<uint32_t>(4090, Short(0xF8)), std::vector<int64_t>(4090, kNoonMs));
        model.Append(lines, times);  // across the end of the first block
        for (size_t i = 0; i < times.size(); ++i) {
            const int row = 4090 + static_cast<int>(i);
            EXPECT_EQ(model.TimeOfRow(row), times[i]) << i;
            const int64_t minutesEast = c.hoursEast * 60 + (c.hoursEast < 0 ? -30 : 0);
            EXPECT_EQ(model.Text(row).toStdString(),
                      UtcPrefix(times[i] + minutesEast * 60'000) + "[CH01] note on 060 - 064")
                << i;
        }
        // The copy a save or copy is made from keeps them as exactly.
        const MonitorLineSnapshot copy = model.Values();
        ASSERT_TRUE(copy.HasTimes());
        const auto copied = SnapshotLines(copy);
        ASSERT_EQ(copied.size(), 4090 + times.size());
        for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(copied[4090 + i].second, times[i]) << i;
    }
    MonitorListModel model;
    model.Append({Short(0x403C90)}, {kNoonMs});
    model.Clear();
    model.Append({Short(0x403C90)}, {kNoonMs + 5 * kDay});
    EXPECT_EQ(model.TimeOfRow(0), kNoonMs + 5 * kDay) << "a cleared list starts afresh";
}

// Copies of any rows, from any line of a block, around hidden lines, keep
// each line's value and exact time, far-off times among them.
TEST(MonitorLineTimes, CopiesOfAnyRowsKeepTheirTimes) {
    constexpr int64_t kDay = 86'400'000;
    // Three blocks; every third line a clock, every 50th an active sensing.
    std::vector<uint32_t> lines;
    std::vector<int64_t> times;
    for (size_t i = 0; i < 10'000; ++i) {
        lines.push_back(i % 3 == 0    ? Short(0xF8)
                        : i % 50 == 1 ? Short(0xFE)
                                      : Short(0x90 | static_cast<uint32_t>(i % 128) << 8));
        times.push_back(i % 1000 == 7   ? kNoonMs + 30 * kDay + static_cast<int64_t>(i)
                        : i % 1500 == 2 ? kNoonMs - 40 * kDay
                                        : kNoonMs + static_cast<int64_t>(i));
    }
    MonitorListModel model;
    model.SetShowTimes(true);
    model.Append(lines, times);

    struct Case {
        const char* name;
        // Selected ranges of lines, first to last; each starts at its first
        // shown line and the last may reach past the end.
        std::vector<std::pair<size_t, size_t>> ranges;
    };
    const std::vector<Case> cases = {
        {"from a far-off line mid-block", {{4'007, 9'000}}},
        {"several", {{1'000, 1'010}, {5'005, 6'100}, {8'190, 8'200}, {9'990, 12'000}}},
    };
    for (const unsigned hidden : {0u, unsigned{MonitorListModel::kHideClock}, MonitorListModel::kHideAll}) {
        model.SetHiddenKinds(hidden);
        std::vector<size_t> shown;  // the line of each row
        for (size_t i = 0; i < lines.size(); ++i)
            if ((MonitorListModel::RealTimeKind(lines[i]) & hidden) == 0) shown.push_back(i);
        const MonitorLineSnapshot all = model.Values();
        const auto allLines = SnapshotLines(all);
        ASSERT_EQ(all.size(), shown.size());
        ASSERT_EQ(allLines.size(), shown.size());
        for (size_t k = 0; k < shown.size(); ++k)
            ASSERT_EQ(allLines[k].second, times[shown[k]]) << "line " << shown[k] << ", hidden " << hidden;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", hidden " << hidden);
            std::vector<size_t> expected;
            std::vector<std::pair<int, int>> rows;
            for (const auto& [first, last] : c.ranges) {
                const auto top = std::lower_bound(shown.begin(), shown.end(), first) - shown.begin();
                const auto end = std::upper_bound(shown.begin(), shown.end(), last) - shown.begin();
                expected.insert(expected.end(), shown.begin() + top, shown.begin() + end);
                rows.emplace_back(static_cast<int>(top),
                                  last >= lines.size() ? model.Count() + 5 : static_cast<int>(end) - 1);
            }
            const MonitorLineSnapshot copy = model.Rows(rows);
            const auto copied = SnapshotLines(copy);
            ASSERT_EQ(copy.size(), expected.size());
            ASSERT_EQ(copied.size(), expected.size());
            for (size_t k = 0; k < expected.size(); ++k) {
                ASSERT_EQ(copied[k].first, lines[expected[k]]) << k;
                ASSERT_EQ(copied[k].second, times[expected[k]]) << "line " << expected[k];
            }
        }
    }
}

}  // namespace
}  // namespace kv::test
