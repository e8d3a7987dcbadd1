// What a guitarist hears: Distortion clips, less Distortion is cleaner, the
// Filter darkens. Figures are printed for the notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core_test_support.h"

namespace {

using core_test::CorePtr;
using core_test::make_prepared;

struct Setting {
  float distortion, filter, volume;
};

// A 440 Hz sine of amplitude 0.1 through the pedal; harmonics measured over
// 0.5 s (220 whole periods) after 0.25 s of settling.
core_test::Harmonics measure(double fs, Setting s) {
  CorePtr core = make_prepared(fs, s.distortion, s.filter, s.volume);
  CorePtr spare = make_prepared(fs);
  const int settle = static_cast<int>(fs * 0.25);
  const int length = static_cast<int>(fs * 0.5);
  std::vector<float> x = core_test::sine(fs, 440.0, 0.1, settle + length);
  std::vector<float> other(x.size(), 0.0f);
  for (size_t k = 0; k < x.size(); k += 64) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(64, x.size() - k));
    rat_core_process_stereo(core.get(), spare.get(), x.data() + k, other.data() + k, n);
  }
  return core_test::harmonics(x, static_cast<size_t>(settle), static_cast<size_t>(length), fs,
                              440.0, 3000.0);
}

TEST(PedalSound, DistortionClipsAndFilterDarkens) {
  for (double fs : {48000.0, 96000.0}) {
    const core_test::Harmonics full = measure(fs, {1.0f, 0.0f, 1.0f});
    const core_test::Harmonics clean = measure(fs, {0.0f, 0.0f, 1.0f});
    const core_test::Harmonics dark = measure(fs, {1.0f, 1.0f, 1.0f});
    const double darkening_db = 10.0 * std::log10(full.energy_above / dark.energy_above);
    std::printf("fs %.0f: THD %.2f %% at Distortion 1, %.3f %% at Distortion 0; "
                "fundamental %.4f / %.4f; harmonics above 3 kHz %.1f dB lower at Filter 1\n",
                fs, 100.0 * full.thd, 100.0 * clean.thd, full.fundamental, clean.fundamental,
                darkening_db);
    RecordProperty(fs == 48000.0 ? "thd_full_48k" : "thd_full_96k", std::to_string(full.thd));
    EXPECT_GT(full.thd, 0.10) << fs;
    EXPECT_LT(clean.thd, full.thd / 10.0) << fs;
    EXPECT_GE(darkening_db, 12.0) << fs;
    // Distortion 0 is a unity-gain buffer with the diodes idle: the level
    // comes through nearly unchanged at full volume.
    EXPECT_NEAR(clean.fundamental, 0.1, 0.03) << fs;
  }
}

// More distortion, more harmonics: THD rises with the knob.
TEST(PedalSound, ThdRisesWithDistortion) {
  double previous = 0.0;
  for (float d : {0.0f, 0.3f, 0.6f, 1.0f}) {
    const core_test::Harmonics h = measure(48000.0, {d, 0.0f, 1.0f});
    std::printf("Distortion %.1f: THD %.2f %%\n", d, 100.0 * h.thd);
    EXPECT_GT(h.thd, previous) << d;
    previous = h.thd;
  }
}

// Volume scales the output: lower knob, lower level.
TEST(PedalSound, VolumeLowersTheLevel) {
  const double loud = measure(48000.0, {0.5f, 0.5f, 1.0f}).fundamental;
  const double quiet = measure(48000.0, {0.5f, 0.5f, 0.3f}).fundamental;
  std::printf("Volume 1: %.4f, Volume 0.3: %.4f\n", loud, quiet);
  EXPECT_LT(quiet, loud / 4.0);
}

}  // namespace
