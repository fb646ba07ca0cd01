#pragma once
// Until the concurrent room has a Windows file for its huge-page arrays:
// the hint is refused, and the aligned path (arrays of 2 MiB and more)
// falls back to malloc.
#include <cstddef>
#define MADV_HUGEPAGE 14
inline int madvise(void*, size_t, int) { return -1; }
namespace std {
inline void* aligned_alloc(size_t, size_t) { return nullptr; }
}  // namespace std
