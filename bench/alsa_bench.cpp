// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA side against a real kernel sequencer; run inside the test VM
// (bash bench/run.sh alsa).
//
//   alsa_bench [--messages N] [--flood N] [--forwarder SCRIPT]
//              [--windows-data DIR -- wine korvanta.exe --headless]
//
// Added latency: a sender client sends one note every 2 ms to a receiver
// client, (a) over a direct subscription as aconnect makes it, (b) through
// the program's routing (its own ALSA client, a table that passes
// everything on at once), (c) through a python3-rtmidi forwarder on ALSA
// when SCRIPT is given and python3-rtmidi is there, (d) through the Windows
// program under Wine when its command is given after "--": Wine's MIDI
// driver offers the sequencer's ports as WinMM devices, chosen by name in
// the settings under DIR (the Unix path of %APPDATA%\Korvanta in the Wine
// prefix). Latency = time read by the receiver - time before the sender's
// write.
// Flood: N control changes as fast as the sender can, straight into the
// receiver (the baseline, what aseqdump gets) and through the program.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AlsaPeer.h"
#include "midi/MidiRouting.h"
#include "midi/PortFollower.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"

namespace {

using namespace kv;
using kv::test::AlsaPeer;
using Clock = std::chrono::steady_clock;

struct Stats {
    size_t count = 0;
    double p50 = 0, p99 = 0, max = 0, mean = 0;  // µs
};

Stats Summarise(std::vector<double> us) {
    Stats s;
    s.count = us.size();
    if (us.empty()) return s;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))]; };
    double sum = 0;
    for (double v : us) sum += v;
    s.p50 = at(0.5);
    s.p99 = at(0.99);
    s.max = us.back();
    s.mean = sum / static_cast<double>(us.size());
    return s;
}

// The program's routing between the sender's "out" and the receiver's "in".
struct Program {
    Program(const AlsaPeer& sender, const AlsaPeer& receiver) : routing(table, monitor, "Korvanta") {
        follower.emplace(routing, record, [](PortFollower::Problem) {});
        follower->ListPorts(std::nullopt);
        follower->OpenChosen();
        follower->TakeStartProblems();
        follower->PickInput(Entry(follower->InChoice(), sender.OutPort()));
        follower->PickOutput(Entry(follower->OutChoice(), receiver.InPort()));
        ok = follower->InChoice().IsOpen() && follower->OutChoice().IsOpen();
        drain = std::thread([this] {
            while (!stop) {
                monitor.Drain([](const MonitorRecord&) {});
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        });
    }
    ~Program() {
        stop = true;
        drain.join();
    }
    static int Entry(const PortChoice& choice, const std::string& name) {
        const auto& ports = choice.Ports();
        for (size_t i = 0; i < ports.size(); ++i)
            if (ports[i].name == name) return static_cast<int>(i);
        return -1;
    }
    SetupData record{};
    AssignTable table{record};
    MonitorQueue monitor;
    MidiRouting routing;
    std::optional<PortFollower> follower;
    bool ok = false;
    std::atomic<bool> stop{false};
    std::thread drain;
};

Stats MeasureLatency(AlsaPeer& sender, AlsaPeer& receiver, int messages) {
    receiver.ClearReceived();
    std::vector<Clock::time_point> sent(static_cast<size_t>(messages));
    for (int i = 0; i < messages; ++i) {
        sent[static_cast<size_t>(i)] = Clock::now();
        const uint32_t packed = AlsaPeer::Numbered(static_cast<uint32_t>(i));
        sender.Send({static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed >> 16)});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    receiver.WaitForEvents(static_cast<size_t>(messages), std::chrono::seconds(5));
    const std::vector<uint32_t> got = receiver.Received();
    const std::vector<Clock::time_point> times = receiver.ArrivalTimes();
    std::vector<double> us;
    for (size_t i = 0; i < got.size() && i < times.size(); ++i) {
        const uint32_t n = AlsaPeer::NumberOf(got[i]);
        if (n < sent.size()) us.push_back(std::chrono::duration<double, std::micro>(times[i] - sent[n]).count());
    }
    return Summarise(us);
}

struct FloodResult {
    size_t arrived = 0;
    bool inOrder = true;
    uint32_t refused = 0;
};

FloodResult Flood(AlsaPeer& sender, AlsaPeer& receiver, uint32_t count) {
    receiver.ClearReceived();
    FloodResult r;
    r.refused = sender.Flood(count);
    receiver.WaitForEvents(count, std::chrono::seconds(20));
    const std::vector<uint32_t> got = receiver.Received();
    r.arrived = got.size();
    for (size_t i = 0; i < got.size(); ++i) r.inOrder = r.inOrder && AlsaPeer::NumberOf(got[i]) == i;
    return r;
}

void PrintRow(const char* name, const Stats& s, int messages) {
    std::printf("%-42s %6zu/%-6d %9.1f %9.1f %9.1f %9.1f\n", name, s.count, messages, s.p50, s.p99, s.max, s.mean);
}

void PrintFlood(const char* name, const FloodResult& r, uint32_t count) {
    std::printf("%-42s %6zu/%-6u %s, sender refused %u\n", name, r.arrived, count, r.inOrder ? "in order" : "OUT OF ORDER",
                r.refused);
}

// A fresh sender and receiver, joined directly or through the program; run
// gets them and whether the program opened its ports.
template <class Run>
void WithPeers(bool throughProgram, Run run) {
    AlsaPeer sender("kvb_src");
    AlsaPeer receiver("kvb_sink");
    if (!throughProgram) {
        receiver.ConnectFrom(sender);
        run(sender, receiver, true);
        return;
    }
    Program program(sender, receiver);
    run(sender, receiver, program.ok);
}

// Whether the sequencer shows a connection of that kind at the client of
// that name ("Connected From:", "Connecting To:").
bool HasConnection(const std::string& client, const char* kind) {
    std::ifstream file("/proc/asound/seq/clients");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\"" + client + "\"");
    if (at == std::string::npos) return false;
    const size_t next = text.find("\nClient ", at);
    return text.substr(at, next == std::string::npos ? std::string::npos : next - at).find(kind) != std::string::npos;
}

// (d): the Windows program, headless under Wine, between a sender and a
// receiver of its own names; its settings choose them by their WinMM names.
void MeasureWindowsProgram(const std::filesystem::path& data, char** command, int messages) {
    AlsaPeer sender("KvbWinSrc");
    AlsaPeer receiver("KvbWinSink");
    std::array<int32_t, 7184 / 4> record{};  // both devices 0, an empty table
    std::filesystem::create_directories(data);
    std::ofstream(data / "setup_kv.ini", std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), sizeof record);
    std::ofstream(data / "ports_kv.txt", std::ios::binary) << "in=winmm\t0\tKvbWinSrc - out\nout=winmm\t0\tKvbWinSink - in\n";
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 1);
        dup2(devNull, 2);
        execvp(command[0], command);
        _exit(127);
    }
    const auto start = Clock::now();
    bool open = false;
    while (!open && Clock::now() - start < std::chrono::seconds(120) && waitpid(pid, nullptr, WNOHANG) == 0) {
        open = HasConnection("KvbWinSink", "Connected From:") && HasConnection("KvbWinSrc", "Connecting To:");
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (open) {
        std::printf("    (its devices open %.1f s after its start)\n",
                    std::chrono::duration<double>(Clock::now() - start).count());
        // Wine's first messages through a fresh device may take longer: a
        // few go before the ones measured.
        MeasureLatency(sender, receiver, 20);
        PrintRow("(d) korvanta.exe under Wine (WinMM)", MeasureLatency(sender, receiver, messages), messages);
    } else {
        std::printf("(d) korvanta.exe under Wine: its devices did not open\n");
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 2000;
    uint32_t flood = 10000;
    std::string forwarder;
    std::string windowsData;
    char** windowsCommand = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) {
            messages = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--flood") == 0 && i + 1 < argc) {
            flood = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--forwarder") == 0 && i + 1 < argc) {
            forwarder = argv[++i];
        } else if (std::strcmp(argv[i], "--windows-data") == 0 && i + 1 < argc) {
            windowsData = argv[++i];
        } else if (std::strcmp(argv[i], "--") == 0 && i + 1 < argc && !windowsData.empty()) {
            windowsCommand = argv + i + 1;
            break;
        } else {
            std::fprintf(stderr, "usage: alsa_bench [--messages N] [--flood N] [--forwarder SCRIPT] "
                                 "[--windows-data DIR -- COMMAND...]\n");
            return 2;
        }
    }
    if (!kv::test::AlsaSequencerHere()) {
        std::fprintf(stderr, "alsa_bench: no ALSA sequencer here; run it in the VM: bash bench/run.sh alsa\n");
        return 1;
    }

    std::printf("added latency, one note every 2 ms, in µs (time read - time before the write)\n");
    std::printf("%-42s %13s %9s %9s %9s %9s\n", "path", "arrived", "p50", "p99", "max", "mean");
    WithPeers(false, [&](AlsaPeer& sender, AlsaPeer& receiver, bool) {
        PrintRow("(a) direct subscription (aconnect)", MeasureLatency(sender, receiver, messages), messages);
    });
    WithPeers(true, [&](AlsaPeer& sender, AlsaPeer& receiver, bool programOpen) {
        if (programOpen) PrintRow("(b) korvanta", MeasureLatency(sender, receiver, messages), messages);
        else std::printf("(b) korvanta: could not open the ports\n");
    });
    if (!forwarder.empty()) {
        AlsaPeer sender("kvb_src");
        AlsaPeer receiver("kvb_sink");
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) == 0 && pipe(fromChild) == 0) {
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(toChild[0], 0);
                dup2(fromChild[1], 1);
                execlp("python3", "python3", forwarder.c_str(), "--alsa", static_cast<char*>(nullptr));
                _exit(127);
            }
            close(toChild[0]);
            close(fromChild[1]);
            char ready[16] = {};
            const bool up = read(fromChild[0], ready, sizeof ready - 1) > 0 && std::strncmp(ready, "ready", 5) == 0;
            if (up && sender.ConnectOutTo("kvb_pyin:0") && receiver.ConnectInFrom("kvb_pyout:0"))
                PrintRow("(c) python3-rtmidi forwarder", MeasureLatency(sender, receiver, messages), messages);
            else
                std::printf("(c) python3-rtmidi forwarder: did not start (python3-rtmidi installed?)\n");
            close(toChild[1]);
            close(fromChild[0]);
            // Closing its input ends it; a forwarder that hangs in its exit is ended.
            for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }

    if (windowsCommand != nullptr) MeasureWindowsProgram(windowsData, windowsCommand, messages);

    if (flood > 0) {
        std::printf("\nflood: %u control changes as fast as one client sends them\n", flood);
        WithPeers(false, [&](AlsaPeer& sender, AlsaPeer& receiver, bool) {
            PrintFlood("straight into the receiver (baseline)", Flood(sender, receiver, flood), flood);
        });
        WithPeers(true, [&](AlsaPeer& sender, AlsaPeer& receiver, bool) {
            PrintFlood("through korvanta", Flood(sender, receiver, flood), flood);
        });
    }
    return 0;
}
