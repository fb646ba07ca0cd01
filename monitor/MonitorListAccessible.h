// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A monitor list as assistive technology sees it: a list whose children are
// its lines. An interface per line is made only when one is asked for, and
// only the most recently made ones are kept: a tool walking through a list
// of millions of lines would otherwise leave an interface behind for each.

#include <QAccessibleWidget>
#include <QHash>
#include <deque>

namespace kv {

class MonitorListView;

class MonitorListAccessible final : public QAccessibleWidget {
public:
    explicit MonitorListAccessible(MonitorListView* view);

    // For QAccessible::installFactory: an interface for monitor lists only.
    static QAccessibleInterface* Factory(const QString& className, QObject* object);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

protected:
    ~MonitorListAccessible() override;

private:
    MonitorListView* View() const;

    // Enough for every line a screen shows and a tool's recent reads.
    static constexpr size_t kKeptLines = 1024;

    mutable QHash<int, QAccessible::Id> m_lines;  // row -> registered interface
    mutable QHash<QAccessible::Id, int> m_rows;   // and back
    mutable std::deque<int> m_madeOrder;          // rows, oldest first
};

}  // namespace kv
