// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>

#include "QtTestApp.h"
#include "editor/CAssignDlg.h"
#include "editor/CChanelConvDlg.h"
#include "editor/CScaleDlg.h"
#include "editor/FormatAssignLine.h"
#include "editor/Generators.h"
#include "routing/AssignTable.h"

namespace kv {
namespace {

using test::CapturedBoxes;
using test::ControlById;
using test::WhenModal;

enum class Close { Ok, Cancel, Escape, CloseBox };

void CloseDialog(QDialog* dlg, Close how) {
    switch (how) {
        case Close::Ok: ControlById<QPushButton>(dlg, 1)->click(); break;
        case Close::Cancel: ControlById<QPushButton>(dlg, 2)->click(); break;
        case Close::Escape: QTest::keyClick(dlg, Qt::Key_Escape); break;
        case Close::CloseBox: dlg->close(); break;
    }
}

QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

QStringList ChannelItems() {
    QStringList items;
    for (int i = 1; i <= 16; ++i) items << QStringLiteral("[CH%1]").arg(i, 2, 10, QLatin1Char('0'));
    return items;
}

TEST(ChannelConversionDialog, OpensOnChannelOneOnBothSides) {
    CChanelConvDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("チャネル変換"));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    for (int id : {1013, 1014}) {
        EXPECT_EQ(Items(ControlById<QComboBox>(&dlg, id)), ChannelItems());
        EXPECT_EQ(ControlById<QComboBox>(&dlg, id)->currentIndex(), 0);
    }
    EXPECT_EQ(dlg.InChannel(), 0);
    EXPECT_EQ(dlg.OutChannel(), 0);
    EXPECT_TRUE(ControlById<QPushButton>(&dlg, 1)->isDefault());
    EXPECT_EQ(ControlById<QPushButton>(&dlg, 2)->text(), "CANCEL");
}

TEST(ChannelConversionDialog, OkGivesTheChoicesAndEveryOtherCloseGivesMinusOne) {
    const struct {
        Close close;
        int in;
        int out;
    } cases[] = {{Close::Ok, 2, 9}, {Close::Cancel, -1, -1}, {Close::Escape, -1, -1}, {Close::CloseBox, -1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.close));
        CChanelConvDlg dlg;
        dlg.show();
        ControlById<QComboBox>(&dlg, 1013)->setCurrentIndex(2);
        ControlById<QComboBox>(&dlg, 1014)->setCurrentIndex(9);
        CloseDialog(&dlg, c.close);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.InChannel(), c.in);
        EXPECT_EQ(dlg.OutChannel(), c.out);
    }
}

TEST(ScaleConversionDialog, OpensOnChannelOneAndOkinawa) {
    CScaleDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("スケール変換"));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    auto* channel = ControlById<QComboBox>(&dlg, 1019);
    auto* kind = ControlById<QComboBox>(&dlg, 1023);
    EXPECT_EQ(Items(channel), ChannelItems());
    EXPECT_EQ(channel->currentIndex(), 0);
    EXPECT_EQ(Items(kind), (QStringList{"沖縄音階", "よな抜き音階", "逆転"}));
    EXPECT_EQ(kind->currentIndex(), 0);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(kind->itemData(r).toInt(), r);
    EXPECT_EQ(dlg.Channel(), 0);
    // On screen the channel list stands left of the wider kind list.
    EXPECT_LT(channel->geometry().right(), kind->geometry().left());
}

TEST(ScaleConversionDialog, OkGivesKindAndChannelCancelGivesMinusOneAndKeepsTheChannel) {
    const struct {
        Close close;
        int kind;
        int channel;
    } cases[] = {{Close::Ok, 2, 4}, {Close::Cancel, -1, 0}, {Close::Escape, -1, 0}, {Close::CloseBox, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.close));
        CScaleDlg dlg;
        dlg.show();
        ControlById<QComboBox>(&dlg, 1023)->setCurrentIndex(2);
        ControlById<QComboBox>(&dlg, 1019)->setCurrentIndex(4);
        CloseDialog(&dlg, c.close);
        EXPECT_EQ(dlg.Kind(), c.kind);
        EXPECT_EQ(dlg.Channel(), c.channel);
    }
}

class ConversionFromEditorTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedBoxes::Clear(); }
    QStringList Lines() const {
        QStringList lines;
        auto* list = ControlById<QListWidget>(editor.get(), 1005);
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        return lines;
    }
    static QStringList LinesOf(const GeneratedBlock& block) {
        QStringList lines;
        for (const AssignEntry& e : block) lines << QString::fromStdString(FormatAssignLine(e).text);
        return lines;
    }
    bool TableHolds(const GeneratedBlock& block) const {
        if (table.Count() != MAX_ASSIGN) return false;
        for (int i = 0; i < MAX_ASSIGN; ++i)
            if (std::memcmp(&table.Entry(i), &block[static_cast<size_t>(i)], sizeof(AssignEntry)) != 0) return false;
        return true;
    }

    SetupData record{};
    AssignTable table{record};
    std::unique_ptr<CAssignDlg> editor = std::make_unique<CAssignDlg>(table);
};

TEST_F(ConversionFromEditorTest, ChannelConversionAppendsItsBlockAfterOk) {
    editor->show();
    WhenModal<CChanelConvDlg>([](CChanelConvDlg* dlg) {
        ControlById<QComboBox>(dlg, 1013)->setCurrentIndex(2);
        ControlById<QComboBox>(dlg, 1014)->setCurrentIndex(9);
        CloseDialog(dlg, Close::Ok);
    });
    ControlById<QPushButton>(editor.get(), 1018)->click();

    ASSERT_TRUE(TableHolds(MakeChannelConversion(2, 9)));
    EXPECT_EQ(AssignTable::Reader(table)->count, MAX_ASSIGN);
    const QStringList lines = Lines();
    ASSERT_EQ(lines, LinesOf(MakeChannelConversion(2, 9)));
    EXPECT_EQ(lines[0], "note on [CH03] 000 -> note on [CH10] 000 (0)");
    EXPECT_EQ(lines[128], "note off [CH03] 000 -> note off [CH10] 000 (0)");
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
}

TEST_F(ConversionFromEditorTest, ScaleConversionRunsTheChosenKind) {
    const struct {
        int row;
        int channel;
        GeneratedBlock (*make)(int32_t);
        int sample;
        const char* sampleLine;
    } cases[] = {
        {0, 0, &MakeOkinawaScale, 3, "note on [CH01] 003 -> note on [CH01] 000 (0)"},
        {1, 0, &MakeYonanukiScale, 11, "note on [CH01] 011 -> note on [CH01] 009 (0)"},
        {2, 4, &MakeReverse, 0, "note on [CH05] 127 -> note on [CH05] 000 (0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ControlById<QPushButton>(editor.get(), 1016)->click();  // clear
        WhenModal<CScaleDlg>([&c](CScaleDlg* dlg) {
            ControlById<QComboBox>(dlg, 1023)->setCurrentIndex(c.row);
            ControlById<QComboBox>(dlg, 1019)->setCurrentIndex(c.channel);
            CloseDialog(dlg, Close::Ok);
        });
        ControlById<QPushButton>(editor.get(), 1019)->click();
        EXPECT_TRUE(TableHolds(c.make(c.channel)));
        const QStringList lines = Lines();
        ASSERT_EQ(lines.size(), MAX_ASSIGN);
        EXPECT_EQ(lines[c.sample], c.sampleLine);
    }
}

TEST_F(ConversionFromEditorTest, AnyCloseOtherThanOkAppendsNothing) {
    table.Append({0, 0, 1, 0, 0, 2, 0});
    editor = std::make_unique<CAssignDlg>(table);
    for (Close how : {Close::Cancel, Close::Escape, Close::CloseBox}) {
        for (int button : {1018, 1019}) {
            SCOPED_TRACE(::testing::Message() << "button " << button << " close " << static_cast<int>(how));
            if (button == 1018)
                WhenModal<CChanelConvDlg>([how](CChanelConvDlg* dlg) { CloseDialog(dlg, how); });
            else
                WhenModal<CScaleDlg>([how](CScaleDlg* dlg) { CloseDialog(dlg, how); });
            ControlById<QPushButton>(editor.get(), button)->click();
            EXPECT_EQ(table.Count(), 1);
            EXPECT_EQ(Lines().size(), 1);
        }
    }
    // Cancelling is silent; only a block that does not fit is reported.
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
}

}  // namespace
}  // namespace kv
