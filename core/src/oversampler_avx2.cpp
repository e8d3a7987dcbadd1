// The oversampler's stage kernels for processors with AVX2 (built with
// AVX2 and FMA enabled but no contraction: every lane rounds as the
// baseline build does, so both give the same bits). Both oversamplers of a
// pair run in the four lanes of one register; Windows builds keep to
// 16-byte vectors (that compiler does not realign the stack for spilled
// 32-byte registers), so there a pair runs as two oversamplers.
#include "oversampler_kernel.h"

namespace {

struct Avx2 {};

constexpr auto up = oversampler_kernel::make_kernels<true, Avx2>(
    std::make_integer_sequence<int, halfband_max_coefficients + 1>{});
constexpr auto down = oversampler_kernel::make_kernels<false, Avx2>(
    std::make_integer_sequence<int, halfband_max_coefficients + 1>{});

#ifndef _WIN32
// Four lanes as a plain vector type: the helpers below carry no target of
// their own and only ever run inlined into the AVX2 kernels.
typedef double Lanes4 __attribute__((vector_size(32)));
typedef double Halves __attribute__((vector_size(16), aligned(8), may_alias));

RAT_INLINE Lanes4 halves_of(const double* low, const double* high) noexcept {
  const Halves l = *reinterpret_cast<const Halves*>(low);
  const Halves h = *reinterpret_cast<const Halves*>(high);
  return __builtin_shufflevector(l, h, 0, 1, 2, 3);
}
RAT_INLINE void store_halves(double* low, double* high, Lanes4 v) noexcept {
  *reinterpret_cast<Halves*>(low) = __builtin_shufflevector(v, v, 0, 1);
  *reinterpret_cast<Halves*>(high) = __builtin_shufflevector(v, v, 2, 3);
}

// Two oversamplers' stages (same coefficient count) in one register: lanes
// 0 and 1 are the first oversampler's chains, lanes 2 and 3 the second's.
struct TwoStages {
  using V = Lanes4;
  HalfbandStage& a;
  HalfbandStage& b;
  const double* in_a;
  const double* in_b;
  double* out_a;
  double* out_b;

  RAT_INLINE V load(int k, double (HalfbandSection::*field)[2]) const noexcept {
    return halves_of(a.section[k].*field, b.section[k].*field);
  }
  RAT_INLINE void store(int k, double (HalfbandSection::*field)[2], V v) const noexcept {
    store_halves(a.section[k].*field, b.section[k].*field, v);
  }
  static RAT_INLINE V merge_chain0(V chain0, V rest) noexcept {
    return __builtin_shufflevector(chain0, rest, 0, 5, 2, 7);
  }
  static RAT_INLINE V apply(V x, V x_prev, V y_prev, V c) noexcept {
    return (x - y_prev) * c + x_prev;
  }
  RAT_INLINE V up_input(int j) const noexcept { return V{in_a[j], in_a[j], in_b[j], in_b[j]}; }
  RAT_INLINE V down_input(int j) const noexcept {
    const V v = halves_of(in_a + 2 * j, in_b + 2 * j);
    return __builtin_shufflevector(v, v, 1, 0, 3, 2);
  }
  RAT_INLINE void up_output(int j, V x) const noexcept { store_halves(out_a + 2 * j, out_b + 2 * j, x); }
  RAT_INLINE void down_output(int j, V x) const noexcept {
    // lane 0 + lane 1 and lane 2 + lane 3, in that operand order.
    const V sum = (x + __builtin_shufflevector(x, x, 1, 0, 3, 2)) * 0.5;
    out_a[j] = sum[0];
    out_b[j] = sum[2];
  }
};

template <int Pairs, bool Odd, bool Up>
void run_stage_pair(HalfbandStage& a, HalfbandStage& b, const double* in_a,
                                    const double* in_b, int count, double* out_a,
                                    double* out_b) noexcept {
  oversampler_kernel::stage_body<Pairs, Odd, Up>(TwoStages{a, b, in_a, in_b, out_a, out_b}, count);
}

template <bool Up, int... Counts>
constexpr auto make_pair_kernels(std::integer_sequence<int, Counts...>) {
  return std::array<StagePairKernel, sizeof...(Counts)>{
      &run_stage_pair<Counts / 2, (Counts & 1) != 0, Up>...};
}
constexpr auto up_pair = make_pair_kernels<true>(
    std::make_integer_sequence<int, halfband_max_coefficients + 1>{});
constexpr auto down_pair = make_pair_kernels<false>(
    std::make_integer_sequence<int, halfband_max_coefficients + 1>{});
#endif

}  // namespace

#ifndef _WIN32
const OversamplerKernels oversampler_kernels_avx2_fma = {up.data(), down.data(), up_pair.data(),
                                                         down_pair.data()};
#else
const OversamplerKernels oversampler_kernels_avx2_fma = {up.data(), down.data(), nullptr, nullptr};
#endif
