// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorListModel.h"

#include <algorithm>
#include <limits>

#include "monitor/MonitorLinePrefix.h"
#include "routing/FormatShortMsg.h"

namespace kv {

QString MonitorListModel::LineText(uint32_t line) {
    switch (static_cast<MonitorKind>(line >> 24)) {
        case MonitorKind::System:
            return QStringLiteral("System Msg");
        case MonitorKind::LongData:
            return QStringLiteral("Long Data");
        case MonitorKind::Dropped:
            return QStringLiteral("--- 表示できなかった行: %1 ---").arg(line & 0xFFFFFF);
        case MonitorKind::Unsent:
            return QStringLiteral("--- 送信できなかったメッセージ: %1 ---").arg(line & 0xFFFFFF);
        case MonitorKind::Lost:
            if ((line & 0xFFFFFF) == kLostUncounted) return QStringLiteral("--- 受信できなかったメッセージ: 数は不明 ---");
            return QStringLiteral("--- 受信できなかったメッセージ: %1 ---").arg(line & 0xFFFFFF);
        case MonitorKind::Short:
            break;
    }
    char buffer[kMonitorLineSize];
    const int n = FormatShortMsg(static_cast<uint8_t>(line), static_cast<uint8_t>(line >> 8),
                                 static_cast<uint8_t>(line >> 16), buffer, sizeof buffer);
    return QString::fromLatin1(buffer, n);
}

void MonitorListModel::AppendLineUtf8(std::string& out, uint32_t line) {
    const auto kind = static_cast<MonitorKind>(line >> 24);
    if (kind == MonitorKind::Short) {
        char buffer[kMonitorLineSize];
        const int n = FormatShortMsg(static_cast<uint8_t>(line), static_cast<uint8_t>(line >> 8),
                                     static_cast<uint8_t>(line >> 16), buffer, sizeof buffer);
        out.append(buffer, static_cast<size_t>(n));
    } else {
        out += LineText(line).toStdString();
    }
    out += '\n';
}

MonitorLineSnapshot MonitorListModel::Rows(const std::vector<std::pair<int, int>>& ranges) const {
    MonitorLineSnapshot out;
    const int rows = Count();
    for (const auto& [first, last] : ranges) {
        const int top = std::max(first, 0);
        const int bottom = std::min(last, rows - 1);
        if (top > bottom) continue;
        out.m_runs.push_back({LineOfRow(static_cast<size_t>(top)), LineOfRow(static_cast<size_t>(bottom)) + 1});
        out.m_size += static_cast<size_t>(bottom - top) + 1;
    }
    if (out.m_runs.empty()) return out;
    out.m_values = m_lines.Share();
    out.m_lastLine = m_lines.size() - 1;
    out.m_lastValue = m_lines.back();
    out.m_hiddenKinds = m_hiddenKinds;
    out.m_shown = &ShownWhile;
    out.m_withTimes = m_showTimes;
    if (!m_showTimes) return out;
    // The blocks the runs reach, shared; their bases and far-off times copied.
    size_t firstLine = SIZE_MAX, endLine = 0;
    for (const MonitorLineSnapshot::Run& run : out.m_runs) {
        firstLine = std::min(firstLine, run.first);
        endLine = std::max(endLine, run.end);
    }
    const size_t firstBlock = firstLine >> kBlockShift;
    const size_t endBlock = std::min(((endLine - 1) >> kBlockShift) + 1, m_timeOffsets.size());
    out.m_firstBlock = firstBlock;
    if (firstBlock < endBlock) {
        out.m_timeBlocks.assign(m_timeOffsets.begin() + static_cast<ptrdiff_t>(firstBlock),
                                m_timeOffsets.begin() + static_cast<ptrdiff_t>(endBlock));
        out.m_blockTimes.assign(m_blockTimes.begin() + static_cast<ptrdiff_t>(firstBlock),
                                m_blockTimes.begin() + static_cast<ptrdiff_t>(endBlock));
    }
    const auto byLine = [](const std::pair<size_t, int64_t>& a, size_t l) { return a.first < l; };
    for (const MonitorLineSnapshot::Run& run : out.m_runs)
        for (auto aside = std::lower_bound(m_timesAside.begin(), m_timesAside.end(), run.first, byLine);
             aside != m_timesAside.end() && aside->first < run.end; ++aside)
            out.m_timesAside.push_back(*aside);
    std::sort(out.m_timesAside.begin(), out.m_timesAside.end());
    out.m_timesAside.erase(std::unique(out.m_timesAside.begin(), out.m_timesAside.end()), out.m_timesAside.end());
    return out;
}

size_t MonitorListModel::HiddenCount() const { return m_realTimeTotal.Hidden(m_hiddenKinds); }

size_t MonitorListModel::LineOfRow(size_t row) const {
    if (m_hiddenKinds == 0) return row;
    // The last block whose first row is at most row holds it (blocks with
    // no rows share their start with the next one).
    const auto after = std::upper_bound(m_rowsBefore.begin(), m_rowsBefore.end(), row);
    const auto block = static_cast<size_t>(after - m_rowsBefore.begin()) - 1;
    size_t remaining = row - m_rowsBefore[block];
    size_t line = block << kBlockShift;
    if (block >= m_realTime.size() || m_realTime[block].Hidden(m_hiddenKinds) == 0) return line + remaining;
    for (; line < m_lines.size(); ++line)
        if (Shown(m_lines[line]) && remaining-- == 0) return line;
    return m_lines.size();
}

size_t MonitorListModel::RowOfLine(size_t line) const {
    if (m_hiddenKinds == 0) return line;
    const size_t block = line >> kBlockShift;
    size_t row = m_rowsBefore[block];
    for (size_t i = block << kBlockShift; i < line; ++i) row += Shown(m_lines[i]) ? 1 : 0;
    return row;
}

void MonitorListModel::CountRows(size_t fromBlock) {
    m_rowsBefore.resize(m_realTime.size() + 1);
    if (m_hiddenKinds == 0) return;
    for (size_t block = fromBlock; block < m_realTime.size(); ++block) {
        const size_t lines = std::min(m_lines.size() - (block << kBlockShift), size_t{1} << kBlockShift);
        m_rowsBefore[block + 1] = m_rowsBefore[block] + lines - m_realTime[block].Hidden(m_hiddenKinds);
    }
}

void MonitorListModel::SetHiddenKinds(unsigned kinds) {
    kinds &= kHideAll;
    if (kinds == m_hiddenKinds) return;
    // Only the blocks' counts are gone through, never the lines: instant at
    // any length.
    beginResetModel();
    m_hiddenKinds = kinds;
    CountRows(0);
    endResetModel();
    emit HiddenCountChanged();
}

MonitorListModel::MonitorListModel(QObject* parent) : QAbstractListModel(parent) {}

int MonitorListModel::rowCount(const QModelIndex& parent) const {
    // The rows shown: hidden lines take none.
    return parent.isValid() ? 0 : Count();
}

QVariant MonitorListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= Count()) return {};
    return Text(index.row());
}

QString MonitorListModel::Text(int row) const {
    const size_t line = LineOfRow(static_cast<size_t>(row));
    if (line >= m_lines.size()) return {};
    QString text = LineText(m_lines[line]);
    return m_showTimes ? m_timeText.Text(TimeOfLine(line)) + text : text;
}

void MonitorListModel::SetShowTimes(bool show) {
    if (show == m_showTimes) return;
    m_showTimes = show;
    // Every row's text changes, none moves.
    if (Count() > 0) emit dataChanged(index(0, 0), index(Count() - 1, 0), {Qt::DisplayRole});
}

void MonitorListModel::AddTime(size_t line, int64_t timeMs) {
    constexpr size_t kBlockLines = size_t{1} << kBlockShift;
    const size_t block = line >> kBlockShift;
    if (block == m_timeOffsets.size()) {
        m_timeOffsets.push_back(std::make_shared_for_overwrite<int32_t[]>(kBlockLines));
        m_blockTimes.push_back(timeMs);
    }
    const int64_t offset = timeMs - m_blockTimes[block];
    int32_t& slot = m_timeOffsets[block][line & (kBlockLines - 1)];
    if (offset > std::numeric_limits<int32_t>::max() || offset <= kTimeAside) {
        slot = kTimeAside;
        m_timesAside.emplace_back(line, timeMs);
    } else {
        slot = static_cast<int32_t>(offset);
    }
}

int64_t MonitorListModel::TimeOfLine(size_t line) const {
    const size_t block = line >> kBlockShift;
    if (block >= m_timeOffsets.size()) return 0;
    const int32_t offset = m_timeOffsets[block][line & ((size_t{1} << kBlockShift) - 1)];
    if (offset != kTimeAside) return m_blockTimes[block] + offset;
    const auto aside = std::lower_bound(m_timesAside.begin(), m_timesAside.end(), line,
                                        [](const std::pair<size_t, int64_t>& a, size_t l) { return a.first < l; });
    return aside != m_timesAside.end() && aside->first == line ? aside->second : 0;
}

namespace {

bool UncountedLoss(uint32_t line) {
    return static_cast<MonitorKind>(line >> 24) == MonitorKind::Lost && (line & 0xFFFFFF) == kLostUncounted;
}

// Adds line to last when both are gap lines of one kind whose counts fit
// together in one line: adjacent gaps read as one. A loss of unknown size
// stays a line of its own, so that no count is shown as exact that is not.
bool MergeGap(uint32_t& last, uint32_t line) {
    const auto kind = static_cast<MonitorKind>(line >> 24);
    if (!IsGapKind(kind)) return false;
    if ((last >> 24) != (line >> 24)) return false;
    if (UncountedLoss(last) || UncountedLoss(line)) return false;
    const uint32_t sum = (last & 0xFFFFFF) + (line & 0xFFFFFF);
    if (sum > 0xFFFFFF) return false;
    last = (last & 0xFF000000) | sum;
    return true;
}

}  // namespace

void MonitorListModel::Append(const std::vector<uint32_t>& lines, const std::vector<int64_t>& timesMs) {
    if (lines.empty()) return;
    const auto timeOf = [&timesMs](size_t i) { return i < timesMs.size() ? timesMs[i] : 0; };
    size_t next = 0;
    if (!m_lines.empty()) {
        uint32_t& last = m_lines.back();
        while (next < lines.size() && MergeGap(last, lines[next])) ++next;
        if (next > 0) {
            m_blocks.back().Add(last);
            const QModelIndex changed = index(Count() - 1, 0);
            emit dataChanged(changed, changed, {Qt::DisplayRole});
        }
    }
    if (next == lines.size()) return;
    // A view addresses rows with int; past that the oldest lines would have
    // to go, which the lists never do, so further lines are not kept.
    const size_t room = static_cast<size_t>(std::numeric_limits<int>::max()) - m_lines.size();
    // Lines the rest adds once its own adjacent gaps are merged, and how
    // many of them are shown.
    size_t added = 0;
    size_t shown = 0;
    uint32_t previous = 0;
    for (size_t i = next; i < lines.size(); ++i) {
        if (added > 0 && MergeGap(previous, lines[i])) continue;
        if (added == room) break;
        previous = lines[i];
        ++added;
        if (Shown(previous)) ++shown;
    }
    if (added == 0) return;
    const int first = Count();
    const size_t from = m_lines.size();
    const size_t end = m_lines.size() + added;
    if (shown > 0) beginInsertRows({}, first, first + static_cast<int>(shown) - 1);
    m_lines.push_back(lines[next]);
    AddTime(from, timeOf(next));
    for (size_t i = next + 1; i < lines.size(); ++i) {
        if (MergeGap(m_lines.back(), lines[i])) continue;
        if (m_lines.size() == end) break;
        m_lines.push_back(lines[i]);
        AddTime(m_lines.size() - 1, timeOf(i));
    }
    Summarise(from);
    if (shown > 0) endInsertRows();
    if (shown < added) emit HiddenCountChanged();
}

void MonitorListModel::Summarise(size_t from) {
    using Summary = MonitorLinePrefix::BlockSummary;
    m_blocks.resize((m_lines.size() + (size_t{1} << Summary::kShift) - 1) >> Summary::kShift);
    m_realTime.resize(m_blocks.size());
    for (size_t i = from; i < m_lines.size(); ++i) {
        const uint32_t line = m_lines[i];
        m_blocks[i >> Summary::kShift].Add(line);
        if (const unsigned kind = RealTimeKind(line); kind != 0) {
            RealTimeCounts& counts = m_realTime[i >> Summary::kShift];
            uint32_t RealTimeCounts::*field = kind == kHideClock           ? &RealTimeCounts::clock
                                              : kind == kHideActiveSensing ? &RealTimeCounts::sensing
                                                                           : &RealTimeCounts::other;
            ++(counts.*field);
            ++(m_realTimeTotal.*field);
        }
    }
    CountRows(from >> Summary::kShift);
}

int MonitorListModel::FindStartingWith(const QString& prefix, int startRow) const {
    const auto rows = static_cast<size_t>(Count());
    if (rows == 0) return -1;
    const size_t start = LineOfRow(std::min(static_cast<size_t>(std::max(startRow, 0)), rows - 1));
    const MonitorLinePrefix matcher(prefix);
    // A hidden line that matches is passed over.
    const auto findShown = [&](size_t from, size_t to) -> int64_t {
        while (from < to) {
            const int64_t found = matcher.Find(m_lines.data(), from, to, m_blocks.data());
            if (found < 0 || Shown(m_lines[static_cast<size_t>(found)])) return found;
            from = static_cast<size_t>(found) + 1;
        }
        return -1;
    };
    int64_t line = findShown(start, m_lines.size());
    if (line < 0) line = findShown(0, start);
    return line < 0 ? -1 : static_cast<int>(RowOfLine(static_cast<size_t>(line)));
}

void MonitorListModel::Clear() {
    beginResetModel();
    // A snapshot still being read keeps what it shares.
    m_lines.clear();
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_realTime.clear();
    m_realTime.shrink_to_fit();
    m_realTimeTotal = {};
    m_rowsBefore.assign(1, 0);
    m_blockTimes.clear();
    m_blockTimes.shrink_to_fit();
    m_timeOffsets.clear();
    m_timeOffsets.shrink_to_fit();
    m_timesAside.clear();
    m_timesAside.shrink_to_fit();
    endResetModel();
    emit HiddenCountChanged();
}

}  // namespace kv
