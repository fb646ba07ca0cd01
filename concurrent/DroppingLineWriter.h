// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lines for a descriptor that may not be read in time (stdout into a pipe
// whose reader stops reading, or goes away): the caller only copies a line
// into a bounded buffer and never waits for the reader; a thread of its own
// does the writing. Lines that find the buffer full are dropped, and the
// reader gets one line in their place, "--- n lines not printed ---", once
// there is room again. A reader that went away (EPIPE, or the descriptor
// reporting an error or hang-up while idle) is told once through onClosed,
// on the writer's thread.
// SIGPIPE must be ignored by the process, or a write to a closed pipe ends it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace kv {

class DroppingLineWriter {
public:
    // Text waiting for the reader, at most.
    static constexpr size_t kDefaultCapacity = size_t{1} << 20;

    // fd is written from the writer's thread and never closed here.
    DroppingLineWriter(int fd, std::function<void()> onClosed, size_t capacity = kDefaultCapacity);
    // Finish(0): whatever the reader has not taken yet is given up.
    ~DroppingLineWriter();
    DroppingLineWriter(const DroppingLineWriter&) = delete;
    DroppingLineWriter& operator=(const DroppingLineWriter&) = delete;

    // One line, its '\n' included. Never waits for the reader; false when
    // it was dropped (buffer full, or the reader gone).
    bool Write(std::string_view line);

    // Lets the reader take what waits (and the notice of lines dropped) for
    // up to `wait`, then stops: onClosed is not called any more. A writer
    // stuck in a write that the reader never frees is left behind, to end
    // with the process. True when everything was written.
    bool Finish(std::chrono::milliseconds wait);

    // Lines dropped so far, told or not.
    size_t Dropped() const;
    bool ReaderGone() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}  // namespace kv
