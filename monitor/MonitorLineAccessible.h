// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One line of a monitor list as assistive technology sees it: a list item
// with the line's text. Made only when asked for, by the list's interface.

#include <QAccessibleInterface>
#include <QPointer>

namespace kv {

class MonitorListView;

class MonitorLineAccessible final : public QAccessibleInterface {
public:
    MonitorLineAccessible(MonitorListView* view, int row) : m_view(view), m_row(row) {}

    int Row() const { return m_row; }

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

private:
    QPointer<MonitorListView> m_view;
    int m_row;
};

}  // namespace kv
