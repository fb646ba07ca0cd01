// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tells the user-interface thread that a wake event was signalled, through
// its event loop: a socket notifier on the event's descriptor (POSIX), a
// notifier on its event handle (Windows). The receiver consumes the event.

#include <QObject>

#include "concurrent/WakeEvent.h"

namespace kv {

class WakeNotifier final : public QObject {
    Q_OBJECT
public:
    // Nothing is ever emitted when the system gave the event no descriptor
    // or handle: Watching() says so.
    WakeNotifier(const WakeEvent& wake, QObject* parent);
    bool Watching() const { return m_source != nullptr; }
    // No more signals, however often the event is signalled.
    void Stop() {
        delete m_source;
        m_source = nullptr;
    }

signals:
    void Signalled();

private:
    QObject* m_source = nullptr;
};

}  // namespace kv
