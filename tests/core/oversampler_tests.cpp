// Half-band oversampler: designed counts, pass band, image and alias
// rejection measured on the signal, and the state handling the core relies on.
#include "oversampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

static_assert(std::is_trivially_copyable_v<HalfbandOversampler>,
              "the core copies oversampler state as plain memory");

// The factor the core picks for a host rate.
int core_factor(double fs) { return fs <= 50000.0 ? 8 : fs <= 100000.0 ? 4 : 2; }

HalfbandOversampler designed(double fs, int factor) {
  HalfbandOversampler os;
  oversampler_design(os, fs, factor);
  return os;
}

double up_down(HalfbandOversampler& os, double x) {
  double buffer[oversampler_max_factor] = {};
  oversampler_up(os, x, buffer);
  return oversampler_down(os, buffer);
}

std::vector<double> run_up_down(HalfbandOversampler& os, const std::vector<double>& in) {
  std::vector<double> out(in.size());
  for (size_t n = 0; n < in.size(); ++n) out[n] = up_down(os, in[n]);
  return out;
}

std::vector<double> run_up(HalfbandOversampler& os, const std::vector<double>& in) {
  std::vector<double> out;
  out.reserve(in.size() * os.factor);
  double buffer[oversampler_max_factor] = {};
  for (double x : in) {
    oversampler_up(os, x, buffer);
    out.insert(out.end(), buffer, buffer + os.factor);
  }
  return out;
}

std::vector<double> run_down(HalfbandOversampler& os, const std::vector<double>& in) {
  std::vector<double> out;
  double buffer[oversampler_max_factor] = {};
  for (size_t n = 0; n + os.factor <= in.size(); n += os.factor) {
    std::copy_n(in.begin() + n, os.factor, buffer);
    out.push_back(oversampler_down(os, buffer));
  }
  return out;
}

// Samples of cos at a frequency with a whole number of cycles per second.
std::vector<double> tone(double frequency, double rate, size_t count, double amplitude = 1.0) {
  std::vector<double> x(count);
  for (size_t n = 0; n < count; ++n) x[n] = amplitude * std::sin(2.0 * pi * frequency * n / rate);
  return x;
}

std::vector<double> noise(size_t count, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(count);
  for (double& v : x) v = u(rng);
  return x;
}

// Complex amplitude of bin k of a rectangular DFT over y[start, start + length).
// With whole cycles in the window a steady tone falls on one bin and leaks
// nowhere, so levels far below the tone can be read directly.
std::complex<double> dft_bin(const std::vector<double>& y, size_t start, size_t length, size_t k) {
  std::complex<double> sum = 0.0;
  for (size_t n = 0; n < length; ++n) {
    const size_t phase = (k * n) % length;
    sum += y[start + n] * std::polar(1.0, -2.0 * pi * double(phase) / double(length));
  }
  return sum * (2.0 / double(length));
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

bool bit_identical(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Response of one designed half-band filter, straight from its definition
// 0.5 (A0(z^2) + z^-1 A1(z^2)), at f as a fraction of its sample rate.
double halfband_response_db(const double* coefficients, int count, double f) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> chain[2] = {1.0, 1.0};
  for (int j = 0; j < count; ++j) chain[j % 2] *= (coefficients[j] + z2) / (1.0 + coefficients[j] * z2);
  return db(std::abs(0.5 * (chain[0] + z1 * chain[1])));
}

TEST(OversamplerDesign, FactorFollowsTheRequest) {
  const struct {
    int requested, factor, stages;
  } cases[] = {{16, 8, 3}, {8, 8, 3}, {7, 4, 2}, {4, 4, 2}, {3, 2, 1},
               {2, 2, 1},  {1, 1, 0}, {0, 1, 0}, {-5, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    const HalfbandOversampler os = designed(48000.0, c.requested);
    EXPECT_EQ(os.factor, c.factor);
    EXPECT_EQ(os.stages, c.stages);
  }
}

// Counts are allpass coefficients of a stage (both chains together; chain 0
// takes the odd one), stage 0 being the one next to the host rate.
TEST(OversamplerDesign, CoefficientsPerStageAtTheCoreRates) {
  const struct {
    double fs;
    std::vector<int> coefficients;
  } cases[] = {{48000.0, {9, 5, 5}}, {44100.0, {11, 5, 5}}, {96000.0, {6, 5}}, {192000.0, {5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs);
    const HalfbandOversampler os = designed(c.fs, core_factor(c.fs));
    ASSERT_EQ(os.stages, int(c.coefficients.size()));
    ASSERT_EQ(os.factor, 1 << os.stages);
    for (int i = 0; i < os.stages; ++i) {
      SCOPED_TRACE(i);
      const HalfbandStage& up = os.up[i];
      const HalfbandStage& down = os.down[i];
      EXPECT_EQ(up.coefficients, c.coefficients[i]);
      EXPECT_EQ(down.coefficients, c.coefficients[i]);
      EXPECT_EQ(up.sections, (c.coefficients[i] + 1) / 2);
      for (int s = 0; s < halfband_max_sections; ++s) {
        for (int lane = 0; lane < 2; ++lane) {
          const int j = 2 * s + lane;
          const double value = up.section[s].coefficient[lane];
          EXPECT_EQ(value, down.section[s].coefficient[lane]);
          if (j < up.coefficients) {
            // Poles of a stable allpass, in ascending order.
            EXPECT_GT(value, 0.0);
            EXPECT_LT(value, 1.0);
            if (j > 0) {
              EXPECT_GT(value, up.section[(j - 1) / 2].coefficient[(j - 1) % 2]);
            }
          } else {
            EXPECT_EQ(value, 1.0) << "unused sections pass through";
          }
        }
      }
    }
  }
}

// The designer against the definition of the filter it designs: flat pass
// band, the requested attenuation from the stop-band edge to Nyquist.
TEST(OversamplerDesign, HalfbandMeetsItsDesignTargets) {
  const struct {
    double attenuation_db, transition;
  } cases[] = {{110.0, halfband_stage_transition(48000.0, 0, 20000.0)},
               {110.0, halfband_stage_transition(44100.0, 0, 20000.0)},
               {100.0, halfband_stage_transition(48000.0, 1, 20000.0)},
               {100.0, halfband_stage_transition(48000.0, 2, 20000.0)},
               {110.0, halfband_stage_transition(22050.0, 0, 20000.0)},
               {60.0, 0.1},
               {140.0, 0.01},
               {100.0, 0.2499}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attenuation_db << " dB, transition " << c.transition);
    double coefficients[halfband_max_coefficients];
    const int count = halfband_design_coefficients(c.attenuation_db, c.transition, coefficients);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, halfband_max_coefficients);
    double worst_stop = -1000.0, worst_pass = 0.0;
    for (int step = 0; step <= 4000; ++step) {
      const double stop_f = 0.25 + c.transition / 2 + (0.25 - c.transition / 2) * step / 4000.0;
      worst_stop = std::max(worst_stop, halfband_response_db(coefficients, count, stop_f));
      const double pass_f = (0.25 - c.transition / 2) * step / 4000.0;
      worst_pass = std::max(worst_pass, std::fabs(halfband_response_db(coefficients, count, pass_f)));
    }
    EXPECT_LE(worst_stop, -c.attenuation_db);
    EXPECT_LT(worst_pass, 1e-5);
    // A half-band filter is 3 dB down at a quarter of its rate.
    EXPECT_NEAR(halfband_response_db(coefficients, count, 0.25), db(std::sqrt(0.5)), 1e-9);
  }
}

TEST(OversamplerDesign, NonsenseRatesStillGiveAStableDesign) {
  for (double fs : {0.0, -48000.0, 1.0, std::nan(""), 1e9}) {
    SCOPED_TRACE(fs);
    HalfbandOversampler os = designed(fs, 8);
    for (int i = 0; i < os.stages; ++i) {
      EXPECT_GE(os.up[i].coefficients, 1);
      EXPECT_LE(os.up[i].coefficients, halfband_max_coefficients);
      for (int j = 0; j < os.up[i].coefficients; ++j) {
        const double value = os.up[i].section[j / 2].coefficient[j % 2];
        EXPECT_TRUE(value > 0.0 && value < 1.0) << value;
      }
    }
    const std::vector<double> out = run_up_down(os, noise(2000, 3));
    for (double y : out) ASSERT_TRUE(std::isfinite(y));
  }
}

TEST(Oversampler, FactorOneIsTheIdentity) {
  HalfbandOversampler os = designed(48000.0, 1);
  for (double x : {0.0, -0.0, 1.0, -0.37, 1e30, 4.9e-324, -1e-300}) {
    double buffer[oversampler_max_factor] = {};
    oversampler_up(os, x, buffer);
    EXPECT_EQ(std::memcmp(&buffer[0], &x, sizeof x), 0);
    const double y = oversampler_down(os, buffer);
    EXPECT_EQ(std::memcmp(&y, &x, sizeof x), 0);
  }
}

TEST(Oversampler, ConstantInputSettlesAtUnityGain) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    SCOPED_TRACE(fs);
    HalfbandOversampler os = designed(fs, core_factor(fs));
    const std::vector<double> up = run_up(os, std::vector<double>(4000, 1.0));
    for (size_t n = up.size() - 64; n < up.size(); ++n) EXPECT_NEAR(up[n], 1.0, 1e-12);
    HalfbandOversampler round_trip = designed(fs, core_factor(fs));
    EXPECT_NEAR(run_up_down(round_trip, std::vector<double>(4000, 1.0)).back(), 1.0, 1e-12);
  }
}

// Up then down keeps the level of everything the pass band is meant to keep.
TEST(Oversampler, PassBandLevelIsKept) {
  const double frequencies[] = {20.0, 1000.0, 10000.0, 19990.0};
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    for (double f : frequencies) {
      SCOPED_TRACE(testing::Message() << fs << " Hz, tone " << f);
      HalfbandOversampler os = designed(fs, core_factor(fs));
      const size_t settle = size_t(fs / 2), length = size_t(fs / 10);  // 10 Hz bins
      const std::vector<double> in = tone(f, fs, settle + length, 0.5);
      const std::vector<double> out = run_up_down(os, in);
      const size_t bin = size_t(f / 10.0);
      const double error_db =
          db(std::abs(dft_bin(out, settle, length, bin)) / std::abs(dft_bin(in, settle, length, bin)));
      EXPECT_LT(std::fabs(error_db), 0.01);
      if (f == 1000.0) std::printf("[ figure ] %6.0f Hz host: 1 kHz level error %.3g dB\n", fs, error_db);
    }
  }
}

// A tone at the host rate is up-sampled; every image it leaves at the high
// rate (m fs +- f0) is read from the spectrum there. The tone at the
// passband limit puts the first image just inside stage 0's stop band; the
// tone at stage 0's pass-band edge puts it on the stop-band edge itself.
TEST(Oversampler, UpSamplingRejectsImages) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    const double stage0_pass_edge =
        2.0 * fs * (0.25 - halfband_stage_transition(fs, 0, 20000.0) / 2.0);
    for (double f0 : {20000.0, std::round(stage0_pass_edge)}) {
      SCOPED_TRACE(testing::Message() << fs << " Hz, tone " << f0);
      HalfbandOversampler os = designed(fs, core_factor(fs));
      const double high_rate = fs * os.factor;
      const size_t settle = size_t(fs / 2), length = size_t(fs);  // 1 Hz bins
      const std::vector<double> up = run_up(os, tone(f0, fs, settle + length));
      const size_t start = settle * os.factor, high_length = length * os.factor;
      const double level = std::abs(dft_bin(up, start, high_length, size_t(f0)));
      EXPECT_NEAR(db(level), 0.0, 0.01);

      double worst = 1000.0;
      for (int m = 1; m <= os.factor / 2; ++m) {
        for (double image : {m * fs - f0, m * fs + f0}) {
          if (image >= high_rate / 2.0) continue;
          const double rejection =
              db(level / std::abs(dft_bin(up, start, high_length, size_t(image))));
          // Stage 0 is designed for 110 dB, the later stages for 100 dB.
          EXPECT_GE(rejection, m == 1 && image < fs ? 110.0 : 100.0) << "image at " << image;
          worst = std::min(worst, rejection);
          if (m == 1 && image < fs)
            std::printf("[ figure ] %6.0f Hz host, tone %5.0f Hz: first image at %6.0f Hz down %.1f dB\n",
                        fs, f0, image, rejection);
        }
      }
      std::printf("[ figure ] %6.0f Hz host, tone %5.0f Hz: worst image down %.1f dB\n", fs, f0, worst);
    }
  }
}

// Everything in the up-sampled signal that is not the tone itself: the sum
// of all images and noise, relative to the tone.
TEST(Oversampler, UpSampledToneIsCleanOverTheWholeBand) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    SCOPED_TRACE(fs);
    const double f0 = 20000.0;
    HalfbandOversampler os = designed(fs, core_factor(fs));
    const size_t settle = size_t(fs / 2), length = size_t(fs / 10);
    const std::vector<double> up = run_up(os, tone(f0, fs, settle + length));
    const size_t start = settle * os.factor, high_length = length * os.factor;
    const std::complex<double> a = dft_bin(up, start, high_length, size_t(f0 / 10.0));
    double residual = 0.0, total = 0.0;
    for (size_t n = 0; n < high_length; ++n) {
      const double phase = 2.0 * pi * double((size_t(f0 / 10.0) * n) % high_length) / double(high_length);
      const double fitted = a.real() * std::cos(phase) - a.imag() * std::sin(phase);
      residual += (up[start + n] - fitted) * (up[start + n] - fitted);
      total += up[start + n] * up[start + n];
    }
    const double clean_db = -10.0 * std::log10(residual / total);
    EXPECT_GE(clean_db, 100.0);
    std::printf("[ figure ] %6.0f Hz host: 20 kHz tone up-sampled, all images together %.1f dB down\n",
                fs, clean_db);
  }
}

// A tone at the high rate that would fold onto f0 at the host rate.
TEST(Oversampler, DownSamplingRejectsAliases) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    double worst = 1000.0;
    for (double f0 : {1000.0, 20000.0}) {
      HalfbandOversampler probe = designed(fs, core_factor(fs));
      const double high_rate = fs * probe.factor;
      for (int m = 1; m < probe.factor; ++m) {
        for (double source : {m * fs - f0, m * fs + f0}) {
          if (source >= high_rate / 2.0) continue;
          SCOPED_TRACE(testing::Message() << fs << " Hz host, " << source << " Hz folding onto " << f0);
          HalfbandOversampler os = designed(fs, core_factor(fs));
          const size_t settle = size_t(fs / 2), length = size_t(fs / 10);
          const std::vector<double> out =
              run_down(os, tone(source, high_rate, (settle + length) * os.factor));
          const double rejection = -db(std::abs(dft_bin(out, settle, length, size_t(f0 / 10.0))));
          EXPECT_GE(rejection, m == 1 ? 110.0 : 100.0);
          worst = std::min(worst, rejection);
        }
      }
    }
    std::printf("[ figure ] %6.0f Hz host: worst alias folding onto 1 or 20 kHz down %.1f dB\n", fs, worst);
  }
}

// The dry path relies on this: two instances of one configuration, one of
// them reused from another rate, have the same delay and phase to the bit.
TEST(Oversampler, SameConfigurationSameResponse) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    SCOPED_TRACE(fs);
    HalfbandOversampler fresh = designed(fs, core_factor(fs));
    HalfbandOversampler reused = designed(fs == 48000.0 ? 96000.0 : 48000.0, 8);
    run_up_down(reused, noise(3000, 7));
    oversampler_design(reused, fs, core_factor(fs));

    std::vector<double> in = tone(1000.0, fs, size_t(fs));
    const std::vector<double> extra = noise(in.size(), 11);
    for (size_t n = 0; n < in.size(); ++n) in[n] += 0.1 * extra[n];
    const std::vector<double> a = run_up_down(fresh, in);
    EXPECT_TRUE(bit_identical(a, run_up_down(reused, in)));

    // Delay of the round trip at 1 kHz, from the phase of a clean tone.
    HalfbandOversampler os = designed(fs, core_factor(fs));
    const size_t settle = size_t(fs / 2), length = size_t(fs / 10);
    const std::vector<double> x = tone(1000.0, fs, settle + length);
    const std::vector<double> y = run_up_down(os, x);
    const double phase = std::arg(dft_bin(y, settle, length, 100) / dft_bin(x, settle, length, 100));
    const double delay = -phase / (2.0 * pi * 1000.0 / fs);
    EXPECT_GT(delay, 0.0);
    std::printf("[ figure ] %6.0f Hz host: round trip phase delay at 1 kHz %.3f host samples\n", fs, delay);
  }
}

TEST(Oversampler, ClearIsAFreshStart) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    SCOPED_TRACE(fs);
    HalfbandOversampler used = designed(fs, core_factor(fs));
    run_up_down(used, noise(5000, 1));
    const HalfbandOversampler before_clear = used;
    oversampler_clear(used);
    for (int i = 0; i < used.stages; ++i) {
      EXPECT_EQ(used.up[i].coefficients, before_clear.up[i].coefficients);
      for (int s = 0; s < halfband_max_sections; ++s)
        EXPECT_EQ(std::memcmp(used.up[i].section[s].coefficient, before_clear.up[i].section[s].coefficient,
                              sizeof(double) * 2),
                  0);
    }
    HalfbandOversampler fresh = designed(fs, core_factor(fs));
    const std::vector<double> in = noise(4000, 2);
    EXPECT_TRUE(bit_identical(run_up_down(used, in), run_up_down(fresh, in)));
  }
}

TEST(Oversampler, CopiedStateContinuesBitIdentically) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    SCOPED_TRACE(fs);
    HalfbandOversampler source = designed(fs, core_factor(fs));
    run_up_down(source, noise(3000, 5));

    // The destination was set up differently and has its own history.
    HalfbandOversampler assigned = designed(22050.0, 2);
    run_up_down(assigned, noise(500, 6));
    assigned = source;
    HalfbandOversampler copied_bytes;
    std::memcpy(static_cast<void*>(&copied_bytes), &source, sizeof source);

    const std::vector<double> in = noise(4000, 8);
    const std::vector<double> expected = run_up_down(source, in);
    EXPECT_TRUE(bit_identical(run_up_down(assigned, in), expected));
    EXPECT_TRUE(bit_identical(run_up_down(copied_bytes, in), expected));
  }
}

}  // namespace

namespace {

// Filter memories of every stage, as bytes (the build flag excluded).
bool same_memories(const HalfbandOversampler& a, const HalfbandOversampler& b) {
  return std::memcmp(a.up, b.up, sizeof a.up) == 0 && std::memcmp(a.down, b.down, sizeof a.down) == 0;
}

// Stand-in for the circuit between up- and down-sampling: every high-rate
// sample changed, so that down-sampling sees other values than up produced.
void bend(double (&buffer)[oversampler_max_factor], int factor) {
  for (int k = 0; k < factor; ++k) buffer[k] = std::tanh(3.0 * buffer[k]) + 1e-3 * k;
}

struct PairCase {
  double fs_a, fs_b;
  int factor_a, factor_b;
};

}  // namespace

// The AVX2 kernels (one oversampler, or both of a pair in one register)
// must give exactly the bits of the baseline kernels, each channel as if
// it ran alone, memories included; unlike designs fall back to one at a
// time.
TEST(Oversampler, KernelBuildsAndPairsGiveTheBaselineBits) {
  const PairCase cases[] = {
      {44100.0, 44100.0, 8, 8}, {48000.0, 48000.0, 8, 8},   {96000.0, 96000.0, 4, 4},
      {192000.0, 192000.0, 2, 2}, {44100.0, 48000.0, 8, 8}, {48000.0, 96000.0, 8, 8},
      {48000.0, 48000.0, 8, 4}, {22050.0, 22050.0, 8, 8},   {48000.0, 48000.0, 1, 1},
  };
  std::printf("[ figure ] best kernels: %s\n", isa_name(isa_best()));
  for (const PairCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.fs_a) + " x" + std::to_string(c.factor_a) + " / " +
                 std::to_string(c.fs_b) + " x" + std::to_string(c.factor_b));
    HalfbandOversampler ref_a = designed(c.fs_a, c.factor_a);
    HalfbandOversampler ref_b = designed(c.fs_b, c.factor_b);
    ref_a.isa = ref_b.isa = Isa::baseline;
    HalfbandOversampler single_a = designed(c.fs_a, c.factor_a);
    HalfbandOversampler pair_a = designed(c.fs_a, c.factor_a);
    HalfbandOversampler pair_b = designed(c.fs_b, c.factor_b);

    const std::vector<double> xa = noise(3000, 21);
    std::vector<double> xb = noise(3000, 22);
    for (size_t n = 1000; n < 1100; ++n) xb[n] = 40.0;  // a hard hit on one channel only
    bool same = true;
    for (size_t n = 0; n < xa.size() && same; ++n) {
      double ra[oversampler_max_factor] = {}, rb[oversampler_max_factor] = {};
      double sa[oversampler_max_factor] = {};
      double pa[oversampler_max_factor] = {}, pb[oversampler_max_factor] = {};
      oversampler_up(ref_a, xa[n], ra);
      oversampler_up(ref_b, xb[n], rb);
      oversampler_up(single_a, xa[n], sa);
      oversampler_up_block_pair(pair_a, pair_b, &xa[n], &xb[n], 1, pa, pb);
      same = std::memcmp(ra, sa, sizeof ra) == 0 && std::memcmp(ra, pa, sizeof ra) == 0 &&
             std::memcmp(rb, pb, sizeof rb) == 0;
      bend(ra, ref_a.factor);
      bend(rb, ref_b.factor);
      bend(sa, single_a.factor);
      bend(pa, pair_a.factor);
      bend(pb, pair_b.factor);
      const double ya = oversampler_down(ref_a, ra);
      const double yb = oversampler_down(ref_b, rb);
      const double ys = oversampler_down(single_a, sa);
      double ypa = 0.0, ypb = 0.0;
      oversampler_down_block_pair(pair_a, pair_b, pa, pb, 1, &ypa, &ypb);
      same = same && std::memcmp(&ya, &ys, sizeof ya) == 0 && std::memcmp(&ya, &ypa, sizeof ya) == 0 &&
             std::memcmp(&yb, &ypb, sizeof yb) == 0;
      same = same && same_memories(ref_a, single_a) && same_memories(ref_a, pair_a) &&
             same_memories(ref_b, pair_b);
      if (!same) ADD_FAILURE() << "first difference at host sample " << n;
    }
  }
}
