// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns a copy of a monitor list's selected lines into the clipboard's text
// on a thread of its own, one line of text per line, so the window stays
// responsive however many lines are selected (a million lines take a few
// hundred milliseconds to format).

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "monitor/MonitorLineSnapshot.h"

namespace kv {

class MonitorListCopier final : public QObject {
    Q_OBJECT
public:
    // Starts at once.
    explicit MonitorListCopier(MonitorLineSnapshot lines, QObject* parent = nullptr);
    // An unfinished copy is abandoned within a few thousand lines.
    ~MonitorListCopier() override;

signals:
    // On the thread that made the copier.
    void Finished(const QString& text);

private:
    void Run();

    MonitorLineSnapshot m_lines;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

}  // namespace kv
