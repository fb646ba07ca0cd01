#pragma once
// Arrays of megabytes that the MIDI path preallocates and fills at start
// (timer pools, queues). Where the system offers transparent huge pages on
// request, they are placed on them, so building one costs a handful of page
// faults rather than one per 4 KiB; elsewhere they are ordinary arrays.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace kv {

template <typename T>
class HugePageDeleter {
public:
    HugePageDeleter() noexcept = default;
    explicit HugePageDeleter(size_t count) noexcept : m_count(count) {}
    void operator()(T* items) const noexcept {
        std::destroy_n(items, m_count);
        std::free(items);
    }

private:
    size_t m_count = 0;
};

template <typename T>
using HugePageArray = std::unique_ptr<T[], HugePageDeleter<T>>;

// count value-initialised items.
template <typename T>
HugePageArray<T> MakeHugePageArray(size_t count) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    constexpr size_t kHugePage = size_t{2} << 20;
    const size_t bytes = count * sizeof(T);
    void* memory = nullptr;
    if (bytes >= kHugePage) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        memory = std::aligned_alloc(kHugePage, rounded);
        if (memory != nullptr) (void)madvise(memory, rounded, MADV_HUGEPAGE);  // a hint; refused is fine
    }
    if (memory == nullptr) memory = std::malloc(bytes > 0 ? bytes : 1);
    if (memory == nullptr) throw std::bad_alloc();
    T* items = static_cast<T*>(memory);
    std::uninitialized_value_construct_n(items, count);
    return HugePageArray<T>(items, HugePageDeleter<T>(count));
}

}  // namespace kv
