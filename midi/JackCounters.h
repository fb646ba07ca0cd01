// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

namespace kv {

// What happened to the messages, counted where it happened (process
// thread; read from any thread).
struct JackCounters {
    uint64_t cycles = 0;
    uint64_t eventsRead = 0;   // events taken from the input port
    uint64_t inputLost = 0;    // events the input's writer could not put in its buffer
    uint64_t written = 0;      // messages written to the output port
    uint64_t refused = 0;      // writes the output port refused (full); carried to the next cycle
    uint64_t dropped = 0;      // sends lost: ring or carry-over full, server gone
    uint64_t xruns = 0;        // overruns the server reported
    // Cycles the server ran without calling us (its frame time moved on
    // by more than a period): what other clients wrote to our input then
    // was never ours to read.
    uint64_t cyclesMissed = 0;
};

}  // namespace kv
