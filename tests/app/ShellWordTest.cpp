// SPDX-License-Identifier: GPL-3.0-or-later
// The words --list-ports prints, through the shells a user pastes them into:
// each comes back as the one argument it stands for, unchanged.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/ShellWord.h"

namespace kv::test {
namespace {

// What the shell hands a program as its first argument for the word, as a
// line pasted after a command name.
std::string FirstArgumentThrough(const char* shell, const std::string& word) {
    // printf prints its argument whole; a word split in two would show as
    // two lines, and a lost quote as an error (nothing on stdout).
    const std::string line = "printf '%s\\n' " + word;
    std::string command = std::string(shell) + " -c ";
    command += "'";
    for (const char c : line) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<no shell>";
    std::string out;
    std::array<char, 4096> buffer{};
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

TEST(ShellWord, EveryNameComesBackAsOneArgumentInEachShell) {
    const std::string names[] = {
        "jack:kvkeys:out",
        "alsa:Midi Through:Midi Through Port-0 14:0",
        "winmm:Keys #2",
        "#first",
        "jack:it's:out",
        "jack:\"quoted\":in",
        "jack:$HOME:`id`:$(id)",
        "alsa:a;b&c|d>e<f",
        "jack:*:?[a]{b,c}~",
        "jack:back\\slash",
        "jack:tab\there",
        "jack:シンセ:入力 1",
        "-dash",
        "",
    };
    int shells = 0;
    for (const char* shell : {"/bin/sh", "/bin/bash", "/bin/dash", "/usr/bin/zsh"}) {
        if (!std::filesystem::exists(shell)) continue;
        ++shells;
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(shell) + ": " + ShellWord(name));
            EXPECT_EQ(FirstArgumentThrough(shell, ShellWord(name)), name + "\n");
        }
    }
    EXPECT_GT(shells, 0);
    // Names with nothing special stay as they are, to read.
    EXPECT_EQ(ShellWord("jack:kvkeys:out"), "jack:kvkeys:out");
    EXPECT_EQ(ShellWord("simulator"), "simulator");
}

}  // namespace
}  // namespace kv::test
