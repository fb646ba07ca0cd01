// SPDX-License-Identifier: GPL-3.0-or-later
// Delay accuracy: how late delayed messages go out, through the real engine,
// for the program's TimerService (its own thread) and, in the same run and
// fed the same messages at the same moments, for QTimer with Qt::PreciseTimer
// on a busy user-interface thread.
//
//   delay_bench [--messages N] [--span] [--data DIR]
//
// An input thread plays the MIDI input: every 0.2-1.8 ms one note on that a
// table entry delays by 1-50 ms, then four messages that pass through. With
// --span the delays spread over 1 ms to 10 s (evenly on a log scale, one for
// each note number) and a note on comes every 20-40 ms, so that long waits
// of the timer thread are measured too. Each
// goes to both engines. The main thread runs a Qt event loop with user-interface
// load: every 10 ms a slice of 2-5 ms of busy work, and the monitor lists
// drained every 15 ms as the program does. Lateness is the time a delayed
// message is sent minus the time it was due (the moment the engine started
// its timer plus the delay).
// With --data, the sorted lateness values (ms) are written for plotting.

#include <dirent.h>
#include <sched.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"
#include "routing/MsgTypeTable.h"
#include "routing/RoutingEngine.h"
#include "routing/SetupData.h"
#include "timing/TimerService.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr int kBenchMinDelayMs = 1;
constexpr int kBenchMaxDelayMs = 50;
constexpr int kSpanMaxDelayMs = 10000;
constexpr int kChannels = 4;        // delayed notes use channels 1-4
constexpr int kTags = kChannels * 128;  // channel and velocity tell in-flight messages apart
constexpr int kPassThroughPerDelayed = 4;
constexpr int kRealTimePriority = 10;  // below JACK's default of 10 + its clients' offset

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

int TagOf(uint32_t packed) { return static_cast<int>((packed & 0x0F) * 128 + (packed >> 16 & 0x7F)); }

// Records when each delayed note on is sent. The due time is stored under the
// message's tag when the engine starts its timer; a tag comes round again only
// after 512 messages, long after that one was sent.
class LatenessRecorder final : public MidiOutput {
public:
    explicit LatenessRecorder(size_t expected) { m_lateNs.reserve(expected); }

    void Expect(int tag, int64_t dueNs) { m_due[tag].store(dueNs, std::memory_order_release); }

    bool Send(uint32_t packed) noexcept override {
        const int64_t now = NowNs();
        const uint32_t status = packed & 0xFF;
        if ((status & 0xF0) != 0x90 || (status & 0x0F) >= kChannels) return true;  // pass-through traffic
        const int tag = TagOf(packed);
        // Only one thread sends delayed messages for a given recorder.
        m_lateNs.push_back(now - m_due[tag].load(std::memory_order_acquire));
        return true;
    }

    // Call when no send can happen any more.
    const std::vector<int64_t>& Lateness() const { return m_lateNs; }

private:
    std::array<std::atomic<int64_t>, kTags> m_due{};
    std::vector<int64_t> m_lateNs;
};

// One-shot timers the way a Qt program would run them: the engine's request
// is posted to the user-interface thread, which starts a QTimer with
// Qt::PreciseTimer; its timeout sends the message. Also records how late the
// QTimer itself was, measured from its own start.
class QtUiTimers final : public OneShotTimers {
public:
    explicit QtUiTimers(QObject* uiObject, size_t expected) : m_ui(uiObject) { m_timerOnlyNs.reserve(expected); }

    TimerId Start(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept override {
        const TimerId id = ++m_nextId;
        QMetaObject::invokeMethod(
            m_ui,
            [this, delayMs, callback, context, userValue, id] {
                const int64_t started = NowNs();
                QTimer::singleShot(static_cast<int>(delayMs), Qt::PreciseTimer, m_ui,
                                   [this, started, delayMs, callback, context, userValue, id] {
                                       m_timerOnlyNs.push_back(NowNs() - started - int64_t{delayMs} * 1000000);
                                       callback(context, id, userValue);
                                   });
            },
            Qt::QueuedConnection);
        return id;
    }
    // The benchmark delays note ons only, which are never cancelled.
    void Kill(TimerId) noexcept override {}
    bool Armed(TimerId) const noexcept override { return true; }

    // User-interface thread.
    const std::vector<int64_t>& TimerOnlyLateness() const { return m_timerOnlyNs; }

private:
    QObject* m_ui;
    std::atomic<TimerId> m_nextId{0};
    std::vector<int64_t> m_timerOnlyNs;
};

// Notes the due time of each timer the engine starts (the moment it asks plus
// the delay), then hands the request on.
class StampingTimers final : public OneShotTimers {
public:
    StampingTimers(OneShotTimers& inner, LatenessRecorder& recorder) : m_inner(inner), m_recorder(recorder) {}
    TimerId Start(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept override {
        m_recorder.Expect(TagOf(userValue), NowNs() + int64_t{delayMs} * 1000000);
        return m_inner.Start(delayMs, callback, context, userValue);
    }
    void Kill(TimerId timerId) noexcept override { m_inner.Kill(timerId); }
    bool Armed(TimerId timerId) const noexcept override { return m_inner.Armed(timerId); }

private:
    OneShotTimers& m_inner;
    LatenessRecorder& m_recorder;
};

struct Stats {
    size_t count = 0;
    double p50 = 0, p99 = 0, max = 0, mean = 0, min = 0;  // ms
};

Stats Summarise(std::vector<int64_t> ns) {
    Stats s;
    s.count = ns.size();
    if (ns.empty()) return s;
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) {
        const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(ns.size())));
        return static_cast<double>(ns[std::clamp<size_t>(rank, 1, ns.size()) - 1]) / 1e6;
    };
    double sum = 0;
    for (int64_t v : ns) sum += static_cast<double>(v);
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = static_cast<double>(ns.back()) / 1e6;
    s.min = static_cast<double>(ns.front()) / 1e6;
    s.mean = sum / static_cast<double>(ns.size()) / 1e6;
    return s;
}

void WriteSorted(const std::string& path, std::vector<int64_t> ns) {
    std::sort(ns.begin(), ns.end());
    std::ofstream out(path);
    for (int64_t v : ns) out << static_cast<double>(v) / 1e6 << '\n';
    if (!out) std::fprintf(stderr, "delay_bench: cannot write %s\n", path.c_str());
}

void PrintRow(const char* name, const Stats& s) {
    std::printf("%-44s %7zu %9.3f %9.3f %9.3f %9.3f %9.3f\n", name, s.count, s.min, s.p50, s.p99, s.max, s.mean);
}

// The delay of each note number: n ms for 1-50, or with span 1 ms to 10 s
// evenly on a log scale over notes 0-63 (4 channels x 64 fill the table).
// 0: the note is not delayed.
std::array<int, 128> DelaysOfNotes(bool span) {
    constexpr int kSpanNotes = MAX_ASSIGN / kChannels;
    std::array<int, 128> delays{};
    for (int n = 0; n < 128; ++n) {
        if (span)
            delays[n] = n < kSpanNotes ? static_cast<int>(std::lround(std::pow(double{kSpanMaxDelayMs},
                                                                               n / double{kSpanNotes - 1})))
                                       : 0;
        else
            delays[n] = n >= kBenchMinDelayMs && n <= kBenchMaxDelayMs ? n : 0;
    }
    return delays;
}

// 4 channels: note n on channel c is delayed as DelaysOfNotes says, unchanged otherwise.
void FillDelayTable(AssignTable& table, const std::array<int, 128>& delays) {
    std::vector<AssignEntry> entries;
    for (int c = 0; c < kChannels; ++c)
        for (int n = 0; n < 128; ++n)
            if (delays[n] > 0) entries.push_back(AssignEntry{MSGTYPE_NOTE_ON, c, n, MSGTYPE_NOTE_ON, c, n, delays[n]});
    table.Replace(entries.data(), static_cast<int>(entries.size()));
}

// One engine with its table, recording output, monitor and the timers given.
struct DelayPath {
    DelayPath(OneShotTimers& timers, size_t expected, const std::array<int, 128>& delays)
        : out(expected), stamped(timers, out) {
        FillDelayTable(table, delays);
    }
    SetupData setup{};
    AssignTable table{setup};
    LatenessRecorder out;
    MonitorQueue monitor;
    StampingTimers stamped;
    RoutingEngine engine{table, out, stamped, monitor};
};

std::set<int> ThreadIds() {
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
        closedir(dir);
    }
    return ids;
}

// Gives the threads that appeared since `before` the real-time policy
// SCHED_FIFO; false when there were none or the system refused.
bool MakeNewThreadsRealTime(const std::set<int>& before, int priority) {
    bool any = false;
    sched_param param{};
    param.sched_priority = priority;
    for (int id : ThreadIds()) {
        if (before.count(id) != 0) continue;
        if (sched_setscheduler(id, SCHED_FIFO, &param) != 0) return false;
        any = true;
    }
    return any;
}

// Jiffies of all CPUs: total and stolen by the hypervisor (from /proc/stat).
std::pair<uint64_t, uint64_t> CpuTicks() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    uint64_t total = 0;
    uint64_t steal = 0;
    if (stat >> cpu && cpu == "cpu") {
        uint64_t value;
        for (int field = 0; field < 8 && stat >> value; ++field) {
            total += value;
            if (field == 7) steal = value;
        }
    }
    return {total, steal};
}

void BusyFor(std::chrono::microseconds span) {
    const auto end = Clock::now() + span;
    volatile uint64_t x = 0;
    while (Clock::now() < end) x = x + 1;
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 10000;
    bool span = false;
    std::string dataDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--span") == 0) {
            span = true;
        } else if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) {
            messages = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            dataDir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: delay_bench [--messages N] [--span] [--data DIR]\n");
            return 2;
        }
    }
    if (messages <= 0) {
        std::fprintf(stderr, "delay_bench: --messages must be positive\n");
        return 2;
    }

    QCoreApplication app(argc, argv);
    QObject ui;
    const std::array<int, 128> delays = DelaysOfNotes(span);
    std::vector<int> delayedNotes;
    for (int n = 0; n < 128; ++n)
        if (delays[n] > 0) delayedNotes.push_back(n);
    const int maxDelayMs = span ? kSpanMaxDelayMs : kBenchMaxDelayMs;

    // The program's path: engine on the input thread, TimerService thread sends.
    const auto expected = static_cast<size_t>(messages);
    TimerService timersA;
    DelayPath pathA(timersA, expected, delays);

    // The same with the timer thread at real-time priority, as JACK runs its
    // own process thread: shows what scheduling, not the timer code, costs.
    const std::set<int> threadsBefore = ThreadIds();
    TimerService timersC;
    const bool realTime = MakeNewThreadsRealTime(threadsBefore, kRealTimePriority);
    DelayPath pathC(timersC, expected, delays);

    // The alternative: the same engine with QTimer on the user-interface thread.
    QtUiTimers timersB(&ui, expected);
    DelayPath pathB(timersB, expected, delays);

    // User-interface load and the monitor drain, as in the program.
    std::mt19937 uiRandom(2);
    QTimer load;
    load.setInterval(10);
    QObject::connect(&load, &QTimer::timeout, &ui, [&] {
        BusyFor(std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 5000)(uiRandom)));
    });
    uint64_t linesShown = 0;
    QTimer drain;
    drain.setInterval(15);
    QObject::connect(&drain, &QTimer::timeout, &ui, [&] {
        auto count = [&](const MonitorRecord&) { ++linesShown; };
        pathA.monitor.Drain(count, 16384);
        pathB.monitor.Drain(count, 16384);
        pathC.monitor.Drain(count, 16384);
    });
    load.start();
    drain.start();

    const auto ticksBefore = CpuTicks();
    std::atomic<bool> inputDone{false};
    std::thread input([&] {
        std::mt19937 random(1);
        std::uniform_int_distribution<size_t> noteOf(0, delayedNotes.size() - 1);
        // With span a tag (512 messages) comes round only after the longest delay.
        std::uniform_int_distribution<int> gapUs(span ? 20000 : 200, span ? 40000 : 1800);
        for (int i = 0; i < messages; ++i) {
            const int tag = i % kTags;
            const int channel = tag / 128;
            const int velocity = tag % 128;
            const int note = delayedNotes[noteOf(random)];
            const uint32_t msg = static_cast<uint32_t>(0x90 | channel | note << 8 | velocity << 16);
            pathA.engine.OnShortMsg(msg);
            pathB.engine.OnShortMsg(msg);
            pathC.engine.OnShortMsg(msg);
            for (int k = 0; k < kPassThroughPerDelayed; ++k) {
                const uint32_t cc = static_cast<uint32_t>(0xB5 | (k + 1) << 8 | (i & 0x7F) << 16);
                pathA.engine.OnShortMsg(cc);
                pathB.engine.OnShortMsg(cc);
                pathC.engine.OnShortMsg(cc);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
        }
        inputDone.store(true);
    });

    // Ends once the input is over and every delayed message had time to go out.
    QTimer finish;
    finish.setInterval(50);
    const auto started = Clock::now();
    QObject::connect(&finish, &QTimer::timeout, &ui, [&] {
        const bool allSent = pathB.out.Lateness().size() >= static_cast<size_t>(messages) &&
                             timersA.Pending() == 0 && timersC.Pending() == 0;
        const bool timedOut = Clock::now() - started > std::chrono::seconds(30) +
                                                           std::chrono::milliseconds(span ? 40 : 2) * messages +
                                                           std::chrono::milliseconds(maxDelayMs);
        if (inputDone.load() && (allSent || timedOut)) app.quit();
    });
    finish.start();
    app.exec();
    input.join();
    timersA.Stop();
    timersC.Stop();
    load.stop();
    drain.stop();

    const auto ticksAfter = CpuTicks();
    const uint64_t ticks = ticksAfter.first - ticksBefore.first;
    const double stolen =
        ticks > 0 ? 100.0 * static_cast<double>(ticksAfter.second - ticksBefore.second) / static_cast<double>(ticks) : 0;
    const Stats a = Summarise(pathA.out.Lateness());
    const Stats b = Summarise(pathB.out.Lateness());
    const Stats c = Summarise(pathC.out.Lateness());
    const Stats bTimer = Summarise(timersB.TimerOnlyLateness());

    std::printf("delay accuracy: %d delayed note ons (delays %d-%d ms%s, %d pass-through messages after each,\n"
                "one every %s ms), fed to both paths at once; UI thread: 2-5 ms busy slices every 10 ms\n"
                "and monitor drain every 15 ms. Lateness = sent time - due time, in ms.\n\n",
                messages, delays[delayedNotes.front()], maxDelayMs, span ? " on a log scale" : "",
                kPassThroughPerDelayed, span ? "20-40" : "0.2-1.8");
    std::printf("%-44s %7s %9s %9s %9s %9s %9s\n", "timer", "sent", "min", "p50", "p99", "max", "mean");
    PrintRow("TimerService (own thread)", a);
    if (realTime) {
        PrintRow("TimerService, thread at SCHED_FIFO 10", c);
    } else {
        std::printf("%-44s (real-time priority refused by the system)\n", "TimerService, thread at SCHED_FIFO 10");
    }
    PrintRow("QTimer Qt::PreciseTimer on the UI thread", b);
    PrintRow("  of that: QTimer alone, from its start", bTimer);
    std::printf("\nmonitor lines shown: %llu, dropped: %llu\n", static_cast<unsigned long long>(linesShown),
                static_cast<unsigned long long>(pathA.monitor.Dropped() + pathB.monitor.Dropped() + pathC.monitor.Dropped()));
    std::ifstream loadavg("/proc/loadavg");
    double load1 = 0;
    loadavg >> load1;
    std::printf("load average (1 min) at the end: %.2f on %u cores; CPU time taken by the hypervisor (steal): %.1f%%\n",
                load1, std::thread::hardware_concurrency(), stolen);
    if (b.p99 > 0) std::printf("p99 ratio QTimer / TimerService: %.1f\n", b.p99 / std::max(a.p99, 1e-6));
    const bool allSent = a.count == static_cast<size_t>(messages) && b.count == static_cast<size_t>(messages) &&
                         (!realTime || c.count == static_cast<size_t>(messages));
    std::printf("goal p99 < 0.5 ms, max < 2 ms: TimerService %s (p99 %.3f ms, max %.3f ms)",
                a.p99 < 0.5 && a.max < 2 ? "met" : "MISSED", a.p99, a.max);
    if (realTime) std::printf("; at SCHED_FIFO %s (p99 %.3f ms)", c.p99 < 0.5 ? "met" : "MISSED", c.p99);
    std::printf("%s\n", allSent ? "" : "; NOT every delayed message was sent");

    if (!dataDir.empty()) {
        WriteSorted(dataDir + "/lateness_timerservice.txt", pathA.out.Lateness());
        WriteSorted(dataDir + "/lateness_qtimer.txt", pathB.out.Lateness());
        if (realTime) WriteSorted(dataDir + "/lateness_timerservice_fifo.txt", pathC.out.Lateness());
    }
    return allSent ? 0 : 1;
}
