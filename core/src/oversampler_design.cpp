// Coefficient design of the half-band oversampler: run once at prepare
// time, apart from the processing kernels.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "oversampler.h"

namespace {

constexpr double first_stage_attenuation_db = 110.0;
constexpr double later_stage_attenuation_db = 100.0;
constexpr double min_transition = 0.01;
constexpr double max_transition = 0.2499;
// Terms shrink roughly as q to the power r squared, so the tail test normally ends a series after
// a few terms; this count only bounds the loop.
constexpr int max_series_terms = 1000;
constexpr double series_tail = 1e-100;

// Clamped so that the design stays within the section limit and the
// elliptic modulus stays inside (0, 1).
double clamp_transition(double transition) noexcept {
  if (!(transition >= min_transition)) return min_transition;  // also NaN
  return std::min(transition, max_transition);
}

// Clears the memories alone. A padded section has coefficient 1, where equal memories cancel and
// the output equals the input.
void clear_stage(HalfbandStage& stage) noexcept {
  for (HalfbandSection& s : stage.section) {
    s.x_prev[0] = s.x_prev[1] = 0.0;
    s.y_prev[0] = s.y_prev[1] = 0.0;
  }
}

// Deals the coefficients out alternately to the two chains. A count of 5 puts coefficients 0, 2
// and 4 in chain 0 and 1 and 3 in chain 1, giving 3 sections, with chain 1's last one left at the
// padding value 1.
void load_stage(HalfbandStage& stage, const double* coefficients, int count) noexcept {
  stage = HalfbandStage{};
  for (HalfbandSection& s : stage.section) s.coefficient[0] = s.coefficient[1] = 1.0;
  for (int j = 0; j < count; ++j) stage.section[j / 2].coefficient[j % 2] = coefficients[j];
  stage.coefficients = count;
  stage.sections = (count + 1) / 2;
}

}  // namespace

double halfband_stage_transition(double fs, int stage, double passband_hz) noexcept {
  // For fs 48000 and a 20000 Hz passband, stage 0 gives 0.25 - 20000 / 96000, about 0.042, and
  // stage 1 gives about 0.146. The wider transition lets later stages use fewer coefficients.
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
  // Truncated series q = e + 2e^5 + 15e^9 + 150e^13 in nested form.
  const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

  const double p = std::pow(10.0, -attenuation / 10.0);
  const double a = p / (1.0 - p);
  // Both logarithms are negative, so the ratio is positive. The order is rounded up and made odd:
  // 8 becomes 9, which gives 4 coefficients. The floor of 3 guarantees at least one, and the cap
  // keeps writes inside the caller's array.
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
    // The denominator sum starts at r = 1, and its r = 0 term enters here as 0.5 because the
    // common factor 2 has been cancelled.
    const double w = std::pow(q, 0.25) * numerator / (denominator + 0.5);
    const double w2 = w * w;
    const double t = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
    coefficients[j] = (1.0 - t) / (1.0 + t);
  }
  return count;
}

void oversampler_design(HalfbandOversampler& os, double fs, int factor,
                        double passband_hz) noexcept {
  const Isa isa = os.isa;  // a choice of build, not of design
  // Resets all stages, including those a smaller factor no longer uses.
  os = HalfbandOversampler{};
  os.isa = isa;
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
    // One design serves both directions, but each direction keeps its own memories.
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

