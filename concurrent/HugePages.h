// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Blocks of memory on huge pages where the system gives them on request.

#include <cstddef>

namespace kv {

// At least bytes (one byte when 0), aligned for any ordinary type; null
// when the system has no memory left. Freed with FreeHugePageBlock.
void* AllocateHugePageBlock(size_t bytes) noexcept;
void FreeHugePageBlock(void* block) noexcept;

}  // namespace kv
