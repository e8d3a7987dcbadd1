// Shared helpers of the circuit core tests: owned handles, test signals and
// harmonic analysis.
#ifndef RAT_CORE_TEST_SUPPORT_H
#define RAT_CORE_TEST_SUPPORT_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "rat_core.h"

namespace core_test {

struct CoreDeleter {
  void operator()(RatCore* core) const { rat_core_destroy(core); }
};
using CorePtr = std::unique_ptr<RatCore, CoreDeleter>;

inline CorePtr make_prepared(double fs, float distortion = 0.5f, float filter = 0.5f,
                             float volume = 0.5f) {
  CorePtr core(rat_core_create());
  if (!core) return core;
  rat_core_set_distortion(core.get(), distortion);
  rat_core_set_filter(core.get(), filter);
  rat_core_set_volume(core.get(), volume);
  rat_core_prepare(core.get(), fs, 64);
  return core;
}

inline std::vector<float> sine(double fs, double hz, double amplitude, int count) {
  std::vector<float> s(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    s[static_cast<size_t>(k)] =
        static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * k / fs));
  }
  return s;
}

// Plucked string (delay line with a two-point average), a guitar-like test
// signal with a sharp attack and a decaying harmonic tail; peak 0.5.
inline std::vector<float> plucked_string(double fs, double hz, int count, uint32_t seed = 1) {
  const int period = static_cast<int>(fs / hz);
  std::vector<double> line(static_cast<size_t>(period));
  uint32_t state = seed;
  for (double& v : line) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
  std::vector<double> out(static_cast<size_t>(count));
  double peak = 0.0;
  for (int k = 0; k < count; ++k) {
    const size_t i = static_cast<size_t>(k % period);
    const size_t j = static_cast<size_t>((k + 1) % period);
    const double v = line[i];
    line[i] = 0.996 * 0.5 * (line[i] + line[j]);
    out[static_cast<size_t>(k)] = v;
    peak = std::max(peak, std::fabs(v));
  }
  std::vector<float> s(out.size());
  for (size_t k = 0; k < out.size(); ++k) s[k] = static_cast<float>(0.5 * out[k] / peak);
  return s;
}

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
