// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "midi/MidiParser.h"
#include "routing/RoutingEngine.h"

namespace kv {
namespace {

using Emitted = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr std::pair<uint32_t, uint32_t> Data(uint32_t packed) { return {MIM_DATA, packed}; }
constexpr std::pair<uint32_t, uint32_t> Long() { return {MIM_LONGDATA, 0}; }

struct ParseCase {
    const char* what;
    std::vector<std::vector<uint8_t>> buffers;  // fed one after another
    Emitted expected;
};

class MidiParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MidiParserCases, EmitsPackedMessages) {
    MidiParser parser;
    Emitted got;
    for (const auto& buffer : GetParam().buffers)
        parser.Feed(buffer.data(), buffer.size(), [&](uint32_t code, uint32_t param) { got.emplace_back(code, param); });
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Parser, MidiParserCases,
    ::testing::Values(
        ParseCase{"note on", {{0x90, 0x3C, 0x64}}, {Data(0x643C90)}},
        ParseCase{"program change has one data byte", {{0xC2, 0x05}}, {Data(0x05C2)}},
        ParseCase{"channel pressure has one data byte", {{0xD1, 0x40}}, {Data(0x40D1)}},
        ParseCase{"clock and active sensing", {{0xF8}, {0xFE}}, {Data(0xF8), Data(0xFE)}},
        ParseCase{"song position and song select", {{0xF2, 0x01, 0x02}, {0xF3, 0x07}, {0xF1, 0x11}},
                  {Data(0x0201F2), Data(0x07F3), Data(0x11F1)}},
        ParseCase{"tune request stands alone", {{0xF6}}, {Data(0xF6)}},
        ParseCase{"running status", {{0x90, 0x3C, 0x64, 0x3E, 0x00, 0x40, 0x7F}},
                  {Data(0x643C90), Data(0x003E90), Data(0x7F4090)}},
        ParseCase{"running status across buffers", {{0x80, 0x3C, 0x40}, {0x3D, 0x41}}, {Data(0x403C80), Data(0x413D80)}},
        ParseCase{"real time inside a message", {{0x90, 0x3C, 0xF8, 0x64}}, {Data(0xF8), Data(0x643C90)}},
        ParseCase{"several messages in one buffer", {{0xC0, 0x01, 0xB3, 0x07, 0x7F, 0xFC}},
                  {Data(0x01C0), Data(0x7F07B3), Data(0xFC)}},
        ParseCase{"system exclusive counts once as long data", {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}, {Long()}},
        ParseCase{"system exclusive split across buffers", {{0xF0, 0x43, 0x10}, {0x4C, 0x00, 0xF7}, {0x90, 1, 2}},
                  {Long(), Data(0x020190)}},
        ParseCase{"clock inside system exclusive still arrives", {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}, {Long(), Data(0xF8)}},
        ParseCase{"system exclusive cancels running status", {{0x90, 1, 2, 0xF0, 0xF7, 3, 4}}, {Data(0x020190), Long()}},
        ParseCase{"unterminated exclusive ends at the next status", {{0xF0, 0x01, 0x02}, {0x90, 0x3C, 0x64}},
                  {Long(), Data(0x643C90)}},
        ParseCase{"stray data bytes are dropped", {{0x3C, 0x64}, {0xF7, 0x01}}, {}},
        ParseCase{"a truncated message is replaced by the next status", {{0x90, 0x3C}, {0xC0, 0x05}}, {Data(0x05C0)}},
        ParseCase{"system common ends running status", {{0x90, 1, 2, 0xF3, 5, 6, 7}}, {Data(0x020190), Data(0x05F3)}},
        ParseCase{"empty buffer", {{}}, {}}));

TEST(MidiParser, ResetForgetsRunningStatusAndMessageInProgress) {
    MidiParser parser;
    Emitted got;
    auto emit = [&](uint32_t code, uint32_t param) { got.emplace_back(code, param); };
    const uint8_t first[] = {0x90, 0x3C, 0x64, 0x3D};
    parser.Feed(first, sizeof first, emit);
    parser.Reset();
    const uint8_t second[] = {0x50, 0x3E, 0x00};
    parser.Feed(second, sizeof second, emit);
    EXPECT_EQ(got, (Emitted{Data(0x643C90)}));
}

TEST(MidiParser, MessageLengthFollowsTheStatusByte) {
    const std::pair<uint8_t, size_t> cases[] = {
        {0x00, 0}, {0x7F, 0}, {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB0, 3}, {0xC5, 2}, {0xDF, 2}, {0xE0, 3},
        {0xF0, 0}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF4, 1}, {0xF6, 1}, {0xF7, 0}, {0xF8, 1}, {0xFF, 1}};
    for (const auto& [status, length] : cases) EXPECT_EQ(MidiParser::MessageLength(status), length) << int(status);
}

}  // namespace
}  // namespace kv
