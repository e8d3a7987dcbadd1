// The half-band stages' processing as templates over a stage accessor S
// (one oversampler, or two side by side); included only by the kernel
// files of each instruction set (oversampler_baseline.cpp,
// oversampler_avx2.cpp), which instantiate them with their own types.
#ifndef RAT_OVERSAMPLER_KERNEL_H
#define RAT_OVERSAMPLER_KERNEL_H

#include <emmintrin.h>

#include <array>
#include <utility>

#include "oversampler_kernels.h"

namespace oversampler_kernel {

#define RAT_INLINE inline __attribute__((always_inline))
// The lane helpers only ever run inlined, so the vector ABI of an
// out-of-line call never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// One oversampler's stage in one register pair of lanes (SSE2 intrinsics,
// VEX-encoded where the file is built for AVX2). Tag is the including
// file's own type, so each file's instances stay its own.
template <class Tag>
struct OneStage {
  using V = __m128d;
  HalfbandStage& stage;
  const double* in;
  double* out;

  RAT_INLINE V load(int k, double (HalfbandSection::*field)[2]) const noexcept {
    return _mm_loadu_pd(stage.section[k].*field);
  }
  RAT_INLINE void store(int k, double (HalfbandSection::*field)[2], V v) const noexcept {
    _mm_storeu_pd(stage.section[k].*field, v);
  }
  // Lane 0 of `chain0`, lane 1 of `rest`.
  static RAT_INLINE V merge_chain0(V chain0, V rest) noexcept { return _mm_move_sd(rest, chain0); }
  static RAT_INLINE V apply(V x, V x_prev, V y_prev, V c) noexcept {
    return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(x, y_prev), c), x_prev);
  }
  RAT_INLINE V up_input(int j) const noexcept { return _mm_set1_pd(in[j]); }
  RAT_INLINE V down_input(int j) const noexcept { return _mm_set_pd(in[2 * j], in[2 * j + 1]); }
  RAT_INLINE void up_output(int j, V x) const noexcept { _mm_storeu_pd(out + 2 * j, x); }
  RAT_INLINE void down_output(int j, V x) const noexcept {
    out[j] = 0.5 * (_mm_cvtsd_f64(x) + _mm_cvtsd_f64(_mm_unpackhi_pd(x, x)));
  }
};

// Runs `count` inputs through one stage in time order. The section memories
// stay in registers for the whole run, so successive inputs overlap in the
// pipeline instead of waiting on stores. A section's previous input is the
// previous output of the section before it, so only the first section's is
// read. Only the sections both chains use run as a pair; chain 0's extra
// section (odd counts) updates chain 0 only, which keeps chain 1's padded
// section an exact pass-through rather than a cancelling pole/zero pair. Up:
// in[j] feeds both chains, out[2j], out[2j+1] get chain 0 and chain 1. Down:
// chain 0 takes in[2j+1], chain 1 in[2j], out[j] gets half their sum. out
// may alias in for the down direction.
template <int Pairs, bool Odd, bool Up, typename S>
RAT_INLINE void stage_body(const S& s, int count) noexcept {
  using V = typename S::V;
  constexpr int used = Pairs + (Odd ? 1 : 0);
  V c[used > 0 ? used : 1], y_prev[used > 0 ? used : 1];
  if constexpr (used == 0) {
    for (int j = 0; j < count; ++j) {
      if constexpr (Up) {
        s.up_output(j, s.up_input(j));
      } else {
        s.down_output(j, s.down_input(j));
      }
    }
    return;
  } else {
    for (int k = 0; k < used; ++k) {
      c[k] = s.load(k, &HalfbandSection::coefficient);
      y_prev[k] = s.load(k, &HalfbandSection::y_prev);
    }
    V first_input = s.load(0, &HalfbandSection::x_prev);
    for (int j = 0; j < count; ++j) {
      V x = Up ? s.up_input(j) : s.down_input(j);
      V carry = first_input;
      first_input = x;
#pragma GCC unroll 12
      for (int k = 0; k < Pairs; ++k) {
        const V y = S::apply(x, carry, y_prev[k], c[k]);
        carry = y_prev[k];
        y_prev[k] = y;
        x = y;
      }
      if constexpr (Odd) {
        const V y = S::apply(x, carry, y_prev[Pairs], c[Pairs]);
        y_prev[Pairs] = S::merge_chain0(y, y_prev[Pairs]);
        x = S::merge_chain0(y, x);
      }
      if constexpr (Up) {
        s.up_output(j, x);
      } else {
        s.down_output(j, x);
      }
    }
    // Previous inputs written back for the record (later sections' are not
    // read, but the state stays what it means).
    if (count > 0) {
      if constexpr (Pairs > 0) s.store(0, &HalfbandSection::x_prev, first_input);
      for (int k = 1; k < Pairs; ++k) s.store(k, &HalfbandSection::x_prev, y_prev[k - 1]);
      if constexpr (Odd) {
        if constexpr (Pairs > 0) {
          s.store(Pairs, &HalfbandSection::x_prev,
                  S::merge_chain0(y_prev[Pairs - 1], s.load(Pairs, &HalfbandSection::x_prev)));
        } else {
          s.store(0, &HalfbandSection::x_prev,
                  S::merge_chain0(first_input, s.load(0, &HalfbandSection::x_prev)));
        }
      }
      for (int k = 0; k < used; ++k) s.store(k, &HalfbandSection::y_prev, y_prev[k]);
    }
  }
}

template <int Pairs, bool Odd, bool Up, class Tag>
void run_stage(HalfbandStage& stage, const double* in, int count, double* out) noexcept {
  stage_body<Pairs, Odd, Up>(OneStage<Tag>{stage, in, out}, count);
}

template <bool Up, class Tag, int... Counts>
constexpr auto make_kernels(std::integer_sequence<int, Counts...>) {
  return std::array<StageKernel, sizeof...(Counts)>{
      &run_stage<Counts / 2, (Counts & 1) != 0, Up, Tag>...};
}

}  // namespace oversampler_kernel

#endif
