// Replaces every global allocation and deallocation function. An OBJECT
// library carries this unit, so each test binary that links it gets these
// definitions and not the runtime's.
#include "alloc_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <new>

namespace {

// Replaces the global new and delete operators with ones built on the C allocation functions, so
// that tests can count heap use. The forms of new all go through counted_alloc, which adds to one
// shared total while counting is armed for the whole process or for the calling thread.
// Deallocations are not counted. A test calls start_counting_allocations, runs the code in
// question and reads the total from stop_counting_allocations.
std::atomic<bool> counting_everywhere{false};
// Each thread has its own copy, so counting armed with this_thread must be stopped on the same
// thread.
thread_local bool counting_here = false;
std::atomic<std::uint64_t> allocations{0};

// Returns null on failure and leaves the reaction to the caller. The request is counted before
// memory is sought, so a failed one counts too. An alignment of 0 stands for the default.
void* counted_alloc(std::size_t size, std::size_t alignment = 0) noexcept {
    if (counting_everywhere.load(std::memory_order_relaxed) || counting_here)
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may answer a size of 0 with null, which would look like a failure, while new must
    // give a real pointer.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // Rounds up to a multiple of the alignment, which aligned_alloc may insist on: 100 bytes at
    // alignment 64 become 163 / 64 * 64 = 128.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
#if defined(_WIN32)
    return _aligned_malloc(rounded, alignment);
#else
    return std::aligned_alloc(alignment, rounded);
#endif
}

// Turns null into the exception that the ordinary forms of new promise; the nothrow forms call
// counted_alloc directly.
void* counted_alloc_or_throw(std::size_t size, std::size_t alignment = 0) {
    if (void* p = counted_alloc(size, alignment)) return p;
    throw std::bad_alloc();
}

// The Windows runtime frees over-aligned blocks with a function of their own.
void aligned_free(void* p) noexcept {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

std::size_t to_size(std::align_val_t a) noexcept { return static_cast<std::size_t>(a); }

}  // namespace

namespace zive::test {

void start_counting_allocations(CountOn where) noexcept {
    // Zeroing comes before arming, or an allocation counted in between would be wiped out.
    allocations.store(0);
    if (where == CountOn::this_thread)
        counting_here = true;
    else
        counting_everywhere.store(true);
}

std::uint64_t stop_counting_allocations() noexcept {
    // Clears both switches, so the caller need not say how counting was armed. The total stays
    // readable until the next start.
    counting_everywhere.store(false);
    counting_here = false;
    return allocations.load();
}

std::uint64_t counted_allocations() noexcept { return allocations.load(); }

}  // namespace zive::test

void* operator new(std::size_t size) { return counted_alloc_or_throw(size); }
// The array forms call the helper themselves instead of the plain operator, so one new[] counts
// once.
void* operator new[](std::size_t size) { return counted_alloc_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc_or_throw(size, to_size(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc_or_throw(size, to_size(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(size, to_size(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(size, to_size(a));
}
// free ignores null, as delete must.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The language calls the nothrow forms when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { aligned_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { aligned_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { aligned_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { aligned_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { aligned_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { aligned_free(p); }
