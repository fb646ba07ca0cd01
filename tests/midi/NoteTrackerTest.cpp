// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "midi/NoteTracker.h"

namespace kv {
namespace {

TEST(NoteTracker, FollowsNoteOnsAndOffs) {
    NoteTracker notes;
    notes.Track(0x643C90);  // ch1 60 on
    notes.Track(0x013D90);  // ch1 61 on
    notes.Track(0x7F0095);  // ch6 0 on
    notes.Track(0x7F7F9F);  // ch16 127 on
    notes.Track(0x403D80);  // ch1 61 off
    notes.Track(0x000095);  // ch6 0: velocity 0 is an off
    notes.Track(0x7F3CB0);  // a control change changes nothing
    notes.Track(0x643CA0);  // nor does aftertouch
    std::vector<std::pair<int, int>> on;
    notes.ForEachOn([&](int channel, int note) { on.emplace_back(channel, note); });
    EXPECT_EQ(on, (std::vector<std::pair<int, int>>{{0, 60}, {15, 127}}));
    EXPECT_EQ(notes.Count(), 2);
    notes.Clear();
    EXPECT_EQ(notes.Count(), 0);
}

TEST(NoteTracker, IgnoresNotesOutsideTheTable) {
    NoteTracker notes;
    notes.Track(0x64C890);  // note 200 from a damaged message
    notes.Track(0x00FF80);
    EXPECT_EQ(notes.Count(), 0);
    EXPECT_FALSE(notes.IsOn(-1, 0));
    EXPECT_FALSE(notes.IsOn(16, 0));
    EXPECT_FALSE(notes.IsOn(0, 128));
}

// The reset: note offs for the sounding notes, channel by channel, then
// sustain off and all notes off per channel; a note turned off while the
// reset is under way is skipped.
TEST(NoteTracker, ResetMessagesNoteOffsThenControllers) {
    NoteTracker notes;
    for (uint32_t m : {0x643C90u, 0x01009Fu, 0x7F7F9Fu, 0x640591u}) notes.Track(m);
    std::vector<uint32_t> reset;
    uint32_t cursor = 0;
    uint32_t message = 0;
    while (notes.NextResetMessage(cursor, message)) {
        reset.push_back(message);
        if (message == 0x3C80) notes.Track(0x000591);  // ch2 5 goes off meanwhile
    }
    std::vector<uint32_t> expected = {0x3C80, 0x008F, 0x7F8F};
    for (uint32_t ch = 0; ch < 16; ++ch) {
        expected.push_back((0xB0 | ch) | 64 << 8);
        expected.push_back((0xB0 | ch) | 123 << 8);
    }
    EXPECT_EQ(reset, expected);
    EXPECT_FALSE(notes.NextResetMessage(cursor, message)) << "done stays done";

    for (int ch = 0; ch < 16; ++ch)
        for (uint32_t note = 0; note < 128; ++note) notes.Track(0x400090u | ch | note << 8);
    cursor = 0;
    size_t count = 0;
    while (notes.NextResetMessage(cursor, message)) ++count;
    EXPECT_EQ(count, NoteTracker::kMaxResetMessages);
}

}  // namespace
}  // namespace kv
