// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The about box (template 100).

#include <QDialog>

namespace kv {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace kv
