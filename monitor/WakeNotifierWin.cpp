// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/WakeNotifier.h"

#include <QWinEventNotifier>

namespace kv {

WakeNotifier::WakeNotifier(const WakeEvent& wake, QObject* parent) : QObject(parent) {
    if (wake.EventHandle() == nullptr) return;
    auto* notifier = new QWinEventNotifier(wake.EventHandle(), this);
    connect(notifier, &QWinEventNotifier::activated, this, &WakeNotifier::Signalled);
    m_source = notifier;
}

}  // namespace kv
