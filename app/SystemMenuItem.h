// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An item of the window's system menu (the menu of its title bar icon),
// where the system gives a program one: on Windows. Elsewhere the item
// stays in the window's context menu only.

#include <QObject>
#include <QString>

class QWidget;

namespace kv {

class SystemMenuItem final : public QObject {
    Q_OBJECT
public:
    // Appends a separator and the item to window's system menu.
    SystemMenuItem(QWidget* window, const QString& text);
    ~SystemMenuItem() override;

signals:
    void Chosen();

private:
    struct Filter;
    Filter* m_filter = nullptr;
};

}  // namespace kv
