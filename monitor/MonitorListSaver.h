// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes a monitor list to a UTF-8 text file, one line of text per line, on
// a thread of its own over a copy of the lines' values, so that the window
// stays responsive however long the list. The file appears whole or not at
// all: the text goes to a temporary file beside it, renamed when complete.

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "monitor/MonitorLineSnapshot.h"

namespace kv {

class MonitorListSaver final : public QObject {
    Q_OBJECT
public:
    // Starts at once.
    MonitorListSaver(MonitorLineSnapshot lines, QString path, QObject* parent = nullptr);
    // An unfinished save is abandoned: no file is left behind.
    ~MonitorListSaver() override;

    const QString& Path() const { return m_path; }

    struct Result {
        bool ok = false;
        QString error;  // empty on success
    };
    // Blocks until the file is written or the save failed; Finished is not
    // sent after it.
    Result Wait();

signals:
    // On the thread that made the saver; error is empty on success.
    void Finished(bool ok, const QString& error);

private:
    void Run();

    MonitorLineSnapshot m_lines;
    QString m_path;
    std::atomic<bool> m_cancel{false};
    Result m_result;  // the thread's until it ends
    std::thread m_thread;
};

}  // namespace kv
