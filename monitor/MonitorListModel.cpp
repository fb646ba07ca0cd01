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

MonitorLineSnapshot MonitorListModel::Values() const {
    MonitorLineSnapshot values(m_lines.size());
    values.Append(m_lines.data(), m_lines.size());
    return values;
}

void MonitorListModel::AppendValues(int first, int last, MonitorLineSnapshot& out) const {
    const auto from = static_cast<size_t>(std::max(first, 0));
    const size_t to = std::min(static_cast<size_t>(std::max(last, -1) + 1), m_lines.size());
    if (from < to) out.Append(m_lines.data() + from, to - from);
}

MonitorListModel::MonitorListModel(QObject* parent) : QAbstractListModel(parent) {}

int MonitorListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant MonitorListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= Count()) return {};
    return LineText(m_lines[static_cast<size_t>(index.row())]);
}

namespace {

// Adds line to last when both are gap lines of one kind whose counts fit
// together in one line: adjacent gaps read as one.
bool MergeGap(uint32_t& last, uint32_t line) {
    const auto kind = static_cast<MonitorKind>(line >> 24);
    if (!IsGapKind(kind)) return false;
    if ((last >> 24) != (line >> 24)) return false;
    const uint32_t sum = (last & 0xFFFFFF) + (line & 0xFFFFFF);
    if (sum > 0xFFFFFF) return false;
    last = (last & 0xFF000000) | sum;
    return true;
}

}  // namespace

void MonitorListModel::Append(const std::vector<uint32_t>& lines) {
    if (lines.empty()) return;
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
    // Rows the rest adds once its own adjacent gaps are merged.
    size_t rows = 1;
    uint32_t previous = lines[next];
    for (size_t i = next + 1; i < lines.size(); ++i)
        if (!MergeGap(previous, lines[i])) {
            previous = lines[i];
            ++rows;
        }
    // A view addresses rows with int; past that the oldest lines would have
    // to go, which the lists never do, so further lines are not shown.
    const size_t room = static_cast<size_t>(std::numeric_limits<int>::max()) - m_lines.size();
    rows = std::min(rows, room);
    if (rows == 0) return;
    const int first = Count();
    const size_t from = m_lines.size();
    const size_t end = m_lines.size() + rows;
    beginInsertRows({}, first, first + static_cast<int>(rows) - 1);
    m_lines.push_back(lines[next]);
    for (size_t i = next + 1; i < lines.size(); ++i) {
        if (MergeGap(m_lines.back(), lines[i])) continue;
        if (m_lines.size() == end) break;
        m_lines.push_back(lines[i]);
    }
    Summarise(from);
    endInsertRows();
}

void MonitorListModel::Summarise(size_t from) {
    using Summary = MonitorLinePrefix::BlockSummary;
    m_blocks.resize((m_lines.size() + (size_t{1} << Summary::kShift) - 1) >> Summary::kShift);
    for (size_t i = from; i < m_lines.size(); ++i) m_blocks[i >> Summary::kShift].Add(m_lines[i]);
}

int MonitorListModel::FindStartingWith(const QString& prefix, int startRow) const {
    const size_t count = m_lines.size();
    if (count == 0) return -1;
    const size_t start = std::min(static_cast<size_t>(std::max(startRow, 0)), count - 1);
    const MonitorLinePrefix matcher(prefix);
    int64_t row = matcher.Find(m_lines.data(), start, count, m_blocks.data());
    if (row < 0) row = matcher.Find(m_lines.data(), 0, start, m_blocks.data());
    return static_cast<int>(row);
}

void MonitorListModel::Clear() {
    beginResetModel();
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    endResetModel();
}

}  // namespace kv
