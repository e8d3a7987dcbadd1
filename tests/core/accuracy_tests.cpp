// Every kernel build against the reference step over the benchmark's
// signal: the builds that round as the reference does must give its bits,
// and the fused-multiply-add build may differ from it by no more than
// 2^-23 of the output's peak (about one float step at the peak) in any
// sample. The dry path rounds alike in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "reference_step.h"

namespace {

using core_test::CorePtr;

struct Setting {
  float distortion, filter, volume;
};

struct Outputs {
  std::vector<float> left, right, dry_left, dry_right;
};

void use_isa(RatCore& core, Isa isa) {
  core.circuit.isa = isa;
  core.chain.oversampler.isa = isa;
  core.chain.dry_oversampler.isa = isa;
}

// The pair driven as the shell drives it: 64-frame dry calls on both
// cores, then the circuit.
Outputs run_build(const RatCore& left_start, const RatCore& right_start, Isa isa,
                  const std::vector<float>& l_in, const std::vector<float>& r_in) {
  CorePtr left(rat_core_create());
  CorePtr right(rat_core_create());
  rat_core_copy_state(left.get(), &left_start);
  rat_core_copy_state(right.get(), &right_start);
  use_isa(*left, isa);
  use_isa(*right, isa);
  Outputs o{l_in, r_in, std::vector<float>(l_in.size()), std::vector<float>(r_in.size())};
  for (size_t k = 0; k + 64 <= o.left.size(); k += 64) {
    rat_core_process_dry(left.get(), o.left.data() + k, o.dry_left.data() + k, 64);
    rat_core_process_dry(right.get(), o.right.data() + k, o.dry_right.data() + k, 64);
    rat_core_process_stereo(left.get(), right.get(), o.left.data() + k, o.right.data() + k, 64);
  }
  return o;
}

// Each channel alone, sample by sample, with the reference step and the
// baseline oversampler kernels.
Outputs run_reference(const RatCore& left_start, const RatCore& right_start,
                      const std::vector<float>& l_in, const std::vector<float>& r_in) {
  Outputs o{l_in, r_in, std::vector<float>(l_in.size()), std::vector<float>(r_in.size())};
  const RatCore* starts[2] = {&left_start, &right_start};
  std::vector<float>* wet[2] = {&o.left, &o.right};
  std::vector<float>* dry[2] = {&o.dry_left, &o.dry_right};
  for (int channel = 0; channel < 2; ++channel) {
    CorePtr core(rat_core_create());
    rat_core_copy_state(core.get(), starts[channel]);
    use_isa(*core, Isa::baseline);
    std::vector<float>& x = *wet[channel];
    for (size_t k = 0; k < x.size(); ++k) {
      (*dry[channel])[k] = static_cast<float>(dry_step(core->chain, x[k]));
      x[k] = static_cast<float>(reference::chain_step(core->chain, core->circuit, x[k]));
    }
  }
  return o;
}

double peak(const std::vector<float>& x) {
  double p = 0.0;
  for (float v : x) p = std::max(p, static_cast<double>(std::fabs(v)));
  return p;
}

// Largest difference over the reference's peak.
double worst_relative(const std::vector<float>& got, const std::vector<float>& want) {
  double worst = 0.0;
  for (size_t k = 0; k < got.size(); ++k) {
    worst = std::max(worst, std::fabs(static_cast<double>(got[k]) - static_cast<double>(want[k])));
  }
  return worst / peak(want);
}

// The benchmark's settings and the corners of the controls.
const Setting settings[] = {{0.78f, 0.70f, 0.87f}, {1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f},
                            {0.0f, 1.0f, 1.0f},    {0.0f, 0.0f, 1.0f}, {0.5f, 0.5f, 0.5f}};

class KernelAccuracy : public ::testing::TestWithParam<Setting> {};

TEST_P(KernelAccuracy, EveryBuildStaysWithinAFloatStepOfTheReference) {
  const Setting s = GetParam();
  const double fs = 48000.0;
#if defined(ZIVE_SANITIZED)
  // The same kernels, instrumented: a shorter stretch finds what the
  // sanitizers look for; the 4 s bound is held by the plain builds.
  const int frames = 48000 / 2;
#else
  const int frames = 4 * 48000;
#endif
  const std::vector<float> l_in = core_test::plucked_string(fs, 110.0, frames, 1);
  const std::vector<float> r_in = core_test::plucked_string(fs, 164.8, frames, 2);
  const double bound = std::ldexp(1.0, -23);
  const std::string name = std::to_string(s.distortion) + " " + std::to_string(s.filter) + " " +
                           std::to_string(s.volume);
  CorePtr left = core_test::make_prepared(fs, s.distortion, s.filter, s.volume);
  CorePtr right = core_test::make_prepared(fs, s.distortion, s.filter, s.volume);
  ASSERT_TRUE(left && right);
  const Outputs want = run_reference(*left, *right, l_in, r_in);
  ASSERT_GT(peak(want.left), 0.0);
  for (Isa isa : {Isa::baseline, Isa::avx2_fma}) {
    if (isa_usable(isa) != isa) continue;  // this processor lacks the set
    SCOPED_TRACE(isa_name(isa));
    const Outputs got = run_build(*left, *right, isa, l_in, r_in);
    const double worst =
        std::max(worst_relative(got.left, want.left), worst_relative(got.right, want.right));
    std::printf("[ figure ] %-8s (%s): largest difference %.3g of peak (%.1f dB)\n",
                isa_name(isa), name.c_str(), worst, worst > 0.0 ? 20.0 * std::log10(worst) : -999.0);
    EXPECT_LE(worst, bound);
    if (isa == Isa::baseline) {
      EXPECT_EQ(std::memcmp(got.left.data(), want.left.data(), want.left.size() * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(got.right.data(), want.right.data(), want.right.size() * sizeof(float)),
                0);
    }
    EXPECT_EQ(std::memcmp(got.dry_left.data(), want.dry_left.data(),
                          want.dry_left.size() * sizeof(float)),
              0);
    EXPECT_EQ(std::memcmp(got.dry_right.data(), want.dry_right.data(),
                          want.dry_right.size() * sizeof(float)),
              0);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, KernelAccuracy, ::testing::ValuesIn(settings));

}  // namespace
