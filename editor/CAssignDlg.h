// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mapping editor. It keeps no copy of the table: every change goes through
// AssignTable at the moment its button is pressed, so the engine uses it for
// the next incoming message while the editor is still open, and it stays
// whichever way the editor is closed. Only the velocity-0 option waits for OK.
//
// Open it modally: CAssignDlg dlg(table, mainWindow); dlg.exec();

#include <QDialog>
#include <QString>
#include <cstdint>

#include "routing/SetupData.h"
#include "routing/TranslatableText.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace kv {

class AssignTable;

inline constexpr char kAssignTableFullText[] = KV_TRANSLATE_NOOP("kv::CAssignDlg", "マッピングは256件までです。");
// Shown for an entry whose type lies outside MsgTypeTable.
inline constexpr char kAssignTypeErrorText[] = "CAssignDlg";

class CAssignDlg : public QDialog {
    Q_OBJECT

public:
    // The table must outlive the dialog.
    explicit CAssignDlg(AssignTable& table, QWidget* parent = nullptr);

    // Line of one entry; shows the "CAssignDlg" box and gives an empty line
    // when a type lies outside MsgTypeTable.
    QString FormatAssignLine(const AssignEntry& entry);
    void RefreshAssignList();

    void AppendOkinawaScale(int32_t channel);
    void AppendYonanukiScale(int32_t channel);
    void AppendReverse(int32_t channel);

public slots:
    void OnAdd();
    void OnDelete();
    void OnClear();
    void OnOkClicked();
    void OnChannelConversion();
    void OnScaleConversion();
    void OnSave();
    void OnLoad();

private:
    void OnInitDialog();
    // All or nothing: a block that does not fit whole is refused with a message.
    bool AppendEntries(const AssignEntry* entries, int count);

    AssignTable& m_table;
    QComboBox* m_inTypeCombo = nullptr;
    QComboBox* m_outTypeCombo = nullptr;
    QComboBox* m_inValueCombo = nullptr;
    QComboBox* m_outValueCombo = nullptr;
    QLineEdit* m_delayEdit = nullptr;  // the text field of m_delaySpin
    QSpinBox* m_delaySpin = nullptr;
    QListWidget* m_assignList = nullptr;
    QComboBox* m_inChannelCombo = nullptr;
    QComboBox* m_outChannelCombo = nullptr;
    QCheckBox* m_vel0Check = nullptr;
    QPushButton* m_okButton = nullptr;
};

}  // namespace kv
