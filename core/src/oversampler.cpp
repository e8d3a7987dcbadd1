#include "oversampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RAT_OVERSAMPLER_SSE2 1
#endif

namespace {

constexpr double first_stage_attenuation_db = 110.0;
constexpr double later_stage_attenuation_db = 100.0;
constexpr double min_transition = 0.01;
constexpr double max_transition = 0.2499;
constexpr int max_series_terms = 1000;
constexpr double series_tail = 1e-100;

// Clamped so that the design stays within the section limit and the
// elliptic modulus stays inside (0, 1).
double clamp_transition(double transition) noexcept {
  if (!(transition >= min_transition)) return min_transition;  // also NaN
  return std::min(transition, max_transition);
}

// One pair of 64-bit lanes: lane 0 runs chain 0, lane 1 chain 1.
#if RAT_OVERSAMPLER_SSE2
using Lanes = __m128d;
inline Lanes lanes_load(const double* p) noexcept { return _mm_loadu_pd(p); }
inline void lanes_store(double* p, Lanes v) noexcept { _mm_storeu_pd(p, v); }
inline Lanes lanes_of(double lane0, double lane1) noexcept { return _mm_set_pd(lane1, lane0); }
inline double lane0(Lanes v) noexcept { return _mm_cvtsd_f64(v); }
inline double lane1(Lanes v) noexcept { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
// Lane 0 of `chain0`, lane 1 of `rest`.
inline Lanes merge_lane0(Lanes chain0, Lanes rest) noexcept { return _mm_move_sd(rest, chain0); }
inline Lanes allpass(Lanes x, Lanes x_prev, Lanes y_prev, Lanes c) noexcept {
  return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(x, y_prev), c), x_prev);
}
#else
struct Lanes {
  double v[2];
};
inline Lanes lanes_load(const double* p) noexcept { return {{p[0], p[1]}}; }
inline void lanes_store(double* p, Lanes v) noexcept { p[0] = v.v[0], p[1] = v.v[1]; }
inline Lanes lanes_of(double l0, double l1) noexcept { return {{l0, l1}}; }
inline double lane0(Lanes v) noexcept { return v.v[0]; }
inline double lane1(Lanes v) noexcept { return v.v[1]; }
inline Lanes merge_lane0(Lanes chain0, Lanes rest) noexcept { return {{chain0.v[0], rest.v[1]}}; }
inline Lanes allpass(Lanes x, Lanes x_prev, Lanes y_prev, Lanes c) noexcept {
  return {{(x.v[0] - y_prev.v[0]) * c.v[0] + x_prev.v[0], (x.v[1] - y_prev.v[1]) * c.v[1] + x_prev.v[1]}};
}
#endif

#define RAT_INLINE inline __attribute__((always_inline))
// The lane helpers only ever run inlined, so the vector ABI of an
// out-of-line call never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// One oversampler's stage in one register pair of lanes.
struct OneStage {
  using V = Lanes;
  HalfbandStage& stage;
  const double* in;
  double* out;

  RAT_INLINE V load(int k, double (HalfbandSection::*field)[2]) const noexcept {
    return lanes_load(stage.section[k].*field);
  }
  RAT_INLINE void store(int k, double (HalfbandSection::*field)[2], V v) const noexcept {
    lanes_store(stage.section[k].*field, v);
  }
  static RAT_INLINE V merge_chain0(V chain0, V rest) noexcept { return merge_lane0(chain0, rest); }
  static RAT_INLINE V apply(V x, V x_prev, V y_prev, V c) noexcept {
    return allpass(x, x_prev, y_prev, c);
  }
  RAT_INLINE V up_input(int j) const noexcept { return lanes_of(in[j], in[j]); }
  RAT_INLINE V down_input(int j) const noexcept { return lanes_of(in[2 * j + 1], in[2 * j]); }
  RAT_INLINE void up_output(int j, V x) const noexcept {
    out[2 * j] = lane0(x);
    out[2 * j + 1] = lane1(x);
  }
  RAT_INLINE void down_output(int j, V x) const noexcept { out[j] = 0.5 * (lane0(x) + lane1(x)); }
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

template <int Pairs, bool Odd, bool Up>
void run_stage(HalfbandStage& stage, const double* in, int count, double* out) noexcept {
  stage_body<Pairs, Odd, Up>(OneStage{stage, in, out}, count);
}

using StageKernel = void (*)(HalfbandStage&, const double*, int, double*) noexcept;

template <bool Up, int... Counts>
constexpr auto make_kernels(std::integer_sequence<int, Counts...>) {
  return std::array<StageKernel, sizeof...(Counts)>{&run_stage<Counts / 2, (Counts & 1) != 0, Up>...};
}

// Indexed by coefficient count 0 .. halfband_max_coefficients.
constexpr auto up_kernels =
    make_kernels<true>(std::make_integer_sequence<int, halfband_max_coefficients + 1>{});
constexpr auto down_kernels =
    make_kernels<false>(std::make_integer_sequence<int, halfband_max_coefficients + 1>{});

// The same kernels built for processors with AVX2, chosen at run time:
// three-operand instructions, and both oversamplers of a pair in the four
// lanes of one register. No fused multiply-add (AVX2 alone has none), so
// every lane rounds as the baseline build does. Windows builds keep to
// 16-byte vectors (that compiler does not realign the stack for spilled
// 32-byte registers): there the pair runs as two single oversamplers.
#if RAT_OVERSAMPLER_SSE2 && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define RAT_OVERSAMPLER_WIDE 1
#define RAT_WIDE_KERNEL __attribute__((target("avx2")))

template <int Pairs, bool Odd, bool Up>
RAT_WIDE_KERNEL void run_stage_wide(HalfbandStage& stage, const double* in, int count,
                                    double* out) noexcept {
  stage_body<Pairs, Odd, Up>(OneStage{stage, in, out}, count);
}

template <bool Up, int... Counts>
constexpr auto make_wide_kernels(std::integer_sequence<int, Counts...>) {
  return std::array<StageKernel, sizeof...(Counts)>{
      &run_stage_wide<Counts / 2, (Counts & 1) != 0, Up>...};
}
constexpr auto up_wide_kernels =
    make_wide_kernels<true>(std::make_integer_sequence<int, halfband_max_coefficients + 1>{});
constexpr auto down_wide_kernels =
    make_wide_kernels<false>(std::make_integer_sequence<int, halfband_max_coefficients + 1>{});

#ifndef _WIN32
#define RAT_OVERSAMPLER_PAIR 1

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

using PairKernel = void (*)(HalfbandStage&, HalfbandStage&, const double*, const double*, int,
                            double*, double*) noexcept;

template <int Pairs, bool Odd, bool Up>
RAT_WIDE_KERNEL void run_stage_pair(HalfbandStage& a, HalfbandStage& b, const double* in_a,
                                    const double* in_b, int count, double* out_a,
                                    double* out_b) noexcept {
  stage_body<Pairs, Odd, Up>(TwoStages{a, b, in_a, in_b, out_a, out_b}, count);
}

template <bool Up, int... Counts>
constexpr auto make_pair_kernels(std::integer_sequence<int, Counts...>) {
  return std::array<PairKernel, sizeof...(Counts)>{
      &run_stage_pair<Counts / 2, (Counts & 1) != 0, Up>...};
}
constexpr auto up_pair_kernels =
    make_pair_kernels<true>(std::make_integer_sequence<int, halfband_max_coefficients + 1>{});
constexpr auto down_pair_kernels =
    make_pair_kernels<false>(std::make_integer_sequence<int, halfband_max_coefficients + 1>{});
#endif

bool detect_wide_kernels() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
const bool wide_kernels_available = detect_wide_kernels();
#else
const bool wide_kernels_available = false;
#endif

inline int kernel_index(const HalfbandStage& stage) noexcept {
  return std::clamp(stage.coefficients, 0, halfband_max_coefficients);
}

void clear_stage(HalfbandStage& stage) noexcept {
  for (HalfbandSection& s : stage.section) {
    s.x_prev[0] = s.x_prev[1] = 0.0;
    s.y_prev[0] = s.y_prev[1] = 0.0;
  }
}

void load_stage(HalfbandStage& stage, const double* coefficients, int count) noexcept {
  stage = HalfbandStage{};
  for (HalfbandSection& s : stage.section) s.coefficient[0] = s.coefficient[1] = 1.0;
  for (int j = 0; j < count; ++j) stage.section[j / 2].coefficient[j % 2] = coefficients[j];
  stage.coefficients = count;
  stage.sections = (count + 1) / 2;
}

}  // namespace

double halfband_stage_transition(double fs, int stage, double passband_hz) noexcept {
  const double stage_output_rate = std::ldexp(fs, stage + 1);
  return 0.25 - std::min(0.48 * fs, passband_hz) / stage_output_rate;
}

int halfband_design_coefficients(double attenuation_db, double transition,
                                 double* coefficients) noexcept {
  constexpr double pi = std::numbers::pi;
  const double tbw = clamp_transition(transition);
  const double attenuation = std::clamp(std::isfinite(attenuation_db) ? attenuation_db : 100.0,
                                        1.0, 300.0);

  // Elliptic modulus and nome of the prototype.
  const double k = std::pow(std::tan((1.0 - 2.0 * tbw) * pi / 4.0), 2.0);
  const double s = std::pow(1.0 - k * k, 0.25);
  const double e = 0.5 * (1.0 - s) / (1.0 + s);
  const double e4 = std::pow(e, 4.0);
  const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

  const double p = std::pow(10.0, -attenuation / 10.0);
  const double a = p / (1.0 - p);
  int order = static_cast<int>(std::ceil(std::log(a * a / 16.0) / std::log(q)));
  if (order % 2 == 0) ++order;
  order = std::max(order, 3);
  const int count = std::min((order - 1) / 2, halfband_max_coefficients);

  for (int j = 0; j < count; ++j) {
    const double c = j + 1;
    double numerator = 0.0;
    for (int r = 0; r < max_series_terms; ++r) {
      const double term = ((r & 1) ? -1.0 : 1.0) * std::pow(q, double(r) * (r + 1)) *
                          std::sin((2.0 * r + 1.0) * c * pi / order);
      numerator += term;
      if (std::fabs(term) <= series_tail) break;
    }
    double denominator = 0.0;
    for (int r = 1; r < max_series_terms; ++r) {
      const double term = ((r & 1) ? -1.0 : 1.0) * std::pow(q, double(r) * r) *
                          std::cos(2.0 * r * c * pi / order);
      denominator += term;
      if (std::fabs(term) <= series_tail) break;
    }
    const double w = std::pow(q, 0.25) * numerator / (denominator + 0.5);
    const double w2 = w * w;
    const double t = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
    coefficients[j] = (1.0 - t) / (1.0 + t);
  }
  return count;
}

void oversampler_design(HalfbandOversampler& os, double fs, int factor,
                        double passband_hz) noexcept {
  const bool baseline_kernels = os.baseline_kernels;  // a choice of build, not of design
  os = HalfbandOversampler{};
  os.baseline_kernels = baseline_kernels;
  if (factor >= 8) {
    os.factor = 8;
    os.stages = 3;
  } else if (factor >= 4) {
    os.factor = 4;
    os.stages = 2;
  } else if (factor >= 2) {
    os.factor = 2;
    os.stages = 1;
  }
  for (int i = 0; i < os.stages; ++i) {
    double coefficients[halfband_max_coefficients];
    const double attenuation = i == 0 ? first_stage_attenuation_db : later_stage_attenuation_db;
    const int count = halfband_design_coefficients(
        attenuation, halfband_stage_transition(fs, i, passband_hz), coefficients);
    load_stage(os.up[i], coefficients, count);
    load_stage(os.down[i], coefficients, count);
  }
}

void oversampler_clear(HalfbandOversampler& os) noexcept {
  for (int i = 0; i < os.stages; ++i) {
    clear_stage(os.up[i]);
    clear_stage(os.down[i]);
  }
}

bool oversampler_wide_kernels_available() noexcept { return wide_kernels_available; }

namespace {

inline bool use_wide(const HalfbandOversampler& os) noexcept {
  return wide_kernels_available && !os.baseline_kernels;
}

inline StageKernel up_kernel(const HalfbandOversampler& os, int i) noexcept {
#if RAT_OVERSAMPLER_WIDE
  if (use_wide(os)) return up_wide_kernels[kernel_index(os.up[i])];
#endif
  return up_kernels[kernel_index(os.up[i])];
}

inline StageKernel down_kernel(const HalfbandOversampler& os, int i) noexcept {
#if RAT_OVERSAMPLER_WIDE
  if (use_wide(os)) return down_wide_kernels[kernel_index(os.down[i])];
#endif
  return down_kernels[kernel_index(os.down[i])];
}

#if RAT_OVERSAMPLER_PAIR
// Both run through the pair kernels: same stages and coefficient counts
// (the coefficients themselves may differ), and both allow wide kernels.
bool pair_runs_together(const HalfbandOversampler& a, const HalfbandOversampler& b) noexcept {
  if (!use_wide(a) || !use_wide(b) || a.stages != b.stages || a.factor != b.factor) return false;
  int differ = 0;
  for (int i = 0; i < oversampler_max_stages; ++i) {
    if (i < a.stages) {
      differ |= (a.up[i].coefficients ^ b.up[i].coefficients) |
                (a.down[i].coefficients ^ b.down[i].coefficients);
    }
  }
  return differ == 0;
}
#endif

}  // namespace

void oversampler_up_block(HalfbandOversampler& os, const double* x, int n,
                          double* out) noexcept {
  if (os.stages <= 0) {
    for (int j = 0; j < n; ++j) out[j] = x[j];
    return;
  }
  // Stages alternate between two scratch buffers; the last writes to out.
  double scratch[2][oversampler_max_block * oversampler_max_factor / 2];
  const double* source = x;
  int count = n;
  for (int i = 0; i < os.stages; ++i) {
    double* target = i == os.stages - 1 ? out : scratch[i % 2];
    up_kernel(os, i)(os.up[i], source, count, target);
    source = target;
    count *= 2;
  }
}

void oversampler_down_block(HalfbandOversampler& os, const double* in, int n,
                            double* out) noexcept {
  if (os.stages <= 0) {
    for (int j = 0; j < n; ++j) out[j] = in[j];
    return;
  }
  // After the first stage the values halve in place; the last stage writes
  // to out.
  double values[oversampler_max_block * oversampler_max_factor / 2];
  const double* source = in;
  int count = n * os.factor;
  for (int i = os.stages - 1; i >= 0; --i) {
    count /= 2;
    double* target = i == 0 ? out : values;
    down_kernel(os, i)(os.down[i], source, count, target);
    source = target;
  }
}

void oversampler_up(HalfbandOversampler& os, double x,
                    double (&out)[oversampler_max_factor]) noexcept {
  oversampler_up_block(os, &x, 1, out);
}

double oversampler_down(HalfbandOversampler& os,
                        const double (&in)[oversampler_max_factor]) noexcept {
  double y;
  oversampler_down_block(os, in, 1, &y);
  return y;
}

void oversampler_up_block_pair(HalfbandOversampler& a, HalfbandOversampler& b, const double* xa,
                               const double* xb, int n, double* out_a, double* out_b) noexcept {
#if RAT_OVERSAMPLER_PAIR
  if (a.stages > 0 && pair_runs_together(a, b)) {
    double scratch_a[2][oversampler_max_block * oversampler_max_factor / 2];
    double scratch_b[2][oversampler_max_block * oversampler_max_factor / 2];
    const double* source_a = xa;
    const double* source_b = xb;
    int count = n;
    for (int i = 0; i < a.stages; ++i) {
      const bool last = i == a.stages - 1;
      double* target_a = last ? out_a : scratch_a[i % 2];
      double* target_b = last ? out_b : scratch_b[i % 2];
      up_pair_kernels[kernel_index(a.up[i])](a.up[i], b.up[i], source_a, source_b, count, target_a,
                                             target_b);
      source_a = target_a;
      source_b = target_b;
      count *= 2;
    }
    return;
  }
#endif
  oversampler_up_block(a, xa, n, out_a);
  oversampler_up_block(b, xb, n, out_b);
}

void oversampler_down_block_pair(HalfbandOversampler& a, HalfbandOversampler& b,
                                 const double* in_a, const double* in_b, int n, double* out_a,
                                 double* out_b) noexcept {
#if RAT_OVERSAMPLER_PAIR
  if (a.stages > 0 && pair_runs_together(a, b)) {
    double values_a[oversampler_max_block * oversampler_max_factor / 2];
    double values_b[oversampler_max_block * oversampler_max_factor / 2];
    const double* source_a = in_a;
    const double* source_b = in_b;
    int count = n * a.factor;
    for (int i = a.stages - 1; i >= 0; --i) {
      count /= 2;
      double* target_a = i == 0 ? out_a : values_a;
      double* target_b = i == 0 ? out_b : values_b;
      down_pair_kernels[kernel_index(a.down[i])](a.down[i], b.down[i], source_a, source_b, count,
                                                 target_a, target_b);
      source_a = target_a;
      source_b = target_b;
    }
    return;
  }
#endif
  oversampler_down_block(a, in_a, n, out_a);
  oversampler_down_block(b, in_b, n, out_b);
}

void oversampler_up_pair(HalfbandOversampler& a, HalfbandOversampler& b, double xa, double xb,
                         double (&out_a)[oversampler_max_factor],
                         double (&out_b)[oversampler_max_factor]) noexcept {
  oversampler_up_block_pair(a, b, &xa, &xb, 1, out_a, out_b);
}

void oversampler_down_pair(HalfbandOversampler& a, HalfbandOversampler& b,
                           const double (&in_a)[oversampler_max_factor],
                           const double (&in_b)[oversampler_max_factor], double& ya,
                           double& yb) noexcept {
  oversampler_down_block_pair(a, b, in_a, in_b, 1, &ya, &yb);
}
