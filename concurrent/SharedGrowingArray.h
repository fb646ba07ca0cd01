// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An array that only grows at its end, whose filled part other threads can
// read while its owner goes on adding: Share() hands out the storage as it
// is, without a copy. Only the last item can be changed in place; items
// before it are never written again, and growing moves the items to new
// storage, leaving the old one whole for whoever still holds it. Large
// arrays lie on huge pages where the system offers them, so growing touches
// a handful of pages rather than one per 4 KiB.
// Owned and changed by one thread; what Share() gives may go to any.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "concurrent/HugePages.h"

namespace kv {

template <typename T>
class SharedGrowingArray {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));

public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const T* data() const { return m_storage.get(); }
    const T& operator[](size_t i) const { return m_storage[i]; }
    // The one item that may still change.
    T& back() { return m_storage[m_size - 1]; }
    const T& back() const { return m_storage[m_size - 1]; }

    void push_back(const T& item) {
        if (m_size == m_capacity) Grow(std::max<size_t>(kFirstCapacity, m_capacity * 2));
        m_storage[m_size++] = item;
    }
    // Empty, the storage let go (a holder of it keeps it).
    void clear() { *this = SharedGrowingArray(); }

    // The storage of the items so far: items [0, size() - 1) keep their
    // values in it for as long as it is held; the last may still change.
    std::shared_ptr<const T[]> Share() const { return m_storage; }

private:
    static constexpr size_t kFirstCapacity = 4096;

    void Grow(size_t capacity) {
        if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        T* memory = static_cast<T*>(AllocateHugePageBlock(capacity * sizeof(T)));
        if (memory == nullptr) throw std::bad_alloc();
        std::shared_ptr<T[]> grown(memory, [](T* block) { FreeHugePageBlock(block); });
        if (m_size > 0) std::memcpy(grown.get(), m_storage.get(), m_size * sizeof(T));
        m_storage = std::move(grown);
        m_capacity = capacity;
    }

    std::shared_ptr<T[]> m_storage;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

}  // namespace kv
