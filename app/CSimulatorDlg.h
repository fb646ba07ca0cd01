// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The input simulator (template 130): composes one short message and posts it
// to the main window, which sends it unmapped to the output.

#include <QDialog>
#include <cstdint>

class QComboBox;
class QPushButton;

namespace kv {

class CSimulatorDlg : public QDialog {
    Q_OBJECT
public:
    // Created hidden; the main window sets m_hMainWnd right after.
    explicit CSimulatorDlg(QWidget* parent = nullptr);

    // Target of the posted messages.
    QObject* m_hMainWnd = nullptr;

    // The message the four selections compose.
    uint32_t ComposedMessage() const;

    QComboBox* m_msgTypeCombo;
    QComboBox* m_msgChannelCombo;
    QComboBox* m_value1Combo;
    QComboBox* m_value2Combo;
    QPushButton* m_outputButton;

    void OnOutput();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kv
