// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/MidiSendScheduler.h"

#include "concurrent/WakeEvent.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>

namespace kv {

namespace {

// A thread owns one slot for as long as it lives, and so is the only
// producer of ring <slot> of every scheduler. The slot goes back when the
// thread ends (pthread key destructor: unlike a thread_local with a
// destructor, taking one never allocates).
std::atomic<bool> g_slotTaken[MidiSendScheduler::kSenderThreads];
pthread_key_t g_slotKey;
std::atomic<bool> g_slotKeyMade{false};
std::once_flag g_slotKeyOnce;
thread_local int t_slot = -1;

void ReleaseSlot(void* value) {
    const intptr_t slot = reinterpret_cast<intptr_t>(value) - 1;
    if (slot >= 0 && slot < MidiSendScheduler::kSenderThreads)
        g_slotTaken[slot].store(false, std::memory_order_release);
}

}  // namespace

MidiSendScheduler::MidiSendScheduler() {
    std::call_once(g_slotKeyOnce, [] {
        g_slotKeyMade.store(pthread_key_create(&g_slotKey, &ReleaseSlot) == 0, std::memory_order_release);
    });
    for (auto& ring : m_rings) ring = std::make_unique<SpscRing<Event>>(kRingCapacity);
    m_carry = std::make_unique_for_overwrite<Event[]>(kCarryCapacity);
}

int MidiSendScheduler::SenderSlot() noexcept {
    if (t_slot >= 0) return t_slot;
    if (!g_slotKeyMade.load(std::memory_order_acquire)) return -1;
    for (int i = 0; i < kSenderThreads; ++i) {
        bool expected = false;
        if (g_slotTaken[i].load(std::memory_order_relaxed)) continue;
        if (!g_slotTaken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
        if (pthread_setspecific(g_slotKey, reinterpret_cast<void*>(static_cast<intptr_t>(i) + 1)) != 0) {
            g_slotTaken[i].store(false, std::memory_order_release);
            return -1;
        }
        t_slot = i;
        return i;
    }
    return -1;
}

bool MidiSendScheduler::Push(uint32_t now, uint32_t packed, uint32_t length, bool countDrop) noexcept {
    const int slot = SenderSlot();
    const uint32_t sequence = m_sequence.fetch_add(1, std::memory_order_relaxed);
    if (slot >= 0 && m_rings[slot]->TryPush(Event{now, sequence, packed, length})) return true;
    if (countDrop) CountDrop();
    return false;
}

bool MidiSendScheduler::TakenFromThisThread() const noexcept {
    const int slot = t_slot;
    return slot < 0 || m_rings[slot]->Empty();
}

void MidiSendScheduler::BeginCycle(uint32_t cycleStart, uint32_t frames, WriteFn write, void* context) noexcept {
    m_write = write;
    m_context = context;
    m_cycleStart = cycleStart;
    m_frames = frames;
    m_lastOffset = 0;
    m_cycleWrites = 0;
    // What did not fit last time goes first, late but in order.
    while (m_carryCount > 0) {
        const Event& e = m_carry[m_carryHead];
        if (!WriteNow(0, e.packed, e.length)) break;
        m_carryHead = (m_carryHead + 1) % kCarryCapacity;
        --m_carryCount;
    }
}

int MidiSendScheduler::OldestRing() const noexcept {
    int oldest = -1;
    uint32_t sequence = 0;
    for (int r = 0; r < kSenderThreads; ++r) {
        const Event* e = m_rings[r]->Front();
        if (e != nullptr && (oldest < 0 || static_cast<int32_t>(e->sequence - sequence) < 0)) {
            oldest = r;
            sequence = e->sequence;
        }
    }
    return oldest;
}

int MidiSendScheduler::OldestVisibleRing() const noexcept {
    if (OldestRing() < 0) return -1;
    // A second look: having seen that send, we also see every send that
    // happened before it, in rings the first look found empty.
    return OldestRing();
}

void MidiSendScheduler::Discard() noexcept {
    for (auto& ring : m_rings)
        while (ring && ring->Front() != nullptr) ring->Pop();
    m_carryHead = 0;
    m_carryCount = 0;
    m_carryPending.store(0, std::memory_order_release);
}

uint32_t MidiSendScheduler::DueOffset(const Event& event) const noexcept {
    const auto due = static_cast<int32_t>(event.frame + m_frames - m_cycleStart);
    // A send time far ahead of the cycle comes from a clock that was not
    // running yet (PipeWire's frame time before a client's first cycle):
    // due at once, or it would hold back every later send.
    if (due > static_cast<int32_t>(kMaxPeriodsAhead * m_frames)) return 0;
    return due < 0 ? 0 : static_cast<uint32_t>(due);
}

void MidiSendScheduler::Flush(uint32_t lastOffset) noexcept {
    if (m_frames == 0) return;
    if (lastOffset >= m_frames) lastOffset = m_frames - 1;
    for (int ring; (ring = OldestVisibleRing()) >= 0;) {
        const Event e = *m_rings[ring]->Front();
        if (DueOffset(e) > lastOffset) return;  // due later in this cycle, or in a later one
        m_rings[ring]->Pop();
        if (!Place(DueOffset(e), e.packed, e.length)) ++m_lateDrops;
    }
}

bool MidiSendScheduler::WriteAt(uint32_t offset, uint32_t packed, uint32_t length) noexcept {
    // Sends already made go first, even those due later: order before spacing.
    for (int ring; m_frames != 0 && (ring = OldestVisibleRing()) >= 0;) {
        const Event e = *m_rings[ring]->Front();
        m_rings[ring]->Pop();
        if (!Place(std::min(DueOffset(e), offset), e.packed, e.length)) ++m_lateDrops;
    }
    return Place(offset, packed, length);
}

bool MidiSendScheduler::Place(uint32_t offset, uint32_t packed, uint32_t length) noexcept {
    if (m_carryCount == 0 && WriteNow(offset, packed, length)) return true;
    if (m_carryCount == kCarryCapacity) {
        CountDrop();
        return false;
    }
    m_carry[(m_carryHead + m_carryCount) % kCarryCapacity] = Event{0, 0, packed, length};
    ++m_carryCount;
    return true;
}

bool MidiSendScheduler::WriteNow(uint32_t offset, uint32_t packed, uint32_t length) noexcept {
    if (offset < m_lastOffset) offset = m_lastOffset;  // a cycle's events never go back in time
    if (offset >= m_frames) offset = m_frames - 1;
    if (m_write == nullptr || !m_write(m_context, offset, packed, length)) return false;
    m_lastOffset = offset;
    ++m_cycleWrites;
    return true;
}

void MidiSendScheduler::EndCycle() noexcept {
    Flush(m_frames - 1);
    m_write = nullptr;
    m_context = nullptr;
    m_carryPending.store(m_carryCount, std::memory_order_release);
    m_cycles.fetch_add(1, std::memory_order_release);
    // Messages this cycle handed to other threads wake them once, now.
    WakeEvent::SignalDeferred();
}

}  // namespace kv
