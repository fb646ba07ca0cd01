// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorListView.h"

#include "desktop/PathText.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "desktop/FileDialogs.h"
#include "desktop/MessageBox.h"
#include "monitor/MonitorListAccessible.h"
#include "monitor/MonitorListCopier.h"
#include "monitor/MonitorListModel.h"
#include "monitor/MonitorListSaver.h"

namespace kv {

MonitorListView::MonitorListView(QWidget* parent) : QAbstractItemView(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&MonitorListAccessible::Factory);
        return true;
    }();
    (void)factoryInstalled;
    m_rowHeight = std::max(1, fontMetrics().height() + 2);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Ranges of lines with the mouse and the keyboard; the selection model
    // keeps ranges, never a record per line.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTabKeyNavigation(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(1);
    m_ownDelegate = itemDelegate();
    m_frameTimer = new QTimer(this);
    connect(m_frameTimer, &QTimer::timeout, this, &MonitorListView::OnFrameTimer);

    m_copyAction = new QAction(tr("コピー(&C)"), this);
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_copyAction, &QAction::triggered, this, &MonitorListView::CopySelection);
    m_selectAllAction = new QAction(tr("すべて選択(&A)"), this);
    m_selectAllAction->setShortcut(QKeySequence::SelectAll);
    m_selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &MonitorListView::selectAll);
    m_saveAction = new QAction(tr("ファイルに保存(&S)..."), this);
    connect(m_saveAction, &QAction::triggered, this, &MonitorListView::SaveToFile);
    addAction(m_copyAction);
    addAction(m_selectAllAction);
    addAction(m_saveAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

MonitorLineSnapshot MonitorListView::SelectedValues() const {
    const auto* lines = qobject_cast<const MonitorListModel*>(model());
    if (lines == nullptr || selectionModel() == nullptr) return {};
    // Ranges in list order, overlaps merged.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        if (range.isValid()) ranges.emplace_back(range.top(), std::min(range.bottom(), lines->Count() - 1));
    std::sort(ranges.begin(), ranges.end());
    int next = 0;
    for (auto& [top, bottom] : ranges) {
        top = std::max(top, next);
        next = std::max(next, bottom + 1);
    }
    return lines->Rows(ranges);
}

void MonitorListView::CopySelection() {
    MonitorLineSnapshot values = SelectedValues();
    if (values.empty()) return;
    delete m_copier;
    m_copier = new MonitorListCopier(std::move(values), this);
    connect(m_copier, &MonitorListCopier::Finished, this, [this](const QString& text) {
        m_copier->deleteLater();
        m_copier.clear();
        QGuiApplication::clipboard()->setText(text);
    });
}

void MonitorListView::SaveToFile() {
    const auto* lines = qobject_cast<const MonitorListModel*>(model());
    if (lines == nullptr || Saving()) return;
    const std::optional<std::filesystem::path> path = AskSaveTextPath(window());
    if (!path) return;
    // The lines as they are now; later ones are not part of this save.
    m_saver = new MonitorListSaver(lines->Values(), TextFromPath(*path), this);
    connect(m_saver, &MonitorListSaver::Finished, this, &MonitorListView::SaveFinished);
}

void MonitorListView::FinishSave() {
    if (!Saving()) return;
    const MonitorListSaver::Result result = m_saver->Wait();
    SaveFinished(result.ok, result.error);
}

void MonitorListView::SaveFinished(bool ok, const QString& error) {
    if (!Saving()) return;
    const QString target = m_saver->Path();
    m_saver->deleteLater();
    m_saver.clear();
    if (!ok) ShowMessageBox(tr("モニターの行を保存できませんでした。\n%1\n%2").arg(target, error).toStdString());
}

void MonitorListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    // The base class cannot name the line; tell assistive technology which.
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
}

void MonitorListView::keyPressEvent(QKeyEvent* event) {
    // The default copies the current line only.
    if (event == QKeySequence::Copy) {
        CopySelection();
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

int MonitorListView::RowCount() const { return model() != nullptr ? model()->rowCount(rootIndex()) : 0; }

int MonitorListView::VisibleRows() const { return std::max(1, viewport()->height() / m_rowHeight); }

int MonitorListView::FirstVisibleRow() const { return verticalScrollBar()->value(); }

int MonitorListView::RowAt(int y) const { return FirstVisibleRow() + (y < 0 ? -1 : y / m_rowHeight); }

QRect MonitorListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex()) return {};
    return {0, (index.row() - FirstVisibleRow()) * m_rowHeight, viewport()->width(), m_rowHeight};
}

void MonitorListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    const int row = index.row();
    const int first = FirstVisibleRow();
    const int visible = VisibleRows();
    int top = first;
    switch (hint) {
        case PositionAtTop:
            top = row;
            break;
        case PositionAtBottom:
            top = row - visible + 1;
            break;
        case PositionAtCenter:
            top = row - visible / 2;
            break;
        case EnsureVisible:
            if (row < first) top = row;
            else if (row >= first + visible) top = row - visible + 1;
            break;
    }
    verticalScrollBar()->setValue(top);
}

QModelIndex MonitorListView::indexAt(const QPoint& point) const {
    const int row = RowAt(point.y());
    if (model() == nullptr || row < 0 || row >= RowCount() || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    return model()->index(row, 0, rootIndex());
}

void MonitorListView::keyboardSearch(const QString& search) {
    const auto* lines = qobject_cast<const MonitorListModel*>(model());
    if (lines == nullptr) {
        QAbstractItemView::keyboardSearch(search);
        return;
    }
    const int count = lines->Count();
    if (count == 0) return;
    const QModelIndex current = currentIndex();
    int start = current.isValid() ? current.row() : 0;
    bool skipRow = false;
    const bool timeWasValid = m_keyboardInputTime.isValid();
    const qint64 elapsed = timeWasValid ? m_keyboardInputTime.restart() : 0;
    if (!timeWasValid) m_keyboardInputTime.start();
    if (search.isEmpty() || !timeWasValid || elapsed > QApplication::keyboardInputInterval()) {
        // A new search starts after the current line.
        m_keyboardInput = search;
        skipRow = current.isValid();
    } else {
        m_keyboardInput += search;
    }
    // The same key again starts after the current line (as Qt's list views
    // do, the search is still for everything typed).
    if (m_keyboardInput.size() > 1 && m_keyboardInput.count(m_keyboardInput.back()) == m_keyboardInput.size())
        skipRow = true;
    if (skipRow) start = start < count - 1 ? start + 1 : 0;
    const int row = lines->FindStartingWith(m_keyboardInput, start);
    if (row >= 0) setCurrentIndex(lines->index(row, 0));
}

QModelIndex MonitorListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int count = RowCount();
    if (count == 0) return {};
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : -1;
    switch (cursorAction) {
        case MoveUp:
        case MovePrevious:
            row = row < 0 ? 0 : row - 1;
            break;
        case MoveDown:
        case MoveNext:
            row = row + 1;
            break;
        case MovePageUp:
            row = row - VisibleRows();
            break;
        case MovePageDown:
            row = row + VisibleRows();
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = count - 1;
            break;
        case MoveLeft:
        case MoveRight:
            return current;
    }
    return model()->index(std::clamp(row, 0, count - 1), 0, rootIndex());
}

void MonitorListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const int count = RowCount();
    if (count == 0 || selectionModel() == nullptr) return;
    const QRect r = rect.normalized();
    const int top = std::clamp(RowAt(r.top()), 0, count - 1);
    const int bottom = std::clamp(RowAt(r.bottom()), 0, count - 1);
    const QItemSelection selection(model()->index(top, 0, rootIndex()), model()->index(bottom, 0, rootIndex()));
    selectionModel()->select(selection, command);
}

QRegion MonitorListView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int first = FirstVisibleRow();
    const int last = first + VisibleRows();
    for (const QItemSelectionRange& range : selection) {
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top > bottom) continue;
        region += QRect(0, (top - first) * m_rowHeight, viewport()->width(), (bottom - top + 1) * m_rowHeight);
    }
    return region;
}

void MonitorListView::paintEvent(QPaintEvent* event) {
    if (model() == nullptr) return;
    QPainter painter(viewport());
    const int count = RowCount();
    const int first = FirstVisibleRow();
    const int from = std::max(first, RowAt(event->rect().top()));
    const int to = std::min(count - 1, RowAt(event->rect().bottom()));
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // A plain line (not selected, not current, of the list's own lines and
    // delegate, fitting its row) is drawn here as the style draws it: its
    // text where and in the colour the style puts it. The style's own
    // drawing lays each text out twice, to elide and to draw it, which cost
    // a following list under a flood twice as much as the text alone.
    const bool plainLines = qobject_cast<const MonitorListModel*>(model()) != nullptr &&
                            option.direction == Qt::LeftToRight;
    QRect plainText;
    QColor plainColour;
    if (plainLines) {
        QStyleOptionViewItem text = option;
        text.rect = QRect(0, 0, viewport()->width(), m_rowHeight);
        text.features |= QStyleOptionViewItem::HasDisplay;
        text.text = QStringLiteral("x");  // any one line of text
        const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        plainText = style()->subElementRect(QStyle::SE_ItemViewItemText, &text, this).adjusted(margin, 0, -margin, 0);
        QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(option.state & QStyle::State_Active)) group = QPalette::Inactive;
        plainColour = option.palette.color(group, QPalette::Text);
    }
    for (int row = from; row <= to; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        const bool selected = selectionModel() != nullptr && selectionModel()->isSelected(index);
        const bool focus = focused && index == current;
        QAbstractItemDelegate* delegate = itemDelegateForIndex(index);
        const int top = (row - first) * m_rowHeight;
        if (plainLines && !selected && !focus && delegate == m_ownDelegate) {
            const QString text = index.data(Qt::DisplayRole).toString();
            if (FitsWithoutEliding(text, plainText.width())) {
                painter.setFont(option.font);
                painter.setPen(plainColour);
                painter.drawText(plainText.translated(0, top),
                                 static_cast<int>(option.displayAlignment) | Qt::TextSingleLine, text);
                continue;
            }
        }
        QStyleOptionViewItem item = option;
        item.rect = QRect(0, top, viewport()->width(), m_rowHeight);
        if (selected) item.state |= QStyle::State_Selected;
        if (focus) item.state |= QStyle::State_HasFocus;
        delegate->paint(&painter, item, index);
    }
}

bool MonitorListView::FitsWithoutEliding(const QString& text, int width) {
    if (!m_asciiAdvanceKnown) {
        const QFontMetricsF metrics(font());
        m_asciiAdvanceKnown = true;
        for (char16_t c = 0x20; c < 0x7F; ++c)
            m_asciiAdvance[c] = static_cast<int>(std::ceil(metrics.horizontalAdvance(QChar(c)) * 64));
    }
    int64_t sum = 0;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F) return false;
        sum += m_asciiAdvance[c.unicode()];
    }
    // Kerning and rounding may widen the laid-out text a little.
    return sum <= (int64_t{width} - fontMetrics().averageCharWidth()) * 64;
}

void MonitorListView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
}

void MonitorListView::scrollContentsBy(int, int) { viewport()->update(); }

void MonitorListView::updateGeometries() {
    QScrollBar* bar = verticalScrollBar();
    // A view made smaller has more to scroll: one that followed stays at the end.
    const bool follow = m_followNewest && AtLastLine();
    bar->setPageStep(VisibleRows());
    bar->setRange(0, std::max(0, RowCount() - VisibleRows()));
    QAbstractItemView::updateGeometries();
    if (follow) bar->setValue(bar->maximum());
}

int MonitorListView::FrameIntervalMs(double refreshRate) {
    // Rates no display has (0 or less, unknown, absurd) stand for 60.
    const double rate = refreshRate >= 20 && refreshRate <= 500 ? refreshRate : 60;
    return static_cast<int>(std::ceil(1000 / rate));
}

void MonitorListView::DriveFramesByHand() {
    m_framesByHand = true;
    m_frameTimer->stop();
}

void MonitorListView::AskForFrame() {
    m_linesWaiting = true;
    if (m_framesByHand || m_frameTimer->isActive()) return;
    const QScreen* shownOn = screen();
    m_frameTimer->start(FrameIntervalMs(shownOn != nullptr ? shownOn->refreshRate() : 0));
    NextFrame();
}

void MonitorListView::OnFrameTimer() {
    // A frame with nothing to show ends them until lines come again.
    if (!m_linesWaiting) m_frameTimer->stop();
    NextFrame();
}

void MonitorListView::NextFrame() {
    if (!m_linesWaiting) return;
    m_linesWaiting = false;
    const int before = verticalScrollBar()->value();
    // Scrolls to the end when still there: the user may have scrolled up.
    updateGeometries();
    if (verticalScrollBar()->value() == before) viewport()->update();
}

void MonitorListView::SetFollowNewest(bool follow) {
    const bool turnedOn = follow && !m_followNewest;
    m_followNewest = follow;
    // Following starts at the newest line wherever the view was; from there
    // scrolling up stops it as before.
    if (turnedOn) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

bool MonitorListView::AtLastLine() const { return verticalScrollBar()->value() >= verticalScrollBar()->maximum(); }

void MonitorListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    // The scroll bar still has the range of the rows before these, or
    // before those waiting for a frame.
    if (m_followNewest && (m_linesWaiting || AtLastLine())) {
        AskForFrame();
        return;
    }
    // Otherwise the scroll position stays where it is; only new lines in view are drawn.
    updateGeometries();
    if (start <= FirstVisibleRow() + VisibleRows()) viewport()->update();
}

void MonitorListView::reset() {
    const bool follow = m_followNewest && AtLastLine();
    QAbstractItemView::reset();
    updateGeometries();
    if (follow) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void MonitorListView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        m_rowHeight = std::max(1, fontMetrics().height() + 2);
        m_asciiAdvanceKnown = false;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

}  // namespace kv
