// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saves a file as a whole. Normally the bytes go to a new file in the same
// folder, are flushed to disk and then renamed over the target, so whatever
// fails or however the process ends, the target holds either its old or its
// new content, never a part of either. Where the target cannot be replaced
// without loss (its folder may not be written, or it has other hard links) it
// is written in place instead, keeping its links, owner, group and mode. On
// Windows the new file takes the old one's place by ReplaceFileW, which keeps
// its attributes and access list, and a read-only file counts as one the user
// may not write.

#include <cstddef>
#include <filesystem>

namespace kv {

// False when any step fails. An existing file that the user may not open for
// writing is never changed, whatever the folder allows; other failures before
// the write leave the target untouched too, and no temporary file is left. A
// write in place first reserves the room the new content needs, so a full
// disk or a quota leaves the file as it was; one that fails midway otherwise
// (a failing disk, a file system without reservation) can leave it partly
// written. A symbolic link at the path is kept and the file it names is saved.
bool WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t size);

// Test seam for failures that cannot be made on demand (a failing disk).
// When a hook is set it is asked before each step; true makes that step fail
// the way the system would (a failing write has written half of the bytes).
enum class WriteStep { Create, Write, Sync, Rename };
using WriteFaultHook = bool (*)(WriteStep step);
// Returns the previous hook; nullptr removes it.
WriteFaultHook SetWriteFaultHook(WriteFaultHook hook);

}  // namespace kv
