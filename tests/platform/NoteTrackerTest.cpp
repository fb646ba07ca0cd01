#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/NoteTracker.h"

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

}  // namespace
}  // namespace kv
