// Flush-to-zero around the plug-in's audio calls: denormal results and
// inputs become zero, which keeps recursive filters from slowing down on
// decaying signals.
#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define ZIVE_FW_HAVE_MXCSR 1
#endif

namespace zive::fw {

// [audio-thread] Sets flush-to-zero and denormals-are-zero for the calling
// thread for its lifetime, then restores what was there.
class ScopedFlushToZero {
public:
#ifdef ZIVE_FW_HAVE_MXCSR
    ScopedFlushToZero() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | flush_bits); }
    ~ScopedFlushToZero() { _mm_setcsr(saved_); }
#else
    ScopedFlushToZero() noexcept = default;
#endif
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
#ifdef ZIVE_FW_HAVE_MXCSR
    static constexpr unsigned flush_bits = 0x8000u | 0x0040u;  // FTZ | DAZ
    unsigned saved_;
#endif
};

}  // namespace zive::fw
