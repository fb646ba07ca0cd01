// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system's side of writing lines to a descriptor that a reader may
// stop reading or leave (stdout into a pipe).

#include <cstddef>

#include "concurrent/WakeEvent.h"

namespace kv {

enum class WriteOutcome { Wrote, Again, ReaderGone, Failed };

// Writes some of size bytes, blocking while the reader is slow; written
// tells how many when it wrote.
WriteOutcome WriteSome(int fd, const char* data, size_t size, size_t& written) noexcept;
// Until wake is signalled (then consumed) or, where the system tells it,
// the reader went away: true then.
bool WaitForWakeOrReaderGone(WakeEvent& wake, int fd) noexcept;

}  // namespace kv
