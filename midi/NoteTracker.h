// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The notes an output has turned on and not yet off, by channel and note, so
// that closing the output can silence exactly those.
//
// Track may be called from any thread at once; each note is one bit changed
// atomically, so the record never tears.

#include <atomic>
#include <cstdint>

namespace kv {

class NoteTracker {
public:
    NoteTracker() noexcept { Clear(); }

    // Note on with a velocity above 0 sets the note; note off, or note on with
    // velocity 0, clears it. Other messages change nothing.
    void Track(uint32_t packed) noexcept;
    void Clear() noexcept;

    bool IsOn(int channel, int note) const noexcept;
    int Count() const noexcept;

    // The reset that silences the output, one message per call: a note off
    // (velocity 0) for every sounding note, channel by channel, notes
    // ascending; then sustain off and all notes off on each of the 16
    // channels. cursor starts at 0 and moves past the message given; false
    // when nothing is left. Notes are read as the cursor reaches them, so a
    // note turned off meanwhile is skipped.
    bool NextResetMessage(uint32_t& cursor, uint32_t& message) const noexcept;
    // Most messages a reset can take.
    static constexpr uint32_t kMaxResetMessages = 16 * 128 + 16 * 2;

    // Calls f(channel, note) for every sounding note, channel by channel,
    // notes ascending.
    template <typename F>
    void ForEachOn(F&& f) const {
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note)
                if (IsOn(channel, note)) f(channel, note);
    }

private:
    std::atomic<uint64_t> m_bits[16][2];
};

}  // namespace kv
