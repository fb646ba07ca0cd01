// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/MessageBox.h"

#include <atomic>
#include <string>

#include "concurrent/LineOutput.h"

namespace kv {

namespace {
void PrintToStderr(const std::string& text, BoxModality) { PrintMessage(text); }
std::atomic<MessageBoxHandler> g_handler{&PrintToStderr};
}  // namespace

void PrintMessage(const std::string& text) {
    std::string line = "korvanta: ";
    for (const char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
    line += '\n';
    // In one call, so that lines of two threads never interleave.
    WriteText(stderr, line);
}

void ShowMessageBox(const std::string& text, BoxModality modality) { g_handler.load()(text, modality); }

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return g_handler.exchange(handler ? handler : &PrintToStderr);
}

}  // namespace kv
