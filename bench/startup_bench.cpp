// SPDX-License-Identifier: GPL-3.0-or-later
// Launch to main window mapped: starts the program again and again on a
// private X server (Xvfb) with a private JACK server that has one peer port
// each way, and measures from fork to the X server's MapNotify of the window
// whose title is the main window's caption. Settings start fresh each run.
//
//   startup_bench --program build/korvanta [--runs 10] [--title TEXT] [--idle S] [--cpu S]
//                 [--no-jack] [--helpers NAME,...] [-- program arguments]
//
// --title names the window to wait for (default: the main window's caption);
// "*" takes the first top-level window mapped, for programs whose caption is
// not known in advance.
//
// --idle S then starts each once more and, 2 s after its window mapped,
// counts the context switches (voluntary and involuntary) of each of its
// threads over S seconds with no MIDI flowing: its wake-ups while idle.
// Threads at real-time priority are shown apart: with a JACK server, JACK's
// client thread wakes once per period in every JACK program by design.
//
// --cpu S likewise starts each once more and, 2 s after its window mapped,
// takes the CPU time (user and system, every thread) it uses over S seconds
// with no MIDI flowing; --helpers adds the processes whose names begin with
// one of NAMEs (for Wine: its server and service processes, which do part
// of a program's work) as a second figure.
//
// --no-jack starts no JACK server: the program finds no MIDI port at all,
// as under Wine outside the test VM, and shows its boxes about the missing
// output over the window.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchJackServer.h"
#include "BenchPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kMainCaption = "Korvantaモニター＆割り当て変更ツール";

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdoutFd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(stdoutFd >= 0 ? stdoutFd : devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
}

// Xvfb on a display number of its own; returns ":N" or "".
std::string StartXvfb(pid_t* pid) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    *pid = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                  "tcp", "-noreset"},
                 {}, fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

bool StopChild(pid_t pid, int* status) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}

std::string Property(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(x, xcb_get_property(x, 0, window, property, type, 0, 1024), nullptr);
    if (reply == nullptr) return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
    return value;
}

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
    auto* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

struct ThreadSample {
    std::string name;
    bool realTime = false;
    uint64_t switches = 0;
};

// Every thread of a process now, by thread id.
std::map<int, ThreadSample> SampleThreads(pid_t pid) {
    std::map<int, ThreadSample> threads;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        const int tid = std::atoi(entry.path().filename().c_str());
        ThreadSample sample;
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, sample.name);
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sample.switches += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
        }
        // The scheduling policy is field 41 of stat, the 39th after the
        // name's closing parenthesis.
        std::ifstream statFile(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        for (int i = 0; i < 39 && fields >> field; ++i) {
        }
        const int policy = std::atoi(field.c_str());
        sample.realTime = policy == 1 || policy == 2;  // SCHED_FIFO, SCHED_RR
        threads[tid] = sample;
    }
    return threads;
}

// User and system time of a process, all its threads, in seconds (fields 14
// and 15 of stat, after the name's closing parenthesis 12 and 13 on).
double CpuSeconds(pid_t pid) {
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12) ticks += std::strtoull(field.c_str(), nullptr, 10);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of every other process whose name begins with one of names.
double HelpersCpuSeconds(const std::vector<std::string>& names, pid_t except) {
    double seconds = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0 || pid == except) continue;
        std::ifstream commFile(entry.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        for (const std::string& name : names)
            if (comm.rfind(name, 0) == 0) {
                seconds += CpuSeconds(pid);
                break;
            }
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program;
    std::string title = kMainCaption;
    int runs = 10;
    int idleSeconds = 0;
    int cpuSeconds = 0;
    bool withJack = true;
    std::vector<std::string> helpers;
    std::vector<std::string> programArgs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--program" && i + 1 < argc) program = argv[++i];
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--title" && i + 1 < argc) title = argv[++i];
        else if (a == "--idle" && i + 1 < argc) idleSeconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cpu" && i + 1 < argc) cpuSeconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--no-jack") withJack = false;
        else if (a == "--helpers" && i + 1 < argc) {
            std::istringstream names(argv[++i]);
            for (std::string name; std::getline(names, name, ',');)
                if (!name.empty()) helpers.push_back(name);
        }
        else if (a == "--") {
            for (++i; i < argc; ++i) programArgs.push_back(argv[i]);
        } else {
            std::fprintf(stderr, "usage: startup_bench --program PATH [--runs N] [--title TEXT] [--idle S] [--cpu S] "
                                 "[--no-jack] [--helpers NAME,...] [-- ARGS]\n");
            return 2;
        }
    }
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "startup_bench: no program to run (--program)\n");
        return 2;
    }

    pid_t xvfb = -1;
    const std::string display = StartXvfb(&xvfb);
    if (display.empty()) {
        std::fprintf(stderr, "startup_bench: Xvfb did not start (Debian package xvfb)\n");
        return 1;
    }
    kv::bench::BenchJackServer jack(48000, 256);
    std::unique_ptr<kv::bench::BenchPeer> peer;
    if (withJack) {
        std::string error;
        if (!jack.Start(&error)) {
            std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
            StopChild(xvfb, nullptr);
            return 1;
        }
        // One port each way, so the program opens both at start and shows no box.
        peer = std::make_unique<kv::bench::BenchPeer>("kvstartpeer", true, std::vector<std::string>{"in"}, 0);
        if (!peer->Ok()) {
            std::fprintf(stderr, "startup_bench: the JACK peer could not start\n");
            return 1;
        }
    }

    xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "startup_bench: cannot connect to %s\n", display.c_str());
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);
    const xcb_atom_t netWmName = Atom(x, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(x, "UTF8_STRING");

    struct Subject {
        std::string name;
        std::vector<std::string> args;
        std::string title;
        std::vector<double> times;
        int failures = 0;
    };
    std::vector<Subject> subjects;
    {
        std::vector<std::string> args = {program};
        args.insert(args.end(), programArgs.begin(), programArgs.end());
        subjects.push_back({program, args, title, {}, 0});
    }

    // Starts the subject with fresh settings and waits for its window;
    // returns the time to the map in ms (negative: never mapped), the child
    // left running in *child and its settings folder in *folder.
    auto launch = [&](const Subject& subject, pid_t* child, std::string* folder) {
        char made[] = "/tmp/kv-startup-XXXXXX";
        if (mkdtemp(made) == nullptr) return -1.0;
        *folder = made;
        std::vector<std::string> env = {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + *folder, "HOME=" + *folder,
                                        "JACK_NO_START_SERVER=1", "QT_QPA_PLATFORM=xcb"};
        if (withJack) env.push_back("JACK_DEFAULT_SERVER=" + jack.Name());
        while (xcb_generic_event_t* e = xcb_poll_for_event(x)) free(e);  // nothing from before the launch

        const auto start = Clock::now();
        *child = Spawn(subject.args, env, -1);
        double ms = -1;
        const auto deadline = start + std::chrono::seconds(20);
        while (ms < 0 && Clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(x);
            if (event == nullptr) {
                if (xcb_connection_has_error(x)) break;
                pollfd p{xcb_get_file_descriptor(x), POLLIN, 0};
                poll(&p, 1, 50);
                continue;
            }
            const auto seen = Clock::now();
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                if (subject.title == "*" || Property(x, map->window, netWmName, utf8) == subject.title)
                    ms = std::chrono::duration<double, std::milli>(seen - start).count();
            }
            free(event);
        }
        return ms;
    };
    auto stop = [](pid_t child, const std::string& folder) {
        int status = 0;
        StopChild(child, &status);
        std::filesystem::remove_all(folder);
    };

    std::printf("launch to window mapped, %d runs each\n", runs);
    for (int run = 0; run < runs; ++run) {
        for (Subject& subject : subjects) {
            pid_t child = -1;
            std::string folder;
            const double ms = launch(subject, &child, &folder);
            stop(child, folder);
            if (ms < 0) {
                ++subject.failures;
                std::printf("run %2d %s: window never mapped\n", run + 1, subject.name.c_str());
                continue;
            }
            subject.times.push_back(ms);
            std::printf("run %2d %s: %7.1f ms\n", run + 1, subject.name.c_str(), ms);
            std::fflush(stdout);
        }
    }

    // A subject started and left until 2 s after its window mapped; false
    // (and it stopped) when its window never mapped.
    const auto startIdle = [&](const Subject& subject, pid_t* child, std::string* folder) {
        if (launch(subject, child, folder) >= 0) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return true;
        }
        std::printf("%s: window never mapped\n", subject.name.c_str());
        stop(*child, *folder);
        return false;
    };
    if (idleSeconds > 0) {
        std::printf("\nidle wake-ups over %d s, 2 s after the window mapped, no MIDI flowing\n", idleSeconds);
        for (const Subject& subject : subjects) {
            pid_t child = -1;
            std::string folder;
            if (!startIdle(subject, &child, &folder)) continue;
            const std::map<int, ThreadSample> before = SampleThreads(child);
            std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
            const std::map<int, ThreadSample> after = SampleThreads(child);
            stop(child, folder);
            double all = 0, realTime = 0;
            std::string detail;
            for (const auto& [tid, now] : after) {
                const auto was = before.find(tid);
                const uint64_t earlier = was != before.end() ? was->second.switches : 0;
                const double perSecond = static_cast<double>(now.switches - earlier) / idleSeconds;
                all += perSecond;
                if (now.realTime) realTime += perSecond;
                if (perSecond > 0) {
                    char part[160];
                    std::snprintf(part, sizeof part, " %s%s %.1f;", now.name.c_str(), now.realTime ? " (real-time)" : "",
                                  perSecond);
                    detail += part;
                }
            }
            std::printf("%s: %.1f wake-ups/s in all, %.1f outside real-time threads; by thread:%s\n",
                        subject.name.c_str(), all, all - realTime, detail.c_str());
            std::fflush(stdout);
        }
    }
    if (cpuSeconds > 0) {
        std::printf("\nCPU time over %d s, 2 s after the window mapped, no MIDI flowing\n", cpuSeconds);
        for (const Subject& subject : subjects) {
            pid_t child = -1;
            std::string folder;
            if (!startIdle(subject, &child, &folder)) continue;
            const double before = CpuSeconds(child);
            const double helpersBefore = HelpersCpuSeconds(helpers, child);
            std::this_thread::sleep_for(std::chrono::seconds(cpuSeconds));
            const double used = CpuSeconds(child) - before;
            const double helpersUsed = HelpersCpuSeconds(helpers, child) - helpersBefore;
            stop(child, folder);
            std::printf("%s: %.3f s CPU (%.2f %% of one core)", subject.name.c_str(), used, 100.0 * used / cpuSeconds);
            if (!helpers.empty())
                std::printf("; its helper processes %.3f s more (%.2f %%)", helpersUsed, 100.0 * helpersUsed / cpuSeconds);
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    xcb_disconnect(x);
    peer.reset();
    if (withJack) jack.Stop();
    StopChild(xvfb, nullptr);
    bool ok = true;
    for (const Subject& subject : subjects) {
        if (subject.times.empty()) {
            std::printf("%s: never mapped\n", subject.name.c_str());
            ok = false;
            continue;
        }
        std::printf("%s: launch to mapped: min %.1f ms, median %.1f ms, max %.1f ms (%zu runs%s)\n",
                    subject.name.c_str(), *std::min_element(subject.times.begin(), subject.times.end()),
                    Median(subject.times), *std::max_element(subject.times.begin(), subject.times.end()),
                    subject.times.size(), subject.failures ? ", some failed" : "");
        ok = ok && subject.failures == 0;
    }
    return ok ? 0 : 1;
}
