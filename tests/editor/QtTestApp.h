#pragma once
// Widget tests: one QApplication on the offscreen platform for the whole run,
// and helpers to find controls by their number and to capture message boxes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace kv::test {

// Message boxes shown since the last Clear; installed for the whole run.
struct CapturedBoxes {
    static std::vector<std::string>& Texts();
    static void Clear() { Texts().clear(); }
};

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
