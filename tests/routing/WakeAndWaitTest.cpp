// SPDX-License-Identifier: GPL-3.0-or-later
// How the MIDI threads hand work to each other: a real-time thread's wakes
// deferred to the end of its cycle, and a real-time consumer waiting for a
// producer of lower priority on the same processor.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "concurrent/SpinThenWait.h"
#include "concurrent/WakeEvent.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Signals the event got since last asked (its eventfd counter).
uint64_t Signals(WakeEvent& event) {
    uint64_t count = 0;
    return ::read(event.Fd(), &count, sizeof count) == static_cast<ssize_t>(sizeof count) ? count : 0;
}

// A burst handed over within one JACK cycle wakes its reader once, at the
// cycle's end; another reader's event deferred meanwhile wakes the first at
// once, so neither waits for the other's cycle.
TEST(WakeEvent, WakesDeferredOnAThreadSignalOnceAtTheCyclesEnd) {
    WakeEvent alsa;
    WakeEvent other;
    for (int i = 0; i < 500; ++i) alsa.SignalLater();
    EXPECT_EQ(Signals(alsa), 0u) << "woken before the cycle ended";
    other.SignalLater();
    EXPECT_EQ(Signals(alsa), 1u);
    WakeEvent::SignalDeferred();
    EXPECT_EQ(Signals(other), 1u);
    WakeEvent::SignalDeferred();
    EXPECT_EQ(Signals(other), 0u);
    // Each thread has its own.
    alsa.SignalLater();
    std::thread([] { WakeEvent::SignalDeferred(); }).join();
    EXPECT_EQ(Signals(alsa), 0u);
    WakeEvent::SignalDeferred();
    EXPECT_EQ(Signals(alsa), 1u);
}

// A real-time consumer waiting for a normal producer on the same processor
// (one that took a queue cell and was preempted before filling it): yield()
// never lets the producer run, SpinThenWait does.
TEST(SpinThenWait, ARealTimeWaiterLetsANormalProducerOnItsProcessorFinish) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    std::atomic<bool> published{false};
    std::atomic<bool> waiting{false};
    std::atomic<int> setup{0};  // 1: ready, -1: no real-time scheduling here
    std::thread consumer([&] {
        sched_param param{};
        param.sched_priority = 10;
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
            setup.store(-1);
            return;
        }
        setup.store(1);
        while (!waiting.load()) std::this_thread::sleep_for(1ms);
        SpinThenWait wait;
        const auto end = std::chrono::steady_clock::now() + 10s;  // the kernel's real-time limit ends a livelock anyway
        while (!published.load() && std::chrono::steady_clock::now() < end) wait.Pause();
    });
    while (setup.load() == 0) std::this_thread::sleep_for(1ms);
    if (setup.load() < 0) {
        consumer.join();
        GTEST_SKIP() << "no real-time scheduling here";
    }
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    // The producer (this thread, normal priority) is preempted by the
    // consumer the moment it starts waiting, then must get to publish.
    const auto start = std::chrono::steady_clock::now();
    waiting.store(true);
    std::this_thread::sleep_for(1ms);
    published.store(true);
    const auto took = std::chrono::steady_clock::now() - start;
    consumer.join();
    // Real-time throttling gives ordinary threads 50 ms a second: a
    // consumer that never gave way would hold the producer off for most of it.
    EXPECT_LT(took, 500ms) << "the producer could not run beside its waiting consumer";
}

}  // namespace
}  // namespace kv
