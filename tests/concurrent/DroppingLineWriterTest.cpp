// SPDX-License-Identifier: GPL-3.0-or-later
// The printed lines' writer against a real pipe: a reader that stops
// reading costs lines (told in one line when it reads again), never a wait;
// a reader that goes away is noticed whether or not lines still come.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "concurrent/DroppingLineWriter.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

class Pipe {
public:
    Pipe() {
        std::signal(SIGPIPE, SIG_IGN);
        if (::pipe2(m_fds, O_CLOEXEC) != 0) m_fds[0] = m_fds[1] = -1;
    }
    ~Pipe() {
        CloseReadEnd();
        if (m_fds[1] >= 0) ::close(m_fds[1]);
    }
    int ReadEnd() const { return m_fds[0]; }
    int WriteEnd() const { return m_fds[1]; }
    void CloseReadEnd() {
        if (m_fds[0] >= 0) ::close(m_fds[0]);
        m_fds[0] = -1;
    }
    // Everything that comes within `quiet` of the last read.
    std::string ReadAll(std::chrono::milliseconds quiet = 300ms) {
        std::string text;
        char buffer[65536];
        pollfd readable{m_fds[0], POLLIN, 0};
        while (::poll(&readable, 1, static_cast<int>(quiet.count())) > 0) {
            const ssize_t n = ::read(m_fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

private:
    int m_fds[2] = {-1, -1};
};

std::string Line(int n) { return "line " + std::to_string(n) + "\n"; }

// A reader that stops: every line is taken or dropped at once, the taken
// ones arrive whole and in order, and where lines were dropped one line says
// how many, as soon as the reader reads again.
TEST(DroppingLineWriter, ReaderThatStopsCostsLinesNotWaits) {
    Pipe pipe;
    ASSERT_GE(pipe.ReadEnd(), 0);
    ::fcntl(pipe.WriteEnd(), F_SETPIPE_SZ, 4096);
    DroppingLineWriter writer(pipe.WriteEnd(), nullptr, 1024);
    std::string expected;
    size_t dropped = 0;
    size_t droppedInAll = 0;
    int n = 0;
    // Far more than the pipe and the buffer hold.
    for (; n < 20000; ++n) {
        if (writer.Write(Line(n))) {
            if (dropped > 0) expected += "--- " + std::to_string(dropped) + " lines not printed ---\n";
            dropped = 0;
            expected += Line(n);
        } else {
            ++dropped;
            ++droppedInAll;
        }
    }
    ASSERT_GT(dropped, 0u);
    EXPECT_EQ(writer.Dropped(), droppedInAll);
    // Reading again: what was taken, then the notice, without a line written after.
    expected += "--- " + std::to_string(dropped) + " lines not printed ---\n";
    EXPECT_EQ(pipe.ReadAll(), expected);
    // And it prints as before.
    EXPECT_TRUE(writer.Write(Line(n)));
    EXPECT_TRUE(writer.Finish(5s));
    EXPECT_EQ(pipe.ReadAll(), Line(n));
}

// The reader goes away: told once, with lines still coming and without.
TEST(DroppingLineWriter, TellsOnceThatTheReaderWentAway) {
    for (const bool linesKeepComing : {false, true}) {
        SCOPED_TRACE(linesKeepComing ? "lines keep coming" : "no more lines");
        Pipe pipe;
        ASSERT_GE(pipe.ReadEnd(), 0);
        std::atomic<int> told{0};
        DroppingLineWriter writer(pipe.WriteEnd(), [&told] { ++told; });
        ASSERT_TRUE(writer.Write(Line(0)));
        EXPECT_EQ(pipe.ReadAll(100ms), Line(0));
        pipe.CloseReadEnd();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (int n = 1; told.load() == 0 && std::chrono::steady_clock::now() < deadline; ++n) {
            if (linesKeepComing) writer.Write(Line(n));
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(told.load(), 1);
        EXPECT_TRUE(writer.ReaderGone());
        EXPECT_FALSE(writer.Write(Line(-1)));
        EXPECT_FALSE(writer.Finish(1s));
        EXPECT_EQ(told.load(), 1);
    }
}

// The end waits for a reader that reads, and gives up on one that does not
// (the writer stuck in its write is left to end with the process).
TEST(DroppingLineWriter, FinishWaitsOnlyForAReaderThatReads) {
    Pipe pipe;
    ASSERT_GE(pipe.ReadEnd(), 0);
    ::fcntl(pipe.WriteEnd(), F_SETPIPE_SZ, 4096);
    std::atomic<int> told{0};
    auto writer = std::make_unique<DroppingLineWriter>(pipe.WriteEnd(), [&told] { ++told; }, 64 * 1024);
    for (int n = 0; n < 10000; ++n) writer->Write(Line(n));
    EXPECT_FALSE(writer->Finish(100ms)) << "everything was written into a pipe nobody read";
    writer.reset();
    // The reader that comes back late is no reason to call anyone.
    pipe.ReadAll(100ms);
    pipe.CloseReadEnd();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(told.load(), 0);

    Pipe read;
    ASSERT_GE(read.ReadEnd(), 0);
    ::fcntl(read.WriteEnd(), F_SETPIPE_SZ, 4096);
    DroppingLineWriter patient(read.WriteEnd(), nullptr, 64 * 1024);
    std::string expected;
    for (int n = 0; n < 1000; ++n)
        if (patient.Write(Line(n))) expected += Line(n);
    std::string got;
    std::thread reader([&] { got = read.ReadAll(); });
    EXPECT_TRUE(patient.Finish(10s));
    reader.join();
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kv
