// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/WakeNotifier.h"

#include <QSocketNotifier>

namespace kv {

WakeNotifier::WakeNotifier(const WakeEvent& wake, QObject* parent) : QObject(parent) {
    if (wake.Fd() < 0) return;
    auto* notifier = new QSocketNotifier(wake.Fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &WakeNotifier::Signalled);
    m_source = notifier;
}

}  // namespace kv
