// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asks for the input and output channel of a channel conversion.

#include <QDialog>
#include <cstdint>

class QComboBox;

namespace kv {

class CChanelConvDlg : public QDialog {
    Q_OBJECT

public:
    explicit CChanelConvDlg(QWidget* parent = nullptr);

    // 0..15 after OK, -1 after CANCEL, Escape or the close box.
    int32_t InChannel() const { return m_inChannel; }
    int32_t OutChannel() const { return m_outChannel; }

public slots:
    void OnOK();
    void reject() override;

private:
    QComboBox* m_inCombo = nullptr;
    QComboBox* m_outCombo = nullptr;
    int32_t m_inChannel = -1;
    int32_t m_outChannel = -1;
};

}  // namespace kv
