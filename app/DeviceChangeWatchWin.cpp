// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QTimer>

#include "app/DeviceChangeWatch.h"

namespace kv {

// Top-level windows get WM_DEVICECHANGE (DBT_DEVNODES_CHANGED) when a
// device is plugged in or out; which window gets it does not matter.
struct DeviceChangeWatch::Filter final : QAbstractNativeEventFilter {
    DeviceChangeWatch* watch = nullptr;

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        if (static_cast<const MSG*>(message)->message == WM_DEVICECHANGE) emit watch->MayHaveChanged();
        return false;
    }
};

DeviceChangeWatch::DeviceChangeWatch(int slowLookMs, QObject* parent) : QObject(parent), m_filter(new Filter) {
    m_filter->watch = this;
    QCoreApplication::instance()->installNativeEventFilter(m_filter);
    auto* slowLook = new QTimer(this);
    connect(slowLook, &QTimer::timeout, this, &DeviceChangeWatch::MayHaveChanged);
    slowLook->start(slowLookMs);
}

DeviceChangeWatch::~DeviceChangeWatch() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(m_filter);
    delete m_filter;
}

}  // namespace kv
