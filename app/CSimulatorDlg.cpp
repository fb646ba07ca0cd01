// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CSimulatorDlg.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "app/AppIcon.h"
#include "app/SendMidiEvent.h"
#include "desktop/DialogUnits.h"
#include "desktop/LabelControl.h"

namespace kv {

namespace {

QComboBox* MakeList(QWidget* parent, const char* name, int controlId) {
    auto* combo = TagControl(new QComboBox(parent), controlId, name);
    combo->setEditable(false);
    return combo;
}

int ItemData(const QComboBox* combo) {
    const int row = combo->currentIndex();
    return row < 0 ? 0 : combo->itemData(row).toInt();
}

}  // namespace

CSimulatorDlg::CSimulatorDlg(QWidget* parent) : QDialog(parent) {
    const DialogUnits du = DialogUnits::SetUpDialog(this, tr("入力シミュレーター"), 8);
    setWindowIcon(AppIcon::Icon());

    // Controls in template order, which is also the tab order.
    m_msgTypeCombo = MakeList(this, "m_msgTypeCombo", 1018);
    du.PlaceDropDown(m_msgTypeCombo, 7, 26, 90);
    QLabel* messageLabel = du.FramedLabel(this, QStringLiteral("MESSAGE"), 7, 7, 90, 13);
    QLabel* channelLabel = du.FramedLabel(this, QStringLiteral("CHANNEL"), 101, 7, 53, 13);
    QLabel* value1Label = du.FramedLabel(this, QStringLiteral("VALUE1"), 159, 7, 53, 13);
    QLabel* value2Label = du.FramedLabel(this, QStringLiteral("VALUE2"), 220, 7, 53, 13);
    m_msgChannelCombo = MakeList(this, "m_msgChannelCombo", 1019);
    du.PlaceDropDown(m_msgChannelCombo, 102, 26, 53);
    m_value1Combo = MakeList(this, "m_value1Combo", 1020);
    du.PlaceDropDown(m_value1Combo, 160, 25, 53);
    m_value2Combo = MakeList(this, "m_value2Combo", 1021);
    du.PlaceDropDown(m_value2Combo, 220, 25, 53);
    m_outputButton = new QPushButton(tr("出力"), this);
    m_outputButton->setObjectName(QStringLiteral("m_outputButton"));
    m_outputButton->setProperty("controlId", 1022);
    // Never a default button, not even while it has the focus; Enter on it
    // is handled below.
    m_outputButton->setAutoDefault(false);
    du.Place(m_outputButton, 203, 50, 71, 23);
    LabelControl(messageLabel, m_msgTypeCombo, messageLabel->text());
    LabelControl(channelLabel, m_msgChannelCombo, channelLabel->text());
    LabelControl(value1Label, m_value1Combo, value1Label->text());
    LabelControl(value2Label, m_value2Combo, value2Label->text());
    setTabOrder(m_msgTypeCombo, m_msgChannelCombo);
    setTabOrder(m_msgChannelCombo, m_value1Combo);
    setTabOrder(m_value1Combo, m_value2Combo);
    setTabOrder(m_value2Combo, m_outputButton);

    static constexpr struct {
        const char* text;
        int status;
    } kKinds[] = {{"0x80 note off", 0x80}, {"0x90 note on", 0x90}, {"0xa0", 0xA0}, {"0xb0", 0xB0},
                  {"0xc0", 0xC0},          {"0xd0", 0xD0},         {"0xe0", 0xE0}, {"0xf0", 0xF0}};
    for (const auto& kind : kKinds) m_msgTypeCombo->addItem(QString::fromLatin1(kind.text), kind.status);
    m_msgTypeCombo->setCurrentIndex(0);
    for (int i = 0; i < 16; ++i)
        m_msgChannelCombo->addItem(QStringLiteral("%1 (CH%2)").arg(i).arg(i + 1, 2, 10, QLatin1Char('0')), i);
    m_msgChannelCombo->setCurrentIndex(0);
    for (int i = 0; i < 128; ++i) {
        const QString text = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        m_value1Combo->addItem(text, i);
        m_value2Combo->addItem(text, i);
    }
    m_value1Combo->setCurrentIndex(0);
    m_value2Combo->setCurrentIndex(0);

    connect(m_outputButton, &QPushButton::clicked, this, &CSimulatorDlg::OnOutput);

    du.FixSize(this, 281, 80);
    m_msgTypeCombo->setFocus();
}

uint32_t CSimulatorDlg::ComposedMessage() const {
    const int s = ItemData(m_msgTypeCombo);
    const int c = ItemData(m_msgChannelCombo);
    const int d1 = ItemData(m_value1Combo);
    const int d2 = ItemData(m_value2Combo);
    return static_cast<uint32_t>((s + c) & 0xFF) | static_cast<uint32_t>(d1 & 0xFF) << 8 |
           static_cast<uint32_t>(d2 & 0xFF) << 16;
}

void CSimulatorDlg::OnOutput() {
    if (m_hMainWnd != nullptr) QCoreApplication::postEvent(m_hMainWnd, new SendMidiEvent(ComposedMessage()));
}

void CSimulatorDlg::keyPressEvent(QKeyEvent* event) {
    // Enter sends while the button has the focus; elsewhere (on a list) it
    // closes the window as a dialog's OK does, which only hides it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (focusWidget() == m_outputButton) OnOutput();
        else accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kv
