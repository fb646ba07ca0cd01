#include "app/MonitorListModel.h"

#include <algorithm>
#include <limits>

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
        case MonitorKind::Short:
            break;
    }
    char buffer[kMonitorLineSize];
    const int n = FormatShortMsg(static_cast<uint8_t>(line), static_cast<uint8_t>(line >> 8),
                                 static_cast<uint8_t>(line >> 16), buffer, sizeof buffer);
    return QString::fromLatin1(buffer, n);
}

MonitorListModel::MonitorListModel(QObject* parent) : QAbstractListModel(parent) {}

int MonitorListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant MonitorListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= Count()) return {};
    return LineText(m_lines[static_cast<size_t>(index.row())]);
}

void MonitorListModel::Append(const std::vector<uint32_t>& lines) {
    if (lines.empty()) return;
    // A view addresses rows with int; past that the oldest lines would have
    // to go, which the lists never do, so further lines are not shown.
    const size_t room = static_cast<size_t>(std::numeric_limits<int>::max()) - m_lines.size();
    const size_t n = std::min(lines.size(), room);
    if (n == 0) return;
    const int first = Count();
    beginInsertRows({}, first, first + static_cast<int>(n) - 1);
    m_lines.insert(m_lines.end(), lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
    endInsertRows();
}

void MonitorListModel::Clear() {
    beginResetModel();
    m_lines.clear();
    m_lines.shrink_to_fit();
    endResetModel();
}

}  // namespace kv
