// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a UTF-8 file through the program's own text output, for a test to
// see what arrives on a console or through a pipe:
//
//   kv_console_text_driver lines FILE   each line of FILE as --print writes it
//                                       (DroppingLineWriter on stdout)
//   kv_console_text_driver text FILE    FILE whole as a message is written
//                                       (WriteText on stderr)
//
// Exit code 0 when everything was written, 1 when not, 2 for a wrong
// command line.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "concurrent/DroppingLineWriter.h"
#include "concurrent/LineOutput.h"

namespace {

bool ReadFile(const char* path, std::string& text) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return false;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    return std::fclose(in) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string command = argv[1];
    std::string text;
    if (!ReadFile(argv[2], text)) return 1;
    if (command == "text") {
        kv::WriteText(stderr, text);
        return 0;
    }
    if (command != "lines") return 2;
    kv::DroppingLineWriter writer(_fileno(stdout), nullptr);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (!writer.Write(std::string_view(text).substr(at, next - at))) return 1;
        at = next;
    }
    return writer.Finish(std::chrono::seconds(20)) ? 0 : 1;
}
