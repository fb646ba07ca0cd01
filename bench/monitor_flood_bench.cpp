// SPDX-License-Identifier: GPL-3.0-or-later
// Monitor under flood: 1,000,000 note ons from a JACK client as fast as JACK
// carries them (as many per cycle as the port buffer takes), on a private
// dummy jackd.
//
//   monitor_flood_bench [--messages N] [--rate R] [--period P] [--plain-limit SECONDS]
//
// First the program: its main window (CKorvantaDlg, the whole program but
// main(): engine in the JACK process callback, monitor queue, lists, shown on
// the offscreen platform), ports chosen through its settings file. A receiver
// client checks that every message comes out, in order; both lists must end
// with every line.
// Then the alternative, in the same run: the same flood into a JACK client
// whose process callback queues the messages (a ring that holds them all),
// drained on the same user-interface thread every 15 ms with the program's
// batch size into two plain QListWidgets (IN and OUT) of formatted strings,
// stopped after --plain-limit seconds (default 120) if it has not finished.
//
// For each: heap growth per monitor line (glibc's mallinfo2, in-use bytes,
// including mmapped blocks), resident-set growth, and the longest gap between
// ticks of a 1 ms timer on the user-interface thread (an event-loop stall).

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QListWidget>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "BenchJackServer.h"
#include "BenchPeer.h"
#include "app/CKorvantaDlg.h"
#include "concurrent/BoundedQueue.h"
#include "desktop/MessageBox.h"
#include "midi/MidiDevices.h"
#include "monitor/MonitorListModel.h"
#include "routing/FormatShortMsg.h"
#include "routing/SetupData.h"

namespace {

using namespace kv;
using namespace kv::bench;
using namespace std::chrono_literals;

constexpr int kDrainIntervalMs = 15;  // as the program's drain timer
constexpr int kStallGoalMs = 100;
constexpr double kBytesPerLineGoal = 16;

int64_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
    return 0;
}

// Longest gap between ticks of a 1 ms precise timer on the user-interface thread.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestNs = std::max(m_longestNs, now - m_lastNs);
            m_lastNs = now;
        });
    }
    void Start() {
        m_longestNs = 0;
        m_clock.start();
        m_lastNs = 0;
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    double LongestMs() const { return static_cast<double>(m_longestNs) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

// Runs the event loop until done() holds or the time runs out; false on time-out.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer check;
    bool ok = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        } else if (std::chrono::steady_clock::now() > deadline) {
            loop.quit();
        }
    });
    check.start(20);
    loop.exec();
    return ok;
}

// True once the value has stayed the same for a second: lines that were
// dropped will not come.
class Settled {
public:
    bool Unchanged(uint64_t value) {
        const auto now = std::chrono::steady_clock::now();
        if (value != m_value || m_since == std::chrono::steady_clock::time_point{}) {
            m_value = value;
            m_since = now;
        }
        return now - m_since >= std::chrono::seconds(1);
    }

private:
    uint64_t m_value = 0;
    std::chrono::steady_clock::time_point m_since{};
};

struct Result {
    bool ran = false;
    bool timedOut = false;
    uint64_t inLines = 0, outLines = 0;
    bool lastLinesRight = false;
    int64_t heapGrowth = 0, rssGrowth = 0;
    double stallMs = 0;
    double seconds = 0;
    uint64_t received = 0, outOfOrder = 0;
};

QString ExpectedLastLine(uint32_t messages) {
    const uint32_t packed = BenchPeer::Encode((messages - 1) % BenchPeer::kIdSpace);
    char buffer[kMonitorLineSize];
    const int n = FormatShortMsg(static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                                 static_cast<uint8_t>(packed >> 16), buffer, sizeof buffer);
    return QString::fromLatin1(buffer, n);
}

bool WriteSettings(const std::filesystem::path& folder, int inDevice, int outDevice) {
    SetupData record{};
    record.inDevice = inDevice;
    record.outDevice = outDevice;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "setup_kv.ini", std::ios::binary | std::ios::trunc);
    // x86 and the other targets are little-endian, as the file is.
    out.write(reinterpret_cast<const char*>(&record), sizeof record);
    return out.good();
}

int IndexOf(const std::vector<MidiPortInfo>& ports, const std::string& name) {
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].name == name) return static_cast<int>(i);
    return -1;
}

// Floods through whatever shows the lines and fills in what both ways report:
// time, heap and resident growth, longest stall, lines in each list.
void MeasureFlood(BenchPeer& sender, uint32_t messages, std::chrono::milliseconds limit,
                  const std::function<uint64_t()>& inLines, const std::function<uint64_t()>& outLines, Result& r) {
    StallMeter stall;
    const int64_t heap0 = HeapInUse();
    const int64_t rss0 = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    stall.Start();
    sender.StartFlood(messages);
    Settled settled;
    r.timedOut = !RunUntil(
        [&] {
            const uint64_t in = inLines();
            const uint64_t out = outLines();
            return sender.SendDone() && ((in >= messages && out >= messages) || settled.Unchanged(in + out));
        },
        limit);
    // Whatever is still queued gets its chance before the count is taken.
    RunUntil([] { return false; }, 200ms);
    stall.Stop();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.heapGrowth = HeapInUse() - heap0;
    r.rssGrowth = ResidentBytes() - rss0;
    r.stallMs = stall.LongestMs();
    r.inLines = inLines();
    r.outLines = outLines();
}

Result FloodProgram(BenchPeer& sender, BenchPeer& receiver, const std::filesystem::path& folder, uint32_t messages,
                    std::chrono::milliseconds limit) {
    Result r;
    int inDevice = -1;
    int outDevice = -1;
    {
        MidiDevices probe("kvb_probe");
        inDevice = IndexOf(probe.InputPorts(), sender.OutPort());
        outDevice = IndexOf(probe.OutputPorts(), receiver.InPort(0));
    }
    if (inDevice < 0 || outDevice < 0 || !WriteSettings(folder, inDevice, outDevice)) {
        std::fprintf(stderr, "monitor_flood_bench: cannot find the ports for the settings file\n");
        return r;
    }
    CKorvantaDlg::Options options;
    options.dataFolder = folder;
    auto dlg = std::make_unique<CKorvantaDlg>(options);
    dlg->show();
    const bool connected = RunUntil(
        [&] {
            return jack_port_connected(jack_port_by_name(receiver.Client(), receiver.InPort(0).c_str())) > 0 &&
                   jack_port_connected(jack_port_by_name(receiver.Client(), sender.OutPort().c_str())) > 0;
        },
        10s);
    if (!connected) {
        std::fprintf(stderr, "monitor_flood_bench: the program did not connect its ports\n");
        return r;
    }
    RunUntil([] { return false; }, 1s);  // settle: first paint, first drains
    r.ran = true;

    MeasureFlood(sender, messages, limit, [&] { return static_cast<uint64_t>(dlg->m_inModel->Count()); },
                 [&] { return static_cast<uint64_t>(dlg->m_outModel->Count()); }, r);
    const QString last = ExpectedLastLine(messages);
    r.lastLinesRight = r.inLines > 0 && r.outLines > 0 && dlg->m_inModel->Text(dlg->m_inModel->Count() - 1) == last &&
                       dlg->m_outModel->Text(dlg->m_outModel->Count() - 1) == last;
    r.received = receiver.Received(0);
    r.outOfOrder = receiver.OutOfOrder(0);
    dlg->done(0);
    dlg.reset();
    return r;
}

// The alternative: process callback -> ring -> 15 ms drain -> QListWidget items.
class PlainMonitor {
public:
    explicit PlainMonitor(size_t capacity) : m_ring(capacity) {
        auto* layout = new QHBoxLayout(&m_window);
        m_in = new QListWidget(&m_window);
        m_out = new QListWidget(&m_window);
        layout->addWidget(m_in);
        layout->addWidget(m_out);
        m_window.resize(480, 400);
        m_drain.setInterval(kDrainIntervalMs);
        QObject::connect(&m_drain, &QTimer::timeout, [this] { Drain(); });
    }
    static void Tap(void* context, int, const uint8_t* bytes, size_t size) {
        auto* self = static_cast<PlainMonitor*>(context);
        if (size != 3) return;
        const uint32_t packed = bytes[0] | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16;
        if (!self->m_ring.TryPush(packed)) self->m_dropped.fetch_add(1, std::memory_order_relaxed);
    }
    void Show() {
        m_window.show();
        m_drain.start();
    }
    void Drain() {
        uint32_t packed;
        // The program's batch: lines per drain, two lines (IN, OUT) per message.
        for (size_t n = 0; n < CKorvantaDlg::kDrainBatch / 2 && m_ring.TryPop(packed); ++n) {
            char buffer[kMonitorLineSize];
            const int len = FormatShortMsg(static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                                           static_cast<uint8_t>(packed >> 16), buffer, sizeof buffer);
            const QString line = QString::fromLatin1(buffer, len);
            m_in->addItem(line);
            m_out->addItem(line);
        }
    }
    QListWidget* In() const { return m_in; }
    QListWidget* Out() const { return m_out; }
    uint64_t Dropped() const { return m_dropped.load(); }

private:
    BoundedQueue<uint32_t> m_ring;
    std::atomic<uint64_t> m_dropped{0};
    QWidget m_window;
    QListWidget* m_in;
    QListWidget* m_out;
    QTimer m_drain;
};

Result FloodPlain(BenchPeer& sender, uint32_t messages, std::chrono::milliseconds limit, uint64_t* dropped) {
    Result r;
    auto plain = std::make_unique<PlainMonitor>(static_cast<size_t>(messages) + 1024);
    BenchPeer client("kvb_plain", false, {"in"}, 0);
    if (!client.Ok() || !client.Connect(sender.OutPort(), client.InPort(0))) return r;
    client.SetTap(&PlainMonitor::Tap, plain.get());
    plain->Show();
    RunUntil([] { return false; }, 1s);
    r.ran = true;

    MeasureFlood(sender, messages, limit, [&] { return static_cast<uint64_t>(plain->In()->count()); },
                 [&] { return static_cast<uint64_t>(plain->Out()->count()); }, r);
    const QString last = ExpectedLastLine(messages);
    r.lastLinesRight = r.inLines > 0 && r.outLines > 0 && plain->In()->item(plain->In()->count() - 1)->text() == last &&
                       plain->Out()->item(plain->Out()->count() - 1)->text() == last;
    r.received = client.Received(0);
    r.outOfOrder = client.OutOfOrder(0);
    *dropped = plain->Dropped();
    client.SetTap(nullptr, nullptr);
    return r;
}

void PrintResult(const char* name, const Result& r, uint32_t messages) {
    if (!r.ran) {
        std::printf("%-34s did not run\n", name);
        return;
    }
    const double lines = static_cast<double>(r.inLines + r.outLines);
    std::printf("%-34s %9llu %9llu %6s %10.1f %10.1f %10.1f %8.1f%s\n", name,
                static_cast<unsigned long long>(r.inLines), static_cast<unsigned long long>(r.outLines),
                r.inLines == messages && r.outLines == messages && r.lastLinesRight ? "yes" : "NO",
                lines > 0 ? static_cast<double>(r.heapGrowth) / lines : 0.0,
                lines > 0 ? static_cast<double>(r.rssGrowth) / lines : 0.0, r.stallMs, r.seconds,
                r.timedOut ? " (stopped at the time limit)" : "");
}

void Silent(const std::string& text, BoxModality) { std::fprintf(stderr, "message box: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    uint32_t messages = 1000000;
    uint32_t rate = 48000;
    uint32_t period = 256;
    int plainLimitS = 120;
    for (int i = 1; i < argc; ++i) {
        auto value = [&](const char* name) -> const char* {
            if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        if (const char* v = value("--messages")) messages = static_cast<uint32_t>(std::atoi(v));
        else if (const char* v = value("--rate")) rate = static_cast<uint32_t>(std::atoi(v));
        else if (const char* v = value("--period")) period = static_cast<uint32_t>(std::atoi(v));
        else if (const char* v = value("--plain-limit")) plainLimitS = std::atoi(v);
        else {
            std::fprintf(stderr,
                         "usage: monitor_flood_bench [--messages N] [--rate R] [--period P] [--plain-limit SECONDS]\n");
            return 2;
        }
    }
    if (messages == 0 || rate == 0 || period == 0) return 2;

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetMessageBoxHandler(&Silent);

    BenchJackServer server(rate, period);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "monitor_flood_bench: %s\n", error.c_str());
        return 1;
    }
    char tempTemplate[] = "/tmp/kvflood-XXXXXX";
    const char* temp = mkdtemp(tempTemplate);
    if (temp == nullptr) return 1;
    const std::filesystem::path folder(temp);

    BenchPeer sender("kvb_send", true, {}, 0);
    BenchPeer receiver("kvb_recv", false, {"program"}, 0);
    if (!sender.Ok() || !receiver.Ok()) {
        std::fprintf(stderr, "monitor_flood_bench: cannot open the JACK clients\n");
        return 1;
    }
    const Result program = FloodProgram(sender, receiver, folder, messages, std::chrono::seconds(30 + messages / 5000));
    const uint32_t perCycleProgram = sender.MostPerCycle();
    uint64_t plainDropped = 0;
    // A plain list widget may take very long for a million lines: it gets a limit.
    const Result plain = FloodPlain(sender, messages, std::chrono::seconds(plainLimitS), &plainDropped);

    std::printf("monitor under flood: %u note ons, as many per cycle as JACK carries (up to %u per %u-frame cycle\n"
                "at %u Hz), private dummy jackd; user-interface thread on the offscreen platform.\n"
                "Growth per line: heap in use (mallinfo2) and resident set, divided by IN + OUT lines.\n"
                "Stall: longest gap between ticks of a 1 ms timer on the user-interface thread.\n\n",
                messages, perCycleProgram, period, rate);
    std::printf("%-34s %9s %9s %6s %10s %10s %10s %8s\n", "monitor", "IN lines", "OUT lines", "all?", "heap B/ln",
                "RSS B/ln", "stall ms", "secs");
    PrintResult("korvanta (CKorvantaDlg)", program, messages);
    PrintResult("plain QListWidget of strings", plain, messages);
    if (program.ran)
        std::printf("\nreceiver got %llu of %u from the program, %llu out of order\n",
                    static_cast<unsigned long long>(program.received), messages,
                    static_cast<unsigned long long>(program.outOfOrder));
    if (plain.ran && plainDropped != 0)
        std::printf("plain monitor ring dropped %llu\n", static_cast<unsigned long long>(plainDropped));
    const double lines = static_cast<double>(program.inLines + program.outLines);
    const double perLine = lines > 0 ? static_cast<double>(program.heapGrowth) / lines : 0;
    const bool everyOne = program.received == messages && program.outOfOrder == 0;
    const bool everyLine = program.inLines == messages && program.outLines == messages && program.lastLinesRight;
    std::printf("goal: receiver gets every one: %s; both lists end with every line: %s; <= %.0f bytes per line: %s "
                "(%.1f); no stall over %d ms: %s (%.1f ms)\n",
                everyOne ? "met" : "MISSED", everyLine ? "met" : "MISSED", kBytesPerLineGoal,
                perLine <= kBytesPerLineGoal ? "met" : "MISSED", perLine, kStallGoalMs,
                program.stallMs <= kStallGoalMs ? "met" : "MISSED", program.stallMs);

    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return program.ran && everyOne && everyLine ? 0 : 1;
}
