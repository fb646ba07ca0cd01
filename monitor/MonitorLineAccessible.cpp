// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorLineAccessible.h"

#include <QItemSelectionModel>
#include <QWidget>

#include "monitor/MonitorListModel.h"
#include "monitor/MonitorListView.h"

namespace kv {

namespace {

const MonitorListModel* Lines(const MonitorListView* view) {
    return view != nullptr ? qobject_cast<const MonitorListModel*>(view->model()) : nullptr;
}

}  // namespace

bool MonitorLineAccessible::isValid() const {
    const MonitorListModel* lines = Lines(m_view);
    return lines != nullptr && m_row >= 0 && m_row < lines->Count();
}

QWindow* MonitorLineAccessible::window() const {
    return m_view != nullptr && m_view->window() != nullptr ? m_view->window()->windowHandle() : nullptr;
}

QAccessibleInterface* MonitorLineAccessible::parent() const { return QAccessible::queryAccessibleInterface(m_view); }

QString MonitorLineAccessible::text(QAccessible::Text t) const {
    if (t != QAccessible::Name || !isValid()) return {};
    return Lines(m_view)->Text(m_row);
}

QRect MonitorLineAccessible::rect() const {
    if (!isValid()) return {};
    const QRect local = m_view->visualRect(m_view->model()->index(m_row, 0));
    return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State MonitorLineAccessible::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.selectable = true;
    state.focusable = true;
    state.multiSelectable = true;
    state.extSelectable = true;
    const QModelIndex index = m_view->model()->index(m_row, 0);
    if (m_view->selectionModel() != nullptr && m_view->selectionModel()->isSelected(index)) state.selected = true;
    if (m_view->currentIndex() == index && m_view->hasFocus()) state.focused = true;
    const int first = m_view->FirstVisibleRow();
    if (m_row < first || !m_view->viewport()->rect().intersects(m_view->visualRect(index))) {
        state.invisible = true;
        state.offscreen = true;
    }
    return state;
}

}  // namespace kv
