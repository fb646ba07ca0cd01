// The monitor lists: lines lost under load, type-ahead, selection, copy and
// save, accessibility, and the drain's sleep when nothing comes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <thread>

#include "AppTestSupport.h"
#include "JackServer.h"
#include "app/CKorvantaDlg.h"
#include "app/MonitorListModel.h"
#include "app/MonitorListView.h"

namespace kv::test {
namespace {

// No ALSA on the test machines, and a JACK server name that nobody runs.
class MonitorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousServer = qgetenv("JACK_DEFAULT_SERVER");
        qputenv("JACK_DEFAULT_SERVER", QByteArray("korvanta-none-") + QByteArray::number(::getpid()));
        CapturedBoxes::Clear();
    }
    void TearDown() override {
        if (m_previousServer.isEmpty()) qunsetenv("JACK_DEFAULT_SERVER");
        else qputenv("JACK_DEFAULT_SERVER", m_previousServer);
    }
    CKorvantaDlg::Options Options() const { return {m_folder.Path() / "Korvanta", JackServer::UniqueName("KorvantaTest")}; }

    TempFolder m_folder;
    QByteArray m_previousServer;
};

uint32_t Short(uint32_t msg) { return MonitorListModel::PackLine(MonitorKind::Short, msg); }
uint32_t Gap(uint32_t count) { return MonitorListModel::PackLine(MonitorKind::Dropped, count); }
uint32_t Unsent(uint32_t count) { return MonitorListModel::PackLine(MonitorKind::Unsent, count); }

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

}  // namespace
}  // namespace kv::test
