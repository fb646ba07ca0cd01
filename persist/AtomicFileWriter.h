#pragma once
// Replaces a file as a whole: the bytes go to a new file in the same folder,
// are flushed to disk and then renamed over the target. Whatever fails or
// however the process ends, the target holds either its old or its new content,
// never a part of either.

#include <cstddef>
#include <filesystem>

namespace kv {

// False when any step fails; the target is then untouched and no temporary
// file is left. A symbolic link at the path is kept and its target replaced.
bool WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t size);

// Test seam for failures that cannot be made on demand (a failing disk).
// When a hook is set it is asked before each step; true makes that step fail
// the way the system would (a failing write has written half of the bytes).
enum class WriteStep { Create, Write, Sync, Rename };
using WriteFaultHook = bool (*)(WriteStep step);
// Returns the previous hook; nullptr removes it.
WriteFaultHook SetWriteFaultHook(WriteFaultHook hook);

}  // namespace kv
