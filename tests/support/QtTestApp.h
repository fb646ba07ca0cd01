// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Widget tests (the application comes from the test support's environment):
// finding controls by their number, acting on the next modal dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "QtTestEnvironment.h"

namespace kv::test {

template <typename W>
W* ControlById(QWidget* dialog, int controlId) {
    for (W* w : dialog->findChildren<W*>())
        if (w->property("controlId").toInt() == controlId) return w;
    return nullptr;
}

// Runs action on the modal dialog of type D that the next exec() shows. A
// missing dialog closes whatever is modal, so the test fails instead of hanging.
template <typename D>
void WhenModal(std::function<void(D*)> action) {
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dlg = qobject_cast<D*>(modal)) {
            action(dlg);
        } else {
            ADD_FAILURE() << "no modal " << D::staticMetaObject.className();
            if (modal) modal->close();
        }
    });
}

}  // namespace kv::test
