// SPDX-License-Identifier: GPL-3.0-or-later
// What following the newest line costs under a steady stream of messages:
//
//   monitor_follow_bench [--rate R] [--seconds S] [--rounds N]
//
// The main window (CKorvantaDlg, shown on the offscreen platform, no MIDI
// system: no JACK server, no ALSA), times shown, gets R messages a second
// (default 3,000) for S seconds (default 20), handed to the engine on a
// thread of its own as the MIDI input does, a millisecond's worth at a
// time; each makes an IN and an OUT line. Once with "follow the newest
// line" off, once with it on, N rounds (default 3), the order turned round
// each round so that a machine's changing load falls on both alike.
// Measured from the first message until the lists hold the last: the
// process's CPU time (all threads, getrusage) less the feeder thread's (it
// stands for the MIDI system), the user-interface thread's own, and how
// often the lists scrolled and their lines were painted. A following list
// must end showing its last line.

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CKorvantaDlg.h"
#include "desktop/MessageBox.h"
#include "monitor/MonitorListModel.h"
#include "monitor/MonitorListView.h"
#include "persist/MonitorPrefsFile.h"

namespace {

using namespace kv;

void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThisThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counts a list's scrolls (its scroll bar's value changing) and the paints
// of its lines (paint events of its viewport).
class ListCounter : public QObject {
public:
    explicit ListCounter(MonitorListView* view) {
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ++scrolls; });
        view->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    long scrolls = 0;
    long paints = 0;
};

struct Round {
    bool follow = false;
    // The feeder stands for the MIDI system's thread: its waking up every
    // millisecond is no cost of the lists, so it is told apart.
    double processCpu = 0, feederCpu = 0, uiCpu = 0, seconds = 0;
    double ProgramCpu() const { return processCpu - feederCpu; }
    long scrolls = 0, paints = 0;  // both lists
    bool allLines = false;
    bool lastLineShown = false;
};

Round RunRound(bool follow, uint32_t rate, int seconds) {
    Round r;
    r.follow = follow;
    char folderTemplate[] = "/tmp/kvfollow-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return r;
    const std::filesystem::path folder(folderTemplate);
    MonitorPrefs prefs;
    prefs.followNewest = follow;
    prefs.showTimes = true;
    SaveMonitorPrefs(MonitorPrefsFilePath(folder), prefs);
    {
        CKorvantaDlg::Options options;
        options.dataFolder = folder;
        CKorvantaDlg dlg(options);
        dlg.show();
        RunEvents(1000);  // start-up done, first paints
        ListCounter inCount(dlg.m_inList), outCount(dlg.m_outList);

        const auto total = static_cast<uint32_t>(static_cast<uint64_t>(rate) * static_cast<uint64_t>(seconds));
        std::atomic<bool> sent{false};
        double feederCpu = 0;
        const double cpu0 = ProcessCpuSeconds();
        const double ui0 = ThisThreadCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        std::thread midi([&dlg, &sent, &feederCpu, total, rate] {
            const auto start = std::chrono::steady_clock::now();
            uint32_t done = 0;
            for (uint64_t ms = 1; done < total; ++ms) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
                const auto due = static_cast<uint32_t>(std::min<uint64_t>(total, ms * rate / 1000));
                for (; done < due; ++done)
                    dlg.Engine().OnShortMsg(0x400090 | (0x30 + done % 48) << 8 | (done % 16));
            }
            feederCpu = ThisThreadCpuSeconds();
            sent = true;
        });
        const auto lines = static_cast<int>(total);
        {
            // Looks now and then, so the wait itself costs next to nothing.
            QEventLoop loop;
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, &loop, [&] {
                if ((sent && dlg.m_inModel->Count() >= lines && dlg.m_outModel->Count() >= lines) ||
                    clock.elapsed() > (seconds + 30) * 1000)
                    loop.quit();
            });
            look.start(50);
            loop.exec();
        }
        midi.join();
        // What the last lines set off (a paint, a scroll) before the count.
        RunEvents(100);
        r.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        r.uiCpu = ThisThreadCpuSeconds() - ui0;
        r.processCpu = ProcessCpuSeconds() - cpu0;
        r.feederCpu = feederCpu;
        r.scrolls = inCount.scrolls + outCount.scrolls;
        r.paints = inCount.paints + outCount.paints;
        r.allLines = dlg.m_inModel->Count() == lines && dlg.m_outModel->Count() == lines;
        r.lastLineShown = true;
        for (MonitorListView* list : {dlg.m_inList, dlg.m_outList}) {
            const int visible = list->viewport()->height() / list->RowHeight();
            r.lastLineShown = r.lastLineShown && list->FirstVisibleRow() + visible >= list->model()->rowCount();
        }
        dlg.done(0);
    }
    std::filesystem::remove_all(folder);
    return r;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t rate = 3000;
    int seconds = 20;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        auto value = [&](const char* name) -> const char* {
            if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        if (const char* v = value("--rate")) rate = static_cast<uint32_t>(std::atoi(v));
        else if (const char* v = value("--seconds")) seconds = std::atoi(v);
        else if (const char* v = value("--rounds")) rounds = std::atoi(v);
        else {
            std::fprintf(stderr, "usage: monitor_follow_bench [--rate R] [--seconds S] [--rounds N]\n");
            return 2;
        }
    }
    if (rate == 0 || seconds <= 0 || rounds <= 0) return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetMessageBoxHandler([](const std::string&, BoxModality) {});
    // No MIDI system: only the program's own threads and the feeder run.
    setenv("JACK_DEFAULT_SERVER", ("kv-bench-none-" + std::to_string(getpid())).c_str(), 1);

    std::printf("following the newest line: %u messages a second for %d s, times shown, IN and OUT lists\n", rate,
                seconds);
    std::printf("CPU seconds: the process's, the feeder's (the stand-in for the MIDI input), the program's (the\n"
                "process's less the feeder's), the user-interface thread's. Scrolls and paints of both lists.\n");
    std::printf("%-6s %-10s %8s %8s %8s %8s %7s %9s %9s %5s %5s\n", "round", "following", "process", "feeder",
                "program", "ui", "wall s", "scrolls/s", "paints/s", "all?", "last?");
    std::vector<double> cpuOff, cpuOn, uiOff, uiOn;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        for (const bool follow : {round % 2 == 1, round % 2 == 0}) {
            const Round r = RunRound(follow, rate, seconds);
            (follow ? cpuOn : cpuOff).push_back(r.ProgramCpu());
            (follow ? uiOn : uiOff).push_back(r.uiCpu);
            ok = ok && r.allLines && (!follow || r.lastLineShown);
            std::printf("%-6d %-10s %8.2f %8.2f %8.2f %8.2f %7.1f %9.1f %9.1f %5s %5s\n", round + 1,
                        follow ? "on" : "off", r.processCpu, r.feederCpu, r.ProgramCpu(), r.uiCpu, r.seconds,
                        static_cast<double>(r.scrolls) / r.seconds, static_cast<double>(r.paints) / r.seconds,
                        r.allLines ? "yes" : "NO", r.lastLineShown ? "yes" : "no");
            std::fflush(stdout);
        }
    }
    const double ratio = Median(cpuOff) > 0 ? Median(cpuOn) / Median(cpuOff) : 0;
    const double uiRatio = Median(uiOff) > 0 ? Median(uiOn) / Median(uiOff) : 0;
    std::printf("median CPU seconds, program: off %.2f, on %.2f (%.2f times); "
                "user-interface thread: off %.2f, on %.2f (%.2f times)\n",
                Median(cpuOff), Median(cpuOn), ratio, Median(uiOff), Median(uiOn), uiRatio);
    std::printf("goal: following costs at most 1.5 times not following: %s\n", ratio <= 1.5 ? "met" : "MISSED");
    return ok && ratio <= 1.5 ? 0 : 1;
}
