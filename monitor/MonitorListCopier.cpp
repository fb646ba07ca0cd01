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
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i % kLinesBetweenLooks == 0 && m_cancel) return;
        if (m_lines.HasTimes()) time.AppendUtf8(utf8, m_lines.TimeMs(i));
        MonitorListModel::AppendLineUtf8(utf8, m_lines[i]);
    }
    QString text = QString::fromUtf8(utf8);
    std::string().swap(utf8);
    if (m_cancel) return;
    // Reaches the copier's thread only while the copier lives.
    QMetaObject::invokeMethod(
        this, [this, text = std::move(text)] { emit Finished(text); }, Qt::QueuedConnection);
}

}  // namespace kv
