// SPDX-License-Identifier: GPL-3.0-or-later
// Monitor list work that must not freeze the window, on long lists:
//
//   monitor_list_bench typeahead [--lines N]
//   monitor_list_bench idle [--seconds S] [--rounds R]
//   monitor_list_bench save|copy [--lines N] [--times]
//   monitor_list_bench filter [--lines N]
//
// typeahead: the cost of one key of type-ahead in a list of N lines (default
// 10,000,000; random note ons and offs of channel 1 with a few system lines).
// Each case types its text key by key into the list (the keys add up, as
// when typed within the keyboard input interval) and reports the slowest and
// the median key. The hard cases are those whose search finds nothing, or
// only the last line, so that every line is looked at. For comparison, the
// list's default search (over the formatted texts) at 100,000 lines.
//
// idle: the main window (CKorvantaDlg, shown on the offscreen platform, no
// MIDI system: no JACK server, no ALSA) left alone for S seconds (default
// 10): the wake-ups of each of the process's threads (voluntary and
// involuntary context switches, /proc/self/task/*/status). Then R times
// (default 20) a quiet spell of 0.5 s followed by one message handed to the
// engine on a thread of its own, as the MIDI input does: the time until its
// IN line is in the list (the model's insertion, the paint follows in the
// same pass of the event loop).
//
// save: a shown list of N lines (default 10,000,000) saved to a text file
// through its context menu's action (the file dialog answered by the
// benchmark): the longest gap between ticks of a 1 ms timer on the
// user-interface thread from the click until the save has finished (a
// freeze of the window), and the time the save takes.
// copy: the same for every line selected and copied (Ctrl+C) until the
// text is on the clipboard. --times: the lines' times shown (one line a
// millisecond), so the copy or file carries them.
//
// filter: a shown list of N lines (default 10,000,000; the note lines with
// every third line a timing clock, every 50th an active sensing and every
// 1,000th a start, continue or stop), scrolled half-way with a range of
// lines selected; each hidden kind turned on and off in turn: the longest
// gap between ticks of a 1 ms timer on the user-interface thread over the
// switch and the paint that follows it (a freeze of the window).

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/CKorvantaDlg.h"
#include "desktop/FileDialogs.h"
#include "desktop/MessageBox.h"
#include "monitor/MonitorListModel.h"
#include "monitor/MonitorListView.h"

namespace {

using namespace kv;

std::vector<uint32_t> NoteLines(size_t count) {
    std::vector<uint32_t> lines(count);
    std::mt19937 random(1);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t status = (random() & 1) != 0 ? 0x90 : 0x80;
        lines[i] = MonitorListModel::PackLine(MonitorKind::Short, status | (random() & 0x7F7F) << 8);
        if (i % 100000 == 99999) lines[i] = MonitorListModel::PackLine(MonitorKind::System, 0);
    }
    return lines;
}

struct KeyTimes {
    double slowestMs = 0;
    double medianMs = 0;
    int finalRow = -1;
};

// Types text into the view key by key, the view starting at row 0.
KeyTimes Type(MonitorListView& view, const QString& text, bool defaultSearch) {
    view.setCurrentIndex(view.model()->index(0, 0));
    // A pause longer than the interval starts a new search.
    QApplication::setKeyboardInputInterval(0);
    view.keyboardSearch(QString());
    QApplication::setKeyboardInputInterval(3600 * 1000);
    view.setCurrentIndex(view.model()->index(0, 0));
    std::vector<double> times;
    for (QChar key : text) {
        QElapsedTimer timer;
        timer.start();
        if (defaultSearch) view.QAbstractItemView::keyboardSearch(key);
        else view.keyboardSearch(key);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    KeyTimes result;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    result.slowestMs = sorted.back();
    result.medianMs = sorted[sorted.size() / 2];
    result.finalRow = view.currentIndex().row();
    return result;
}

int TypeAhead(size_t lineCount) {
    MonitorListModel model;
    std::vector<uint32_t> lines = NoteLines(lineCount);
    // The one line on channel 16 is the last one.
    lines.back() = MonitorListModel::PackLine(MonitorKind::Short, 0x403C9F);
    model.Append(lines);
    lines = {};
    MonitorListView view;
    view.setModel(&model);
    view.resize(300, 400);

    struct Case {
        const char* what;
        const char* text;
    };
    const Case cases[] = {
        {"no line on the channel typed", "[CH05] note on 060 - 100"},
        {"the channel's only line is the last", "[CH16] note on 060 - 064"},
        {"a data byte no line has", "[CH01] note on 128 - 000"},
        {"both data bytes, rare", "[CH01] note off 127 - 12"},
        {"no line starts with it", "xyz"},
        {"system lines", "System Msg"},
    };
    std::printf("type-ahead, %zu lines (the program's search)\n", lineCount);
    std::printf("%-40s %-26s %10s %10s %10s\n", "case", "typed", "max ms/key", "median ms", "row");
    double worst = 0;
    for (const Case& c : cases) {
        const KeyTimes t = Type(view, QString::fromUtf8(c.text), false);
        worst = std::max(worst, t.slowestMs);
        std::printf("%-40s %-26s %10.2f %10.2f %10d\n", c.what, c.text, t.slowestMs, t.medianMs, t.finalRow);
    }

    // The hardest list: every byte value a search asks for is in every
    // block, but never together (note ons all at velocity 100, note offs at
    // 0), so the search looks at every line and finds none.
    {
        std::vector<uint32_t> paired = NoteLines(lineCount);
        for (uint32_t& line : paired)
            if ((line >> 24) == 0) line = (line & 0xFFFF) | ((line & 0xF0) == 0x90 ? 100u : 0u) << 16;
        model.Clear();
        model.Append(paired);
    }
    const KeyTimes all = Type(view, QStringLiteral("[CH01] note on 060 - 000"), false);
    worst = std::max(worst, all.slowestMs);
    std::printf("%-40s %-26s %10.2f %10.2f %10d\n", "every line looked at, none matches", "[CH01] note on 060 - 000",
                all.slowestMs, all.medianMs, all.finalRow);
    std::printf("slowest key: %.2f ms (goal: under 16 ms)\n\n", worst);

    // The default search formats every line it passes.
    MonitorListModel small;
    small.Append(NoteLines(100000));
    MonitorListView smallView;
    smallView.setModel(&small);
    std::printf("for comparison, the default search over the texts, 100,000 lines\n");
    const KeyTimes slow = Type(smallView, QStringLiteral("[CH05] no"), true);
    const KeyTimes fast = Type(smallView, QStringLiteral("[CH05] no"), false);
    std::printf("%-40s %10.2f ms max, %10.2f ms median\n", "default search, \"[CH05] no\"", slow.slowestMs, slow.medianMs);
    std::printf("%-40s %10.2f ms max, %10.2f ms median\n", "program's search, \"[CH05] no\"", fast.slowestMs, fast.medianMs);
    return worst < 16 ? 0 : 1;
}

void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Context switches of each thread of this process, by thread id, with names.
std::map<std::string, std::pair<std::string, long>> Switches() {
    std::map<std::string, std::pair<std::string, long>> result;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string base = "/proc/self/task/" + tid.toStdString();
        std::ifstream status(base + "/status");
        std::string line, name;
        long switches = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.find("ctxt_switches:") != std::string::npos)
                switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
        result[tid.toStdString()] = {name, switches};
    }
    return result;
}

int Idle(int seconds, int rounds) {
    SetMessageBoxHandler([](const std::string&, BoxModality) {});
    setenv("JACK_DEFAULT_SERVER", ("kv-bench-none-" + std::to_string(getpid())).c_str(), 1);
    char folderTemplate[] = "/tmp/kvidle-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    CKorvantaDlg::Options options;
    options.dataFolder = folderTemplate;
    CKorvantaDlg dlg(options);
    dlg.show();
    RunEvents(2000);  // start-up done, first paints

    const auto before = Switches();
    QElapsedTimer clock;
    clock.start();
    RunEvents(seconds * 1000);
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const auto after = Switches();
    std::printf("idle for %.1f s, no MIDI flowing: wake-ups per second by thread\n", elapsed);
    double total = 0;
    for (const auto& [tid, entry] : after) {
        const auto old = before.find(tid);
        const long count = entry.second - (old != before.end() ? old->second.second : 0);
        const double perSecond = static_cast<double>(count) / elapsed;
        total += perSecond;
        std::printf("  %-8s %-20s %8.2f%s\n", tid.c_str(), entry.first.c_str(), perSecond,
                    tid == std::to_string(getpid()) ? "  (user-interface thread)" : "");
    }
    std::printf("  all threads: %.2f per second (goal: at most 5)\n\n", total);

    std::vector<double> latencies;
    std::chrono::steady_clock::time_point sent, shown;
    QObject::connect(dlg.m_inModel, &QAbstractItemModel::rowsInserted, &dlg,
                     [&shown] { shown = std::chrono::steady_clock::now(); });
    for (int i = 0; i < rounds; ++i) {
        RunEvents(500);
        const int rows = dlg.m_inModel->rowCount();
        std::thread midi([&dlg, &sent, i] {
            sent = std::chrono::steady_clock::now();
            dlg.Engine().OnShortMsg(0x403C90 | static_cast<uint32_t>(i % 128) << 8);
        });
        midi.join();
        QElapsedTimer limit;
        limit.start();
        while (dlg.m_inModel->rowCount() == rows && limit.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (dlg.m_inModel->rowCount() == rows) {
            std::printf("round %d: the line did not show within 2 s\n", i);
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(shown - sent).count());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("a line after 0.5 s of quiet, %zu rounds: median %.2f ms, max %.2f ms (goal: within 50 ms)\n",
                    latencies.size(), latencies[latencies.size() / 2], latencies.back());
    dlg.done(0);
    std::filesystem::remove_all(folderTemplate);
    return total <= 5 && !latencies.empty() && latencies.back() <= 50 ? 0 : 1;
}

// Longest gap between ticks of a 1 ms timer on the user-interface thread
// from start() until busy() turns false, in ns; the time it took in *total,
// and start()'s own share in *startMs when given.
template <class Start, class Busy>
qint64 LongestStall(Start start, Busy busy, double* totalMs, double* startMs = nullptr) {
    QElapsedTimer clock;
    qint64 lastTick = 0, longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    ticker.start();
    RunEvents(200);
    clock.start();
    lastTick = 0;
    longest = 0;
    start();
    if (startMs != nullptr) *startMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    while (busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    *totalMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // The tick after the end closes the last gap.
    RunEvents(5);
    return longest;
}

// save or copy of a shown list of lineCount lines.
int SaveOrCopy(const std::string& which, size_t lineCount, bool times) {
    MonitorListModel model;
    std::vector<uint32_t> lines = NoteLines(lineCount);
    for (size_t i = 5000; i < lines.size(); i += 10000) lines[i] = MonitorListModel::PackLine(MonitorKind::Dropped, 17);
    std::vector<int64_t> timesMs;
    if (times) {
        timesMs.resize(lines.size());
        const int64_t start = SystemMonitorClock();
        for (size_t i = 0; i < timesMs.size(); ++i) timesMs[i] = start + static_cast<int64_t>(i);
        model.SetShowTimes(true);
    }
    model.Append(lines, timesMs);
    std::vector<uint32_t>().swap(lines);
    std::vector<int64_t>().swap(timesMs);
    MonitorListView view;
    view.setModel(&model);
    view.resize(300, 400);
    view.show();
    RunEvents(500);
    SetMessageBoxHandler([](const std::string& text, BoxModality) { std::fprintf(stderr, "%s\n", text.c_str()); });
    double total = 0;
    // The click's own share: the snapshot of the lines taken on this thread.
    double click = 0;
    if (which == "copy") {
        view.selectAll();
        const qint64 longest =
            LongestStall([&] { view.m_copyAction->trigger(); }, [&] { return view.Copying(); }, &total, &click);
        const qsizetype size = QGuiApplication::clipboard()->text().size();
        std::printf("copy of %zu lines: %.0f ms, %.1f M characters on the clipboard; longest the window stood still: %.1f ms (goal: at most 100 ms), the click itself %.1f ms\n",
                    lineCount, total, static_cast<double>(size) / 1e6, static_cast<double>(longest) / 1e6, click);
        return size > 0 && longest <= 100'000'000 ? 0 : 1;
    }
    char folderTemplate[] = "/tmp/kvsave-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::filesystem::path path = std::filesystem::path(folderTemplate) / "monitor.txt";
    SetAskSaveTextPath([&path](QWidget*) { return std::optional<std::filesystem::path>(path); });
    // As a click on the menu item.
    const qint64 longest =
        LongestStall([&] { view.m_saveAction->trigger(); }, [&] { return view.Saving(); }, &total, &click);
    const auto size = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    std::printf("save of %zu lines: %.0f ms, %.1f MB written; longest the window stood still: %.1f ms (goal: at most 100 ms), the click itself %.1f ms\n",
                lineCount, total, static_cast<double>(size) / 1e6, static_cast<double>(longest) / 1e6, click);
    std::filesystem::remove_all(folderTemplate);
    return size > 0 && longest <= 100'000'000 ? 0 : 1;
}

int Filter(size_t lineCount) {
    MonitorListModel model;
    std::vector<uint32_t> lines = NoteLines(lineCount);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i % 3 == 1) lines[i] = MonitorListModel::PackLine(MonitorKind::Short, 0xF8);
        else if (i % 50 == 7) lines[i] = MonitorListModel::PackLine(MonitorKind::Short, 0xFE);
        else if (i % 1000 == 11) lines[i] = MonitorListModel::PackLine(MonitorKind::Short, 0xFA + (i / 1000) % 3);
    }
    model.Append(lines);
    std::vector<uint32_t>().swap(lines);
    MonitorListView view;
    view.setModel(&model);
    view.resize(300, 400);
    view.show();
    view.SetFollowNewest(true);
    RunEvents(500);
    const struct {
        const char* name;
        unsigned kinds;
    } cases[] = {
        {"timing clock", MonitorListModel::kHideClock},
        {"active sensing", MonitorListModel::kHideActiveSensing},
        {"other real-time", MonitorListModel::kHideOtherRealTime},
        {"all three", MonitorListModel::kHideAll},
    };
    qint64 worst = 0;
    for (const auto& c : cases) {
        for (const bool on : {true, false}) {
            view.verticalScrollBar()->setValue(model.Count() / 2);
            view.selectionModel()->select(QItemSelection(model.index(model.Count() / 2, 0), model.index(model.Count() / 2 + 100000, 0)),
                                          QItemSelectionModel::ClearAndSelect);
            RunEvents(50);
            double total = 0;
            bool done = false;
            const qint64 longest = LongestStall(
                [&] {
                    model.SetHiddenKinds(on ? c.kinds : 0);
                    view.viewport()->repaint();
                    done = true;
                },
                [&] { return !done; }, &total);
            worst = std::max(worst, longest);
            std::printf("%-16s %-3s at %zu lines: %zu hidden, longest the window stood still: %.1f ms\n", c.name,
                        on ? "on" : "off", lineCount, model.HiddenCount(), static_cast<double>(longest) / 1e6);
        }
    }
    std::printf("worst: %.1f ms (goal: at most 100 ms)\n", static_cast<double>(worst) / 1e6);
    return worst <= 100'000'000 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string which = argc > 1 ? argv[1] : "";
    size_t lines = 0;  // each mode has its own default
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--lines") == 0) lines = std::strtoull(argv[i + 1], nullptr, 10);
    int seconds = 10, rounds = 20;
    bool times = false;
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--times") == 0) times = true;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    if (which == "typeahead") return TypeAhead(lines != 0 ? lines : 10'000'000);
    if (which == "idle") return Idle(seconds, rounds);
    if (which == "save" || which == "copy") return SaveOrCopy(which, lines != 0 ? lines : 10'000'000, times);
    if (which == "filter") return Filter(lines != 0 ? lines : 10'000'000);
    std::fprintf(stderr, "usage: monitor_list_bench typeahead [--lines N] | idle [--seconds S] [--rounds R] | save|copy [--lines N] [--times] | filter [--lines N]\n");
    return 2;
}
