// Counts calls to the global allocation functions, which the counter's unit
// replaces for the whole test binary. Realtime tests arm it around the code
// that must never touch the heap.
#pragma once

#include <cstdint>

namespace zive::test {

enum class CountOn {
    every_thread,  // the worker and any other thread included
    this_thread,   // only the thread that armed the counter
};

// Starts counting from zero. [thread-safe]
void start_counting_allocations(CountOn where = CountOn::every_thread) noexcept;

// Stops counting and returns how many allocations it saw. [thread-safe]
std::uint64_t stop_counting_allocations() noexcept;

// The allocations seen so far, counting or not. [thread-safe]
std::uint64_t counted_allocations() noexcept;

}  // namespace zive::test
