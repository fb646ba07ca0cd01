// SPDX-License-Identifier: GPL-3.0-or-later
// WinMM against a real ALSA sequencer, under Wine inside the test VM. Wine's
// MIDI driver offers the sequencer's ports as WinMM devices; the sequencer
// peers on the Linux side belong to winmm_peer, which started this program
// and does what the lines beginning with "@" ask, answering on our stdin.
//
// With --list the program only prints the devices it sees ("IN name",
// "OUT name"), for a look from a process started later.
//
// Prints PASS / FAIL per check, INFO for what Wine does where Windows may
// differ; exits 1 when a check failed.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiParser.h"
#include "midi/WinMmMidi.h"

namespace {

using kv::WinMmMidi;
using Clock = std::chrono::steady_clock;

int g_failures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

void Info(const std::string& what) {
    std::printf("INFO %s\n", what.c_str());
    std::fflush(stdout);
}

// One request to the peer side, one answer line.
std::string Peer(const std::string& request) {
    std::printf("@%s\n", request.c_str());
    std::fflush(stdout);
    char line[8192];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return "eof";
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
}

std::string Hex(uint32_t packed) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", packed & 0xFFFFFF);
    return text;
}

// What a peer received: "got N packed..." into the packed messages.
std::vector<uint32_t> Received(const std::string& answer) {
    std::vector<uint32_t> messages;
    if (answer.rfind("got ", 0) != 0) return messages;
    const char* p = answer.c_str() + 4;
    char* end = nullptr;
    std::strtoul(p, &end, 10);  // the count
    p = end;
    for (;;) {
        const unsigned long value = std::strtoul(p, &end, 16);
        if (end == p) break;
        messages.push_back(static_cast<uint32_t>(value));
        p = end;
    }
    return messages;
}

std::string Join(const std::vector<uint32_t>& messages) {
    std::string text;
    for (uint32_t m : messages) text += " " + Hex(m);
    return text;
}

bool Listed(const std::vector<std::string>& labels, const std::string& label) {
    for (const std::string& l : labels)
        if (l == label) return true;
    return false;
}

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() > end) return false;
        Sleep(5);
    }
    return true;
}

// The input callback of the tests: every short message straight back out,
// as the engine does with a message no entry matches.
struct Through {
    WinMmMidi* midi = nullptr;
    std::atomic<uint32_t> shortMessages{0};
    std::atomic<uint32_t> longData{0};
    std::atomic<uint32_t> lastShort{0};

    static void Proc(void* context, uint32_t code, uint32_t param1) {
        auto* self = static_cast<Through*>(context);
        if (code == MIM_DATA) {
            self->shortMessages.fetch_add(1);
            self->lastShort.store(param1);
            self->midi->SendShort(param1, kv::MidiParser::MessageLength(static_cast<uint8_t>(param1)));
        } else if (code == MIM_LONGDATA) {
            self->longData.fetch_add(1);
        }
    }
};

// Monitor lines, as the window's sink would take them.
class Lines final : public kv::MonitorSink {
public:
    void Append(kv::MonitorRecord record) noexcept override {
        const size_t at = m_count.fetch_add(1);
        if (at < kMax) m_records[at] = record;
    }
    std::vector<kv::MonitorRecord> Taken() const {
        const size_t n = std::min<size_t>(m_count.load(), kMax);
        return std::vector<kv::MonitorRecord>(m_records, m_records + n);
    }

private:
    static constexpr size_t kMax = 4096;
    kv::MonitorRecord m_records[kMax]{};
    std::atomic<size_t> m_count{0};
};

int ListOnly() {
    WinMmMidi midi;
    for (const std::string& label : midi.PortNames(true)) std::printf("IN %s\n", label.c_str());
    for (const std::string& label : midi.PortNames(false)) std::printf("OUT %s\n", label.c_str());
    return 0;
}

std::string ExePath() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    char utf8[MAX_PATH * 3];
    const int m = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), utf8, sizeof utf8, nullptr, nullptr);
    return std::string(utf8, m > 0 ? static_cast<size_t>(m) : 0);
}

// What a process started now lists.
std::vector<std::string> ListedByNewProcess() {
    std::vector<std::string> lines;
    const std::string command = "\"" + ExePath() + "\" --list";
    FILE* pipe = _popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(text);
    }
    _pclose(pipe);
    return lines;
}

void RunTests() {
    // The peers are there before the first WinMM call: Wine reads the
    // sequencer's ports once, when its MIDI driver starts.
    Check(Peer("make src KvSource").rfind("ok", 0) == 0, "a sending peer");
    Check(Peer("make dst KvSink").rfind("ok", 0) == 0, "a receiving peer");
    Check(Peer("make twin1 KvTwin").rfind("ok", 0) == 0, "a first twin");
    Check(Peer("make twin2 KvTwin").rfind("ok", 0) == 0, "a second twin of the same name");

    WinMmMidi midi;
    Lines losses;
    midi.ReportLossesTo(&losses);
    const std::vector<std::string> inputs = midi.PortNames(true);
    const std::vector<std::string> outputs = midi.PortNames(false);
    for (const std::string& label : inputs) Info("input: " + label);
    for (const std::string& label : outputs) Info("output: " + label);

    const std::string source = "KvSource - out";
    const std::string sink = "KvSink - in";
    Check(Listed(inputs, source) && Listed(outputs, sink), "the peers are listed as WinMM devices, named as Wine names them");
    Check(Listed(inputs, "KvTwin - out") && Listed(inputs, "KvTwin - out #2"), "twins are listed apart, the second as #2");
    Check(!Listed(inputs, "KvLate - out"), "a device not there at start is not listed");
    Check(!midi.OpenInput("KvLate - out", &Through::Proc, nullptr) && midi.InputError() == kv::MidiOpenError::NotListed,
          "opening a device not listed says so");

    Through through;
    through.midi = &midi;
    Check(midi.OpenOutput(sink), "the output opens");
    Check(midi.OpenInput(source, &Through::Proc, &through), "the input opens and starts");

    // A note and a run of numbered controllers through WinMM both ways.
    {
        std::vector<uint32_t> sent = {0x7F3C90};
        for (uint32_t n = 0; n < 200; ++n) sent.push_back(0xB0 | (n / 128 % 16) | (n / 16 % 8 + 16) << 8 | (n % 128) << 16);
        sent.push_back(0x003C80);
        Peer("clear dst");
        // In runs that Wine's input can hold: its driver reads the sequencer
        // into an input of 200 events that it empties one callback at a
        // time, and drops all of it, unannounced, when it overflows.
        constexpr size_t kRun = 16;
        bool sentAll = true;
        for (size_t from = 0; from < sent.size() && sentAll; from += kRun) {
            std::string request = "send src";
            for (size_t i = from; i < std::min(sent.size(), from + kRun); ++i) {
                char bytes[16];
                const uint32_t m = sent[i];
                std::snprintf(bytes, sizeof bytes, " %02X%02X%02X", m & 0xFF, m >> 8 & 0xFF, m >> 16 & 0xFF);
                request += bytes;
            }
            const std::string answer = Peer(request);
            sentAll = answer == "ok";
            if (!sentAll) Info("the peer could not send: " + answer);
            Peer("expect dst " + std::to_string(std::min(sent.size(), from + kRun)) + " 10000");
        }
        Check(sentAll, "the peer sends a note and 200 controllers");
        const std::vector<uint32_t> got = Received(Peer("expect dst " + std::to_string(sent.size()) + " 10000"));
        Check(got == sent, "note and controllers arrive through WinMM in and out, whole and in order" +
                               (got == sent ? std::string() : " (got" + Join(got) + ")"));
        Check(through.shortMessages.load() == sent.size(), "every one was handed to the callback once");
    }

    // System exclusive: counted once each as long data, nothing sent. More
    // messages than buffers: each must have been queued again.
    {
        Peer("clear dst");
        bool counted = true;
        const uint32_t before = through.longData.load();
        for (uint32_t i = 0; i < 3 * WinMmMidi::kSysexBuffers && counted; ++i) {
            char request[64];
            std::snprintf(request, sizeof request, "send src F07D01%02X03F7", i & 0x7F);
            Peer(request);
            counted = WaitUntil([&] { return through.longData.load() == before + i + 1; }, std::chrono::seconds(3));
            if (!counted) Info("long data stopped at " + std::to_string(through.longData.load() - before));
        }
        Check(counted, "each system exclusive message counts once as long data, " +
                           std::to_string(3 * WinMmMidi::kSysexBuffers) + " through " +
                           std::to_string(WinMmMidi::kSysexBuffers) + " buffers queued again");
        Peer("send src 903001");
        const std::vector<uint32_t> got = Received(Peer("expect dst 1 5000"));
        Check(got == std::vector<uint32_t>{0x013090}, "nothing of them goes out, a note after them does");
        Check(midi.Totals().errorsIn == 0 && midi.Totals().longErrorsIn == 0, "no input errors counted");
    }

    // The second of two twins, and only it.
    {
        Check(midi.OpenInput("KvTwin - out #2", &Through::Proc, &through), "the second twin opens by its label");
        Peer("clear dst");
        Peer("send twin1 914001");
        Peer("send twin2 924002");
        const std::vector<uint32_t> got = Received(Peer("expect dst 2 1500"));
        Check(got == std::vector<uint32_t>{0x024092}, "what the second twin sends arrives, the first twin's does not" +
                                                          (got.size() == 1 ? std::string() : " (got" + Join(got) + ")"));
        midi.CloseInput();
        Check(midi.OpenInput(source, &Through::Proc, &through), "the input opens again after closing");
    }

    // A device held here already: told as in use.
    {
        WinMmMidi other;
        const bool outOpened = other.OpenOutput(sink);
        Check(!outOpened && other.OutputError() == kv::MidiOpenError::InUse,
              "an output already open says in use (MMSYSERR_ALLOCATED), result " + std::to_string(other.OutputResult()));
        const bool inOpened = other.OpenInput(source, &Through::Proc, &through);
        Check(!inOpened && other.InputError() == kv::MidiOpenError::InUse,
              "an input already open says in use, result " + std::to_string(other.InputResult()));
    }

    // The reset: the notes sent and still on, then sustain off and all notes
    // off on the 16 channels, whole, in order, each shown.
    {
        // What the tests before left sounding goes first.
        midi.SendReset(nullptr);
        Received(Peer("expect dst 100000 1000"));
        Peer("clear dst");
        const uint32_t notesOn[] = {0x643C90, 0x644090, 0x644390, 0x7F2499, 0x503C90};
        for (uint32_t m : notesOn) midi.SendShort(m, 3);
        midi.SendShort(0x004090, 3);  // velocity 0: off again
        Received(Peer("expect dst 6 5000"));
        Peer("clear dst");
        std::vector<uint32_t> expected = {0x003C80, 0x004380, 0x002489};
        for (uint32_t ch = 0; ch < 16; ++ch) {
            expected.push_back(0xB0 | ch | 64 << 8);
            expected.push_back(0xB0 | ch | 123 << 8);
        }
        // The panic's reset: paced out on a thread of its own.
        Lines shown;
        const auto resetStart = Clock::now();
        midi.StartReset(&shown);
        Check(midi.ResetUnderWay(), "a panic returns while its reset is still being paced out");
        for (int i = 0; i < 1000 && midi.ResetUnderWay(); ++i) Sleep(10);
        const auto resetMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - resetStart).count();
        Check(!midi.ResetUnderWay(), "the panic's reset ends");
        const std::vector<uint32_t> got = Received(Peer("expect dst " + std::to_string(expected.size()) + " 10000"));
        Check(got == expected, "the reset arrives whole and in order" + (got == expected ? "" : " (got" + Join(got) + ")"));
        std::vector<uint32_t> lines;
        for (const kv::MonitorRecord& r : shown.Taken())
            if (r.kind == kv::MonitorKind::Short) lines.push_back(r.msg);
        Check(lines == expected && shown.Taken().size() == expected.size(), "each message of the reset is shown once");
        const auto pauses = static_cast<long long>((expected.size() - 1) / WinMmMidi::kResetBurst);
        Check(resetMs >= pauses * WinMmMidi::kResetPauseMs,
              "the reset is paced (" + std::to_string(resetMs) + " ms for " + std::to_string(expected.size()) + ")");
        Check(midi.Notes().Count() == 0, "no note is left on record after the reset");

        // A reset made while a panic's is under way (a switch, a close)
        // takes over: every note off arrives, the controllers last.
        Peer("clear dst");
        for (uint32_t m : notesOn) midi.SendShort(m, 3);
        Received(Peer("expect dst 5 5000"));
        Peer("clear dst");
        midi.StartReset(nullptr);
        midi.SendReset(nullptr);
        Check(!midi.ResetUnderWay() && midi.Notes().Count() == 0,
              "a reset made while a panic's is under way ends it and leaves no note on record");
        const std::vector<uint32_t> after = Received(Peer("expect dst 100000 1500"));
        bool offs = true;
        for (uint32_t off : {0x003C80u, 0x004080u, 0x004380u, 0x002489u})
            offs = offs && std::find(after.begin(), after.end(), off) != after.end();
        const std::vector<uint32_t> controllers(expected.end() - 32, expected.end());
        Check(offs && after.size() >= 32 && std::equal(controllers.begin(), controllers.end(), after.end() - 32),
              "every note off arrives and the controllers go out last" + (offs ? "" : " (got" + Join(after) + ")"));
    }

    // A device that comes after start.
    {
        Check(Peer("make late KvLate").rfind("ok", 0) == 0, "a peer that comes late");
        const uint64_t changesBefore = midi.ListChanges();
        bool seen = false;
        for (int i = 0; i < 10 && !seen; ++i) {
            midi.Rescan();
            seen = Listed(midi.PortNames(true), "KvLate - out");
            if (!seen) Sleep(200);
        }
        if (seen) {
            Check(midi.OpenInput("KvLate - out", &Through::Proc, &through), "the late device opens once it is listed");
            Peer("clear dst");
            Peer("send late 955505");
            Check(Received(Peer("expect dst 1 5000")) == std::vector<uint32_t>{0x055595}, "and carries a note");
        } else {
            Info("a running process does not see the late device: Wine reads the ports once per process");
            Check(midi.ListChanges() == changesBefore && midi.InputConnected(),
                  "rescanning an unchanged list counts no change and keeps the open input");
        }
        const std::vector<std::string> later = ListedByNewProcess();
        bool inLater = false;
        for (const std::string& line : later) inLater = inLater || line == "IN KvLate - out";
        Check(inLater, "a process started now lists the late device");
    }

    // A device that goes away while open: what Wine tells.
    {
        Peer("close dst");
        Sleep(100);
        const bool taken = midi.SendShort(0x7F3C90, 3);
        midi.FlushSends();
        Info(std::string("after the receiving peer ended: send taken ") + (taken ? "yes" : "no") +
             ", send errors " + std::to_string(midi.Totals().sendErrors) + ", output connected " +
             (midi.OutputConnected() ? "yes" : "no"));
        Peer("close src");
        Sleep(100);
        midi.Rescan();
        Info(std::string("after the sending peer ended: input connected ") + (midi.InputConnected() ? "yes" : "no") +
             ", still listed " + (Listed(midi.PortNames(true), source) ? "yes" : "no"));
    }

    midi.CloseInput();
    midi.CloseOutput();
}

}  // namespace

// Opens the first input and/or output listed and closes them again.
int OpenAndClose(const std::string& which) {
    WinMmMidi midi;
    Through through;
    through.midi = &midi;
    bool ok = true;
    if (which != "out" && !midi.PortNames(true).empty())
        ok = midi.OpenInput(midi.PortNames(true)[0], &Through::Proc, &through) && ok;
    if (which != "in" && !midi.PortNames(false).empty()) ok = midi.OpenOutput(midi.PortNames(false)[0]) && ok;
    if (which == "sysex-timeout") Sleep(500);
    midi.CloseInput();
    midi.CloseOutput();
    std::printf("open-close %s: %s\n", which.c_str(), ok ? "ok" : "failed");
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) return ListOnly();
    if (argc > 2 && std::strcmp(argv[1], "--open-close") == 0) return OpenAndClose(argv[2]);
    const auto started = Clock::now();
    RunTests();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    Info("tests took " + std::to_string(ms) + " ms");
    std::printf("%s: %d failed\n", g_failures == 0 ? "ALL PASSED" : "FAILED", g_failures);
    Peer("done " + std::to_string(g_failures));
    // Under Wine in the test VM a C++ program of this toolchain that opened
    // a WinMM MIDI device dies of a segmentation fault on its way out (a C
    // program does not); what the tests found is said, so end here.
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), g_failures == 0 ? 0 : 1);
    return g_failures == 0 ? 0 : 1;
}
