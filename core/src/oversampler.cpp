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
inline Lanes with_lane0(Lanes v, double x) noexcept { return _mm_move_sd(v, _mm_set_sd(x)); }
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
inline Lanes with_lane0(Lanes v, double x) noexcept { return {{x, v.v[1]}}; }
inline Lanes allpass(Lanes x, Lanes x_prev, Lanes y_prev, Lanes c) noexcept {
  return {{(x.v[0] - y_prev.v[0]) * c.v[0] + x_prev.v[0], (x.v[1] - y_prev.v[1]) * c.v[1] + x_prev.v[1]}};
}
#endif

// Runs `count` inputs through one stage in time order. The section memories
// stay in registers for the whole run, so successive inputs overlap in the
// pipeline instead of waiting on stores. Only the sections both chains use
// run as a pair; chain 0's extra section (odd counts) runs alone, which keeps
// chain 1's padded section an exact pass-through rather than a cancelling
// pole/zero pair. Up: in[j] feeds both chains, out[2j], out[2j+1] get chain 0
// and chain 1. Down: chain 0 takes in[2j+1], chain 1 in[2j], out[j] gets
// half their sum. out may alias in for the down direction.
template <int Pairs, bool Odd, bool Up>
void run_stage(HalfbandStage& stage, const double* in, int count, double* out) noexcept {
  Lanes c[Pairs > 0 ? Pairs : 1], x_prev[Pairs > 0 ? Pairs : 1], y_prev[Pairs > 0 ? Pairs : 1];
  for (int k = 0; k < Pairs; ++k) {
    c[k] = lanes_load(stage.section[k].coefficient);
    x_prev[k] = lanes_load(stage.section[k].x_prev);
    y_prev[k] = lanes_load(stage.section[k].y_prev);
  }
  // Chain 0's extra section, when the count is odd.
  double c_last = 0.0, x_prev_last = 0.0, y_prev_last = 0.0;
  if constexpr (Odd) {
    static_assert(Pairs < halfband_max_sections);
    c_last = stage.section[Pairs].coefficient[0];
    x_prev_last = stage.section[Pairs].x_prev[0];
    y_prev_last = stage.section[Pairs].y_prev[0];
  }

  for (int j = 0; j < count; ++j) {
    Lanes x = Up ? lanes_of(in[j], in[j]) : lanes_of(in[2 * j + 1], in[2 * j]);
    for (int k = 0; k < Pairs; ++k) {
      const Lanes y = allpass(x, x_prev[k], y_prev[k], c[k]);
      x_prev[k] = x;
      y_prev[k] = y;
      x = y;
    }
    if constexpr (Odd) {
      const double x0 = lane0(x);
      const double y0 = (x0 - y_prev_last) * c_last + x_prev_last;
      x_prev_last = x0;
      y_prev_last = y0;
      x = with_lane0(x, y0);
    }
    if constexpr (Up) {
      out[2 * j] = lane0(x);
      out[2 * j + 1] = lane1(x);
    } else {
      out[j] = 0.5 * (lane0(x) + lane1(x));
    }
  }

  for (int k = 0; k < Pairs; ++k) {
    lanes_store(stage.section[k].x_prev, x_prev[k]);
    lanes_store(stage.section[k].y_prev, y_prev[k]);
  }
  if constexpr (Odd) {
    stage.section[Pairs].x_prev[0] = x_prev_last;
    stage.section[Pairs].y_prev[0] = y_prev_last;
  }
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
  os = HalfbandOversampler{};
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

void oversampler_up(HalfbandOversampler& os, double x,
                    double (&out)[oversampler_max_factor]) noexcept {
  if (os.stages <= 0) {
    out[0] = x;
    return;
  }
  // Stages alternate between two scratch buffers; the last writes to out.
  double scratch[2][oversampler_max_factor];
  const double* source = &x;
  int count = 1;
  for (int i = 0; i < os.stages; ++i) {
    HalfbandStage& stage = os.up[i];
    double* target = i == os.stages - 1 ? out : scratch[i % 2];
    up_kernels[kernel_index(stage)](stage, source, count, target);
    source = target;
    count *= 2;
  }
}

double oversampler_down(HalfbandOversampler& os,
                        const double (&in)[oversampler_max_factor]) noexcept {
  if (os.stages <= 0) return in[0];
  double values[oversampler_max_factor];
  const double* source = in;
  int count = os.factor;
  for (int i = os.stages - 1; i >= 0; --i) {
    count /= 2;
    HalfbandStage& stage = os.down[i];
    down_kernels[kernel_index(stage)](stage, source, count, values);
    source = values;
  }
  return values[0];
}
