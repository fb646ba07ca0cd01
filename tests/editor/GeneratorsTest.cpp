// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "editor/FormatAssignLine.h"
#include "editor/Generators.h"
#include "editor/ScaleKindTable.h"

namespace kv {
namespace {

bool operator==(const AssignEntry& a, const AssignEntry& b) {
    return a.inType == b.inType && a.inChannel == b.inChannel && a.inValue == b.inValue && a.outType == b.outType &&
           a.outChannel == b.outChannel && a.outValue == b.outValue && a.delay == b.delay;
}

std::string Describe(const AssignEntry& e) {
    char text[96];
    std::snprintf(text, sizeof text, "{%d,%d,%d,%d,%d,%d,%d}", static_cast<int>(e.inType), static_cast<int>(e.inChannel),
                  static_cast<int>(e.inValue), static_cast<int>(e.outType), static_cast<int>(e.outChannel),
                  static_cast<int>(e.outValue), static_cast<int>(e.delay));
    return text;
}

struct NoteCase {
    int in;
    int out;
};

TEST(ScaleNotes, OkinawaColumn) {
    const NoteCase cases[] = {{60, 60}, {61, 60}, {62, 60}, {63, 60}, {64, 64}, {65, 65}, {66, 65}, {67, 67},
                              {68, 67}, {69, 67}, {70, 67}, {71, 71}, {127, 127}, {120, 120}, {0, 0}, {1, 0},
                              {2, 0},   {3, 0},   {11, 11}, {12, 12}, {126, 125}};
    for (const NoteCase& c : cases) EXPECT_EQ(OkinawaNote(c.in), c.out) << "note " << c.in;
}

TEST(ScaleNotes, YonanukiColumn) {
    const NoteCase cases[] = {{60, 60}, {61, 60}, {62, 62}, {63, 62}, {64, 64}, {65, 64}, {66, 64},
                              {67, 67}, {68, 67}, {69, 69}, {70, 69}, {71, 69}, {127, 127}, {11, 9},
                              {0, 0},   {1, 0},   {123, 122}};
    for (const NoteCase& c : cases) EXPECT_EQ(YonanukiNote(c.in), c.out) << "note " << c.in;
}

// Every note goes to the nearest scale tone at or below it in its own octave.
TEST(ScaleNotes, EveryNoteLandsOnTheScaleWithinItsOctave) {
    struct Scale {
        int32_t (*move)(int32_t);
        std::set<int> tones;
    };
    const Scale scales[] = {{&OkinawaNote, {0, 4, 5, 7, 11}}, {&YonanukiNote, {0, 2, 4, 7, 9}}};
    for (const Scale& s : scales) {
        for (int n = 0; n < 128; ++n) {
            const int m = s.move(n);
            ASSERT_TRUE(s.tones.count(m % 12)) << n << " -> " << m;
            ASSERT_EQ(m / 12, n / 12) << n << " -> " << m;
            ASSERT_LE(m, n);
            for (int between = m + 1; between <= n; ++between)
                ASSERT_FALSE(s.tones.count(between % 12)) << n << " skips the scale tone " << between;
        }
    }
}

struct BlockCase {
    const char* name;
    GeneratedBlock (*make)();
    int inChannel;
    int outChannel;
    bool falling;
    int32_t (*outNote)(int32_t);
};

const BlockCase kBlocks[] = {
    {"channel 3 to 10", [] { return MakeChannelConversion(2, 9); }, 2, 9, false, [](int32_t n) { return n; }},
    {"channel 6 onto itself", [] { return MakeChannelConversion(5, 5); }, 5, 5, false, [](int32_t n) { return n; }},
    {"okinawa ch1", [] { return MakeOkinawaScale(0); }, 0, 0, false, &OkinawaNote},
    {"okinawa ch16", [] { return MakeOkinawaScale(15); }, 15, 15, false, &OkinawaNote},
    {"yonanuki ch2", [] { return MakeYonanukiScale(1); }, 1, 1, false, &YonanukiNote},
    {"reverse ch5", [] { return MakeReverse(4); }, 4, 4, true, [](int32_t n) { return 127 - n; }},
};

// The whole block, entry by entry: 128 note ons in order, then note offs that
// mirror them, so every key's note off reaches the note its note on started.
TEST(GeneratedBlocks, NoteOnsThenMirroringNoteOffs) {
    for (const BlockCase& c : kBlocks) {
        SCOPED_TRACE(c.name);
        const GeneratedBlock block = c.make();
        for (int i = 0; i < 128; ++i) {
            const int n = c.falling ? 127 - i : i;
            const AssignEntry on{0, c.inChannel, n, 0, c.outChannel, c.outNote(n), 0};
            const AssignEntry off{1, c.inChannel, n, 1, c.outChannel, c.outNote(n), 0};
            ASSERT_TRUE(block[i] == on) << "entry " << i << " is " << Describe(block[i]);
            ASSERT_TRUE(block[i + 128] == off) << "entry " << i + 128 << " is " << Describe(block[i + 128]);
            ASSERT_TRUE(IsEntryInRange(block[i]) && IsEntryInRange(block[i + 128]));
        }
    }
}

TEST(GeneratedBlocks, ChannelConversionExamples) {
    const GeneratedBlock block = MakeChannelConversion(2, 9);
    EXPECT_TRUE((block[0] == AssignEntry{0, 2, 0, 0, 9, 0, 0}));
    EXPECT_TRUE((block[127] == AssignEntry{0, 2, 127, 0, 9, 127, 0}));
    EXPECT_TRUE((block[128] == AssignEntry{1, 2, 0, 1, 9, 0, 0}));
    EXPECT_TRUE((block[255] == AssignEntry{1, 2, 127, 1, 9, 127, 0}));
    EXPECT_EQ(FormatAssignLine(block[0]).text, "note on [CH03] 000 -> note on [CH10] 000 (0)");
    EXPECT_EQ(FormatAssignLine(block[128]).text, "note off [CH03] 000 -> note off [CH10] 000 (0)");
}

TEST(GeneratedBlocks, ReverseExamples) {
    const GeneratedBlock block = MakeReverse(4);
    EXPECT_TRUE((block[0] == AssignEntry{0, 4, 127, 0, 4, 0, 0}));
    EXPECT_TRUE((block[127] == AssignEntry{0, 4, 0, 0, 4, 127, 0}));
    EXPECT_TRUE((block[128] == AssignEntry{1, 4, 127, 1, 4, 0, 0}));
    auto outOf = [&](int note) {
        return std::find_if(block.begin(), block.begin() + 128, [&](const AssignEntry& e) { return e.inValue == note; })
            ->outValue;
    };
    EXPECT_EQ(outOf(64), 63);
    EXPECT_EQ(outOf(63), 64);
}

TEST(GeneratedBlocks, OkinawaLines) {
    const GeneratedBlock block = MakeOkinawaScale(0);
    EXPECT_EQ(FormatAssignLine(block[0]).text, "note on [CH01] 000 -> note on [CH01] 000 (0)");
    EXPECT_EQ(FormatAssignLine(block[3]).text, "note on [CH01] 003 -> note on [CH01] 000 (0)");
}

TEST(ScaleKinds, RowsInOrderWithTheirKinds) {
    ASSERT_EQ(std::size(ScaleKindTable), 3u);
    EXPECT_STREQ(ScaleKindTable[0].text, "沖縄音階");
    EXPECT_STREQ(ScaleKindTable[1].text, "よな抜き音階");
    EXPECT_STREQ(ScaleKindTable[2].text, "逆転");
    for (int r = 0; r < 3; ++r) EXPECT_EQ(ScaleKindTable[r].kind, r);
}

}  // namespace
}  // namespace kv
