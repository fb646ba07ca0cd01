// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asks for the channel and the kind of a scale conversion.

#include <QDialog>
#include <cstdint>

class QComboBox;

namespace kv {

class CScaleDlg : public QDialog {
    Q_OBJECT

public:
    explicit CScaleDlg(QWidget* parent = nullptr);

    // 0..15; unchanged by CANCEL.
    int32_t Channel() const { return m_channel; }
    // Kind of the chosen ScaleKindTable row after OK; -1 after CANCEL, Escape or the close box.
    int32_t Kind() const { return m_kind; }

public slots:
    void OnOK();
    void reject() override;

private:
    int32_t m_channel = 0;
    int32_t m_kind = -1;
    QComboBox* m_kindCombo = nullptr;
    QComboBox* m_channelCombo = nullptr;
};

}  // namespace kv
