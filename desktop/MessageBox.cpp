#include "desktop/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace kv {

namespace {
void PrintToStderr(const std::string& text, BoxModality) { std::fprintf(stderr, "korvanta: %s\n", text.c_str()); }
std::atomic<MessageBoxHandler> g_handler{&PrintToStderr};
}  // namespace

void ShowMessageBox(const std::string& text, BoxModality modality) { g_handler.load()(text, modality); }

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return g_handler.exchange(handler ? handler : &PrintToStderr);
}

}  // namespace kv
