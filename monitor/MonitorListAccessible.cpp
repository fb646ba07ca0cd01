// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorListAccessible.h"

#include "monitor/MonitorLineAccessible.h"
#include "monitor/MonitorListView.h"

namespace kv {

MonitorListAccessible::MonitorListAccessible(MonitorListView* view) : QAccessibleWidget(view, QAccessible::List) {}

MonitorListAccessible::~MonitorListAccessible() {
    for (QAccessible::Id id : std::as_const(m_lines)) QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* MonitorListAccessible::Factory(const QString&, QObject* object) {
    auto* view = qobject_cast<MonitorListView*>(object);
    return view != nullptr ? new MonitorListAccessible(view) : nullptr;
}

MonitorListView* MonitorListAccessible::View() const { return static_cast<MonitorListView*>(widget()); }

int MonitorListAccessible::childCount() const {
    const MonitorListView* view = View();
    return view != nullptr && view->model() != nullptr ? view->model()->rowCount(view->rootIndex()) : 0;
}

QAccessibleInterface* MonitorListAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    const auto found = m_lines.constFind(index);
    if (found != m_lines.constEnd()) return QAccessible::accessibleInterface(*found);
    auto* line = new MonitorLineAccessible(View(), index);
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(line);
    m_lines.insert(index, id);
    m_rows.insert(id, index);
    m_madeOrder.push_back(index);
    if (m_madeOrder.size() > kKeptLines) {
        const QAccessible::Id oldest = m_lines.take(m_madeOrder.front());
        m_madeOrder.pop_front();
        m_rows.remove(oldest);
        QAccessible::deleteAccessibleInterface(oldest);
    }
    return line;
}

int MonitorListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (child == nullptr) return -1;
    return m_rows.value(QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)), -1);
}

QAccessibleInterface* MonitorListAccessible::childAt(int x, int y) const {
    const MonitorListView* view = View();
    if (view == nullptr) return nullptr;
    const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* MonitorListAccessible::focusChild() const {
    const MonitorListView* view = View();
    if (view == nullptr || !view->hasFocus()) return nullptr;
    const QModelIndex current = view->currentIndex();
    return current.isValid() ? child(current.row()) : nullptr;
}

}  // namespace kv
