// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include "desktop/MessageBox.h"

namespace kv {

namespace {

// The window a box comes from: the modal dialog in front (the mapping editor
// or one of its dialogs), else the active window. A modeless window that
// belongs to another (the input simulator) hands the box to that one, so the
// box never blocks it.
QWidget* OwnerWindow() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    QWidget* owner = QApplication::activeWindow();
    while (owner != nullptr && owner->parentWidget() != nullptr) owner = owner->parentWidget()->window();
    return owner;
}

void ShowWithQt(const std::string& text, BoxModality modality) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("korvanta"), QString::fromStdString(text), QMessageBox::Ok,
                    OwnerWindow());
    if (modality == BoxModality::System) {
        // The settings file's errors, at start and at the end: nothing else
        // may be used while one is shown.
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    } else {
        // Blocks the window it came from and that window's owners only: the
        // input simulator stays usable.
        box.setWindowModality(Qt::WindowModal);
    }
    box.exec();
}
}  // namespace

void InstallQtMessageBoxHandler() { SetMessageBoxHandler(&ShowWithQt); }

}  // namespace kv
