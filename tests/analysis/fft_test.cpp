// The windowed magnitude spectrum against a direct DFT and against the
// textbook figures of a Hann-windowed sine.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/lumora.h"

namespace zive {
namespace {

// Direct O(N^2) transform in double of the same windowed, scaled spectrum.
std::vector<double> direct_magnitudes(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<double> out(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double w = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * double(i) / double(n - 1)));
      const double angle = -2.0 * std::numbers::pi * double(k) * double(i) / double(n);
      sum += double(x[i]) * w * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    out[k] = std::abs(sum) * 2.0 / double(n);
  }
  return out;
}

TEST(MagnitudeSpectrum, MatchesDirectDft) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (std::size_t n : {2u, 4u, 8u, 64u, 1024u, 4096u}) {
    SCOPED_TRACE(n);
    std::vector<float> x(n);
    for (float& v : x) v = uniform(rng);
    std::vector<float> out(n / 2, -1.0f);
    ASSERT_TRUE(magnitude_spectrum(x, n, out));
    const std::vector<double> ref = direct_magnitudes(x);
    double worst = 0.0;
    for (std::size_t k = 0; k < n / 2; ++k) worst = std::max(worst, std::abs(out[k] - ref[k]));
    // White noise of unit range: bins near 1/sqrt(N); float rounding stays far below.
    EXPECT_LT(worst, 2e-6) << "worst bin error";
  }
}

TEST(MagnitudeSpectrum, UsesTheNewestSamples) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(3000);
  for (float& v : x) v = uniform(rng);
  const std::vector<float> newest(x.end() - 1024, x.end());
  std::vector<float> out(512);
  std::vector<std::complex<float>> work(1024);
  ASSERT_TRUE(magnitude_spectrum(x, 1024, out, work));
  const std::vector<double> ref = direct_magnitudes(newest);
  for (std::size_t k = 0; k < 512; ++k) ASSERT_NEAR(out[k], ref[k], 2e-6) << k;
}

struct ToneCase {
  std::size_t n;
  std::size_t bin;
  float amplitude;
};

TEST(MagnitudeSpectrum, HannSineFigures) {
  // A sine on a bin centre shows half its amplitude in that bin (the
  // window's coherent gain, (N-1)/N for this symmetric form), a quarter in
  // each neighbour, and next to nothing two bins away.
  const ToneCase cases[] = {{4096, 256, 2.0f}, {4096, 37, 0.5f}, {1024, 64, 1.0f}, {1024, 300, 0.1f}};
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.bin);
    std::vector<float> x(c.n);
    for (std::size_t i = 0; i < c.n; ++i)
      x[i] = c.amplitude * float(std::sin(2.0 * std::numbers::pi * double(c.bin * i) / double(c.n)));
    std::vector<float> out(c.n / 2);
    ASSERT_TRUE(magnitude_spectrum(x, c.n, out));
    const float a = c.amplitude;
    EXPECT_NEAR(out[c.bin], a / 2, a * 2e-3f);
    EXPECT_NEAR(out[c.bin - 1], a / 4, a * 2e-3f);
    EXPECT_NEAR(out[c.bin + 1], a / 4, a * 2e-3f);
    EXPECT_LT(out[c.bin + 3], a * 1e-3f);
    EXPECT_LT(out[c.bin - 3], a * 1e-3f);
  }
}

TEST(MagnitudeSpectrum, RefusesUnusableArguments) {
  std::vector<float> x(4096, 0.5f);
  std::vector<float> out(2048, -1.0f);
  std::vector<std::complex<float>> work(4096);
  struct Case {
    const char* name;
    std::size_t samples, n, out, work;
  };
  const Case cases[] = {
      {"not a power of two", 4096, 1000, 2048, 4096}, {"zero", 4096, 0, 2048, 4096},
      {"one", 4096, 1, 2048, 4096},                   {"too few samples", 1023, 1024, 512, 1024},
      {"output too short", 4096, 1024, 511, 1024},    {"work too short", 4096, 1024, 512, 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(magnitude_spectrum(std::span<const float>(x).first(c.samples), c.n,
                                    std::span<float>(out).first(c.out),
                                    std::span<std::complex<float>>(work).first(c.work)));
    EXPECT_EQ(out[0], -1.0f) << "output untouched";
  }
}

}  // namespace
}  // namespace zive
