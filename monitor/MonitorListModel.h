#pragma once
// One monitor list (IN or OUT): one 32-bit value per line, turned into text
// only when a line is shown, so that millions of lines stay small and fast.

#include <QAbstractListModel>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/MonitorLinePrefix.h"
#include "monitor/MonitorLineSnapshot.h"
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

    explicit MonitorListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Appends the lines at the end in one insertion. A gap line next to a gap
    // line of its kind adds its count to it instead of taking a row.
    void Append(const std::vector<uint32_t>& lines);
    void Clear();

    int Count() const { return static_cast<int>(m_lines.size()); }
    // The first row from startRow on, wrapping round to the top, whose text
    // starts with prefix ignoring case; -1 when none does.
    int FindStartingWith(const QString& prefix, int startRow) const;
    // A copy of every line's value.
    MonitorLineSnapshot Values() const;
    // The values of rows first to last (clamped to the list), added to out.
    void AppendValues(int first, int last, MonitorLineSnapshot& out) const;
    QString Text(int row) const { return LineText(m_lines.at(static_cast<size_t>(row))); }

private:
    void Summarise(size_t from);

    std::vector<uint32_t> m_lines;
    // Per block of lines, the byte values its lines hold (for the search).
    std::vector<MonitorLinePrefix::BlockSummary> m_blocks;
};

}  // namespace kv
