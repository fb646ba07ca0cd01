// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux side of the WinMM test: starts the Windows test program (under
// Wine) with its standard input and output on pipes, passes through what it
// prints, and carries out the requests it prints as lines beginning with "@"
// on sequencer clients of its own (AlsaPeer), answering with one line each:
//
//   @make KEY NAME           a client named NAME ("in" and "out" ports)  -> ok CLIENT | fail
//   @close KEY               ends it (its ports go away)                 -> ok
//   @send KEY HEX...         each HEX one message's bytes, from "out"    -> ok | fail
//   @clear KEY               forgets what "in" received                  -> ok
//   @expect KEY COUNT MS     waits up to MS for COUNT messages at "in"   -> got N PACKED...
//   @done FAILURES           the program's verdict, its last request    -> ok
//
// Exits 0 when the program said it found no failure, else 1. The program's
// exit status is reported but not judged: under Wine in the test VM a
// program that opened a WinMM device can die of a fault after its verdict.
//
//   winmm_peer -- wine korvanta_winmm_tests.exe

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AlsaPeer.h"

namespace {

using kv::test::AlsaPeer;

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string Handle(std::map<std::string, std::unique_ptr<AlsaPeer>>& peers, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    std::string key;
    in >> verb >> key;
    if (verb == "done") return "ok";  // the verdict is read by main
    if (verb == "make") {
        std::string name;
        in >> name;
        auto peer = std::make_unique<AlsaPeer>(name);
        if (!peer->Ok()) return "fail";
        const int client = peer->Client();
        peers[key] = std::move(peer);
        return "ok " + std::to_string(client);
    }
    const auto found = peers.find(key);
    if (found == peers.end()) return "fail no peer " + key;
    AlsaPeer& peer = *found->second;
    if (verb == "close") {
        peer.Close();
        return "ok";
    }
    if (verb == "clear") {
        peer.ClearReceived();
        return "ok";
    }
    if (verb == "send") {
        std::string hex;
        // The peer's client is non-blocking: while Wine's input is full (its
        // driver hands each event to the callback thread one at a time, slow
        // under emulation) the sequencer refuses, and the peer tries again.
        for (int n = 0; in >> hex; ++n) {
            int tries = 0;
            while (!peer.Send(Bytes(hex))) {
                if (++tries == 5000) return "fail at " + std::to_string(n) + " " + hex;
                usleep(1000);
            }
        }
        return "ok";
    }
    if (verb == "expect") {
        size_t count = 0;
        long ms = 0;
        in >> count >> ms;
        peer.WaitForEvents(count, std::chrono::milliseconds(ms));
        const std::vector<uint32_t> got = peer.Received();
        std::string answer = "got " + std::to_string(got.size());
        char text[16];
        for (uint32_t packed : got) {
            std::snprintf(text, sizeof text, " %06X", packed & 0xFFFFFF);
            answer += text;
        }
        return answer;
    }
    return "fail unknown " + verb;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s -- command [args...]\n", argv[0]);
        return 1;
    }
    if (!kv::test::AlsaSequencerHere()) {
        std::fprintf(stderr, "winmm_peer: no ALSA sequencer here (run inside scripts/alsa-vm.sh)\n");
        return 1;
    }
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        execvp(argv[first], argv + first);
        std::perror("winmm_peer: exec");
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    FILE* requests = fdopen(fromChild[0], "r");
    FILE* answers = fdopen(toChild[1], "w");

    std::map<std::string, std::unique_ptr<AlsaPeer>> peers;
    int verdict = -1;  // failures the program counted; -1 until it says
    char line[65536];
    while (std::fgets(line, sizeof line, requests) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty() || text[0] != '@') {
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            continue;
        }
        if (text.rfind("@done ", 0) == 0) verdict = std::atoi(text.c_str() + 6);
        const std::string answer = Handle(peers, text.substr(1));
        std::fprintf(answers, "%s\n", answer.c_str());
        std::fflush(answers);
    }
    fclose(answers);
    int status = 0;
    waitpid(child, &status, 0);
    peers.clear();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "winmm_peer: the program ended with %s %d\n", WIFEXITED(status) ? "exit code" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    if (verdict < 0) {
        std::fprintf(stderr, "winmm_peer: the program ended without its verdict\n");
        return 1;
    }
    return verdict == 0 ? 0 : 1;
}
