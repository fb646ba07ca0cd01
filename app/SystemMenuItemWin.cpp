// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWidget>

#include "app/SystemMenuItem.h"

namespace kv {

namespace {
// System commands of a program's own are below 0xF000 and have their low
// four bits clear.
constexpr UINT kItemCommand = 0x0010;
}  // namespace

struct SystemMenuItem::Filter final : QAbstractNativeEventFilter {
    SystemMenuItem* item = nullptr;
    HWND window = nullptr;

    bool nativeEventFilter(const QByteArray&, void* message, qintptr* result) override {
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->hwnd != window || msg->message != WM_SYSCOMMAND || (msg->wParam & 0xFFF0) != kItemCommand)
            return false;
        // After this message, not inside it: the about box's own loop would
        // run within the filter. A posted WM_SYSCOMMAND (the menu posts the
        // item's) comes through the event loop's filter, which gives no
        // result to write.
        QMetaObject::invokeMethod(item, &SystemMenuItem::Chosen, Qt::QueuedConnection);
        if (result != nullptr) *result = 0;
        return true;
    }
};

SystemMenuItem::SystemMenuItem(QWidget* window, const QString& text) : QObject(window), m_filter(new Filter) {
    m_filter->item = this;
    m_filter->window = reinterpret_cast<HWND>(window->winId());
    if (HMENU menu = ::GetSystemMenu(m_filter->window, FALSE)) {
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(menu, MF_STRING, kItemCommand, reinterpret_cast<const wchar_t*>(text.utf16()));
    }
    QCoreApplication::instance()->installNativeEventFilter(m_filter);
}

SystemMenuItem::~SystemMenuItem() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(m_filter);
    delete m_filter;
}

}  // namespace kv
