// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end latency and jitter on JACK, in frames, on a private dummy jackd.
//
//   jack_latency_bench --program PATH [--messages N] [--rate R] [--period P]
//                      [--python PATH] [--forwarder PATH]
//
// A sender client sends numbered note ons, one per cycle at a random frame
// of the cycle; one receiver client has three inputs, fed at the same time by
//   (a) a direct connection from the sender,
//   (b) the real korvanta program (offscreen, empty table: every message is
//       routed at once), its ports chosen through its settings file in a
//       temporary XDG_CONFIG_HOME,
//   (c) a python3-rtmidi forwarder.
// Added latency of a message = frame it arrived at - frame it was sent at.
// Jitter is the spread of that: its standard deviation and max - min.
// And (d) a second korvanta whose table delays every message by 10 ms; with
// JACK on both sides it waits on the JACK frame clock; its figures are what
// is added beyond the 10 ms (rounded to the nearest frame).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchJackServer.h"
#include "BenchPeer.h"
#include "BenchProcess.h"
#include "midi/MidiDevices.h"
#include "routing/SetupData.h"

namespace {

using namespace kv;
using namespace kv::bench;
using namespace std::chrono_literals;

enum Path { kDirect = 0, kProgram = 1, kPython = 2, kDelayed = 3, kPaths = 4 };
const char* const kPathNames[kPaths] = {"(a) direct connection", "(b) korvanta program", "(c) python3-rtmidi forwarder",
                                        "(d) korvanta, 10 ms delay"};
constexpr int kDelayMs = 10;
// The delay in frames, rounded to the nearest, as the program places it.
int64_t DelayFrames(uint32_t rate) { return (int64_t{kDelayMs} * rate + 500) / 1000; }

struct Args {
    std::string program;
    std::string python = "/usr/bin/python3";
    std::string forwarder = KV_BENCH_DIR "/rtmidi_forwarder.py";
    uint32_t messages = 2000;
    uint32_t rate = 48000;
    uint32_t period = 256;
};

std::optional<Args> Parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        auto value = [&](const char* name) -> const char* {
            if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        if (const char* v = value("--program")) a.program = v;
        else if (const char* v = value("--python")) a.python = v;
        else if (const char* v = value("--forwarder")) a.forwarder = v;
        else if (const char* v = value("--messages")) a.messages = static_cast<uint32_t>(std::atoi(v));
        else if (const char* v = value("--rate")) a.rate = static_cast<uint32_t>(std::atoi(v));
        else if (const char* v = value("--period")) a.period = static_cast<uint32_t>(std::atoi(v));
        else return std::nullopt;
    }
    if (a.program.empty() || a.messages == 0 || a.messages > BenchPeer::kIdSpace || a.rate == 0 || a.period == 0)
        return std::nullopt;
    return a;
}

void PutLe32(std::ofstream& out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

// The settings record: the chosen ports, a table that is empty or delays
// every note on of channel 1 by delayMs, velocity-0 rule off.
bool WriteSettings(const std::filesystem::path& configHome, int inDevice, int outDevice, int delayMs = 0) {
    const auto folder = configHome / "Korvanta";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder / "setup_kv.ini", std::ios::binary | std::ios::trunc);
    PutLe32(out, outDevice);
    PutLe32(out, inDevice);
    const int entries = delayMs > 0 ? 128 : 0;
    for (int i = 0; i < MAX_ASSIGN; ++i) {
        // inType, inChannel, inValue, outType, outChannel, outValue, delay: note on to itself.
        const int32_t fields[7] = {0, 0, i, 0, 0, i, delayMs};
        for (int32_t f : fields) PutLe32(out, i < entries ? f : 0);
    }
    PutLe32(out, entries);  // assignCount
    PutLe32(out, 0);  // vel0AsNoteOff
    out.close();
    return out.good() && std::filesystem::file_size(folder / "setup_kv.ini", ec) == sizeof(SetupData);
}

int IndexOf(const std::vector<MidiPortInfo>& ports, const std::string& name) {
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].name == name) return static_cast<int>(i);
    return -1;
}

int ConnectionsTo(jack_client_t* client, const std::string& port, const std::string& prefix) {
    const char** connections = jack_port_get_all_connections(client, jack_port_by_name(client, port.c_str()));
    int found = 0;
    for (const char** c = connections; c != nullptr && *c != nullptr; ++c)
        if (std::strncmp(*c, prefix.c_str(), prefix.size()) == 0) ++found;
    if (connections != nullptr) jack_free(connections);
    return found;
}

bool HasConnectionTo(jack_client_t* client, const std::string& port, const std::string& prefix) {
    return ConnectionsTo(client, port, prefix) > 0;
}

std::vector<std::string> PortsOf(jack_client_t* client, const std::string& clientName) {
    std::vector<std::string> names;
    const std::string pattern = "^" + clientName + ":";
    const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE, 0);
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p) names.emplace_back(*p);
    if (ports != nullptr) jack_free(ports);
    return names;
}

struct PathStats {
    uint32_t received = 0;
    uint32_t exact = 0;  // arrived with nothing added
    double mean = 0, stddev = 0;
    int64_t min = 0, max = 0;
};

// True when an xrun was reported within margin frames of [from, to]
// (frame times wrap).
bool NearXrun(const std::vector<uint32_t>& xruns, uint32_t from, uint32_t to, uint32_t margin) {
    for (uint32_t x : xruns)
        if (static_cast<int32_t>(x - (from - margin)) >= 0 && static_cast<int32_t>((to + margin) - x) >= 0) return true;
    return false;
}

// With xruns given, only the messages that no xrun came near (from sending
// to the time they were due) count.
PathStats Measure(const BenchPeer& sender, const BenchPeer& receiver, int input, uint32_t messages,
                  int64_t expected, const std::vector<uint32_t>* xruns = nullptr, uint32_t margin = 0) {
    PathStats s;
    std::vector<int64_t> added;
    for (uint32_t id = 0; id < messages; ++id) {
        const int64_t sent = sender.SentFrame(id);
        const int64_t got = receiver.ReceivedFrame(input, id);
        if (xruns != nullptr && sent >= 0 &&
            NearXrun(*xruns, static_cast<uint32_t>(sent), static_cast<uint32_t>(sent + expected), margin))
            continue;
        if (sent < 0 || got < 0) continue;
        // Frame times are 32-bit and wrap; the difference is small.
        added.push_back(static_cast<int32_t>(static_cast<uint32_t>(got) - static_cast<uint32_t>(sent)) - expected);
    }
    s.received = static_cast<uint32_t>(added.size());
    s.exact = static_cast<uint32_t>(std::count(added.begin(), added.end(), 0));
    if (added.empty()) return s;
    double sum = 0;
    for (int64_t v : added) sum += static_cast<double>(v);
    s.mean = sum / static_cast<double>(added.size());
    double sq = 0;
    for (int64_t v : added) sq += (static_cast<double>(v) - s.mean) * (static_cast<double>(v) - s.mean);
    s.stddev = std::sqrt(sq / static_cast<double>(added.size()));
    s.min = *std::min_element(added.begin(), added.end());
    s.max = *std::max_element(added.begin(), added.end());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Args> parsed = Parse(argc, argv);
    if (!parsed) {
        std::fprintf(stderr,
                     "usage: jack_latency_bench --program PATH [--messages N] [--rate R] [--period P] "
                     "[--python PATH] [--forwarder PATH]\n");
        return 2;
    }
    const Args& args = *parsed;

    BenchJackServer server(args.rate, args.period);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "jack_latency_bench: %s\n", error.c_str());
        return 1;
    }
    char tempTemplate[] = "/tmp/kvbench-XXXXXX";
    const char* temp = mkdtemp(tempTemplate);
    if (temp == nullptr) {
        std::fprintf(stderr, "jack_latency_bench: cannot make a temporary folder\n");
        return 1;
    }
    const std::filesystem::path tempDir(temp);

    BenchPeer sender("kvb_send", true, {}, args.messages);
    BenchPeer receiver("kvb_recv", false, {"direct", "program", "python", "delayed"}, args.messages);
    if (!sender.Ok() || !receiver.Ok()) {
        std::fprintf(stderr, "jack_latency_bench: cannot open the JACK clients\n");
        return 1;
    }
    jack_client_t* jack = receiver.Client();

    // (c) python3-rtmidi forwarder.
    BenchProcess python;
    bool pythonUp = false;
    if (python.Start({args.python, args.forwarder}, {}, (tempDir / "forwarder.log").string()) &&
        python.WaitForOutput("ready", 20s)) {
        const auto in = PortsOf(jack, "kvb_pyin");
        const auto out = PortsOf(jack, "kvb_pyout");
        pythonUp = in.size() == 1 && out.size() == 1 && receiver.Connect(sender.OutPort(), in[0]) &&
                   receiver.Connect(out[0], receiver.InPort(kPython));
    }
    if (!pythonUp) std::fprintf(stderr, "python3-rtmidi forwarder not running:\n%s\n", python.Log().c_str());

    // (b) the program: its port lists are what the settings file's indices mean.
    int inDevice = -1;
    int outDevice = -1;
    {
        MidiDevices probe("kvb_probe");
        inDevice = IndexOf(probe.InputPorts(), sender.OutPort());
        outDevice = IndexOf(probe.OutputPorts(), receiver.InPort(kProgram));
    }
    BenchProcess program;
    bool programUp = false;
    if (inDevice >= 0 && outDevice >= 0 && WriteSettings(tempDir, inDevice, outDevice) &&
        program.Start({args.program},
                      {{"XDG_CONFIG_HOME", tempDir.string()}, {"QT_QPA_PLATFORM", "offscreen"}},
                      (tempDir / "korvanta.log").string())) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && program.Running()) {
            if (HasConnectionTo(jack, receiver.InPort(kProgram), "Korvanta") &&
                HasConnectionTo(jack, sender.OutPort(), "Korvanta")) {
                programUp = true;
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    if (!programUp)
        std::fprintf(stderr, "korvanta not connected (in %d, out %d):\n%s\n", inDevice, outDevice,
                     program.Log().c_str());

    // (d) a second program with a delaying table; its lists include the first one's ports.
    const std::filesystem::path delayedHome = tempDir / "delayed";
    {
        MidiDevices probe("kvb_probe");
        inDevice = IndexOf(probe.InputPorts(), sender.OutPort());
        outDevice = IndexOf(probe.OutputPorts(), receiver.InPort(kDelayed));
    }
    BenchProcess delayedProgram;
    bool delayedUp = false;
    if (programUp && inDevice >= 0 && outDevice >= 0 && WriteSettings(delayedHome, inDevice, outDevice, kDelayMs) &&
        delayedProgram.Start({args.program},
                             {{"XDG_CONFIG_HOME", delayedHome.string()}, {"QT_QPA_PLATFORM", "offscreen"}},
                             (tempDir / "korvanta-delayed.log").string())) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && delayedProgram.Running()) {
            if (HasConnectionTo(jack, receiver.InPort(kDelayed), "Korvanta") &&
                ConnectionsTo(jack, sender.OutPort(), "Korvanta") >= 2) {
                delayedUp = true;
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    if (programUp && !delayedUp)
        std::fprintf(stderr, "delaying korvanta not connected (in %d, out %d):\n%s\n", inDevice, outDevice,
                     delayedProgram.Log().c_str());

    // (a) direct.
    receiver.Connect(sender.OutPort(), receiver.InPort(kDirect));

    std::this_thread::sleep_for(500ms);
    const uint64_t xrunsBefore = receiver.Xruns();
    sender.StartPaced(args.messages, 12345);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(uint64_t{args.messages} * args.period * 4000 / args.rate + 10000);
    while (!sender.SendDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(500ms);  // the last messages through the slower paths
    const uint64_t xruns = receiver.Xruns() - xrunsBefore;

    program.Stop();
    delayedProgram.Stop();
    python.Stop();

    const double msPerFrame = 1000.0 / args.rate;
    std::printf("JACK end-to-end latency: private jackd, dummy driver, %u Hz, period %u frames (%.2f ms);\n"
                "%u note ons, one per cycle at a random frame; all paths fed at once.\n"
                "Added latency = arrival frame - send frame. Jitter = standard deviation (and max - min).\n\n",
                args.rate, args.period, args.period * msPerFrame, sender.Sent());
    std::printf("%-30s %9s %11s %11s %11s %11s %10s %12s\n", "path", "received", "mean fr", "min fr", "max fr",
                "jitter fr", "mean ms", "max ms");
    bool allArrived = true;
    PathStats stats[kPaths];
    for (int p = 0; p < kPaths; ++p) {
        const bool up = p == kDirect || (p == kProgram && programUp) || (p == kPython && pythonUp) ||
                        (p == kDelayed && delayedUp);
        if (!up) {
            std::printf("%-30s not running\n", kPathNames[p]);
            allArrived = false;
            continue;
        }
        const int64_t expected = p == kDelayed ? DelayFrames(args.rate) : 0;
        stats[p] = Measure(sender, receiver, p, sender.Sent(), expected);
        const PathStats& s = stats[p];
        if (s.received != sender.Sent()) allArrived = false;
        std::printf("%-30s %9u %11.2f %11lld %11lld %6.2f (%lld) %10.3f %12.3f\n", kPathNames[p], s.received, s.mean,
                    static_cast<long long>(s.min), static_cast<long long>(s.max), s.stddev,
                    static_cast<long long>(s.max - s.min), s.mean * msPerFrame,
                    static_cast<double>(s.max) * msPerFrame);
    }
    std::printf("(d) is what is added beyond the %d ms (%lld frames) of the delay.\n", kDelayMs,
                static_cast<long long>(DelayFrames(args.rate)));
    // An xrun moves the frame clock on under the clients: messages near one
    // arrive late on every path, the direct connection included.
    std::printf("with exactly 0 frames added:");
    for (int p = 0; p < kPaths; ++p)
        if (stats[p].received > 0) std::printf(" %.3s %u of %u;", kPathNames[p], stats[p].exact, stats[p].received);
    std::printf("\n\nxruns during the run: %llu\n", static_cast<unsigned long long>(xruns));
    if (xruns > 0) {
        // Messages that no xrun came near: none lost, and what the program
        // itself adds.
        const std::vector<uint32_t> xrunFrames = receiver.XrunFrames();
        const uint32_t margin = 4 * args.period;
        std::printf("away from xruns (none within %u frames of sending or of the frame due):", margin);
        for (int p : {kDirect, kDelayed}) {
            if (stats[p].received == 0) continue;
            const int64_t expected = p == kDelayed ? DelayFrames(args.rate) : 0;
            const PathStats away = Measure(sender, receiver, p, sender.Sent(), expected, &xrunFrames, margin);
            uint32_t sentAway = 0;
            for (uint32_t id = 0; id < sender.Sent(); ++id) {
                const int64_t sent = sender.SentFrame(id);
                if (sent >= 0 && !NearXrun(xrunFrames, static_cast<uint32_t>(sent),
                                           static_cast<uint32_t>(sent + expected), margin))
                    ++sentAway;
            }
            std::printf(" %.3s %u of %u received, %u exact, mean %.2f, max - min %lld;", kPathNames[p], away.received,
                        sentAway, away.exact, away.mean, static_cast<long long>(away.max - away.min));
        }
        std::printf("\n");
    }
    if (programUp) {
        const PathStats& s = stats[kProgram];
        const bool met = s.received == sender.Sent() && s.min == 0 && s.max == 0;
        std::printf("goal 0 frames added and 0 jitter through korvanta: %s\n", met ? "met" : "MISSED");
    }
    if (delayedUp) {
        const PathStats& s = stats[kDelayed];
        const bool met = s.received == sender.Sent() && std::fabs(s.mean) <= 1.0 && s.max - s.min <= 1;
        std::printf("goal delayed (d) at the event's frame plus the delay, mean and max - min within 1 frame, "
                    "none lost: %s\n",
                    met ? "met" : "MISSED");
    }
    std::error_code ec;
    std::filesystem::remove_all(tempDir, ec);
    return allArrived ? 0 : 1;
}
