// Spectrogram: band layout, band magnitudes, the band record, the audio-side
// gate and the editor-side snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "analysis/lumora.h"

namespace zive {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// The 96 bands cut 20 Hz..20 kHz into equal ratios, so band 0 ends at 20 * 1.07461 = 21.49 Hz.
// Band 53 is centred near 940 Hz and band 54 near 1010 Hz, which puts the 1 kHz switch between
// transforms there.
TEST(LumoraBands, EdgesAt48k) {
  const LumoraBandRange first = lumora_band_range(0, 48000.0f);
  EXPECT_NEAR(first.low_hz, 20.0f, 1e-4f);
  EXPECT_NEAR(first.high_hz, 21.49f, 0.005f);
  EXPECT_NEAR(lumora_band_range(95, 48000.0f).high_hz, 20000.0f, 0.05f);
  for (std::size_t i = 0; i < lumora_band_count; ++i) {
    SCOPED_TRACE(i);
    const LumoraBandRange b = lumora_band_range(i, 48000.0f);
    EXPECT_EQ(b.long_transform, i <= 53) << "bands 0..53 long, 54..95 short";
    EXPECT_LT(b.low_hz, b.high_hz);
    if (i + 1 < lumora_band_count) {
      EXPECT_FLOAT_EQ(b.high_hz, lumora_band_range(i + 1, 48000.0f).low_hz);
    }
    // Logarithmic spacing: every band is the same ratio wide (1000^(1/96)).
    EXPECT_NEAR(b.high_hz / b.low_hz, 1.07461f, 1e-4f);
  }
}

TEST(LumoraBands, GeometricCentreChoosesTheTransform) {
  // The long transform serves every band whose geometric centre lies below
  // 1 kHz. At 32 kHz band 56 (964..1033 Hz, centre 998 Hz) is the last one.
  struct Case {
    float rate;
    std::size_t last_long;
  };
  // At 8 kHz the layout ends at 3840 Hz and the bands lie closer together, so more of them fall
  // below 1 kHz: band 70 is centred near 950 Hz and band 71 near 1004 Hz.
  const Case cases[] = {{48000, 53}, {32000, 56}, {8000, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    for (std::size_t i = 0; i < lumora_band_count; ++i)
      ASSERT_EQ(lumora_band_range(i, c.rate).long_transform, i <= c.last_long) << i;
  }
}

TEST(LumoraBands, TopFrequencyFollowsTheRate) {
  struct Case {
    float rate;
    float top;
  };
  // The expected top is 0.48 of the rate, held between 1 kHz and 20 kHz: 40000 gives 19200, 44100
  // would give 21168 and is cut to 20000, and 2000 would give 960 and is raised to 1000.
  const Case cases[] = {{48000, 20000}, {96000, 20000}, {44100, 20000}, {40000, 19200},
                        {8000, 3840},   {2000, 1000}};  // never below 1 kHz
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_NEAR(lumora_band_range(95, c.rate).high_hz, c.top, c.top * 1e-5f);
    EXPECT_NEAR(lumora_band_range(0, c.rate).low_hz, 20.0f, 1e-4f);
  }
}

// spectrum[k] = k: an interpolated read returns the fractional bin itself,
// an averaged one the RMS of the bin indices.
std::vector<float> index_ramp(std::size_t nb) {
  std::vector<float> s(nb);
  for (std::size_t k = 0; k < nb; ++k) s[k] = float(k);
  return s;
}

// Both ends count, and b must not be below a, since b - a + 1 is unsigned. For 20 and 21 the
// result is sqrt((400 + 441) / 2) = 20.506.
double rms_of_indices(std::size_t a, std::size_t b) {
  double sum = 0;
  for (std::size_t k = a; k <= b; ++k) sum += double(k) * double(k);
  return std::sqrt(sum / double(b - a + 1));
}

TEST(LumoraBands, BandMagnitudeReadsOrAveragesBins) {
  const std::vector<float> ramp = index_ramp(2048);
  const float w = 48000.0f / 4096.0f;  // 11.72 Hz per bin
  struct Case {
    const char* name;
    float low, high;
    double expected;
  };
  // Dividing an edge in Hz by w gives a fractional bin. A band less than one bin wide is read at
  // its midpoint: 3.6 and 4.3 give 3.95. From one bin up, the low edge rounds down and the high
  // edge rounds up, so 10.2..14.7 averages bins 10 to 15. Reads stay within bins 1 and 2047.
  const Case cases[] = {
      {"band 0 at 48 kHz sits between bins 1.71 and 1.83", 20.0f, 21.4922f, 1.77},
      {"narrow band across a bin boundary", 3.6f * w, 4.3f * w, 3.95},
      {"wide band: RMS of bins 10..15", 10.2f * w, 14.7f * w, rms_of_indices(10, 15)},
      {"exactly one bin wide", 20.0f * w, 21.0f * w, rms_of_indices(20, 21)},
      {"below bin 1 reads bin 1", 0.0f, 5.0f, 1.0},
      {"above Nyquist limited to the last bin", 23000.0f, 30000.0f, rms_of_indices(1962, 2047)},
      {"entirely above Nyquist", 30000.0f, 40000.0f, 2047.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(band_magnitude(ramp, 48000.0f, 4096, c.low, c.high), c.expected, 0.01);
  }
}

// A zero or NaN rate, a NaN edge, a transform length of 2 and a spectrum too short for its length
// (100 bins where 4096 needs 2048) give exactly 0, a magnitude that lumora_band counts as silence.
TEST(LumoraBands, BandMagnitudeRefusesUnusableInput) {
  const std::vector<float> ramp = index_ramp(2048);
  EXPECT_EQ(band_magnitude(ramp, 0.0f, 4096, 100, 200), 0.0f);
  EXPECT_EQ(band_magnitude(ramp, nan_f, 4096, 100, 200), 0.0f);
  EXPECT_EQ(band_magnitude(ramp, 48000.0f, 4096, nan_f, 200), 0.0f);
  EXPECT_EQ(band_magnitude(ramp, 48000.0f, 2, 100, 200), 0.0f);
  EXPECT_EQ(band_magnitude(std::span<const float>(ramp).first(100), 48000.0f, 4096, 100, 200), 0.0f);
}

// left and right are linear magnitudes, old is the smoothed level in dB before the call, and the
// last four are the dB figures expected after it.
struct BandRecordCase {
  const char* name;
  float left, right, old;
  float balance, level, rise, smoothed;
};

// Level is the RMS of both magnitudes in dB, held to -90..+6; 1 against 0 gives sqrt(0.5), or
// -3.01 dB. Balance is right over left, so a positive value means right is louder, and a zero
// magnitude counts as 1e-7, which gives 140 dB against 1. Rise is the level minus the old smoothed
// value, with falls shown as 0.
TEST(LumoraBandRecord, LevelBalanceRiseAndSmoothing) {
  const float m30 = std::pow(10.0f, -30.0f / 20.0f);
  // Smoothing moves 45 % of the way up but 15 % of the way down: from -90 towards -30 it reaches
  // 0.45 * -30 + 0.55 * -90 = -63, and from there back towards -90 it reaches 0.15 * -90 + 0.85 *
  // -63 = -67.05.
  const BandRecordCase cases[] = {
      {"mono", 0.5f, 0.5f, -6.0206f, 0.0f, -6.0206f, 0.0f, -6.0206f},
      {"left only, magnitude 1 against silence", 1.0f, 0.0f, -90, -140.0f, -3.0103f, 86.9897f,
       0.45f * -3.0103f + 0.55f * -90},
      {"right only", 0.0f, 1.0f, -90, 140.0f, -3.0103f, 86.9897f, 0.45f * -3.0103f + 0.55f * -90},
      {"silence counts as 1e-7: -140 clamped", 0.0f, 0.0f, -90, 0.0f, -90.0f, 0.0f, -90.0f},
      {"level clamped at +6", 10.0f, 10.0f, 0, 0.0f, 6.0f, 6.0f, 0.45f * 6},
      {"rise from -90 to -30", m30, m30, -90, 0.0f, -30.0f, 60.0f, -63.0f},
      {"fall back to -90 moves 15 %", 0.0f, 0.0f, -63, 0.0f, -90.0f, 0.0f, -67.05f},
      {"6 dB right-heavy", 0.25f, 0.5f, -90, 6.0206f, 20 * std::log10(std::sqrt(0.3125f / 2)),
       90 + 20 * std::log10(std::sqrt(0.3125f / 2)), 0.45f * 20 * std::log10(std::sqrt(0.3125f / 2)) + 0.55f * -90},
      {"NaN magnitude counts as silence", nan_f, nan_f, -50, 0.0f, -90.0f, 0.0f,
       0.15f * -90 + 0.85f * -50},
  };
  for (const BandRecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // lumora_band reads the old value from this variable and writes the new one back; the rise is
    // measured against the old one.
    float smoothed = c.old;
    const LumoraBand b = lumora_band(c.left, c.right, smoothed);
    EXPECT_NEAR(b.balance_db, c.balance, 1e-3f);
    EXPECT_NEAR(b.level_db, c.level, 1e-3f);
    EXPECT_NEAR(b.rise_db, c.rise, 1e-3f);
    EXPECT_NEAR(smoothed, c.smoothed, 1e-3f);
  }
}

// Analyser with both histories set from one generator per channel.
std::unique_ptr<LumoraAnalyzer> analyzer_with(float (*left)(std::size_t), float (*right)(std::size_t)) {
  // smoothed_db keeps its starting value of -90, so a first frame's rise is measured from there.
  // Index 0 of a history is the oldest sample.
  auto a = std::make_unique<LumoraAnalyzer>();
  for (std::size_t i = 0; i < lumora_history_size; ++i) {
    a->history_left[i] = left(i);
    a->history_right[i] = right(i);
  }
  return a;
}

// 3 kHz at 48 kHz: bin 64 of the short transform, bin 256 of the long one.
float tone_3k(std::size_t i) { return 2.0f * float(std::sin(2.0 * std::numbers::pi * 3000.0 * double(i) / 48000.0)); }
float silent(std::size_t) { return 0.0f; }
// At 48 kHz the sines lie near 99 Hz, 6.9 kHz and 20.6 kHz; the last is above the top band edge.
float mixture(std::size_t i) {
  return 0.3f * float(std::sin(0.013 * double(i))) + 0.2f * float(std::sin(0.9 * double(i))) +
         0.05f * float(std::sin(2.7 * double(i)));
}

// The low edge is inclusive and the high edge exclusive. Outside the layout the result is
// lumora_band_count, one past the last valid index of a frame, so it must not be used to read a
// band.
std::size_t band_of(float hz, float rate) {
  for (std::size_t i = 0; i < lumora_band_count; ++i) {
    const LumoraBandRange b = lumora_band_range(i, rate);
    if (hz >= b.low_hz && hz < b.high_hz) return i;
  }
  return lumora_band_count;
}

// Exact comparisons hold because the level is clamped to -90 and the smoothed value starts there,
// so the rise is a difference of equal numbers.
TEST(LumoraAnalyze, SilenceIsMinus90Everywhere) {
  auto a = analyzer_with(silent, silent);
  const LumoraFrame f = lumora_analyze(*a, 48000.0f);
  for (const LumoraBand& b : f) {
    EXPECT_EQ(b.level_db, -90.0f);
    EXPECT_EQ(b.balance_db, 0.0f);
    EXPECT_EQ(b.rise_db, 0.0f);
  }
}

// Equal histories give equal magnitudes, so the ratio is 1 and its logarithm exactly 0. Two silent
// channels would pass that too, hence the level check on the 99 Hz sine.
TEST(LumoraAnalyze, MonoIsCentredInEveryBand) {
  auto a = analyzer_with(mixture, mixture);
  const LumoraFrame f = lumora_analyze(*a, 48000.0f);
  for (const LumoraBand& b : f) EXPECT_EQ(b.balance_db, 0.0f);
  EXPECT_GT(f[band_of(100.0f, 48000.0f)].level_db, -40.0f) << "the signal must reach the bands";
}

TEST(LumoraAnalyze, OneSidedToneSitsAt134dB) {
  // Band 69 (2866..3080 Hz) covers short bins 61..66: the tone shows 1 in bin
  // 64 and 0.5 in 63 and 65, so the band's RMS is sqrt(1.5 / 6) = 0.5.
  const std::size_t band = band_of(3000.0f, 48000.0f);
  ASSERT_EQ(band, 69u);
  const float expected_balance = 20.0f * std::log10(1e-7f / 0.5f);  // -134
  // The silent channel halves the mean power: 0.5 * sqrt(0.5) = 0.354, or -9.03 dB.
  const float expected_level = 20.0f * std::log10(0.5f * std::sqrt(0.5f));
  struct Case {
    const char* name;
    float (*left)(std::size_t);
    float (*right)(std::size_t);
    float sign;
  };
  const Case cases[] = {{"left only", tone_3k, silent, 1.0f}, {"right only", silent, tone_3k, -1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = analyzer_with(c.left, c.right);
    const LumoraFrame f = lumora_analyze(*a, 48000.0f);
    EXPECT_NEAR(f[band].balance_db, c.sign * expected_balance, 0.3f);
    EXPECT_NEAR(f[band].level_db, expected_level, 0.3f);
  }
}

TEST(LumoraAnalyze, RiseAndSmoothingOverFrames) {
  auto a = analyzer_with(tone_3k, tone_3k);
  const std::size_t band = band_of(3000.0f, 48000.0f);
  const LumoraFrame f1 = lumora_analyze(*a, 48000.0f);
  const float level = f1[band].level_db;
  EXPECT_NEAR(f1[band].rise_db, level + 90.0f, 1e-3f) << "first frame rises from -90";
  EXPECT_NEAR(a->smoothed_db[band], 0.45f * level + 0.55f * -90.0f, 1e-3f);
  // With a level near -6.02, the first frame leaves -52.21 behind, so the same tone now rises by
  // 46.19: a call moves the smoothed value even when the histories have not changed.
  const LumoraFrame f2 = lumora_analyze(*a, 48000.0f);
  EXPECT_NEAR(f2[band].rise_db, 0.55f * (level + 90.0f), 1e-3f);

  // Silence afterwards: no rise, release at 15 % per frame.
  a->history_left.fill(0.0f);
  a->history_right.fill(0.0f);
  const float before = a->smoothed_db[band];
  const LumoraFrame f3 = lumora_analyze(*a, 48000.0f);
  EXPECT_EQ(f3[band].rise_db, 0.0f);
  EXPECT_NEAR(a->smoothed_db[band], 0.15f * -90.0f + 0.85f * before, 1e-3f);
}

TEST(LumoraAnalyze, LowBandsReadTheLongTransformHighBandsTheShort) {
  // Tones only in the older 3072 samples: the short transform (newest 1024)
  // sees silence, the long one sees them.
  auto a = std::make_unique<LumoraAnalyzer>();
  // The last 1024 elements stay zero and are the newest, so the short transform's whole input is
  // silent.
  for (std::size_t i = 0; i < 3072; ++i) {
    const double t = double(i) / 48000.0;
    a->history_left[i] = a->history_right[i] =
        float(0.5 * std::sin(2 * std::numbers::pi * 500.0 * t) + 0.5 * std::sin(2 * std::numbers::pi * 5000.0 * t));
  }
  const LumoraFrame f = lumora_analyze(*a, 48000.0f);
  EXPECT_GT(f[band_of(500.0f, 48000.0f)].level_db, -30.0f);
  EXPECT_EQ(f[band_of(5000.0f, 48000.0f)].level_db, -90.0f);
}

struct PushGateCase {
  const char* name;
  float peak;
  bool playing;
  bool written;
};

// The peak must be strictly above 0.0005 while playing and strictly above 0.002 while stopped, so
// the threshold values themselves are rejected.
TEST(LumoraPush, GateDependsOnTheTransport) {
  const PushGateCase cases[] = {
      {"0.001 while playing", 0.001f, true, true},   {"0.001 while stopped", 0.001f, false, false},
      {"0.0005 while playing", 0.0005f, true, false}, {"0.00051 while playing", 0.00051f, true, true},
      {"0.002 while stopped", 0.002f, false, false},  {"0.0021 while stopped", 0.0021f, false, true},
  };
  for (const PushGateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_unique<AnalysisShared>();
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    right[5] = -c.peak;  // the second channel counts towards the peak
    const float* ch[] = {left.data(), right.data()};
    lumora_push(*s, ch, 64, 44100.0, c.playing);
    EXPECT_EQ(s->lumora_sample_rate.load(), 44100.0f) << "rate stored either way";
    EXPECT_EQ(s->lumora_active.load(), c.written);
    EXPECT_EQ(s->lumora_fresh.load(), c.written);
    EXPECT_EQ(s->lumora_write_pos.load(), c.written ? 64u : 0u);
    EXPECT_EQ(s->lumora_right[5].load(), c.written ? -c.peak : 0.0f);
  }
}

TEST(LumoraPush, MonoFeedsBothRingsAndPositionsWrap) {
  auto s = std::make_unique<AnalysisShared>();
  std::vector<float> mono(3000);
  // Each sample equals its index, so a ring slot tells which sample landed there.
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = float(i);  // no clamping in these rings
  const float* one[] = {mono.data()};
  // A null second pointer is treated as mono. The second block starts at slot 3000, so right[3010]
  // holds its sample 10, taken from the first channel.
  const float* with_null[] = {mono.data(), nullptr};
  lumora_push(*s, one, 3000, 48000.0, true);
  lumora_push(*s, with_null, 3000, 48000.0, true);
  lumora_push(*s, one, 3000, 48000.0, true);
  // Positions are kept modulo the ring size: the third block covers 6000..8999, and its last
  // sample goes to slot 8999 - 8192 = 807, which leaves 808 as the next position.
  EXPECT_EQ(s->lumora_write_pos.load(), 9000u % 8192u);
  EXPECT_EQ(s->lumora_left[1000].load(), 1000.0f);
  EXPECT_EQ(s->lumora_right[3010].load(), 10.0f);
  EXPECT_EQ(s->lumora_right[807].load(), 2999.0f) << "third block wrapped to the start";

  // A rejected block after that leaves the rings and flags as they were,
  // apart from lumora_active; an empty one only stores the rate.
  std::vector<float> quiet(64, 0.0001f);
  const float* q[] = {quiet.data()};
  lumora_push(*s, q, 64, 48000.0, true);
  EXPECT_FALSE(s->lumora_active.load());
  EXPECT_TRUE(s->lumora_fresh.load());
  EXPECT_EQ(s->lumora_write_pos.load(), 808u);
  lumora_push(*s, q, 0, 96000.0, true);
  EXPECT_EQ(s->lumora_sample_rate.load(), 96000.0f);
}

TEST(LumoraPush, NonFiniteSamplesBecomeSilence) {
  auto s = std::make_unique<AnalysisShared>();
  std::vector<float> left{0.5f, nan_f, std::numeric_limits<float>::infinity(), -0.5f};
  const float* ch[] = {left.data()};
  lumora_push(*s, ch, left.size(), 48000.0, true);
  EXPECT_EQ(s->lumora_left[1].load(), 0.0f);
  EXPECT_EQ(s->lumora_left[2].load(), 0.0f);
  EXPECT_EQ(s->lumora_left[3].load(), -0.5f);
}

TEST(LumoraSnapshot, CopiesNewestHistoryAndGatesTheFrame) {
  auto s = std::make_unique<AnalysisShared>();
  auto a = std::make_unique<LumoraAnalyzer>();
  SpectrogramFrame out;
  for (LumoraBand& b : out.bands) b = {7.0f, 7.0f, 7.0f};

  // Never fed: not valid, bands and smoothing untouched.
  lumora_snapshot(*s, *a, out.fields());
  EXPECT_EQ(out.valid, 0u);
  EXPECT_EQ(out.has_data, 0u);
  EXPECT_EQ(out.bands[0].level_db, 7.0f);
  EXPECT_EQ(a->smoothed_db[0], -90.0f);

  // 9000 samples overrun the 8192-slot ring, so the first 808 are overwritten, and the 4096-sample
  // history runs from sample 4904 to 8999.
  std::vector<float> left(9000), right(9000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = float(i);
    right[i] = -float(i);
  }
  const float* ch[] = {left.data(), right.data()};
  lumora_push(*s, ch, 9000, 48000.0, true);
  lumora_snapshot(*s, *a, out.fields());
  EXPECT_EQ(out.valid, 1u);
  EXPECT_EQ(out.has_data, 1u);
  EXPECT_EQ(a->history_left.back(), 8999.0f) << "last history element is the newest sample";
  EXPECT_EQ(a->history_left.front(), float(8999 - 4095));
  EXPECT_EQ(a->history_right.back(), -8999.0f);
  EXPECT_NE(out.bands[0].level_db, 7.0f);

  // Gate shut: the history still follows the rings, the frame does not.
  for (LumoraBand& b : out.bands) b = {7.0f, 7.0f, 7.0f};
  const auto smoothed = a->smoothed_db;
  std::vector<float> quiet(100, 0.0f);
  const float* q[] = {quiet.data(), quiet.data()};
  lumora_push(*s, q, 100, 48000.0, false);
  // Slot 813 lies past the write position, which the rejected block left at 808, so its new value
  // must not show up yet.
  s->lumora_left[(9000 + 5) % 8192].store(123.0f);
  lumora_snapshot(*s, *a, out.fields());
  EXPECT_EQ(out.valid, 0u);
  EXPECT_EQ(out.has_data, 1u);
  EXPECT_EQ(out.bands[40].balance_db, 7.0f);
  EXPECT_EQ(a->smoothed_db, smoothed);
  EXPECT_EQ(a->history_left.back(), 8999.0f);
  // With the position at 814, slot 813 becomes the newest sample and the next copy must end on it.
  s->lumora_write_pos.store((9000 + 6) % 8192);
  lumora_snapshot(*s, *a, out.fields());
  EXPECT_EQ(a->history_left.back(), 123.0f) << "copy happens on every snapshot";
}

TEST(LumoraSnapshot, RatesBelow8kAreAnalysedAs8k) {
  // 1 kHz at 8 kHz is a period of 8 samples. Analysed at the stored 4 kHz it
  // would land at 500 Hz instead.
  auto s = std::make_unique<AnalysisShared>();
  auto a = std::make_unique<LumoraAnalyzer>();
  std::vector<float> x(4096);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(0.5 * std::sin(2 * std::numbers::pi * double(i) / 8.0));
  const float* ch[] = {x.data()};
  lumora_push(*s, ch, x.size(), 4000.0, true);
  SpectrogramFrame out;
  lumora_snapshot(*s, *a, out.fields());
  ASSERT_EQ(out.valid, 1u);
  const auto loudest = std::max_element(out.bands.begin(), out.bands.end(), [](auto& p, auto& q) {
    return p.level_db < q.level_db;
  });
  EXPECT_EQ(std::size_t(loudest - out.bands.begin()), band_of(1000.0f, 8000.0f));
}

TEST(AnalysisSnapshot, SkipRulesAndBranchChoice) {
  struct Case {
    const char* name;
    AnalysisViewSettings settings;
    std::int32_t want;
    bool waveform;
    bool spectrogram;
  };
  // Fields not named keep their defaults, which choose the waveform. Frozen stops both branches,
  // and a collapsed scope is skipped unless waveform_when_collapsed is set. The spectrogram needs
  // enabled and mode together, and then takes the waveform's place.
  const Case cases[] = {
      {"window hidden", {}, 0, false, false},
      {"frozen", {.frozen = true}, 1, false, false},
      {"collapsed", {.scope_collapsed = true}, 1, false, false},
      {"collapsed with waveform", {.scope_collapsed = true, .waveform_when_collapsed = true}, 1, true, false},
      {"waveform", {}, 1, true, false},
      {"spectrogram", {.lumora_enabled = true, .lumora_mode = true}, 1, false, true},
      {"mode without enabled", {.lumora_mode = true}, 1, true, false},
      {"enabled without mode", {.lumora_enabled = true}, 1, true, false},
      {"spectrogram but frozen", {.frozen = true, .lumora_enabled = true, .lumora_mode = true}, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_unique<AnalysisShared>();
    auto a = std::make_unique<LumoraAnalyzer>();
    std::vector<float> x(2048, 0.0f);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.25f * float(std::sin(0.05 * double(i)));
    // Both captures are fed in every case, so an empty frame comes from the settings and not from
    // missing data.
    scope_push(*s, x, x, 48000.0, 120.0, 4.0, std::nullopt, true, 0);
    const float* ch[] = {x.data()};
    lumora_push(*s, ch, x.size(), 48000.0, true);
    s->span_bars.store(3.0f);

    WaveformFrame wf;
    SpectrogramFrame sf;
    analysis_snapshot(*s, *a, c.settings, c.want, wf.fields(), sf.fields());
    EXPECT_EQ(wf.has_data == 1u, c.waveform);
    EXPECT_EQ(s->span_bars.load() != 3.0f, c.waveform) << "only the waveform part writes span_bars";
    EXPECT_EQ(sf.valid == 1u, c.spectrogram);
    // A new analyser's history is zero and the newest sample is not, so a nonzero end shows that
    // the spectrogram part copied the rings.
    EXPECT_EQ(a->history_left.back() != 0.0f, c.spectrogram);
  }
}

}  // namespace
}  // namespace zive
