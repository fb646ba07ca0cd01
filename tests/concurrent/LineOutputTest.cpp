// SPDX-License-Identifier: GPL-3.0-or-later
// Where a piece of the program's UTF-8 text may end when it is written in
// pieces: never inside a character, never holding back bytes that nothing
// could complete.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concurrent/LineOutput.h"

namespace kv::test {
namespace {

// Every cut of a text with characters of each length: the piece ends on the
// last character boundary at or before the cut.
TEST(WholeUtf8Length, EveryCutEndsOnTheLastBoundaryBeforeIt) {
    const std::vector<std::string> characters = {"a", "\xC3\xA9", "\xE7\x84\xA1", "\xF0\x9F\x8E\xB9", "\n",
                                                 "\xE3\x81\x84", "\xF4\x8F\xBF\xBF", "\xDF\xBF", "z"};
    std::string text;
    std::vector<size_t> boundaries = {0};
    for (int round = 0; round < 3; ++round)
        for (const std::string& character : characters) {
            text += character;
            boundaries.push_back(text.size());
        }
    size_t last = 0;
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        for (const size_t boundary : boundaries)
            if (boundary <= cut) last = boundary;
        EXPECT_EQ(WholeUtf8Length(text.data(), cut), last) << "cut at " << cut;
    }
}

struct TailCase {
    const char* what;
    std::string bytes;
    size_t whole;
};

// Bytes that are no character are written as they come (they show as a
// replacement character): holding them back would only hold back the rest.
const TailCase kMalformedTails[] = {
    {"continuation bytes alone", "\x81\x82\x83", 3},
    {"more continuation bytes than a character has", "a\x81\x82\x83\x84", 5},
    {"one too many after a whole character", "\xE7\x84\xA1\xA1", 4},
    {"a lead byte no character has", "ab\xFF", 3},
    {"a lead byte of an overlong form", "ab\xC0", 3},
    {"a lead byte beyond the last character", "ab\xF5\x80", 4},
    {"a lead cut short by a plain byte", "\xE7" "a", 2},
    {"a cut character after a broken one", "\xE7" "a\xE3\x81", 2},
};

TEST(WholeUtf8Length, MalformedBytesAreNotHeldBack) {
    for (const TailCase& c : kMalformedTails)
        EXPECT_EQ(WholeUtf8Length(c.bytes.data(), c.bytes.size()), c.whole) << c.what;
}

}  // namespace
}  // namespace kv::test
