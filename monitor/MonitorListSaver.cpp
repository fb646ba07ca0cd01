#include "monitor/MonitorListSaver.h"

#include <QSaveFile>
#include <string>

#include "monitor/MonitorListModel.h"
#include "routing/FormatShortMsg.h"
#include "routing/MonitorSink.h"

namespace kv {

namespace {

constexpr size_t kChunkBytes = 256 * 1024;

void AppendLine(std::string& out, uint32_t line) {
    const auto kind = static_cast<MonitorKind>(line >> 24);
    if (kind == MonitorKind::System || kind == MonitorKind::LongData || IsGapKind(kind)) {
        out += MonitorListModel::LineText(line).toStdString();
    } else {
        char buffer[kMonitorLineSize];
        const int n = FormatShortMsg(static_cast<uint8_t>(line), static_cast<uint8_t>(line >> 8),
                                     static_cast<uint8_t>(line >> 16), buffer, sizeof buffer);
        out.append(buffer, static_cast<size_t>(n));
    }
    out += '\n';
}

}  // namespace

MonitorListSaver::MonitorListSaver(std::vector<uint32_t> lines, QString path, QObject* parent)
    : QObject(parent), m_lines(std::move(lines)), m_path(std::move(path)), m_thread([this] { Run(); }) {}

MonitorListSaver::~MonitorListSaver() {
    m_cancel = true;
    m_thread.join();
}

void MonitorListSaver::Run() {
    QSaveFile file(m_path);
    // Write into the folder's temporary file only, never over the target.
    file.setDirectWriteFallback(false);
    bool ok = file.open(QIODevice::WriteOnly);
    std::string chunk;
    chunk.reserve(kChunkBytes + kMonitorLineSize);
    for (size_t i = 0; ok && i < m_lines.size(); ++i) {
        AppendLine(chunk, m_lines[i]);
        if (chunk.size() >= kChunkBytes || i + 1 == m_lines.size()) {
            if (m_cancel) {
                ok = false;
                break;
            }
            ok = file.write(chunk.data(), static_cast<qint64>(chunk.size())) == static_cast<qint64>(chunk.size());
            chunk.clear();
        }
    }
    if (ok && !m_cancel) ok = file.commit();
    const QString error = ok ? QString() : file.errorString();
    if (!ok) file.cancelWriting();
    // Reaches the saver's thread only while the saver lives.
    if (!m_cancel)
        QMetaObject::invokeMethod(this, [this, ok, error] { emit Finished(ok, error); }, Qt::QueuedConnection);
}

}  // namespace kv
