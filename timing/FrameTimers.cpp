// SPDX-License-Identifier: GPL-3.0-or-later
#include "timing/FrameTimers.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kv {

namespace {
constexpr int kStateBits = 2;
constexpr int kUntaggedIdBits = 64 - kStateBits;
// The tag is left out of the slot's word: every id of a slot has it.
constexpr uint64_t Pack(TimerId id, uint64_t state) { return (id & ~FrameTimers::kIdTag) << kStateBits | state; }
constexpr TimerId IdOf(uint64_t word) { return FrameTimers::kIdTag | word >> kStateBits; }
constexpr uint64_t StateOf(uint64_t word) { return word & ((uint64_t{1} << kStateBits) - 1); }
// Frame times wrap: a is before b when the distance forward from a is short.
constexpr bool FrameBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
}  // namespace

FrameTimers::FrameTimers(uint32_t capacity)
    : m_capacity(std::clamp<uint32_t>(capacity, 1, 1u << 24)),
      m_slots(MakeHugePageArray<Slot>(m_capacity)),
      m_free(std::make_unique_for_overwrite<uint32_t[]>(m_capacity)),
      m_heap(std::make_unique_for_overwrite<uint32_t[]>(m_capacity)) {
    while ((1u << m_indexBits) < m_capacity) ++m_indexBits;
}

bool FrameTimers::Earlier(uint32_t a, uint32_t b) const noexcept {
    const Slot& x = m_slots[a];
    const Slot& y = m_slots[b];
    if (x.due != y.due) return FrameBefore(x.due, y.due);
    return x.order < y.order;
}

void FrameTimers::HeapPush(uint32_t index) noexcept {
    uint32_t at = m_heapSize++;
    while (at > 0) {
        const uint32_t parent = (at - 1) / 2;
        if (!Earlier(index, m_heap[parent])) break;
        m_heap[at] = m_heap[parent];
        at = parent;
    }
    m_heap[at] = index;
}

uint32_t FrameTimers::HeapPop() noexcept {
    const uint32_t top = m_heap[0];
    const uint32_t last = m_heap[--m_heapSize];
    uint32_t at = 0;
    for (;;) {
        uint32_t child = 2 * at + 1;
        if (child >= m_heapSize) break;
        if (child + 1 < m_heapSize && Earlier(m_heap[child + 1], m_heap[child])) ++child;
        if (!Earlier(m_heap[child], last)) break;
        m_heap[at] = m_heap[child];
        at = child;
    }
    if (m_heapSize > 0) m_heap[at] = last;
    return top;
}

uint32_t FrameTimers::IndexOf(TimerId id) const noexcept {
    if (!IsFrameTimerId(id) || (id & ~kIdTag) >> kUntaggedIdBits != 0) return m_capacity;
    const auto index = static_cast<uint32_t>(id & ((uint64_t{1} << m_indexBits) - 1));
    return index < m_capacity ? index : m_capacity;
}

void FrameTimers::Release(uint32_t index) noexcept {
    m_slots[index].state.store(kFree, std::memory_order_relaxed);
    m_free[(m_freeHead + m_freeCount) % m_capacity] = index;
    ++m_freeCount;
}

TimerId FrameTimers::Start(uint32_t dueFrame, TimerCallback callback, void* context, uint32_t userValue) noexcept {
    if (callback == nullptr || m_stopped.load(std::memory_order_acquire)) return 0;
    uint32_t index = 0;
    if (m_neverUsed < m_capacity) {
        index = m_neverUsed++;
    } else if (m_freeCount > 0) {
        index = m_free[m_freeHead];
        m_freeHead = (m_freeHead + 1) % m_capacity;
        --m_freeCount;
    } else {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    Slot& slot = m_slots[index];
    slot.due = dueFrame;
    slot.userValue = userValue;
    slot.order = m_started++;
    slot.callback = callback;
    slot.context = context;
    // The generation tells this use of the slot from earlier ones, so an old
    // id kept somewhere never cancels a later timer.
    slot.generation = (slot.generation + 1) & (UINT64_MAX >> (64 - kUntaggedIdBits + m_indexBits));
    const TimerId id = kIdTag | slot.generation << m_indexBits | index;
    m_pending.fetch_add(1, std::memory_order_relaxed);
    slot.state.store(Pack(id, kArmed), std::memory_order_seq_cst);
    HeapPush(index);
    return id;
}

void FrameTimers::Kill(TimerId id) noexcept {
    const uint32_t index = IndexOf(id);
    if (index >= m_capacity) return;
    uint64_t expected = Pack(id, kArmed);
    // Only an armed timer with this very id; the owner frees its slot when due.
    if (m_slots[index].state.compare_exchange_strong(expected, Pack(id, kCancelled), std::memory_order_acq_rel))
        m_pending.fetch_sub(1, std::memory_order_relaxed);
}

bool FrameTimers::Armed(TimerId id) const noexcept {
    const uint32_t index = IndexOf(id);
    return index < m_capacity && m_slots[index].state.load(std::memory_order_seq_cst) == Pack(id, kArmed);
}

void FrameTimers::FireDue(uint32_t lastFrame, BeforeFire before, void* beforeContext) noexcept {
    if (m_heapSize == 0 || FrameBefore(lastFrame, m_slots[m_heap[0]].due)) return;
    // Pairs with Stop: either we see it stopped, or it sees us firing and waits.
    m_firing.store(true, std::memory_order_seq_cst);
    if (!m_stopped.load(std::memory_order_seq_cst)) {
        while (m_heapSize > 0 && !FrameBefore(lastFrame, m_slots[m_heap[0]].due)) {
            const uint32_t index = HeapPop();
            Slot& slot = m_slots[index];
            uint64_t state = slot.state.load(std::memory_order_acquire);
            const TimerId id = IdOf(state);
            if (StateOf(state) == kArmed &&
                slot.state.compare_exchange_strong(state, Pack(id, kFiring), std::memory_order_seq_cst)) {
                m_pending.fetch_sub(1, std::memory_order_relaxed);
                if (before != nullptr) before(beforeContext, slot.due);
                slot.callback(slot.context, id, slot.userValue);
            }
            Release(index);
        }
    }
    m_firing.store(false, std::memory_order_release);
}

void FrameTimers::Discard() noexcept {
    while (m_heapSize > 0) {
        const uint32_t index = HeapPop();
        uint64_t state = m_slots[index].state.load(std::memory_order_acquire);
        if (StateOf(state) == kArmed &&
            m_slots[index].state.compare_exchange_strong(state, Pack(IdOf(state), kCancelled), std::memory_order_acq_rel))
            m_pending.fetch_sub(1, std::memory_order_relaxed);
        Release(index);
    }
}

void FrameTimers::Stop() noexcept {
    m_stopped.store(true, std::memory_order_seq_cst);
    WaitWhileFiring();
    CancelArmed();
}

void FrameTimers::CancelAll() noexcept {
    CancelArmed();
    // A firing that began before the sweep may still be calling back.
    WaitWhileFiring();
}

void FrameTimers::WaitWhileFiring() const noexcept {
    while (m_firing.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void FrameTimers::CancelArmed() noexcept {
    for (uint32_t i = 0; i < m_capacity; ++i) {
        const uint64_t state = m_slots[i].state.load(std::memory_order_acquire);
        if (StateOf(state) == kArmed) Kill(IdOf(state));
    }
}

}  // namespace kv
