// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/NoteTracker.h"

#include <bit>

namespace kv {

void NoteTracker::Track(uint32_t packed) noexcept {
    const auto status = static_cast<uint8_t>(packed);
    const auto note = static_cast<uint8_t>(packed >> 8);
    const auto velocity = static_cast<uint8_t>(packed >> 16);
    const uint8_t kind = status & 0xF0;
    if ((kind != 0x80 && kind != 0x90) || note > 127) return;
    std::atomic<uint64_t>& word = m_bits[status & 0x0F][note >> 6];
    const uint64_t bit = uint64_t{1} << (note & 63);
    if (kind == 0x90 && velocity != 0)
        word.fetch_or(bit, std::memory_order_relaxed);
    else
        word.fetch_and(~bit, std::memory_order_relaxed);
}

void NoteTracker::Clear() noexcept {
    for (auto& channel : m_bits)
        for (auto& word : channel) word.store(0, std::memory_order_relaxed);
}

bool NoteTracker::IsOn(int channel, int note) const noexcept {
    if (channel < 0 || channel > 15 || note < 0 || note > 127) return false;
    return (m_bits[channel][note >> 6].load(std::memory_order_relaxed) >> (note & 63)) & 1;
}

bool NoteTracker::NextResetMessage(uint32_t& cursor, uint32_t& message) const noexcept {
    constexpr uint32_t kNotes = 16 * 128;
    for (; cursor < kNotes; ++cursor) {
        const auto channel = static_cast<int>(cursor / 128);
        const auto note = static_cast<int>(cursor % 128);
        if (IsOn(channel, note)) {
            message = static_cast<uint32_t>(0x80 | channel) | static_cast<uint32_t>(note) << 8;
            ++cursor;
            return true;
        }
    }
    if (cursor >= kMaxResetMessages) return false;
    const uint32_t channel = (cursor - kNotes) / 2;
    const uint32_t controller = (cursor - kNotes) % 2 == 0 ? 64 : 123;  // sustain off, all notes off
    message = (0xB0 | channel) | controller << 8;
    ++cursor;
    return true;
}

int NoteTracker::Count() const noexcept {
    int n = 0;
    for (const auto& channel : m_bits)
        for (const auto& word : channel) n += std::popcount(word.load(std::memory_order_relaxed));
    return n;
}

}  // namespace kv
