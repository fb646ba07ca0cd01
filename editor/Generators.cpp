// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/Generators.h"

#include "routing/MsgTypeTable.h"

namespace kv {

namespace {

constexpr int32_t kOkinawaOffset[12] = {0, 0, 0, 0, 4, 5, 5, 7, 7, 7, 7, 11};
constexpr int32_t kYonanukiOffset[12] = {0, 0, 2, 2, 4, 4, 4, 7, 7, 9, 9, 9};

int32_t MoveOntoScale(int32_t note, const int32_t (&offset)[12]) {
    const int32_t p = note % 12;
    if (p < 0) return note;  // outside the note range: left alone rather than indexing below the table
    return note - p + offset[p];
}

// Note ons for the notes in the given order, then note offs in the same order.
template <typename OutNote>
GeneratedBlock MakeBlock(int32_t inChannel, int32_t outChannel, bool falling, OutNote outNote) {
    GeneratedBlock block{};
    int i = 0;
    for (const int32_t type : {MSGTYPE_NOTE_ON, MSGTYPE_NOTE_OFF}) {
        for (int32_t k = 0; k < 128; ++k) {
            const int32_t n = falling ? 127 - k : k;
            block[i++] = AssignEntry{type, inChannel, n, type, outChannel, outNote(n), 0};
        }
    }
    return block;
}

}  // namespace

GeneratedBlock MakeChannelConversion(int32_t inChannel, int32_t outChannel) {
    return MakeBlock(inChannel, outChannel, false, [](int32_t n) { return n; });
}

int32_t OkinawaNote(int32_t note) { return MoveOntoScale(note, kOkinawaOffset); }
int32_t YonanukiNote(int32_t note) { return MoveOntoScale(note, kYonanukiOffset); }

GeneratedBlock MakeOkinawaScale(int32_t channel) { return MakeBlock(channel, channel, false, &OkinawaNote); }
GeneratedBlock MakeYonanukiScale(int32_t channel) { return MakeBlock(channel, channel, false, &YonanukiNote); }
GeneratedBlock MakeReverse(int32_t channel) {
    return MakeBlock(channel, channel, true, [](int32_t n) { return 127 - n; });
}

}  // namespace kv
