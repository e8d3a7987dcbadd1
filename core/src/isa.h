// The instruction sets the core has kernels for, and the one this
// processor runs best. Each kernel family (circuit step, oversampler) keeps
// one table per set and picks it from here.
#ifndef RAT_ISA_H
#define RAT_ISA_H

#include <cstdint>

enum class Isa : uint8_t {
  baseline,  // x86-64 as every such processor has it (SSE2)
  avx2_fma,  // AVX2 with fused multiply-add
};

// The widest set this processor supports; decided once.
inline Isa isa_best() noexcept {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
  static const Isa best = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? Isa::avx2_fma
                                                                          : Isa::baseline;
  }();
  return best;
#else
  return Isa::baseline;
#endif
}

// A requested set this processor cannot run falls back to the baseline.
inline Isa isa_usable(Isa requested) noexcept {
  return requested == Isa::avx2_fma && isa_best() == Isa::avx2_fma ? Isa::avx2_fma : Isa::baseline;
}

inline const char* isa_name(Isa isa) noexcept {
  return isa == Isa::avx2_fma ? "avx2+fma" : "baseline";
}

#endif
