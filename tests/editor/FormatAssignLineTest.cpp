// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "editor/FormatAssignLine.h"

namespace kv {
namespace {

TEST(FormatAssignLine, LinesOfEntriesInRange) {
    const struct {
        AssignEntry entry;
        const char* line;
    } cases[] = {
        {{3, 0, 60, 3, 0, 60, 0}, "nop [CH01] 060 -> nop [CH01] 060 (0)"},
        {{0, 9, 36, 1, 9, 38, 250}, "note on [CH10] 036 -> note off [CH10] 038 (250)"},
        {{2, 15, 127, 0, 15, 0, 30000}, "program change [CH16] 127 -> note on [CH16] 000 (30000)"},
        {{0, 0, 0, 0, 0, 0, 0}, "note on [CH01] 000 -> note on [CH01] 000 (0)"},
    };
    for (const auto& c : cases) {
        const AssignLine line = FormatAssignLine(c.entry);
        EXPECT_TRUE(line.typesInRange);
        EXPECT_EQ(line.text, c.line);
    }
}

TEST(FormatAssignLine, TypeOutsideTheTableGivesAnEmptyLineAndTheFlag) {
    const AssignEntry cases[] = {
        {7, 0, 60, 0, 0, 60, 0},       {-1, 0, 60, 0, 0, 60, 0},      {0, 0, 60, 4, 0, 60, 0},
        {0, 0, 60, -1, 0, 60, 0},      {INT_MIN, 0, 0, INT_MAX, 0, 0, 0}, {4, 0, 0, 3, 0, 0, 0},
    };
    for (const AssignEntry& e : cases) {
        const AssignLine line = FormatAssignLine(e);
        EXPECT_FALSE(line.typesInRange) << e.inType << "/" << e.outType;
        EXPECT_EQ(line.text, "");
    }
}

// Other fields from a damaged file are shown as they are, without overflow.
TEST(FormatAssignLine, OtherFieldsOutOfRangeAreShownAsTheyAre) {
    const AssignLine line = FormatAssignLine({0, INT_MAX, -5, 1, INT_MIN, 1000, -1});
    EXPECT_TRUE(line.typesInRange);
    EXPECT_EQ(line.text, "note on [CH2147483648] -05 -> note off [CH-2147483647] 1000 (-1)");
}

TEST(AssignListLines, OneLinePerEntryInUseWhateverTheCount) {
    std::vector<AssignEntry> table(MAX_ASSIGN, AssignEntry{0, 0, 1, 0, 0, 2, 0});
    table[1].inType = 7;
    const struct {
        int32_t count;
        size_t lines;
    } cases[] = {{0, 0}, {-5, 0}, {INT_MIN, 0}, {1, 1}, {3, 3}, {256, 256}, {257, 256}, {1000, 256}, {INT_MAX, 256}};
    for (const auto& c : cases) {
        const std::vector<AssignLine> lines = AssignListLines(table, c.count);
        ASSERT_EQ(lines.size(), c.lines) << "count " << c.count;
        if (c.lines >= 3) {
            EXPECT_EQ(lines[0].text, "note on [CH01] 001 -> note on [CH01] 002 (0)");
            EXPECT_FALSE(lines[1].typesInRange);
            EXPECT_EQ(lines[1].text, "");
            EXPECT_TRUE(lines[2].typesInRange);
        }
    }
    // A table shorter than the count is never read past its end.
    EXPECT_EQ(AssignListLines(std::span(table).first(2), 5).size(), 2u);
}

}  // namespace
}  // namespace kv
