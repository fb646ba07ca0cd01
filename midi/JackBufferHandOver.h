// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Clients of one JACK cycle hand port buffers to each other in shared memory,
// ordered by the server through futexes that ThreadSanitizer cannot see.
// These calls tell it about that hand-over; elsewhere they compile to nothing.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_TSAN_ANNOTATE 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KV_TSAN_ANNOTATE)
#define KV_TSAN_ANNOTATE 1
#endif
#ifdef KV_TSAN_ANNOTATE
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace kv {

// Call when the process callback takes a port buffer.
inline void JackBufferTaken([[maybe_unused]] void* buffer) {
#ifdef KV_TSAN_ANNOTATE
    __tsan_acquire(buffer);
#endif
}

// Call when the process callback is done writing a port buffer.
inline void JackBufferHandedOn([[maybe_unused]] void* buffer) {
#ifdef KV_TSAN_ANNOTATE
    __tsan_release(buffer);
#endif
}

}  // namespace kv
