// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/CAssignDlg.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>

#include "desktop/DialogUnits.h"
#include "desktop/LabelControl.h"
#include "desktop/FileDialogs.h"
#include "desktop/MessageBox.h"
#include "desktop/TextTranslation.h"
#include "editor/CChanelConvDlg.h"
#include "editor/CScaleDlg.h"
#include "editor/FormatAssignLine.h"
#include "editor/Generators.h"
#include "editor/ScaleKindTable.h"
#include "persist/MappingFile.h"
#include "routing/AssignTable.h"
#include "routing/MsgTypeTable.h"

namespace kv {

namespace {


QComboBox* DropDownList(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    return combo;
}

}  // namespace

CAssignDlg::CAssignDlg(AssignTable& table, QWidget* parent) : QDialog(parent), m_table(table) {
    const DialogUnits du = DialogUnits::SetUpDialog(this, tr("マッピング"), 8);

    // Created in template order, which is also the tab order.
    m_okButton = TagControl(new QPushButton(QStringLiteral("OK"), this), 1, "m_okButton");
    m_okButton->setDefault(true);
    du.Place(m_okButton, 281, 251, 65, 21);

    m_assignList = TagControl(new QListWidget(this), 1005, "m_assignList");
    m_assignList->setSelectionMode(QAbstractItemView::SingleSelection);
    du.Place(m_assignList, 7, 7, 339, 53);

    QLabel* inLabel = du.FramedLabel(this, QStringLiteral("IN"), 7, 67, 166, 13);
    QLabel* outLabel = du.FramedLabel(this, QStringLiteral("OUT"), 180, 67, 166, 13);

    m_inTypeCombo = TagControl(DropDownList(this), 1006, "m_inTypeCombo");
    du.PlaceDropDown(m_inTypeCombo, 7, 87, 166);
    m_outTypeCombo = TagControl(DropDownList(this), 1007, "m_outTypeCombo");
    du.PlaceDropDown(m_outTypeCombo, 180, 87, 166);
    m_inValueCombo = TagControl(DropDownList(this), 1008, "m_inValueCombo");
    du.PlaceDropDown(m_inValueCombo, 7, 124, 166);
    m_outValueCombo = TagControl(DropDownList(this), 1009, "m_outValueCombo");
    du.PlaceDropDown(m_outValueCombo, 180, 124, 166);

    QLabel* delayLabel = du.FramedLabel(this, tr("遅延"), 181, 143, 57, 13);

    // The edit 1010 with the up-down 1011 attached to its right edge: one spin
    // box whose text field is the edit.
    m_delaySpin = TagControl(new QSpinBox(this), 1011, "m_delaySpin");
    QLocale locale = m_delaySpin->locale();
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    m_delaySpin->setLocale(locale);
    m_delaySpin->setGroupSeparatorShown(true);
    m_delaySpin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    du.Place(m_delaySpin, 243, 143, 55, 14);
    m_delayEdit = TagControl(m_delaySpin->findChild<QLineEdit*>(), 1010, "m_delayEdit");

    auto* addButton = TagControl(new QPushButton(tr("追加"), this), 1012, "addButton");
    du.Place(addButton, 7, 148, 168, 22);

    m_inChannelCombo = TagControl(DropDownList(this), 1013, "m_inChannelCombo");
    du.PlaceDropDown(m_inChannelCombo, 7, 106, 166);
    m_outChannelCombo = TagControl(DropDownList(this), 1014, "m_outChannelCombo");
    du.PlaceDropDown(m_outChannelCombo, 180, 106, 166);

    auto* deleteButton = TagControl(new QPushButton(tr("削除"), this), 1015, "deleteButton");
    du.Place(deleteButton, 7, 205, 76, 22);
    auto* clearButton = TagControl(new QPushButton(tr("クリア"), this), 1016, "clearButton");
    du.Place(clearButton, 97, 207, 75, 22);

    m_vel0Check = TagControl(new QCheckBox(tr("ベロシティ０をnote offとして扱う"), this), 1017, "m_vel0Check");
    du.Place(m_vel0Check, 7, 254, 121, 12);
    // Japanese faces run wider than the font the template was drawn for: let
    // the text show whole, but never over the save button to its right.
    const int roomToSave = du.X(156) - du.X(7) - du.X(4);
    m_vel0Check->resize(std::clamp(m_vel0Check->sizeHint().width(), m_vel0Check->width(), roomToSave),
                        m_vel0Check->height());

    auto* channelButton = TagControl(new QPushButton(tr("チャネル変換"), this), 1018, "channelButton");
    du.Place(channelButton, 7, 174, 77, 22);
    auto* scaleButton = TagControl(new QPushButton(tr("スケール変換"), this), 1019, "scaleButton");
    du.Place(scaleButton, 95, 175, 77, 22);
    auto* saveButton = TagControl(new QPushButton(tr("保存"), this), 1020, "saveButton");
    du.Place(saveButton, 156, 250, 49, 22);
    auto* loadButton = TagControl(new QPushButton(tr("読込"), this), 1021, "loadButton");
    du.Place(loadButton, 209, 250, 49, 22);

    LabelControl(nullptr, m_assignList, tr("マッピング"));
    LabelControl(inLabel, m_inTypeCombo, tr("IN メッセージ"));
    LabelControl(nullptr, m_inChannelCombo, tr("IN チャネル"));
    LabelControl(nullptr, m_inValueCombo, tr("IN 値"));
    LabelControl(outLabel, m_outTypeCombo, tr("OUT メッセージ"));
    LabelControl(nullptr, m_outChannelCombo, tr("OUT チャネル"));
    LabelControl(nullptr, m_outValueCombo, tr("OUT 値"));
    LabelControl(delayLabel, m_delaySpin, delayLabel->text());

    du.FixSize(this, 353, 279);

    connect(addButton, &QPushButton::clicked, this, &CAssignDlg::OnAdd);
    connect(clearButton, &QPushButton::clicked, this, &CAssignDlg::OnClear);
    connect(deleteButton, &QPushButton::clicked, this, &CAssignDlg::OnDelete);
    connect(m_okButton, &QPushButton::clicked, this, &CAssignDlg::OnOkClicked);
    connect(scaleButton, &QPushButton::clicked, this, &CAssignDlg::OnScaleConversion);
    connect(channelButton, &QPushButton::clicked, this, &CAssignDlg::OnChannelConversion);
    connect(saveButton, &QPushButton::clicked, this, &CAssignDlg::OnSave);
    connect(loadButton, &QPushButton::clicked, this, &CAssignDlg::OnLoad);

    OnInitDialog();
}

void CAssignDlg::OnInitDialog() {
    m_vel0Check->setChecked(m_table.Vel0AsNoteOff() == 1);

    m_delaySpin->setRange(0, kMaxDelayMs);
    m_delaySpin->setValue(0);

    for (int i = 0; i < 16; ++i) {
        const QString item = QStringLiteral("[CH%1]").arg(i + 1, 2, 10, QLatin1Char('0'));
        m_inChannelCombo->addItem(item);
        m_outChannelCombo->addItem(item);
    }
    m_inChannelCombo->setCurrentIndex(0);
    m_outChannelCombo->setCurrentIndex(0);

    for (const MsgTypeRow& row : MsgTypeTable) {
        m_inTypeCombo->addItem(QString::fromLatin1(row.name));
        m_outTypeCombo->addItem(QString::fromLatin1(row.name));
    }
    m_inTypeCombo->setCurrentIndex(MSGTYPE_NOP);
    m_outTypeCombo->setCurrentIndex(MSGTYPE_NOP);

    for (int i = 0; i < 128; ++i) {
        const QString item = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        m_inValueCombo->addItem(item);
        m_outValueCombo->addItem(item);
    }
    m_inValueCombo->setCurrentIndex(60);
    m_outValueCombo->setCurrentIndex(60);

    RefreshAssignList();
    m_okButton->setFocus();
}

QString CAssignDlg::FormatAssignLine(const AssignEntry& entry) {
    const AssignLine line = kv::FormatAssignLine(entry);
    if (!line.typesInRange) ShowMessageBox(kAssignTypeErrorText);
    return QString::fromStdString(line.text);
}

void CAssignDlg::RefreshAssignList() {
    m_assignList->clear();
    const SetupData& record = m_table.Record();
    for (const AssignLine& line : AssignListLines(record.assign, record.assignCount)) {
        if (!line.typesInRange) ShowMessageBox(kAssignTypeErrorText);
        m_assignList->addItem(QString::fromStdString(line.text));
    }
}

bool CAssignDlg::AppendEntries(const AssignEntry* entries, int count) {
    if (!m_table.AppendBlock(entries, count)) {
        ShowMessageBox(tr(kAssignTableFullText).toStdString());
        return false;
    }
    for (int i = 0; i < count; ++i) m_assignList->addItem(FormatAssignLine(entries[i]));
    return true;
}

void CAssignDlg::OnAdd() {
    // A delay field holding text that is not a valid number keeps the last valid value.
    const AssignEntry entry{m_inTypeCombo->currentIndex(),    m_inChannelCombo->currentIndex(),
                            m_inValueCombo->currentIndex(),   m_outTypeCombo->currentIndex(),
                            m_outChannelCombo->currentIndex(), m_outValueCombo->currentIndex(),
                            m_delaySpin->value()};
    AppendEntries(&entry, 1);
}

void CAssignDlg::OnDelete() {
    const QList<QListWidgetItem*> selected = m_assignList->selectedItems();
    if (selected.isEmpty()) return;
    m_table.DeleteAt(m_assignList->row(selected.first()));
    RefreshAssignList();
}

void CAssignDlg::OnClear() {
    m_table.Clear();
    m_assignList->clear();
}

void CAssignDlg::OnOkClicked() {
    m_table.SetVel0AsNoteOff(m_vel0Check->isChecked() ? 1 : 0);
    accept();
}

void CAssignDlg::OnChannelConversion() {
    CChanelConvDlg dialog(this);
    dialog.exec();
    if (dialog.InChannel() < 0 || dialog.OutChannel() < 0) return;
    const GeneratedBlock block = MakeChannelConversion(dialog.InChannel(), dialog.OutChannel());
    AppendEntries(block.data(), static_cast<int>(block.size()));
}

void CAssignDlg::OnScaleConversion() {
    CScaleDlg dialog(this);
    dialog.exec();
    switch (dialog.Kind()) {
        case SCALE_OKINAWA: AppendOkinawaScale(dialog.Channel()); break;
        case SCALE_YONANUKI: AppendYonanukiScale(dialog.Channel()); break;
        case SCALE_REVERSE: AppendReverse(dialog.Channel()); break;
        default: break;
    }
}

void CAssignDlg::AppendOkinawaScale(int32_t channel) {
    const GeneratedBlock block = MakeOkinawaScale(channel);
    AppendEntries(block.data(), static_cast<int>(block.size()));
}

void CAssignDlg::AppendYonanukiScale(int32_t channel) {
    const GeneratedBlock block = MakeYonanukiScale(channel);
    AppendEntries(block.data(), static_cast<int>(block.size()));
}

void CAssignDlg::AppendReverse(int32_t channel) {
    const GeneratedBlock block = MakeReverse(channel);
    AppendEntries(block.data(), static_cast<int>(block.size()));
}

void CAssignDlg::OnSave() {
    const auto path = AskSavePath(this);
    if (!path) return;
    if (!SaveMappingFile(*path, m_table)) ShowMessageBox(TranslateText(kMappingTextContext, kMappingSaveFailedText));
}

void CAssignDlg::OnLoad() {
    const auto path = AskLoadPath(this);
    if (!path) return;
    // A file that cannot be read or is damaged leaves the table and the list as they were.
    if (!LoadMappingFile(*path, m_table)) {
        ShowMessageBox(TranslateText(kMappingTextContext, kMappingLoadFailedText));
        return;
    }
    RefreshAssignList();
}

}  // namespace kv
