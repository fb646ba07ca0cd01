// SPDX-License-Identifier: GPL-3.0-or-later
#include "timing/TimerService.h"

#include <algorithm>
#include <climits>

#include "concurrent/RealtimePriority.h"
#include "concurrent/SpinThenWait.h"

namespace kv {

namespace {
constexpr int kStateBits = 2;
constexpr int kIdBits = 64 - kStateBits;
constexpr uint64_t Pack(TimerId id, uint64_t state) { return id << kStateBits | state; }
constexpr TimerId IdOf(uint64_t word) { return word >> kStateBits; }
constexpr uint64_t StateOf(uint64_t word) { return word & ((uint64_t{1} << kStateBits) - 1); }
}  // namespace

TimerService::TimerService(uint32_t capacity)
    : m_capacity(std::max<uint32_t>(capacity, 2)), m_slots(MakeHugePageArray<Slot>(m_capacity)), m_requests(m_capacity) {
    while ((1u << m_indexBits) <= m_capacity) ++m_indexBits;
    for (uint32_t i = 0; i < m_capacity; ++i) m_slots[i].nextFree = i + 2 <= m_capacity ? i + 2 : 0;
    m_freeHead.store(1);  // slot 0, stored as index + 1
    m_heap.reserve(m_capacity);
    m_thread = std::thread([this] { Run(); });
}

TimerService::~TimerService() { Stop(); }

TimerId TimerService::MakeId(uint32_t index, uint64_t generation) const noexcept {
    // Index + 1 in the low bits keeps every id non-zero.
    return generation << m_indexBits | (index + 1);
}

uint32_t TimerService::IndexOf(TimerId id) const noexcept {
    if (id == 0 || id >> kIdBits != 0) return m_capacity;
    const auto index = static_cast<uint32_t>(id & ((uint64_t{1} << m_indexBits) - 1)) - 1;
    return index < m_capacity ? index : m_capacity;
}

uint32_t TimerService::AllocateSlot() noexcept {
    uint64_t head = m_freeHead.load(std::memory_order_acquire);
    for (;;) {
        const auto first = static_cast<uint32_t>(head);
        if (first == 0) return UINT32_MAX;
        const uint64_t tag = (head >> 32) + 1;
        const uint64_t next = tag << 32 | m_slots[first - 1].nextFree;
        if (m_freeHead.compare_exchange_weak(head, next, std::memory_order_acq_rel, std::memory_order_acquire))
            return first - 1;
    }
}

void TimerService::ReleaseSlot(uint32_t index) noexcept {
    // Release: CancelAll, seeing the slot free, also sees what its callback did.
    m_slots[index].state.store(Pack(0, kFree), std::memory_order_release);
    uint64_t head = m_freeHead.load(std::memory_order_acquire);
    for (;;) {
        m_slots[index].nextFree = static_cast<uint32_t>(head);
        const uint64_t next = ((head >> 32) + 1) << 32 | (index + 1);
        if (m_freeHead.compare_exchange_weak(head, next, std::memory_order_acq_rel, std::memory_order_acquire)) return;
    }
}

TimerId TimerService::Start(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept {
    if (m_stopping.load(std::memory_order_acquire) || callback == nullptr) return 0;
    const uint32_t index = AllocateSlot();
    if (index == UINT32_MAX) return 0;
    Slot& slot = m_slots[index];
    // Kept here: once queued, the slot may fire and be reused by another Start.
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
    slot.due = due;
    slot.callback = callback;
    slot.context = context;
    slot.userValue = userValue;
    slot.generation = (slot.generation + 1) & (UINT64_MAX >> (64 - kIdBits + m_indexBits));
    const TimerId id = MakeId(index, slot.generation);
    slot.state.store(Pack(id, kArmed), std::memory_order_release);
    m_pending.fetch_add(1, std::memory_order_relaxed);
    if (!m_requests.TryPush(index)) {  // cannot happen: the queue holds every slot
        m_pending.fetch_sub(1, std::memory_order_relaxed);
        ReleaseSlot(index);
        return 0;
    }
    WakeIfSleepingPast(due);
    return id;
}

void TimerService::Kill(TimerId timerId) noexcept {
    const uint32_t index = IndexOf(timerId);
    if (index >= m_capacity) return;
    uint64_t expected = Pack(timerId, kArmed);
    // Only an armed timer with this very id is cancelled; the timer thread frees it.
    if (m_slots[index].state.compare_exchange_strong(expected, Pack(timerId, kCancelled), std::memory_order_acq_rel))
        m_pending.fetch_sub(1, std::memory_order_relaxed);
}

bool TimerService::Armed(TimerId timerId) const noexcept {
    const uint32_t index = IndexOf(timerId);
    // Sequentially consistent, like the timer thread's change to firing: a
    // caller that wrote somewhere before asking, and a callback that reads
    // that place after the change, cannot both miss each other.
    return index < m_capacity && m_slots[index].state.load(std::memory_order_seq_cst) == Pack(timerId, kArmed);
}

void TimerService::CancelAll() noexcept {
    for (uint32_t i = 0; i < m_capacity; ++i) {
        const uint64_t word = m_slots[i].state.load(std::memory_order_acquire);
        if (StateOf(word) == kArmed) Kill(IdOf(word));
    }
    // Only then wait for a callback under way, so that nothing falls due
    // and fires meanwhile. A firing slot changes once its callback returned.
    for (uint32_t i = 0; i < m_capacity; ++i) {
        const std::atomic<uint64_t>& state = m_slots[i].state;
        const uint64_t word = state.load(std::memory_order_acquire);
        if (StateOf(word) != kFiring) continue;
        while (state.load(std::memory_order_acquire) == word) std::this_thread::yield();
    }
}

void TimerService::Stop() {
    if (m_stopping.exchange(true)) {
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
        return;
    }
    m_sleeper.Wake();
    if (m_thread.joinable()) m_thread.join();
    m_pending.store(0);
}

namespace {
int64_t Nanoseconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

void TimerService::WakeIfSleepingPast(Clock::time_point due) noexcept {
    // Every wake is a system call and, the timer thread being real-time,
    // a switch to it that preempts the caller: only when needed.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const int64_t until = m_sleepsUntil.load(std::memory_order_relaxed);
    if (until != kAwake && Nanoseconds(due) < until) m_sleeper.Wake();
}

void TimerService::Run() {
    DeadlineSleeper::PrepareTimerThread();
    // Like JACK, real-time scheduling where the user may have it, so a busy
    // desktop does not make delayed notes late; below JACK's own threads
    // while it runs.
    uint32_t prioritySeen = 0;
    SpinThenWait wait;
    auto later = [this](uint32_t a, uint32_t b) { return m_slots[a].due > m_slots[b].due; };
    while (!m_stopping.load(std::memory_order_acquire)) {
        RealtimePriority::ApplyIfChanged(prioritySeen);
        uint32_t index;
        bool took = false;
        while (m_requests.TryPop(index)) {
            m_heap.push_back(index);
            std::push_heap(m_heap.begin(), m_heap.end(), later);
            took = true;
        }
        if (took) wait = SpinThenWait{};
        const auto now = Clock::now();
        while (!m_heap.empty() && m_slots[m_heap.front()].due <= now) {
            std::pop_heap(m_heap.begin(), m_heap.end(), later);
            const uint32_t due = m_heap.back();
            m_heap.pop_back();
            Slot& slot = m_slots[due];
            uint64_t state = slot.state.load(std::memory_order_acquire);
            const TimerId id = IdOf(state);
            if (StateOf(state) == kArmed &&
                slot.state.compare_exchange_strong(state, Pack(id, kFiring), std::memory_order_seq_cst)) {
                m_pending.fetch_sub(1, std::memory_order_relaxed);
                slot.callback(slot.context, id, slot.userValue);
            }
            ReleaseSlot(due);
        }
        // Said before the last look at the queue: a Start that pushes after
        // that look sees it and wakes the thread if it is due earlier.
        const Clock::time_point* deadline = m_heap.empty() ? nullptr : &m_slots[m_heap.front()].due;
        m_sleepsUntil.store(deadline != nullptr ? Nanoseconds(*deadline) : kNoDeadline, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_requests.Empty() && !m_stopping.load(std::memory_order_seq_cst)) {
            m_sleeper.SleepUntil(deadline);
        } else if (!took) {
            // A Start has taken its place in the queue and not filled it
            // yet; it may run at a lower priority on this very processor.
            wait.Pause();
        }
        m_sleepsUntil.store(kAwake, std::memory_order_relaxed);
        m_sleeper.ClearWake();
    }
    // Pending timers are dropped; nothing fires after Stop.
    uint32_t index;
    while (m_requests.TryPop(index)) m_heap.push_back(index);
    for (uint32_t i : m_heap) ReleaseSlot(i);
    m_heap.clear();
}

}  // namespace kv
