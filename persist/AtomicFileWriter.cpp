// SPDX-License-Identifier: GPL-3.0-or-later
#include "persist/AtomicFileWriter.h"

#include <atomic>

#include "persist/NativeFile.h"

namespace kv {

namespace {

std::atomic<WriteFaultHook> g_faultHook{nullptr};

bool Fails(WriteStep step) {
    const WriteFaultHook hook = g_faultHook.load();
    return hook != nullptr && hook(step);
}

}  // namespace

WriteFaultHook SetWriteFaultHook(WriteFaultHook hook) { return g_faultHook.exchange(hook); }

bool WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t size) {
    return SaveWholeFile(path, data, size, &Fails);
}

}  // namespace kv
