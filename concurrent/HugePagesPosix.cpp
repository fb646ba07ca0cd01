// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/HugePages.h"

#include <sys/mman.h>

#include <cstdlib>

namespace kv {

void* AllocateHugePageBlock(size_t bytes) noexcept {
    constexpr size_t kHugePage = size_t{2} << 20;
    void* memory = nullptr;
    if (bytes >= kHugePage) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        memory = std::aligned_alloc(kHugePage, rounded);
        if (memory != nullptr) (void)madvise(memory, rounded, MADV_HUGEPAGE);  // a hint; refused is fine
    }
    return memory != nullptr ? memory : std::malloc(bytes > 0 ? bytes : 1);
}

void FreeHugePageBlock(void* block) noexcept { std::free(block); }

}  // namespace kv
