// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include "desktop/MessageBox.h"

namespace kv {

namespace {

// The program's one shown window that no other window owns, if it has one.
QWidget* SoleOwnWindow() {
    QWidget* found = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->parentWidget() != nullptr) continue;
        if (window->windowType() != Qt::Window && window->windowType() != Qt::Dialog) continue;
        if (found != nullptr) return nullptr;
        found = window;
    }
    return found;
}

// The window a box comes from: the modal dialog in front (the mapping editor
// or one of its dialogs), else the active window, else, while none of the
// program's windows is active (another program's is in front, or the window
// has only just been shown), its one window of its own. A box without an
// owner would stand anywhere, and on Windows have a taskbar button of its
// own and be lost behind other windows. A modeless window that belongs to
// another (the input simulator) hands the box to that one, so the box never
// blocks it.
QWidget* OwnerWindow() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    QWidget* owner = QApplication::activeWindow();
    if (owner == nullptr) owner = SoleOwnWindow();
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
