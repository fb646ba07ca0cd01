// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bounded lock-free multi-producer queue on a preallocated ring (sequence
// number per cell). Push never blocks and never allocates; it fails when the
// ring is full. Items come out in the order their pushes took a ticket.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "concurrent/HugePageArray.h"

namespace kv {

template <typename T>
class BoundedQueue {
public:
    // capacity is rounded up to a power of two.
    explicit BoundedQueue(size_t capacity) {
        size_t size = 2;
        while (size < capacity) size <<= 1;
        m_mask = size - 1;
        m_cells = MakeHugePageArray<Cell>(size);
        for (size_t i = 0; i < size; ++i) m_cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool TryPush(const T& item) noexcept {
        size_t pos = m_enqueue.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & m_mask];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
            if (diff == 0) {
                // Sequentially consistent, so that a consumer that announces
                // it sleeps and then finds the queue empty is seen sleeping
                // by this push's producer (no cost on x86, a locked op anyway).
                if (m_enqueue.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst,
                                                    std::memory_order_relaxed)) {
                    cell.item = item;
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = m_enqueue.load(std::memory_order_relaxed);
            }
        }
    }

    bool TryPop(T& item) noexcept {
        size_t pos = m_dequeue.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & m_mask];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1);
            if (diff == 0) {
                if (m_dequeue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    item = cell.item;
                    cell.sequence.store(pos + m_mask + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = m_dequeue.load(std::memory_order_relaxed);
            }
        }
    }

    size_t Capacity() const noexcept { return m_mask + 1; }
    // No item taken a ticket for and not yet popped (one in the middle of its
    // push counts as there).
    // Items with a ticket and not yet popped.
    size_t Size() const noexcept {
        return m_enqueue.load(std::memory_order_seq_cst) - m_dequeue.load(std::memory_order_seq_cst);
    }
    bool Empty() const noexcept {
        return m_enqueue.load(std::memory_order_seq_cst) == m_dequeue.load(std::memory_order_seq_cst);
    }

private:
    struct Cell {
        std::atomic<size_t> sequence;
        T item;
    };
    HugePageArray<Cell> m_cells;
    size_t m_mask = 0;
    alignas(64) std::atomic<size_t> m_enqueue{0};
    alignas(64) std::atomic<size_t> m_dequeue{0};
};

}  // namespace kv
