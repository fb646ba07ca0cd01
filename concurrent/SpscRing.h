// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bounded single-producer single-consumer ring on preallocated storage. Push
// and pop never block and never allocate; a push to a full ring fails. The
// consumer may look at the oldest item before taking it.

#include <atomic>
#include <cstddef>
#include <memory>

namespace kv {

template <typename T>
class SpscRing {
public:
    // capacity is rounded up to a power of two.
    explicit SpscRing(size_t capacity) {
        size_t size = 2;
        while (size < capacity) size <<= 1;
        m_mask = size - 1;
        // Left unwritten: an item is read only after it was pushed, and
        // pages never written cost nothing until the ring first fills them.
        m_items = std::make_unique_for_overwrite<T[]>(size);
    }

    // Producer side.
    bool TryPush(const T& item) noexcept {
        const size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) > m_mask) return false;
        m_items[tail & m_mask] = item;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest item, or nullptr when empty. Valid until Pop.
    const T* Front() const noexcept {
        const size_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire)) return nullptr;
        return &m_items[head & m_mask];
    }
    void Pop() noexcept { m_head.store(m_head.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Either side: an estimate, exact when the other side is idle.
    bool Empty() const noexcept {
        return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire);
    }
    size_t Capacity() const noexcept { return m_mask + 1; }

private:
    std::unique_ptr<T[]> m_items;
    size_t m_mask = 0;
    alignas(64) std::atomic<size_t> m_head{0};  // next to pop; written by the consumer
    alignas(64) std::atomic<size_t> m_tail{0};  // next to push; written by the producer
};

}  // namespace kv
