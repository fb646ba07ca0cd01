// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorListCopier.h"

#include <string>

#include "monitor/MonitorLineTime.h"
#include "monitor/MonitorListModel.h"

namespace kv {

namespace {
constexpr size_t kLinesBetweenLooks = 16 * 1024;
}

MonitorListCopier::MonitorListCopier(MonitorLineSnapshot lines, QObject* parent)
    : QObject(parent), m_lines(std::move(lines)), m_thread([this] { Run(); }) {}

MonitorListCopier::~MonitorListCopier() {
    m_cancel = true;
    m_thread.join();
}

void MonitorListCopier::Run() {
    std::string utf8;
    MonitorLineTime time;
    const bool withTimes = m_lines.HasTimes();
    size_t done = 0;
    const bool whole = m_lines.ForEach([&](uint32_t line, int64_t timeMs) {
        if (done++ % kLinesBetweenLooks == 0 && m_cancel) return false;
        if (withTimes) time.AppendUtf8(utf8, timeMs);
        MonitorListModel::AppendLineUtf8(utf8, line);
        return true;
    });
    if (!whole) return;
    QString text = QString::fromUtf8(utf8);
    std::string().swap(utf8);
    if (m_cancel) return;
    // Reaches the copier's thread only while the copier lives.
    QMetaObject::invokeMethod(
        this, [this, text = std::move(text)] { emit Finished(text); }, Qt::QueuedConnection);
}

}  // namespace kv
