// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/CScaleDlg.h"

#include <QComboBox>
#include <QPushButton>

#include "desktop/DialogUnits.h"
#include "desktop/LabelControl.h"
#include "editor/ScaleKindTable.h"

namespace kv {

CScaleDlg::CScaleDlg(QWidget* parent) : QDialog(parent) {
    const DialogUnits du = DialogUnits::SetUpDialog(this, tr("スケール変換"), 8);
    // exec() blocks the windows it came from, not the input simulator.
    setWindowModality(Qt::WindowModal);

    auto* ok = TagControl(new QPushButton(QStringLiteral("OK"), this), 1, "okButton");
    ok->setDefault(true);
    du.Place(ok, 7, 75, 104, 25);
    auto* cancel = TagControl(new QPushButton(QStringLiteral("CANCEL"), this), 2, "cancelButton");
    du.Place(cancel, 196, 76, 113, 24);
    m_kindCombo = TagControl(new QComboBox(this), 1023, "m_kindCombo");
    du.PlaceDropDown(m_kindCombo, 77, 7, 232);
    m_channelCombo = TagControl(new QComboBox(this), 1019, "m_channelCombo");
    du.PlaceDropDown(m_channelCombo, 7, 7, 62);
    // The dialog draws no labels: its drop-downs are named for screen readers only.
    LabelControl(nullptr, m_channelCombo, tr("チャネル"));
    LabelControl(nullptr, m_kindCombo, tr("スケール"));
    du.FixSize(this, 316, 107);

    connect(ok, &QPushButton::clicked, this, &CScaleDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CScaleDlg::reject);

    m_channel = 0;
    for (int i = 0; i < 16; ++i)
        m_channelCombo->addItem(QStringLiteral("[CH%1]").arg(i + 1, 2, 10, QLatin1Char('0')));
    m_channelCombo->setCurrentIndex(m_channel);
    for (const ScaleKindRow& row : ScaleKindTable) m_kindCombo->addItem(tr(row.text), row.kind);
    m_kindCombo->setCurrentIndex(0);
    ok->setFocus();
}

void CScaleDlg::OnOK() {
    m_kind = m_kindCombo->currentData().toInt();
    m_channel = m_channelCombo->currentIndex();
    accept();
}

void CScaleDlg::reject() {
    m_kind = -1;
    QDialog::reject();
}

}  // namespace kv
