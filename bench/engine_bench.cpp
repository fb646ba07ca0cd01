// SPDX-License-Identifier: GPL-3.0-or-later
// Engine cost per message: OnShortMsg from the input callback's point of view,
// with the real monitor queue (drained by a background thread, as the
// user-interface thread would) and the real timer service for delayed entries.
// The output only counts, so the figure is the engine's own work.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"
#include "routing/MsgTypeTable.h"
#include "routing/RoutingEngine.h"
#include "routing/SetupData.h"
#include "timing/TimerService.h"

namespace {

using namespace kv;

class CountingOutput final : public MidiOutput {
public:
    bool Send(uint32_t packed) noexcept override {
        m_count.store(m_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m_last.store(packed, std::memory_order_relaxed);
        return true;
    }
    uint64_t Count() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> m_count{0};
    std::atomic<uint32_t> m_last{0};
};

// Stands in for the user-interface thread and drains without pause. The
// engine can fill the queue faster than one thread empties it, and a dropped
// line costs less than a stored one, so the timed loop stops every kBatch
// messages (less than the queue holds) until the queue is empty: every line
// is enqueued, while the drain still runs alongside the engine as it would.
class MonitorDrainer {
public:
    explicit MonitorDrainer(MonitorQueue& queue) : m_queue(queue), m_thread([this] { Run(); }) {}
    ~MonitorDrainer() {
        m_stop.store(true);
        m_thread.join();
    }
    // Returns once the queue has been seen empty after the call began; the
    // caller must not be appending meanwhile.
    void WaitEmpty() {
        const uint64_t request = m_requested.fetch_add(1) + 1;
        while (m_emptySeen.load() < request) std::this_thread::yield();
    }

private:
    void Run() {
        uint64_t sum = 0;
        while (!m_stop.load(std::memory_order_relaxed)) {
            const uint64_t request = m_requested.load();
            const size_t n = m_queue.Drain([&](const MonitorRecord& r) { sum += r.msg; });
            if (n == 0) {
                m_emptySeen.store(request);
                std::this_thread::yield();
            }
        }
        benchmark::DoNotOptimize(sum);
    }

    MonitorQueue& m_queue;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_requested{0};
    std::atomic<uint64_t> m_emptySeen{0};
    std::thread m_thread;
};

AssignEntry Entry(int inType, int inChannel, int inValue, int outType, int outChannel, int outValue, int delay) {
    return AssignEntry{inType, inChannel, inValue, outType, outChannel, outValue, delay};
}

// 255 entries that never match a note on channel 1 (they listen on channel 16),
// then `last` in entry 255, or a 256th non-matching entry when last is null.
void FillFullTable(AssignTable& table, const AssignEntry* last) {
    AssignEntry entries[MAX_ASSIGN];
    for (int i = 0; i < MAX_ASSIGN; ++i)
        entries[i] = Entry(MSGTYPE_NOTE_ON, 15, i % 128, MSGTYPE_NOTE_ON, 14, i % 128, 0);
    if (last != nullptr) entries[MAX_ASSIGN - 1] = *last;
    table.Replace(entries, MAX_ASSIGN);
}

// Everything the engine touches, built outside the timed loop.
struct Rig {
    explicit Rig(uint32_t timerCapacity = 1024) : timers(timerCapacity) {}
    ~Rig() { timers.Stop(); }  // no timer may fire into an engine being destroyed
    SetupData setup{};
    AssignTable table{setup};
    CountingOutput output;
    MonitorQueue monitor;
    TimerService timers;
    RoutingEngine engine{table, output, timers, monitor};
    MonitorDrainer drainer{monitor};
};

// Two lines per message at most, so a batch takes half the queue.
constexpr int64_t kBatch = MonitorQueue::kDefaultCapacity / 4;

long InvoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// Counts how often the measuring thread was preempted: on a shared machine
// that is where wall time and CPU time part.
template <typename OneMessage>
void Measure(benchmark::State& state, Rig& rig, OneMessage&& oneMessage) {
    const long switches = InvoluntarySwitches();
    int64_t inBatch = 0;
    for (auto _ : state) {
        oneMessage();
        if (++inBatch == kBatch) {
            state.PauseTiming();
            rig.drainer.WaitEmpty();
            state.ResumeTiming();
            inBatch = 0;
        }
    }
    state.counters["preempted_per_1k"] = benchmark::Counter(
        static_cast<double>(InvoluntarySwitches() - switches) * 1000.0 / static_cast<double>(state.iterations()));
}

void Report(benchmark::State& state, const Rig& rig) {
    state.SetItemsProcessed(state.iterations());
    state.counters["sends"] = static_cast<double>(rig.output.Count());
    state.counters["lines_dropped"] = static_cast<double>(rig.monitor.Dropped());
}

constexpr uint32_t kNoteOn = 0x90;
constexpr uint32_t kNoteOff = 0x80;

// Note numbers cycle so that the message is not one constant.
inline uint32_t Msg(uint32_t status, uint32_t note, uint32_t velocity) { return status | note << 8 | velocity << 16; }

void BM_PassThroughEmptyTable(benchmark::State& state) {
    Rig rig;
    uint32_t note = 0;
    Measure(state, rig, [&] {
        rig.engine.OnShortMsg(Msg(kNoteOn, note, 100));
        note = (note + 1) & 0x7F;
    });
    Report(state, rig);
}
BENCHMARK(BM_PassThroughEmptyTable);

void BM_SystemMessage(benchmark::State& state) {
    Rig rig;
    Measure(state, rig, [&] { rig.engine.OnShortMsg(0xF8); });
    Report(state, rig);
}
BENCHMARK(BM_SystemMessage);

void BM_FullTableMatchLast(benchmark::State& state) {
    Rig rig;
    const AssignEntry last = Entry(MSGTYPE_NOTE_ON, 0, 60, MSGTYPE_NOTE_ON, 9, 64, 0);
    FillFullTable(rig.table, &last);
    Measure(state, rig, [&] { rig.engine.OnShortMsg(Msg(kNoteOn, 60, 100)); });
    Report(state, rig);
}
BENCHMARK(BM_FullTableMatchLast);

void BM_FullTableNoMatch(benchmark::State& state) {
    Rig rig;
    FillFullTable(rig.table, nullptr);
    uint32_t note = 0;
    Measure(state, rig, [&] {
        rig.engine.OnShortMsg(Msg(kNoteOn, note, 100));
        note = (note + 1) & 0x7F;
    });
    Report(state, rig);
}
BENCHMARK(BM_FullTableNoMatch);

// Delayed entries: the match is the last of 256 entries and every message
// starts a real timer. Delays are 30 s so that no timer fires while measuring,
// and the pool holds more timers than the fixed iteration count, so no Start
// fails for want of a slot (a cancelled timer keeps its slot until its due
// time). After the loop one more Start proves the pool was never exhausted.
constexpr int64_t kDelayedIterations = 1'000'000;
constexpr uint32_t kDelayedPool = 1u << 20;

void RunDelayed(benchmark::State& state, uint32_t inStatus, int inType, int outType) {
    Rig rig(kDelayedPool);
    const AssignEntry last = Entry(inType, 0, 60, outType, 9, 64, kMaxDelayMs);
    FillFullTable(rig.table, &last);
    Measure(state, rig, [&] { rig.engine.OnShortMsg(Msg(inStatus, 60, 100)); });

    const TimerId probe = rig.timers.Start(kMaxDelayMs, [](void*, TimerId, uint32_t) {}, nullptr, 0);
    if (probe == 0) state.SkipWithError("timer pool ran out: some delayed messages were not scheduled");
    rig.timers.Kill(probe);
    Report(state, rig);
    state.counters["timers_pending"] = static_cast<double>(rig.timers.Pending());
}

// Each message starts a timer that is kept: Start only.
void BM_DelayedNoteOn(benchmark::State& state) { RunDelayed(state, kNoteOn, MSGTYPE_NOTE_ON, MSGTYPE_NOTE_ON); }
BENCHMARK(BM_DelayedNoteOn)->Iterations(kDelayedIterations);

// Each delayed note off supersedes the previous one for the same channel and
// note: Start, then Kill of the earlier timer. The engine's worst path.
void BM_DelayedNoteOffSupersede(benchmark::State& state) {
    RunDelayed(state, kNoteOff, MSGTYPE_NOTE_OFF, MSGTYPE_NOTE_OFF);
}
BENCHMARK(BM_DelayedNoteOffSupersede)->Iterations(kDelayedIterations);

}  // namespace

BENCHMARK_MAIN();
