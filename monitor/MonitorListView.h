// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A monitor list on screen: equally tall lines, one column. It keeps no state
// per line, so adding lines costs the same however many there are: QListView
// lays out every line again on each insertion (about 75 ms per million lines,
// at every drain), and a QTableView's header keeps a record for every line.

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QPointer>
#include <array>
#include <cstdint>
#include <vector>

#include "monitor/MonitorLineSnapshot.h"

class QAction;
class QTimer;

namespace kv {

class MonitorListCopier;
class MonitorListSaver;

class MonitorListView final : public QAbstractItemView {
    Q_OBJECT
public:
    explicit MonitorListView(QWidget* parent = nullptr);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Type-ahead as a list box does it (typed characters within the keyboard
    // input interval add up; the search goes round), over the lines' values
    // instead of their texts, so a key costs little however long the list.
    void keyboardSearch(const QString& search) override;

    // The selected lines' values in list order.
    MonitorLineSnapshot SelectedValues() const;
    // Puts the selected lines' texts on the clipboard, one per line, once a
    // thread of its own has made them (Ctrl+C); a copy still being made
    // gives way to a new one.
    void CopySelection();
    // True while a copy is being made.
    bool Copying() const { return !m_copier.isNull(); }
    // Asks for a text file and writes the whole list to it in the
    // background; a failure is reported in a message box.
    void SaveToFile();
    // True while a save runs.
    bool Saving() const { return !m_saver.isNull(); }
    // Waits for a running save to end and reports it as it would have been:
    // the program ends with the file written or the user told why not.
    void FinishSave();

    // The list's context menu.
    QAction* m_copyAction = nullptr;
    QAction* m_selectAllAction = nullptr;
    QAction* m_saveAction = nullptr;

    // While on, a list shown to its last line stays at the last line as
    // lines come; scrolled up, it keeps its place. Turning it on goes to
    // the last line. Lines that come to a following list are shown once a
    // frame of the display, however fast they come: the first after a
    // quiet frame at once, the rest with the next frame.
    void SetFollowNewest(bool follow);
    bool FollowsNewest() const { return m_followNewest; }
    bool AtLastLine() const;

    // Milliseconds between frames of a display refreshed refreshRate times
    // a second; 60 a second for a rate unknown or out of reason.
    static int FrameIntervalMs(double refreshRate);
    // Frames come only from NextFrame (tests drive them by hand).
    void DriveFramesByHand();
    // What a frame does: shows the lines that came since the last.
    void NextFrame();

    int RowHeight() const { return m_rowHeight; }
    // The row shown at the top.
    int FirstVisibleRow() const;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return FirstVisibleRow() * m_rowHeight; }
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void reset() override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    int RowCount() const;
    int VisibleRows() const;  // whole rows that fit
    int RowAt(int y) const;   // may lie beyond the model

    // A frame for lines waiting to be shown: now when none ran in the last
    // frame, else with the next.
    void AskForFrame();
    void OnFrameTimer();
    // Whether a plain line's text, all of ASCII, surely fits width.
    bool FitsWithoutEliding(const QString& text, int width);

    int m_rowHeight = 1;
    bool m_followNewest = false;
    // Lines came to a following list that are not shown yet.
    bool m_linesWaiting = false;
    bool m_framesByHand = false;
    QTimer* m_frameTimer = nullptr;
    // The delegate the view came with; lines of any other are drawn by it.
    QAbstractItemDelegate* m_ownDelegate = nullptr;
    // Advances of the ASCII characters in the view's font, in 1/64 pixel;
    // measured again after a font change.
    std::array<int, 128> m_asciiAdvance{};
    bool m_asciiAdvanceKnown = false;
    QString m_keyboardInput;
    QElapsedTimer m_keyboardInputTime;
    void SaveFinished(bool ok, const QString& error);

    QPointer<MonitorListSaver> m_saver;
    QPointer<MonitorListCopier> m_copier;
};

}  // namespace kv
