// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/CChanelConvDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <utility>

#include "desktop/DialogUnits.h"
#include "desktop/LabelControl.h"

namespace kv {

CChanelConvDlg::CChanelConvDlg(QWidget* parent) : QDialog(parent) {
    const DialogUnits du = DialogUnits::SetUpDialog(this, tr("チャネル変換"), 8);
    // exec() blocks the windows it came from, not the input simulator.
    setWindowModality(Qt::WindowModal);

    auto* ok = TagControl(new QPushButton(QStringLiteral("OK"), this), 1, "okButton");
    ok->setDefault(true);
    du.Place(ok, 112, 64, 113, 24);
    QLabel* inLabel = du.FramedLabel(this, QStringLiteral("IN"), 7, 7, 166, 13);
    QLabel* outLabel = du.FramedLabel(this, QStringLiteral("OUT"), 180, 7, 166, 13);
    m_inCombo = TagControl(new QComboBox(this), 1013, "m_inCombo");
    du.PlaceDropDown(m_inCombo, 7, 26, 166);
    m_outCombo = TagControl(new QComboBox(this), 1014, "m_outCombo");
    du.PlaceDropDown(m_outCombo, 180, 26, 166);
    LabelControl(inLabel, m_inCombo, inLabel->text());
    LabelControl(outLabel, m_outCombo, outLabel->text());
    auto* cancel = TagControl(new QPushButton(QStringLiteral("CANCEL"), this), 2, "cancelButton");
    du.Place(cancel, 233, 64, 113, 24);
    du.FixSize(this, 353, 95);

    connect(ok, &QPushButton::clicked, this, &CChanelConvDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CChanelConvDlg::reject);

    for (int i = 0; i < 16; ++i) {
        const QString item = QStringLiteral("[CH%1]").arg(i + 1, 2, 10, QLatin1Char('0'));
        m_inCombo->addItem(item);
        m_outCombo->addItem(item);
    }
    m_inChannel = 0;
    m_outChannel = 0;
    m_inCombo->setCurrentIndex(0);
    m_outCombo->setCurrentIndex(0);
    ok->setFocus();
}

void CChanelConvDlg::OnOK() {
    m_inChannel = m_inCombo->currentIndex();
    m_outChannel = m_outCombo->currentIndex();
    accept();
}

void CChanelConvDlg::reject() {
    m_inChannel = -1;
    m_outChannel = -1;
    QDialog::reject();
}

}  // namespace kv
