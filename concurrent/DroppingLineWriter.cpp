// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/DroppingLineWriter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "concurrent/LineOutput.h"
#include "concurrent/WakeEvent.h"

namespace kv {

namespace {

std::string Notice(size_t lines) { return "--- " + std::to_string(lines) + " lines not printed ---\n"; }

}  // namespace

struct DroppingLineWriter::Shared {
    Shared(int fd, std::function<void()> onClosed, size_t capacity)
        : fd(fd), capacity(capacity), onClosed(std::move(onClosed)) {}

    const int fd;
    const size_t capacity;
    WakeEvent wake;

    mutable std::mutex mutex;
    std::condition_variable idleChanged;
    std::string pending;
    // Dropped since the last notice, and in all.
    size_t untold = 0;
    size_t dropped = 0;
    bool idle = true;  // nothing pending or being written
    bool stopping = false;
    bool readerGone = false;
    std::function<void()> onClosed;

    void ReaderWent(std::unique_lock<std::mutex>&) {
        if (readerGone) return;
        readerGone = true;
        pending.clear();
        if (onClosed) onClosed();
        idleChanged.notify_all();
    }

    // Until there is something to write, or the reader went away.
    void WaitForWork() {
        if (!WaitForWakeOrReaderGone(wake, fd)) return;
        std::unique_lock lock(mutex);
        ReaderWent(lock);
    }

    void WriteAll(const std::string& chunk) {
        size_t at = 0;
        while (at < chunk.size()) {
            size_t written = 0;
            const WriteOutcome outcome = WriteSome(fd, chunk.data() + at, chunk.size() - at, written);
            if (outcome == WriteOutcome::Wrote) {
                at += written;
                continue;
            }
            if (outcome == WriteOutcome::Again) continue;
            std::unique_lock lock(mutex);
            if (outcome == WriteOutcome::ReaderGone) {
                ReaderWent(lock);
                return;
            }
            // Any other failure (a full disk) costs the lines of this chunk only.
            const size_t lost = static_cast<size_t>(std::count(chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.end(), '\n'));
            untold += lost;
            dropped += lost;
            return;
        }
    }

    void Run() {
        std::string chunk;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                // The reader has caught up: tell it what it missed.
                if (pending.empty() && untold > 0 && !readerGone) {
                    pending = Notice(untold);
                    untold = 0;
                }
                chunk.clear();
                chunk.swap(pending);
                idle = chunk.empty();
                if (idle) idleChanged.notify_all();
                if (idle && (stopping || readerGone)) return;
            }
            if (chunk.empty())
                WaitForWork();
            else
                WriteAll(chunk);
        }
    }
};

DroppingLineWriter::DroppingLineWriter(int fd, std::function<void()> onClosed, size_t capacity)
    : m_shared(std::make_shared<Shared>(fd, std::move(onClosed), capacity)) {
    // The thread keeps what it uses: it may outlive this object (Finish).
    m_thread = std::thread([shared = m_shared] { shared->Run(); });
}

DroppingLineWriter::~DroppingLineWriter() { Finish(std::chrono::milliseconds(0)); }

bool DroppingLineWriter::Write(std::string_view line) {
    Shared& s = *m_shared;
    bool wake = false;
    {
        std::lock_guard lock(s.mutex);
        const size_t notice = s.untold > 0 ? Notice(s.untold).size() : 0;
        if (s.readerGone || s.stopping || s.pending.size() + notice + line.size() > s.capacity) {
            ++s.untold;
            ++s.dropped;
            return false;
        }
        if (s.untold > 0) {
            s.pending += Notice(s.untold);
            s.untold = 0;
        }
        wake = s.pending.empty() && s.idle;
        s.pending.append(line);
        s.idle = false;
    }
    if (wake) s.wake.Signal();
    return true;
}

bool DroppingLineWriter::Finish(std::chrono::milliseconds wait) {
    if (!m_thread.joinable()) return false;
    Shared& s = *m_shared;
    bool written;
    {
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        s.wake.Signal();
        written = s.idleChanged.wait_for(lock, wait, [&s] {
            return s.readerGone || (s.idle && s.pending.empty() && s.untold == 0);
        });
        written = written && !s.readerGone;
        s.onClosed = nullptr;
        // Nothing is taken any more; a notice of lines never told has no reader.
        if (!written) {
            s.pending.clear();
            s.untold = 0;
        }
    }
    s.wake.Signal();
    if (written || s.readerGone)
        m_thread.join();
    else
        m_thread.detach();
    return written;
}

size_t DroppingLineWriter::Dropped() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->dropped;
}

bool DroppingLineWriter::ReaderGone() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->readerGone;
}

}  // namespace kv
