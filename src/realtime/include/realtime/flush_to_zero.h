// Flush-to-zero: denormal results and inputs become zero, which keeps
// recursive filters from slowing down on decaying signals. The format
// adapters set it around the plug-in's audio calls, the worker for its own
// thread.
#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define ZIVE_RT_HAVE_MXCSR 1
#endif

namespace zive::rt {

#ifdef ZIVE_RT_HAVE_MXCSR
inline constexpr unsigned flush_to_zero_bits = 0x8000u | 0x0040u;  // FTZ | DAZ
#endif

// [thread-safe] For the rest of the calling thread's life.
inline void set_flush_to_zero_for_this_thread() noexcept {
#if defined(ZIVE_RT_HAVE_MXCSR)
    _mm_setcsr(_mm_getcsr() | flush_to_zero_bits);
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= std::uint64_t{1} << 24;
    asm volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

// [audio-thread] Sets flush-to-zero for the calling thread for its
// lifetime, then restores what was there.
class ScopedFlushToZero {
public:
#ifdef ZIVE_RT_HAVE_MXCSR
    ScopedFlushToZero() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | flush_to_zero_bits); }
    ~ScopedFlushToZero() { _mm_setcsr(saved_); }
#else
    ScopedFlushToZero() noexcept = default;
#endif
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
#ifdef ZIVE_RT_HAVE_MXCSR
    unsigned saved_;
#endif
};

}  // namespace zive::rt
