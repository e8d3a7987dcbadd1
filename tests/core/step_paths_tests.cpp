// The circuit step's kernels against the reference step (one channel at a
// time, scalar, loops sized at run time). The baseline build's kernels, the
// pair step that runs both channels' Newton iterations in the lanes of one
// register and the one-circuit step, must give its bits: a changed rounding
// anywhere (a reordered sum, a skipped block that was not zero, a branch
// taken differently in one lane) shows up here as differing state bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "reference_step.h"

namespace {

using core_test::CorePtr;
using core_test::make_prepared;

struct Channel {
  float distortion, filter, volume;
  double hz;
  uint32_t seed;
};

struct Case {
  const char* name;
  double fs;
  Channel left, right;
  int hit_at;        // frame of a hard hit on the left channel only, or -1
  int change_at;     // frame at which controls and gain move, or -1
  double left_battery = 9.0;  // volts; a weak one takes the buffer out of saturation
  int copy_at = -1;  // frame at which the right channel takes another core's state, or -1
};

bool same_bits(const double* a, const double* b, int count) {
  return std::memcmp(a, b, sizeof(double) * static_cast<size_t>(count)) == 0;
}

void use_isa(RatCore& core, Isa isa) {
  core.circuit.isa = isa;
  core.chain.oversampler.isa = isa;
  core.chain.dry_oversampler.isa = isa;
}

// Pair through the shell's call (lanes, the given build) against the
// reference: each channel alone through the chain with the reference step
// and the baseline oversampler kernels.
void run_case(const Case& c, Isa isa, bool exact) {
  SCOPED_TRACE(std::string(c.name) + " " + isa_name(isa));
  CorePtr left = make_prepared(c.fs, c.left.distortion, c.left.filter, c.left.volume);
  CorePtr right = make_prepared(c.fs, c.right.distortion, c.right.filter, c.right.volume);
  ASSERT_TRUE(left && right);
  ASSERT_EQ(left->circuit.step_matrices.states, 12);
  if (c.left_battery != left->circuit.components.battery_voltage) {
    left->circuit.components.battery_voltage = c.left_battery;
    left->circuit.settle();
  }
  CorePtr left_ref(rat_core_create());
  CorePtr right_ref(rat_core_create());
  ASSERT_TRUE(left_ref && right_ref);
  rat_core_copy_state(left_ref.get(), left.get());
  rat_core_copy_state(right_ref.get(), right.get());
  use_isa(*left, isa);
  use_isa(*right, isa);
  use_isa(*left_ref, Isa::baseline);
  use_isa(*right_ref, Isa::baseline);

  const int frames = 6400;
  std::vector<float> l = core_test::plucked_string(c.fs, c.left.hz, frames, c.left.seed);
  std::vector<float> r = core_test::plucked_string(c.fs, c.right.hz, frames, c.right.seed);
  if (c.hit_at >= 0) {
    l[static_cast<size_t>(c.hit_at)] = 6.0f;
    l[static_cast<size_t>(c.hit_at) + 1] = -6.0f;
  }
  std::vector<float> l_ref = l, r_ref = r;
  // A core with other settings whose state the right channel takes over:
  // the pair step must notice that its partner's matrices changed.
  CorePtr donor = make_prepared(c.fs, 0.2f, 0.9f, 0.4f);
  ASSERT_TRUE(donor);
  for (int k = 0; k < frames; k += 64) {
    if (k == c.copy_at) {
      rat_core_copy_state(right.get(), donor.get());
      rat_core_copy_state(right_ref.get(), donor.get());
      use_isa(*right, isa);
      use_isa(*right_ref, Isa::baseline);
    }
    if (k == c.change_at) {
      for (RatCore* core : {left.get(), left_ref.get()}) rat_core_set_distortion(core, 0.1f);
      for (RatCore* core : {right.get(), right_ref.get()}) {
        rat_core_set_filter(core, 1.0f);
        rat_core_set_input_gain_db(core, 18.0f);
      }
    }
    rat_core_process_stereo(left.get(), right.get(), l.data() + k, r.data() + k, 64);
    for (int j = k; j < k + 64; ++j) {
      const size_t i = static_cast<size_t>(j);
      l_ref[i] = static_cast<float>(reference::chain_step(left_ref->chain, left_ref->circuit, l_ref[i]));
      r_ref[i] = static_cast<float>(reference::chain_step(right_ref->chain, right_ref->circuit, r_ref[i]));
    }
    if (exact) {
      // The double state, not only the float output, block by block.
      ASSERT_TRUE(same_bits(left->circuit.state.x, left_ref->circuit.state.x, dk_max_states))
          << "left state differs after frame " << k + 64;
      ASSERT_TRUE(same_bits(right->circuit.state.x, right_ref->circuit.state.x, dk_max_states))
          << "right state differs after frame " << k + 64;
      ASSERT_TRUE(same_bits(left->circuit.state.v_last, left_ref->circuit.state.v_last, 8));
      ASSERT_TRUE(same_bits(right->circuit.state.i, right_ref->circuit.state.i, 8));
    }
  }
  if (exact) {
    EXPECT_EQ(std::memcmp(l.data(), l_ref.data(), l.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(r.data(), r_ref.data(), r.size() * sizeof(float)), 0);
  } else {
    // Rounding differs in the last bits: within a float step of the peak.
    for (const auto& [got, want] : {std::make_pair(&l, &l_ref), std::make_pair(&r, &r_ref)}) {
      double peak = 0.0;
      double worst = 0.0;
      for (size_t k = 0; k < want->size(); ++k) {
        peak = std::max(peak, std::fabs(static_cast<double>((*want)[k])));
        worst = std::max(worst, std::fabs(static_cast<double>((*got)[k]) - (*want)[k]));
      }
      EXPECT_LE(worst, std::ldexp(peak, -23));
    }
  }
  for (const auto& pair : {std::make_pair(left.get(), left_ref.get()),
                           std::make_pair(right.get(), right_ref.get())}) {
    const CircuitCounters& fast = pair.first->circuit.counters;
    const CircuitCounters& ref = pair.second->circuit.counters;
    EXPECT_EQ(fast.steps, ref.steps);
    if (exact) {
      EXPECT_EQ(fast.group_iterations, ref.group_iterations);
      EXPECT_EQ(fast.jfet_iterations, ref.jfet_iterations);
    }
    EXPECT_EQ(fast.step_rebuilds, ref.step_rebuilds);
    EXPECT_EQ(fast.recoveries, ref.recoveries);
  }
}

const Case cases[] = {
    // The benchmark's settings, both channels alike but for their notes.
    {"bench settings 48k", 48000.0, {0.78f, 0.70f, 0.87f, 110.0, 1}, {0.78f, 0.70f, 0.87f, 164.8, 2},
     -1, -1},
    // Very different channels: per-lane device regions and matrices differ,
    // one lane converges long before the other; a hard hit drives the
    // diode step limit and the second attempt on one side only.
    {"unlike channels, hit 44.1k", 44100.0, {1.0f, 0.0f, 1.0f, 82.4, 3}, {0.0f, 1.0f, 0.3f, 330.0, 4},
     1500, -1},
    // Controls and gain move mid-stream: rebuilds during the paired steps.
    {"glide and gain 96k", 96000.0, {0.9f, 0.3f, 0.8f, 196.0, 5}, {0.5f, 0.5f, 0.5f, 246.9, 6},
     4000, 1280},
    {"factor 2 at 192k", 192000.0, {0.6f, 0.8f, 0.7f, 110.0, 7}, {1.0f, 0.2f, 0.9f, 440.0, 8}, 3000,
     640},
    // A sagging battery on one side: that channel's buffer moves between
    // saturation and the triode region while the other's stays saturated.
    {"weak battery on one side 48k", 48000.0, {1.0f, 0.0f, 1.0f, 110.0, 9},
     {0.78f, 0.70f, 0.87f, 164.8, 10}, 2000, -1, 4.0},
    // The right channel's state replaced mid-stream by another core's.
    {"state handed over 48k", 48000.0, {0.78f, 0.70f, 0.87f, 110.0, 11},
     {0.78f, 0.70f, 0.87f, 164.8, 12}, -1, -1, 9.0, 3200},
};

TEST(StepPaths, BaselineBuildGivesTheReferenceBits) {
  for (const Case& c : cases) run_case(c, Isa::baseline, true);
}

// The fused-multiply-add build rounds differently, so only its output is
// held to the reference, within a float step of the peak, through the same
// hard cases (lanes converging apart, second attempts, rebuilds, a state
// handed over).
TEST(StepPaths, WideBuildStaysNearTheReference) {
  RecordProperty("best_isa", isa_name(isa_best()));
  if (isa_best() != Isa::avx2_fma) GTEST_SKIP() << "no AVX2 + FMA on this processor";
  for (const Case& c : cases) run_case(c, Isa::avx2_fma, false);
}

// A single core (not a pair) runs the one-circuit step; it must give the
// reference step's bits too.
TEST(StepPaths, SingleChannelStepMatchesReference) {
  for (Isa isa : {Isa::baseline, Isa::avx2_fma}) {
    CorePtr a = make_prepared(48000.0, 0.9f, 0.3f, 0.8f);
    CorePtr b(rat_core_create());
    rat_core_copy_state(b.get(), a.get());
    use_isa(*a, isa);
    rat_core_set_volume(a.get(), 0.1f);  // glide while comparing
    rat_core_set_volume(b.get(), 0.1f);
    const std::vector<float> input = core_test::plucked_string(384000.0, 98.0, 30000, 9);
    for (size_t k = 0; k < input.size(); ++k) {
      const double v = 5.0 * input[k];
      const double ya = a->circuit.step(v);
      const double yb = reference::step(b->circuit, v);
      ASSERT_EQ(std::memcmp(&ya, &yb, sizeof ya), 0) << "step " << k;
    }
    EXPECT_TRUE(same_bits(a->circuit.state.x, b->circuit.state.x, dk_max_states));
    EXPECT_EQ(a->circuit.counters.group_iterations, b->circuit.counters.group_iterations);
  }
}

}  // namespace

namespace {

// Buffers of any length go through the chain a block at a time; the result
// must be what the per-sample chain gives, across the block boundaries and
// for every oversampling factor (and with the one instance given for both
// channels, which runs them one after the other).
TEST(StepPaths, BlockCallsMatchSampleBySample) {
  struct BlockCase {
    double fs;
    int count;
  };
  const BlockCase block_cases[] = {{44100.0, 1}, {48000.0, 31}, {48000.0, 33}, {96000.0, 100},
                             {192000.0, 64}, {48000.0, 257}};
  for (const BlockCase& c : block_cases) {
    SCOPED_TRACE(std::to_string(c.fs) + " Hz, " + std::to_string(c.count) + " frames");
    CorePtr left = make_prepared(c.fs, 0.9f, 0.4f, 0.8f);
    CorePtr right = make_prepared(c.fs, 0.3f, 0.8f, 0.6f);
    CorePtr left_ref(rat_core_create());
    CorePtr right_ref(rat_core_create());
    ASSERT_TRUE(left && right && left_ref && right_ref);
    rat_core_copy_state(left_ref.get(), left.get());
    rat_core_copy_state(right_ref.get(), right.get());
    CorePtr mono = make_prepared(c.fs, 0.6f, 0.6f, 0.6f);
    CorePtr mono_ref(rat_core_create());
    ASSERT_TRUE(mono && mono_ref);
    rat_core_copy_state(mono_ref.get(), mono.get());
    // The block structure is the point here, not the instruction set.
    for (RatCore* core : {left.get(), right.get(), left_ref.get(), right_ref.get(), mono.get(),
                          mono_ref.get()}) {
      use_isa(*core, Isa::baseline);
    }

    const int frames = 3 * c.count;
    std::vector<float> l = core_test::plucked_string(c.fs, 110.0, frames, 21);
    std::vector<float> r = core_test::plucked_string(c.fs, 196.0, frames, 22);
    std::vector<float> l_ref = l, r_ref = r, dry(l.size()), dry_ref(l.size());
    std::vector<float> m1 = l, m2 = r, m1_ref = l, m2_ref = r;
    for (int k = 0; k < frames; k += c.count) {
      rat_core_process_dry(left.get(), l.data() + k, dry.data() + k, c.count);
      rat_core_process_stereo(left.get(), right.get(), l.data() + k, r.data() + k, c.count);
      rat_core_process_stereo(mono.get(), mono.get(), m1.data() + k, m2.data() + k, c.count);
    }
    for (size_t i = 0; i < l_ref.size(); ++i) {
      dry_ref[i] = static_cast<float>(dry_step(left_ref->chain, l_ref[i]));
      l_ref[i] = static_cast<float>(chain_step(left_ref->chain, left_ref->circuit, l_ref[i]));
      r_ref[i] = static_cast<float>(chain_step(right_ref->chain, right_ref->circuit, r_ref[i]));
    }
    // One instance for both buffers: the whole left buffer, then the right.
    for (size_t i = 0; i < m1_ref.size(); i += static_cast<size_t>(c.count)) {
      for (size_t j = i; j < i + static_cast<size_t>(c.count); ++j) {
        m1_ref[j] = static_cast<float>(chain_step(mono_ref->chain, mono_ref->circuit, m1_ref[j]));
      }
      for (size_t j = i; j < i + static_cast<size_t>(c.count); ++j) {
        m2_ref[j] = static_cast<float>(chain_step(mono_ref->chain, mono_ref->circuit, m2_ref[j]));
      }
    }
    EXPECT_EQ(std::memcmp(dry.data(), dry_ref.data(), dry.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(l.data(), l_ref.data(), l.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(r.data(), r_ref.data(), r.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(m1.data(), m1_ref.data(), m1.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(m2.data(), m2_ref.data(), m2.size() * sizeof(float)), 0);
    EXPECT_TRUE(same_bits(left->circuit.state.x, left_ref->circuit.state.x, dk_max_states));
  }
}

}  // namespace

namespace {

// Every layout of the linear passes (the pedal's blocks, the twelve states
// in full, the padded arrays) and both forms of the group solver give the
// reference step's bits in the baseline build, alone and as a pair.
TEST(StepPaths, EveryLayoutGivesTheReferenceBits) {
  struct Layout {
    StepLayout layout;
    bool group_blocks;
  };
  const Layout layouts[] = {{StepLayout::pedal_blocks, true},
                            {StepLayout::pedal_dense, true},
                            {StepLayout::pedal_dense, false},
                            {StepLayout::padded, false}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(static_cast<int>(layout.layout) * 2 + (layout.group_blocks ? 1 : 0));
    CorePtr left = make_prepared(48000.0, 1.0f, 0.2f, 0.9f);
    CorePtr right = make_prepared(48000.0, 0.3f, 0.8f, 0.6f);
    ASSERT_EQ(left->circuit.columns.layout, StepLayout::pedal_blocks);
    ASSERT_TRUE(left->circuit.columns.group_blocks);
    CorePtr left_ref(rat_core_create());
    CorePtr right_ref(rat_core_create());
    rat_core_copy_state(left_ref.get(), left.get());
    rat_core_copy_state(right_ref.get(), right.get());
    for (RatCore* core : {left.get(), right.get()}) {
      use_isa(*core, Isa::baseline);
      core->circuit.columns.layout = layout.layout;
      core->circuit.columns.group_blocks = layout.group_blocks;
    }
    std::vector<double> l(4096), r(4096);
    const std::vector<float> pluck = core_test::plucked_string(384000.0, 98.0, 4096, 5);
    for (size_t k = 0; k < l.size(); ++k) {
      l[k] = 6.0 * pluck[k];
      r[k] = -3.0 * pluck[k];
    }
    std::vector<double> l_ref = l, r_ref = r;
    circuit_step_pair(left->circuit, right->circuit, l.data(), r.data(), 2048);
    for (size_t k = 2048; k < l.size(); ++k) l[k] = left->circuit.step(l[k]);
    for (size_t k = 0; k < l.size(); ++k) {
      l_ref[k] = reference::step(left_ref->circuit, l_ref[k]);
      if (k < 2048) r_ref[k] = reference::step(right_ref->circuit, r_ref[k]);
    }
    EXPECT_TRUE(same_bits(l.data(), l_ref.data(), static_cast<int>(l.size())));
    EXPECT_TRUE(same_bits(r.data(), r_ref.data(), 2048));
    EXPECT_TRUE(same_bits(left->circuit.state.x, left_ref->circuit.state.x, dk_max_states));
  }
}

// The blocks are taken only where the matrices have the zeros: one entry
// off the pattern, however small, sends the step to the dense passes.
TEST(StepPaths, BlocksAreCheckedAtEveryBuild) {
  CorePtr core = make_prepared(48000.0);
  const Circuit& c = core->circuit;
  EXPECT_TRUE(has_pedal_blocks(c.columns, c.step_matrices));
  StepColumns columns = c.columns;
  columns.a[4][0] = 1e-300;  // state 4 into state 0: across two blocks
  EXPECT_FALSE(has_pedal_blocks(columns, c.step_matrices));
  columns = c.columns;
  columns.d[11][0] = -1e-300;  // the buffer's state into Vd
  EXPECT_FALSE(has_pedal_blocks(columns, c.step_matrices));
  columns = c.columns;
  columns.ci[0][5] = 1e-300;  // Iy into the feedback block
  EXPECT_FALSE(has_pedal_blocks(columns, c.step_matrices));
  // Every setting of the pots keeps the pattern.
  for (float setting : {0.0f, 0.5f, 1.0f}) {
    CorePtr other = make_prepared(96000.0, setting, 1.0f - setting, setting);
    EXPECT_EQ(other->circuit.columns.layout, StepLayout::pedal_blocks) << setting;
    EXPECT_TRUE(other->circuit.columns.group_blocks) << setting;
  }
}

// In the wide build each lane follows its own circuit only: a channel's
// output is the same bits whichever channel shares the register with it.
TEST(StepPaths, WideLanesAreIndependent) {
  if (isa_best() != Isa::avx2_fma) GTEST_SKIP() << "no AVX2 + FMA on this processor";
  CorePtr left = make_prepared(48000.0, 0.78f, 0.70f, 0.87f);
  CorePtr partner_a = make_prepared(48000.0, 1.0f, 0.0f, 1.0f);
  CorePtr partner_b = make_prepared(48000.0, 0.0f, 1.0f, 0.3f);
  CorePtr left_twin(rat_core_create());
  rat_core_copy_state(left_twin.get(), left.get());
  const std::vector<float> in = core_test::plucked_string(48000.0, 110.0, 9600, 1);
  std::vector<float> l = in, l_twin = in;
  std::vector<float> ra = core_test::plucked_string(48000.0, 330.0, 9600, 2);
  std::vector<float> rb = core_test::plucked_string(48000.0, 82.4, 9600, 3);
  rb[5000] = 8.0f;  // a hard hit beside the left channel
  for (size_t k = 0; k < in.size(); k += 64) {
    rat_core_process_stereo(left.get(), partner_a.get(), l.data() + k, ra.data() + k, 64);
    rat_core_process_stereo(left_twin.get(), partner_b.get(), l_twin.data() + k, rb.data() + k, 64);
  }
  EXPECT_EQ(std::memcmp(l.data(), l_twin.data(), l.size() * sizeof(float)), 0);
  EXPECT_TRUE(same_bits(left->circuit.state.x, left_twin->circuit.state.x, dk_max_states));
}

}  // namespace
