#pragma once
// Waiting for what a child program does, without a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

#include "ChildProgram.h"
#include "JackPeer.h"

namespace kv::test {

// True once done() holds; false when limit passed first.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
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
