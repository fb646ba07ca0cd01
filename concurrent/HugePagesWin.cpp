// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/HugePages.h"

#include <cstdlib>

namespace kv {

// Windows gives large pages only to accounts with the "lock pages in
// memory" right: ordinary blocks here.
void* AllocateHugePageBlock(size_t bytes) noexcept { return std::malloc(bytes > 0 ? bytes : 1); }

void FreeHugePageBlock(void* block) noexcept { std::free(block); }

}  // namespace kv
