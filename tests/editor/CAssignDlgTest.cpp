// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <initializer_list>

#include "QtTestApp.h"
#include "editor/CAssignDlg.h"
#include "editor/FormatAssignLine.h"
#include "routing/AssignTable.h"

namespace kv {
namespace {

using test::CapturedBoxes;
using test::ControlById;

bool operator==(const AssignEntry& a, const AssignEntry& b) {
    return a.inType == b.inType && a.inChannel == b.inChannel && a.inValue == b.inValue && a.outType == b.outType &&
           a.outChannel == b.outChannel && a.outValue == b.outValue && a.delay == b.delay;
}

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedBoxes::Clear(); }

    void Fill(std::initializer_list<AssignEntry> entries) {
        for (const AssignEntry& e : entries) ASSERT_TRUE(table.Append(e));
    }

    static QComboBox* Combo(QWidget* dlg, int id) { return ControlById<QComboBox>(dlg, id); }
    static QPushButton* Button(QWidget* dlg, int id) { return ControlById<QPushButton>(dlg, id); }
    static QListWidget* List(QWidget* dlg) { return ControlById<QListWidget>(dlg, 1005); }
    static QSpinBox* Delay(QWidget* dlg) { return ControlById<QSpinBox>(dlg, 1011); }
    static QLineEdit* DelayEdit(QWidget* dlg) { return ControlById<QLineEdit>(dlg, 1010); }
    static QCheckBox* Vel0(QWidget* dlg) { return ControlById<QCheckBox>(dlg, 1017); }

    static QStringList Lines(QWidget* dlg) {
        QStringList lines;
        for (int i = 0; i < List(dlg)->count(); ++i) lines << List(dlg)->item(i)->text();
        return lines;
    }
    // The count the engine searches with.
    int EngineCount() const { return AssignTable::Reader(table)->count; }

    SetupData record{};
    AssignTable table{record};
};

TEST_F(EditorTest, OpensWithTheFixedChoicesAndAnEmptyList) {
    CAssignDlg dlg(table);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("マッピング"));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_EQ(List(&dlg)->count(), 0);

    const QStringList types{"note on", "note off", "program change", "nop"};
    for (int id : {1006, 1007}) {
        QStringList items;
        for (int i = 0; i < Combo(&dlg, id)->count(); ++i) items << Combo(&dlg, id)->itemText(i);
        EXPECT_EQ(items, types);
        EXPECT_EQ(Combo(&dlg, id)->currentText(), "nop");
        EXPECT_FALSE(Combo(&dlg, id)->isEditable());
    }
    for (int id : {1013, 1014}) {
        ASSERT_EQ(Combo(&dlg, id)->count(), 16);
        EXPECT_EQ(Combo(&dlg, id)->itemText(0), "[CH01]");
        EXPECT_EQ(Combo(&dlg, id)->itemText(15), "[CH16]");
        EXPECT_EQ(Combo(&dlg, id)->currentText(), "[CH01]");
    }
    for (int id : {1008, 1009}) {
        ASSERT_EQ(Combo(&dlg, id)->count(), 128);
        EXPECT_EQ(Combo(&dlg, id)->itemText(0), "000");
        EXPECT_EQ(Combo(&dlg, id)->itemText(127), "127");
        EXPECT_EQ(Combo(&dlg, id)->currentText(), "060");
    }
    EXPECT_EQ(Delay(&dlg)->value(), 0);
    EXPECT_EQ(DelayEdit(&dlg)->text(), "0");
    EXPECT_FALSE(Vel0(&dlg)->isChecked());
    EXPECT_TRUE(Button(&dlg, 1)->isDefault());
    EXPECT_TRUE(CapturedBoxes::Texts().empty());
}

TEST_F(EditorTest, TabOrderFollowsTheTemplateAndStartsOnOk) {
    CAssignDlg dlg(table);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(QApplication::focusWidget(), Button(&dlg, 1));

    // The delay field is one stop: the spin box holds the focus for its text field.
    const int expected[] = {1005, 1006, 1007, 1008, 1009, 1011, 1012, 1013, 1014, 1015,
                            1016, 1017, 1018, 1019, 1020, 1021, 1};
    for (int id : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget()->property("controlId").toInt(), id)
            << "after tab: " << QApplication::focusWidget()->metaObject()->className();
    }
}

TEST_F(EditorTest, AddAtOnceAppendsNopEntry) {
    CAssignDlg dlg(table);
    Button(&dlg, 1012)->click();
    ASSERT_EQ(table.Count(), 1);
    EXPECT_TRUE((table.Entry(0) == AssignEntry{3, 0, 60, 3, 0, 60, 0}));
    EXPECT_EQ(Lines(&dlg), QStringList{"nop [CH01] 060 -> nop [CH01] 060 (0)"});
    EXPECT_EQ(EngineCount(), 1);
}

TEST_F(EditorTest, AddTakesTheChoicesAndKeepsThemForTheNextAdd) {
    CAssignDlg dlg(table);
    Combo(&dlg, 1006)->setCurrentIndex(0);
    Combo(&dlg, 1013)->setCurrentIndex(9);
    Combo(&dlg, 1008)->setCurrentIndex(36);
    Combo(&dlg, 1007)->setCurrentIndex(1);
    Combo(&dlg, 1014)->setCurrentIndex(9);
    Combo(&dlg, 1009)->setCurrentIndex(38);
    Delay(&dlg)->setValue(250);
    Button(&dlg, 1012)->click();
    ASSERT_EQ(table.Count(), 1);
    EXPECT_TRUE((table.Entry(0) == AssignEntry{0, 9, 36, 1, 9, 38, 250}));
    EXPECT_EQ(Lines(&dlg), QStringList{"note on [CH10] 036 -> note off [CH10] 038 (250)"});

    // The same choices again: a second entry behind the first, and [CH16] stored as 15.
    Combo(&dlg, 1014)->setCurrentIndex(15);
    Button(&dlg, 1012)->click();
    ASSERT_EQ(table.Count(), 2);
    EXPECT_TRUE((table.Entry(1) == AssignEntry{0, 9, 36, 1, 15, 38, 250}));
    EXPECT_EQ(Lines(&dlg).at(1), "note on [CH10] 036 -> note off [CH16] 038 (250)");
    EXPECT_EQ(EngineCount(), 2);
}

const AssignEntry kA{0, 0, 10, 0, 1, 20, 0};
const AssignEntry kB{1, 2, 30, 1, 3, 40, 5};
const AssignEntry kC{2, 4, 50, 2, 5, 60, 100};

TEST_F(EditorTest, DeleteRemovesTheSelectedEntryOnly) {
    const struct {
        const char* name;
        int select;  // -1: nothing selected
        std::vector<AssignEntry> left;
    } cases[] = {
        {"first of three", 0, {kB, kC}},
        {"middle", 1, {kA, kC}},
        {"last", 2, {kA, kB}},
        {"none selected", -1, {kA, kB, kC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table.Clear();
        Fill({kA, kB, kC});
        CAssignDlg dlg(table);
        if (c.select >= 0) List(&dlg)->setCurrentRow(c.select);
        Button(&dlg, 1015)->click();

        ASSERT_EQ(table.Count(), static_cast<int>(c.left.size()));
        EXPECT_EQ(EngineCount(), table.Count());
        QStringList expectedLines;
        for (size_t i = 0; i < c.left.size(); ++i) {
            EXPECT_TRUE(table.Entry(static_cast<int>(i)) == c.left[i]) << "entry " << i;
            expectedLines << QString::fromStdString(FormatAssignLine(c.left[i]).text);
        }
        EXPECT_EQ(Lines(&dlg), expectedLines);
        EXPECT_TRUE(List(&dlg)->selectedItems().isEmpty());
        // The entry that was last stays in memory as a free entry.
        EXPECT_TRUE(record.assign[2] == kC);
    }
}

TEST_F(EditorTest, ClearThenEscapeLeavesTheTableEmpty) {
    Fill({kA, kB});
    CAssignDlg dlg(table);
    dlg.show();
    Button(&dlg, 1016)->click();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(EngineCount(), 0);
    EXPECT_EQ(List(&dlg)->count(), 0);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(record.assignCount, 0);
    EXPECT_TRUE(record.assign[0] == kA);  // cleared, not erased
}

enum class Close { OkButton, EnterKey, Escape, CloseBox };

TEST_F(EditorTest, CheckBoxIsStoredOnlyOnOk) {
    const struct {
        int32_t stored;
        bool shownChecked;
        bool toggle;
        Close close;
        int32_t after;
    } cases[] = {
        {0, false, true, Close::OkButton, 1},  {0, false, true, Close::EnterKey, 1},
        {0, false, true, Close::Escape, 0},    {0, false, true, Close::CloseBox, 0},
        {1, true, true, Close::OkButton, 0},   {1, true, true, Close::Escape, 1},
        {1, true, false, Close::OkButton, 1},  {2, false, false, Close::OkButton, 0},
        {2, false, false, Close::Escape, 2},   {-1, false, true, Close::OkButton, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "stored " << c.stored << " toggle " << c.toggle << " close "
                                          << static_cast<int>(c.close));
        table.SetVel0AsNoteOff(c.stored);
        CAssignDlg dlg(table);
        dlg.show();
        EXPECT_EQ(Vel0(&dlg)->isChecked(), c.shownChecked);
        if (c.toggle) Vel0(&dlg)->click();
        EXPECT_EQ(record.vel0AsNoteOff, c.stored) << "applied before closing";
        switch (c.close) {
            case Close::OkButton: Button(&dlg, 1)->click(); break;
            case Close::EnterKey: QTest::keyClick(Combo(&dlg, 1006), Qt::Key_Return); break;
            case Close::Escape: QTest::keyClick(&dlg, Qt::Key_Escape); break;
            case Close::CloseBox: dlg.close(); break;
        }
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), c.close == Close::OkButton || c.close == Close::EnterKey ? QDialog::Accepted
                                                                                           : QDialog::Rejected);
        EXPECT_EQ(record.vel0AsNoteOff, c.after);
        EXPECT_EQ(AssignTable::Reader(table)->vel0AsNoteOff, c.after == 1);
    }
}

TEST_F(EditorTest, EntryWithTypeOutsideTheTableShowsTheBoxAndAnEmptyLine) {
    Fill({kA});
    record.assign[1] = {7, 0, 60, 0, 0, 60, 0};
    record.assign[2] = kB;
    record.assign[3] = {0, 0, 60, -1, 0, 60, 0};
    record.assignCount = 4;
    table.Publish();

    CAssignDlg dlg(table);
    EXPECT_EQ(CapturedBoxes::Texts(), (std::vector<std::string>{"CAssignDlg", "CAssignDlg"}));
    const QStringList lines = Lines(&dlg);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[2], QString::fromStdString(FormatAssignLine(kB).text));

    // Deleting the empty line deletes that entry; the other bad one is shown again.
    CapturedBoxes::Clear();
    List(&dlg)->setCurrentRow(1);
    Button(&dlg, 1015)->click();
    ASSERT_EQ(table.Count(), 3);
    EXPECT_TRUE(table.Entry(1) == kB);
    EXPECT_EQ(table.Entry(2).outType, -1);
    EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{"CAssignDlg"});
    EXPECT_EQ(Lines(&dlg).at(2), "");
}

TEST_F(EditorTest, CountFromADamagedRecordNeverReachesOutsideTheTable) {
    const struct {
        int32_t count;
        int lines;
    } cases[] = {{-5, 0}, {INT32_MIN, 0}, {1000, 256}, {257, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        record.assignCount = c.count;
        table.Publish();
        CAssignDlg dlg(table);
        EXPECT_EQ(List(&dlg)->count(), c.lines);
        CapturedBoxes::Clear();
        Button(&dlg, 1012)->click();
        if (c.lines == 256) {
            EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{kAssignTableFullText});
            EXPECT_EQ(List(&dlg)->count(), 256);
        } else {
            EXPECT_EQ(table.Count(), 1);
            EXPECT_EQ(record.assignCount, 1);
            EXPECT_EQ(Lines(&dlg), QStringList{"nop [CH01] 060 -> nop [CH01] 060 (0)"});
        }
    }
}

TEST_F(EditorTest, DelayStaysWithinBoundsAndKeepsItsLastValidValue) {
    CAssignDlg dlg(table);
    dlg.show();
    QSpinBox* spin = Delay(&dlg);
    QLineEdit* edit = DelayEdit(&dlg);

    spin->setValue(-1);
    EXPECT_EQ(spin->value(), 0);
    spin->stepDown();
    EXPECT_EQ(spin->value(), 0);
    spin->setValue(40000);
    EXPECT_EQ(spin->value(), 30000);
    spin->stepUp();
    EXPECT_EQ(spin->value(), 30000);
    EXPECT_EQ(edit->text(), "30,000");

    spin->setValue(250);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "abc");
    EXPECT_EQ(spin->value(), 250);
    edit->setText("40000");
    EXPECT_EQ(spin->value(), 250);
    edit->setText("-3");
    EXPECT_EQ(spin->value(), 250);
    edit->setText("1.5");
    EXPECT_EQ(spin->value(), 250);
    edit->setText("");
    EXPECT_EQ(spin->value(), 250);
    Button(&dlg, 1012)->click();
    EXPECT_EQ(table.Entry(0).delay, 250);

    // A whole number in range is taken as typed, with or without separators.
    edit->setText("1,500");
    EXPECT_EQ(spin->value(), 1500);
    edit->selectAll();
    QTest::keyClicks(edit, "30000");
    EXPECT_EQ(spin->value(), 30000);
    Button(&dlg, 1012)->click();
    EXPECT_EQ(table.Entry(1).delay, 30000);
}

TEST_F(EditorTest, FullTableRefusesAddAndBlocksWithAMessage) {
    for (int i = 0; i < MAX_ASSIGN; ++i) ASSERT_TRUE(table.Append({0, 0, i % 128, 0, 1, i % 128, 0}));
    CAssignDlg dlg(table);
    Button(&dlg, 1012)->click();
    EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>{"マッピングは256件までです。"});
    EXPECT_EQ(table.Count(), MAX_ASSIGN);
    EXPECT_EQ(List(&dlg)->count(), MAX_ASSIGN);

    // One entry in use: a 256-entry block no longer fits, so none of it is appended.
    table.Clear();
    table.Append(kA);
    CAssignDlg small(table);
    CapturedBoxes::Clear();
    for (auto append : {&CAssignDlg::AppendOkinawaScale, &CAssignDlg::AppendYonanukiScale, &CAssignDlg::AppendReverse})
        (small.*append)(0);
    EXPECT_EQ(CapturedBoxes::Texts(), std::vector<std::string>(3, "マッピングは256件までです。"));
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(List(&small)->count(), 1);
    EXPECT_EQ(EngineCount(), 1);
}

}  // namespace
}  // namespace kv
