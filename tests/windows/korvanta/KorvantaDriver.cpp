// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux side of the end-to-end test of korvanta.exe under Wine: makes
// sequencer clients (AlsaPeer) that Wine lists as WinMM devices, writes the
// program's settings, starts the program headless and checks what reaches
// the receiving client. Wine's MIDI driver lists the sequencer's ports once
// per process, so every client a run needs exists before its start.
//
//   korvanta_driver DATA_FOLDER -- wine korvanta.exe --headless --print
//
// DATA_FOLDER is the Unix path of %APPDATA%\Korvanta in the Wine prefix.
// Exits 0 when every check held.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AlsaPeer.h"

namespace {

using kv::test::AlsaPeer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int g_failures = 0;
char** g_command = nullptr;
fs::path g_data;

void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

void Info(const std::string& what) {
    std::printf("  %s\n", what.c_str());
    std::fflush(stdout);
}

std::string Hex(const std::vector<uint32_t>& got) {
    std::string text;
    char one[16];
    for (uint32_t packed : got) {
        std::snprintf(one, sizeof one, " %06X", packed & 0xFFFFFF);
        text += one;
    }
    return text.empty() ? " (nothing)" : text;
}

// The sequencer's own account of who is connected to whom, as blocks per
// client: the one test of which devices the program has opened.
struct ClientBlock {
    int number = -1;
    std::string name;
    std::string text;
};

std::vector<ClientBlock> SequencerClients() {
    std::ifstream file("/proc/asound/seq/clients");
    std::vector<ClientBlock> blocks;
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("Client ", 0) == 0) {
            const size_t a = line.find('"');
            const size_t b = line.find('"', a + 1);
            blocks.push_back({std::atoi(line.c_str() + 7), a == std::string::npos ? line : line.substr(a + 1, b - a - 1), {}});
        }
        if (!blocks.empty()) blocks.back().text += line + "\n";
    }
    return blocks;
}

bool HasConnection(const std::string& client, const char* kind) {
    for (const ClientBlock& block : SequencerClients())
        if (block.name == client && block.text.find(kind) != std::string::npos) return true;
    return false;
}

// Wine's sequencer client: every WinMM device the program opens is a
// connection of one of its ports.
constexpr char kWineClient[] = "WINE midi driver";

// The clients whose ports Wine's client reads from: the WinMM inputs open.
std::vector<std::string> WinMmInputsOpen() {
    const std::vector<ClientBlock> blocks = SequencerClients();
    std::vector<std::string> read;
    for (const ClientBlock& block : blocks) {
        if (block.name != kWineClient) continue;
        std::istringstream lines(block.text);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find("Connected From:");
            if (at == std::string::npos) continue;
            std::istringstream from(line.substr(at + 15));
            std::string address;
            while (std::getline(from, address, ',')) {
                const int client = std::atoi(address.c_str());
                std::string name = std::to_string(client);
                for (const ClientBlock& other : blocks)
                    if (other.number == client) name = other.name;
                read.push_back(name);
            }
        }
    }
    return read;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += " " + name;
    return text.empty() ? " (none)" : text;
}

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The settings record: out and in device, 256 entries of 7 numbers, the
// number of entries in use and whether velocity 0 counts as note off.
void WriteSettings(const std::vector<std::vector<int32_t>>& entries) {
    std::vector<int32_t> record(2 + 256 * 7 + 2, 0);
    record[0] = 0;  // out: the index written beside the name below
    record[1] = 0;  // in: likewise
    for (size_t i = 0; i < 256; ++i) record[2 + i * 7 + 0] = 3;  // unused rows: nop
    for (size_t i = 0; i < entries.size(); ++i) std::copy(entries[i].begin(), entries[i].end(), record.begin() + 2 + i * 7);
    record[2 + 256 * 7] = static_cast<int32_t>(entries.size());
    fs::create_directories(g_data);
    std::ofstream(g_data / "setup_kv.ini", std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size() * 4));
    std::ofstream(g_data / "ports_kv.txt", std::ios::binary) << "in=winmm\t0\tKvSource - out\nout=winmm\t0\tKvSink - in\n";
}

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// One run of the program, its printed lines gathered by a thread.
class Program {
public:
    Program() {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execvp(g_command[0], g_command);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];  // kept open: the program's console must not end
        m_reader = std::thread([this, fd = out[0]] {
            FILE* lines = fdopen(fd, "r");
            char line[4096];
            while (std::fgets(line, sizeof line, lines) != nullptr) {
                std::string text(line);
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                std::printf("  | %s\n", text.c_str());
                std::fflush(stdout);
                std::lock_guard lock(m_mutex);
                m_lines.push_back(text);
            }
            fclose(lines);
        });
    }
    ~Program() {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_stdin >= 0) close(m_stdin);
        if (m_reader.joinable()) m_reader.join();
    }
    bool Running() const { return m_pid > 0 && !m_ended; }
    size_t CountLines(const std::string& start) {
        std::lock_guard lock(m_mutex);
        return std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
    // Ctrl+C as Wine delivers it to a console program: SIGINT to the
    // process. Wine runs the console handlers only for a process that has a
    // console, which it gives one whose stderr is a terminal (the VM's
    // console here): with every stdio on a pipe SIGINT does nothing.
    // Returns true when the program ended within the time; how it ended is
    // only shown: a process that used WinMM may die with SIGSEGV at its exit
    // under Wine in the VM, after its own shutdown is done, so the test
    // judges what arrived and what was saved.
    bool Interrupt(std::chrono::milliseconds timeout) {
        kill(m_pid, SIGINT);
        const auto start = Clock::now();
        const bool ended = WaitFor([this] { return Reap(); }, timeout);
        Info("ended " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) +
             " ms after SIGINT, " + Status());
        return ended;
    }

private:
    bool Reap() {
        if (m_ended) return true;
        if (waitpid(m_pid, &m_status, WNOHANG) != m_pid) return false;
        m_ended = true;
        return true;
    }
    std::string Status() const {
        if (!m_ended) return "still running";
        if (WIFEXITED(m_status)) return "exit code " + std::to_string(WEXITSTATUS(m_status));
        return "signal " + std::to_string(WTERMSIG(m_status));
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_status = 0;
    bool m_ended = false;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

bool WaitOpened(bool input) {
    // The output: the program's port writes to the sink. The input: the
    // source's port is read.
    return WaitFor([&] { return HasConnection("KvSink", "Connected From:") && (!input || HasConnection("KvSource", "Connecting To:")); },
                   std::chrono::seconds(90));
}

bool Sent(AlsaPeer& peer, const std::vector<uint8_t>& bytes) {
    for (int tries = 0; tries < 2000; ++tries) {
        if (peer.Send(bytes)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A note off for note on channel as any sender may write it.
bool NoteOff(const std::vector<uint32_t>& got, int channel, int note) {
    return std::any_of(got.begin(), got.end(), [&](uint32_t g) {
        const uint32_t status = g & 0xFF;
        const uint32_t key = g >> 8 & 0x7F;
        const uint32_t velocity = g >> 16 & 0x7F;
        return key == static_cast<uint32_t>(note) &&
               (status == 0x80u + channel || (status == 0x90u + channel && velocity == 0));
    });
}

// A side of the name file: the device by name, with the list position the
// record was written with (whatever it was).
bool Saved(const std::string& names, const std::string& side, const std::string& label) {
    std::istringstream lines(names);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string start = side + "=winmm\t";
        const size_t tab = line.find('\t', start.size());
        if (line.rfind(start, 0) == 0 && tab != std::string::npos && line.substr(tab + 1) == label) return true;
    }
    return false;
}

void MappedAndPassedThrough() {
    std::puts("== a mapped note at once, one delayed, one unmapped; the notes left sounding turned off at the end");
    AlsaPeer other("KvOther");
    AlsaPeer source("KvSource");
    AlsaPeer sink("KvSink");
    // note on ch1 60 -> note on ch2 64 at once; ch1 62 -> ch2 67 after 200 ms.
    WriteSettings({{0, 0, 60, 0, 1, 64, 0}, {0, 0, 62, 0, 1, 67, 200}});
    const fs::file_time_type written = fs::last_write_time(g_data / "ports_kv.txt");
    const auto start = Clock::now();
    Program program;
    Check(WaitOpened(true), "the program opens the named input and output");
    Info("opened " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) +
         " ms after start");
    const std::vector<std::string> inputs = WinMmInputsOpen();
    Check(inputs == std::vector<std::string>{"KvSource"}, "the source is the one input open (open:" + Joined(inputs) + ")");

    const auto sent = Clock::now();
    Check(Sent(source, {0x90, 60, 100}) && Sent(source, {0x90, 62, 101}) && Sent(source, {0x90, 70, 102}), "sent");
    sink.WaitForEvents(3, std::chrono::seconds(10));
    const std::vector<uint32_t> got = sink.Received();
    const std::vector<Clock::time_point> times = sink.ArrivalTimes();
    Check(got.size() == 3 && (got[0] & 0xFFFFFF) == 0x644091 && (got[1] & 0xFFFFFF) == 0x664690 &&
              (got[2] & 0xFFFFFF) == 0x654391,
          "ch1 60 -> ch2 64 at once, ch1 70 unchanged, then ch1 62 -> ch2 67 (got" + Hex(got) + ")");
    if (times.size() == 3) {
        const auto ms = [&](Clock::time_point t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t - sent).count(); };
        Info("arrivals " + std::to_string(ms(times[0])) + ", " + std::to_string(ms(times[1])) + ", " + std::to_string(ms(times[2])) +
             " ms after sending");
        Check(ms(times[2]) - ms(times[0]) >= 190, "the delayed note comes 200 ms after the first");
    }
    Check(WaitFor([&] { return program.CountLines("IN ") >= 3 && program.CountLines("OUT ") >= 3; }, std::chrono::seconds(5)),
          "--print shows what came in and went out");

    sink.ClearReceived();
    Check(program.Interrupt(std::chrono::seconds(60)), "Ctrl+C (SIGINT to the Wine process) ends the program");
    sink.WaitForEvents(3, std::chrono::seconds(5));
    const std::vector<uint32_t> reset = sink.Received();
    Info("at the end the sink got" + Hex(reset));
    Check(NoteOff(reset, 1, 64) && NoteOff(reset, 1, 67) && NoteOff(reset, 0, 70), "every note left sounding is turned off at the end");
    Check(fs::last_write_time(g_data / "setup_kv.ini") > written && fs::last_write_time(g_data / "ports_kv.txt") > written &&
              fs::file_size(g_data / "setup_kv.ini") == 7184,
          "the record and the names are saved at the end, the record whole");
    const std::string names = ReadText(g_data / "ports_kv.txt");
    Check(Saved(names, "in", "KvSource - out") && Saved(names, "out", "KvSink - in"),
          "the chosen devices are saved by name (" + names + ")");
}

void InputAbsentAtStart() {
    std::puts("== the chosen input missing at start: waited for, no other device taken");
    AlsaPeer other("KvOther");
    AlsaPeer sink("KvSink");
    Program program;
    Check(WaitOpened(false), "the output opens");
    // Longer than the program's slow look at the devices.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::vector<std::string> inputs = WinMmInputsOpen();
    Check(inputs.empty(), "no other device is opened in its place (open:" + Joined(inputs) + ")");
    Check(Sent(other, {0x90, 60, 100}), "sent from another device");
    sink.WaitForEvents(1, std::chrono::seconds(2));
    Check(sink.Received().empty(), "nothing is routed (got" + Hex(sink.Received()) + ")");
    Check(program.Interrupt(std::chrono::seconds(60)), "the program ends");
    const std::string names = ReadText(g_data / "ports_kv.txt");
    Check(Saved(names, "in", "KvSource - out"), "the missing input stays chosen (" + names + ")");
}

void InputBackAtRestart() {
    std::puts("== a restart with the input there routes again");
    AlsaPeer source("KvSource");
    AlsaPeer sink("KvSink");
    Program program;
    Check(WaitOpened(true), "the program opens the input");
    Check(Sent(source, {0x90, 60, 100}), "sent");
    sink.WaitForEvents(1, std::chrono::seconds(10));
    Check(sink.Received().size() >= 1 && (sink.Received()[0] & 0xFFFFFF) == 0x644091, "routed (got" + Hex(sink.Received()) + ")");
    Check(program.Interrupt(std::chrono::seconds(60)), "the program ends");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: %s DATA_FOLDER -- command [args...]\n", argv[0]);
        return 2;
    }
    if (!kv::test::AlsaSequencerHere()) {
        std::fprintf(stderr, "korvanta_driver: no ALSA sequencer here (run inside scripts/alsa-vm.sh)\n");
        return 2;
    }
    g_data = argv[1];
    g_command = argv + 3;
    const auto start = Clock::now();
    MappedAndPassedThrough();
    InputAbsentAtStart();
    InputBackAtRestart();
    std::printf("korvanta_driver: %d failed, %lld s\n", g_failures,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()));
    return g_failures == 0 ? 0 : 1;
}
