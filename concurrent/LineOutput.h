// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system's side of writing the program's text (UTF-8): lines to a
// descriptor that a reader may stop reading or leave (stdout into a pipe),
// and whole texts to a stream (stderr). On a Windows console the text goes
// out as UTF-16, so that every character shows whatever the console's code
// page; anywhere else the bytes go out as they are.

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "concurrent/WakeEvent.h"

namespace kv {

enum class WriteOutcome { Wrote, Again, ReaderGone, Failed };

// Writes some of size bytes, blocking while the reader is slow; written
// tells how many when it wrote. A character is never split: on a console
// the bytes written end on a whole one, and the rest comes with the next
// call.
WriteOutcome WriteSome(int fd, const char* data, size_t size, size_t& written) noexcept;
// Until wake is signalled (then consumed) or, where the system tells it,
// the reader went away: true then.
bool WaitForWakeOrReaderGone(WakeEvent& wake, int fd) noexcept;

// All of text, in one go where the stream allows it, so that the lines of
// two threads never interleave.
void WriteText(std::FILE* stream, std::string_view text) noexcept;

// How many of the first size bytes end on a whole UTF-8 character: a
// character cut at the end (at most three bytes) is left out. Bytes that
// no further byte could make whole are counted in.
size_t WholeUtf8Length(const char* data, size_t size) noexcept;

}  // namespace kv
