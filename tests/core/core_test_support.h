// Shared helpers of the circuit core tests: harmonic analysis, beside the
// handles and signals they share with the benchmarks.
#ifndef RAT_CORE_TEST_SUPPORT_H
#define RAT_CORE_TEST_SUPPORT_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "rat_core.h"
#include "rat_core_fixtures.h"

namespace core_test {

// Amplitude of the component at hz over x[begin, begin + count); exact for
// a whole number of periods.
inline double amplitude_at(const std::vector<float>& x, size_t begin, size_t count, double fs,
                           double hz) {
  double re = 0.0;
  double im = 0.0;
  for (size_t k = 0; k < count; ++k) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(k) / fs;
    re += x[begin + k] * std::cos(phase);
    im += x[begin + k] * std::sin(phase);
  }
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(count);
}

struct Harmonics {
  double fundamental = 0.0;
  double thd = 0.0;           // rms of harmonics 2.. over the fundamental
  double energy_above = 0.0;  // summed squared amplitudes of harmonics above a limit
};

inline Harmonics harmonics(const std::vector<float>& x, size_t begin, size_t count, double fs,
                           double hz, double limit_hz) {
  Harmonics h;
  h.fundamental = amplitude_at(x, begin, count, fs, hz);
  double sum = 0.0;
  for (int m = 2; m * hz < fs / 2.0; ++m) {
    const double a = amplitude_at(x, begin, count, fs, m * hz);
    sum += a * a;
    if (m * hz > limit_hz) h.energy_above += a * a;
  }
  h.thd = std::sqrt(sum) / h.fundamental;
  return h;
}

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

}  // namespace core_test

#endif
