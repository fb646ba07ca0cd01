// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Arrays of megabytes that the MIDI path preallocates and fills at start
// (timer pools, queues). Where the system offers transparent huge pages on
// request, they are placed on them, so building one costs a handful of page
// faults rather than one per 4 KiB; elsewhere they are ordinary arrays.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#include "concurrent/HugePages.h"

namespace kv {

template <typename T>
class HugePageDeleter {
public:
    HugePageDeleter() noexcept = default;
    explicit HugePageDeleter(size_t count) noexcept : m_count(count) {}
    void operator()(T* items) const noexcept {
        std::destroy_n(items, m_count);
        FreeHugePageBlock(items);
    }

private:
    size_t m_count = 0;
};

template <typename T>
using HugePageArray = std::unique_ptr<T[], HugePageDeleter<T>>;

// count value-initialised items.
template <typename T>
HugePageArray<T> MakeHugePageArray(size_t count) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* memory = AllocateHugePageBlock(count * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    T* items = static_cast<T*>(memory);
    std::uninitialized_value_construct_n(items, count);
    return HugePageArray<T>(items, HugePageDeleter<T>(count));
}

}  // namespace kv
