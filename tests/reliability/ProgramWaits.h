// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting for what a child program does, without a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

#include "ChildProgram.h"
#include "JackPeer.h"
#include "WaitUntil.h"
#include "routing/SetupData.h"

namespace kv::test {

// A record whose table plays note 60 (on and off, channel 1) as 62, the
// mapping PlayUntilRouted waits for; ports stale at position 7.
inline SetupData KeysToSynthRecord() {
    constexpr int32_t kNoteOn = 0;
    constexpr int32_t kNoteOff = 1;
    SetupData record{};
    record.inDevice = 7;
    record.outDevice = 7;
    record.assign[0] = {kNoteOn, 0, 60, kNoteOn, 0, 62, 0};
    record.assign[1] = {kNoteOff, 0, 60, kNoteOff, 0, 62, 0};
    record.assignCount = 2;
    return record;
}

// Plays note 60 on keys until the note it is mapped to (62) arrives at synth:
// the program connects its input a moment after it started. False when the
// program ended or nothing came.
inline bool PlayUntilRouted(ChildProgram& program, JackPeer& keys, JackPeer& synth) {
    using namespace std::chrono_literals;
    return WaitUntil(
               [&] {
                   if (program.Exited()) return true;
                   keys.Send({0x90, 60, 100});
                   return synth.WaitForEvents(1, 200ms) && Has(synth.Received(), {0x90, 62, 100});
               },
               20s) &&
           !program.Exited();
}

}  // namespace kv::test
