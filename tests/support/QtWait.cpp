// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace kv::test {

bool WaitFor(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace kv::test
