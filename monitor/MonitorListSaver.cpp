// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorListSaver.h"

#include <QSaveFile>
#include <string>

#include "monitor/MonitorLineTime.h"
#include "monitor/MonitorListModel.h"
#include "routing/FormatShortMsg.h"
#include "routing/MonitorSink.h"

namespace kv {

namespace {
constexpr size_t kChunkBytes = 256 * 1024;
}

MonitorListSaver::MonitorListSaver(MonitorLineSnapshot lines, QString path, QObject* parent)
    : QObject(parent), m_lines(std::move(lines)), m_path(std::move(path)), m_thread([this] { Run(); }) {}

MonitorListSaver::~MonitorListSaver() {
    m_cancel = true;
    if (m_thread.joinable()) m_thread.join();
}

MonitorListSaver::Result MonitorListSaver::Wait() {
    if (m_thread.joinable()) m_thread.join();
    // The queued report is for a saver whose result was already taken.
    m_cancel = true;
    return m_result;
}

void MonitorListSaver::Run() {
    QSaveFile file(m_path);
    // Write into the folder's temporary file only, never over the target.
    file.setDirectWriteFallback(false);
    bool ok = file.open(QIODevice::WriteOnly);
    std::string chunk;
    chunk.reserve(kChunkBytes + MonitorLineTime::kSize + kMonitorLineSize);
    MonitorLineTime time;
    const bool withTimes = m_lines.HasTimes();
    const auto write = [&] {
        if (m_cancel) return false;
        const bool written =
            file.write(chunk.data(), static_cast<qint64>(chunk.size())) == static_cast<qint64>(chunk.size());
        chunk.clear();
        return written;
    };
    if (ok) {
        ok = m_lines.ForEach([&](uint32_t line, int64_t timeMs) {
            if (withTimes) time.AppendUtf8(chunk, timeMs);
            MonitorListModel::AppendLineUtf8(chunk, line);
            return chunk.size() < kChunkBytes || write();
        });
        if (ok && !chunk.empty()) ok = write();
    }
    if (ok && !m_cancel) ok = file.commit();
    const QString error = ok ? QString() : file.errorString();
    if (!ok) file.cancelWriting();
    m_result = {ok, error};
    // Reaches the saver's thread only while the saver lives, and only when
    // nobody took the result by waiting for it.
    if (!m_cancel)
        QMetaObject::invokeMethod(
            this, [this, ok, error] { if (!m_cancel) emit Finished(ok, error); }, Qt::QueuedConnection);
}

}  // namespace kv
