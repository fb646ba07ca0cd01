// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One monitor list (IN or OUT): one 32-bit value per line, turned into text
// only when a line is shown, so that millions of lines stay small and fast.
// Each line's time is kept whether shown or not, in 32 bits a line: per block
// of lines the time of its first line, and per line the milliseconds since.

#include <QAbstractListModel>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "concurrent/SharedGrowingArray.h"
#include "monitor/MonitorLinePrefix.h"
#include "monitor/MonitorLineSnapshot.h"
#include "monitor/MonitorLineTime.h"
#include "routing/MonitorSink.h"

namespace kv {

class MonitorListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // A line: the kind in bits 24-31, the packed short message in bits 0-23.
    static uint32_t PackLine(MonitorKind kind, uint32_t msg) {
        return static_cast<uint32_t>(kind) << 24 | (msg & 0xFFFFFF);
    }
    static QString LineText(uint32_t line);
    // The line's text in UTF-8 and a line feed, added to out.
    static void AppendLineUtf8(std::string& out, uint32_t line);

    // Real-time messages that can bury the rest, hidden each on its own.
    enum HiddenKind : unsigned {
        kHideClock = 1,            // F8
        kHideActiveSensing = 2,    // FE
        kHideOtherRealTime = 4,    // F9..FD, FF
    };
    static constexpr unsigned kHideAll = kHideClock | kHideActiveSensing | kHideOtherRealTime;
    // Which HiddenKind a line is, or 0. Real-time messages from an input
    // are system lines with their status byte; the simulator's are short
    // message lines.
    static unsigned RealTimeKind(uint32_t line) {
        const auto kind = static_cast<MonitorKind>(line >> 24);
        if ((kind != MonitorKind::Short && kind != MonitorKind::System) || (line & 0xFF) < 0xF8) return 0;
        const uint32_t status = line & 0xFF;
        return status == 0xF8 ? kHideClock : status == 0xFE ? kHideActiveSensing : kHideOtherRealTime;
    }

    explicit MonitorListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Appends the lines at the end in one insertion. A gap line next to a gap
    // line of its kind adds its count to it instead of taking a row (the
    // line keeps the time of the first). timesMs: each line's time in
    // milliseconds since 1970-01-01 UTC; lines without one read 0.
    void Append(const std::vector<uint32_t>& lines, const std::vector<int64_t>& timesMs);
    void Append(const std::vector<uint32_t>& lines) { Append(lines, {}); }
    void Clear();

    // Whether each row's text starts with the line's local time
    // ("HH:MM:SS.mmm "); copies and saves then carry it too.
    void SetShowTimes(bool show);
    bool ShowsTimes() const { return m_showTimes; }
    int64_t TimeOfRow(int row) const { return TimeOfLine(LineOfRow(static_cast<size_t>(row))); }

    // Rows are the lines shown: every line but those of the hidden kinds,
    // which are still kept and come back in place when shown again.
    void SetHiddenKinds(unsigned kinds);
    unsigned HiddenKinds() const { return m_hiddenKinds; }
    size_t HiddenCount() const;
    size_t LineCount() const { return m_lines.size(); }

    int Count() const { return static_cast<int>(m_lines.size() - HiddenCount()); }
    // The first row from startRow on, wrapping round to the top, whose text
    // after the time starts with prefix ignoring case; -1 when none does.
    int FindStartingWith(const QString& prefix, int startRow) const;
    // Every shown line as it is now, with its time while times are shown,
    // for another thread to read.
    MonitorLineSnapshot Values() const { return Rows({{0, Count() - 1}}); }
    // The same for rows first to last of each range (clamped to the list),
    // range by range.
    MonitorLineSnapshot Rows(const std::vector<std::pair<int, int>>& ranges) const;
    // The row's text as shown.
    QString Text(int row) const;

signals:
    void HiddenCountChanged();

private:
    static constexpr size_t kBlockShift = MonitorLinePrefix::BlockSummary::kShift;
    static_assert(kBlockShift == MonitorLineSnapshot::kBlockShift);
    // Per block, how many lines of each real-time kind it holds.
    struct RealTimeCounts {
        uint32_t clock = 0, sensing = 0, other = 0;
        size_t Hidden(unsigned kinds) const {
            return ((kinds & kHideClock) ? clock : 0u) + ((kinds & kHideActiveSensing) ? sensing : 0u) +
                   ((kinds & kHideOtherRealTime) ? other : 0u);
        }
    };

    void Summarise(size_t from);
    // Rows before each block, from block `from` on.
    void CountRows(size_t fromBlock);
    static bool ShownWhile(uint32_t line, unsigned hiddenKinds) { return (RealTimeKind(line) & hiddenKinds) == 0; }
    bool Shown(uint32_t line) const { return ShownWhile(line, m_hiddenKinds); }
    size_t LineOfRow(size_t row) const;
    size_t RowOfLine(size_t line) const;
    void AddTime(size_t line, int64_t timeMs);
    int64_t TimeOfLine(size_t line) const;

    // Snapshots share it: a line is changed in place only while it is the
    // last (a gap line added to).
    SharedGrowingArray<uint32_t> m_lines;
    // Per block of lines, the byte values its lines hold (for the search).
    std::vector<MonitorLinePrefix::BlockSummary> m_blocks;
    std::vector<RealTimeCounts> m_realTime;
    RealTimeCounts m_realTimeTotal;
    unsigned m_hiddenKinds = 0;
    // Rows before each block and, last, all rows; kept while kinds are hidden.
    std::vector<size_t> m_rowsBefore{0};

    // Per block, the time of its first line and each line's milliseconds
    // since (a block's worth allocated at once: no doubling of a vector).
    // Snapshots share the blocks: an offset is written once, as its line comes.
    std::vector<int64_t> m_blockTimes;
    std::vector<std::shared_ptr<int32_t[]>> m_timeOffsets;
    // A line further than 24 days from its block's first (a clock set back
    // or forward, or a quiet month) has its whole time here, by line.
    // The snapshot's marker, as copies take the offsets as they are.
    static constexpr int32_t kTimeAside = MonitorLineSnapshot::kTimeAside;
    std::vector<std::pair<size_t, int64_t>> m_timesAside;
    bool m_showTimes = false;
    mutable MonitorLineTime m_timeText;
};

}  // namespace kv
