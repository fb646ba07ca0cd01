// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's delay timers: which clock a delay goes to.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "midi/DelayTimers.h"
#include "midi/MidiDevices.h"
#include "timing/FrameTimers.h"
#include "timing/TimerService.h"

namespace kv {
namespace {

// Without the JACK pairing (here: no JACK server at all), every delay goes
// to the timer thread, and the two kinds of ids never meet.
TEST(DelayTimers, WithoutJackOnBothSidesDelaysUseTheTimerThread) {
    const char* previous = std::getenv("JACK_DEFAULT_SERVER");
    const std::string saved = previous ? previous : "";
    setenv("JACK_DEFAULT_SERVER", ("kvtest-none-" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    {
        TimerService thread;
        MidiDevices devices("kvframes");
        DelayTimers timers(thread, devices);
        std::atomic<int> fired{0};
        auto count = [](void* c, TimerId, uint32_t) noexcept { static_cast<std::atomic<int>*>(c)->fetch_add(1); };
        EXPECT_FALSE(devices.FrameClockHere());
        const TimerId killed = timers.Start(5000, count, &fired, 0);
        ASSERT_NE(killed, 0u);
        EXPECT_FALSE(FrameTimers::IsFrameTimerId(killed));
        EXPECT_EQ(thread.Pending(), 1u);
        EXPECT_TRUE(timers.Armed(killed));
        // A frame-clock id: never the timer thread's.
        EXPECT_FALSE(timers.Armed(killed | FrameTimers::kIdTag));
        timers.Kill(killed | FrameTimers::kIdTag);
        EXPECT_EQ(thread.Pending(), 1u);
        timers.Kill(killed);
        EXPECT_EQ(thread.Pending(), 0u);
        EXPECT_FALSE(timers.Armed(killed));
        const TimerId kept = timers.Start(1, count, &fired, 0);
        ASSERT_NE(kept, 0u);
        EXPECT_FALSE(FrameTimers::IsFrameTimerId(kept));
        for (int i = 0; i < 2000 && fired.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(fired.load(), 1);
        timers.Stop();
        EXPECT_EQ(timers.Start(1, count, &fired, 0), 0u);
    }
    if (previous)
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace kv
