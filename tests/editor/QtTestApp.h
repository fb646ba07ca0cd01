#pragma once
// Widget tests: one QApplication on the offscreen platform for the whole run,
// and helpers to find controls by their number and to capture message boxes.

#include <QApplication>
#include <QWidget>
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

}  // namespace kv::test
