// The circuit in time: operating point against hand analysis, settled
// silence, the control-glide rebuild cadence, recovery from a non-finite
// step, and the diagnostic message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "reference_step.h"

namespace {

using core_test::CorePtr;
using core_test::make_prepared;

TEST(CircuitOperatingPoint, MatchesHandAnalysis) {
  CorePtr core = make_prepared(48000.0);
  ASSERT_TRUE(core);
  const Circuit& c = core->circuit;
  EXPECT_EQ(c.counters.dc_failures, 0u);
  const CircuitState& s = c.state;
  // The op-amp follows the bias voltage: the supply through 47 ohm, loaded
  // by the 200 kohm divider and the buffer's drain current, halved. Its
  // output stage's Norton current then gives Vout / Rout.
  const double v9 = (9.0 - 47.0 * s.i[current_id]) / (1.0 + 47.0 / 200e3);
  const double vref = v9 / 2.0;
  const double vout = s.i[current_io] * c.devices.rout;
  EXPECT_NEAR(vout, vref, 2e-3);
  EXPECT_NEAR(s.v_last[port_vd], 0.0, 1e-3);
  // The gate sits at 0 V, so the source follows the square law into 10 kohm.
  const double vs = -s.v_last[port_vgs];
  EXPECT_NEAR(s.i[current_id] * 10e3, vs, 1e-6);
  const double vov = s.v_last[port_vgs] - c.devices.vto;
  EXPECT_NEAR(s.i[current_id],
              c.devices.beta * vov * vov * (1.0 + c.devices.lambda * s.v_last[port_vds]), 1e-9);
  EXPECT_GT(vs, 2.0);
  EXPECT_LT(vs, 3.4);
  // Diodes idle.
  EXPECT_NEAR(s.v_last[port_vj], 0.0, 1e-6);
}

// After prepare and after reset the first output sample is already at rest:
// the output is AC-coupled, so rest is 0 V at the wiper.
TEST(CircuitSettle, SilenceStaysAtRestFromTheFirstSample) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    CorePtr core = make_prepared(fs, 0.78f, 0.7f, 0.87f);
    CorePtr other = make_prepared(fs);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<float> left(static_cast<size_t>(fs * 0.1), 0.0f);
      std::vector<float> right(left.size(), 0.0f);
      rat_core_process_stereo(core.get(), other.get(), left.data(), right.data(),
                              static_cast<int32_t>(left.size()));
      float largest = 0.0f;
      for (float v : left) largest = std::max(largest, std::fabs(v));
      EXPECT_LT(std::fabs(left[0]), 1e-6f) << fs << (pass ? " after reset" : " after prepare");
      EXPECT_LT(largest, 1e-6f) << fs << (pass ? " after reset" : " after prepare");
      // Disturb the circuit, then reset and listen again.
      std::vector<float> loud = core_test::sine(fs, 220.0, 0.8, static_cast<int>(fs * 0.05));
      rat_core_process_stereo(core.get(), other.get(), loud.data(), right.data(),
                              static_cast<int32_t>(std::min(loud.size(), right.size())));
      rat_core_reset(core.get());
    }
  }
}

TEST(CircuitSettle, FactorAndCircuitRateFollowTheHostRate) {
  struct Case {
    double fs;
    int factor;
  };
  const Case cases[] = {{44100, 8},  {48000, 8},  {50000, 8},  {88200, 4},
                        {96000, 4}, {100000, 4}, {176400, 2}, {192000, 2}};
  CorePtr core(rat_core_create());
  ASSERT_TRUE(core);
  EXPECT_EQ(core->chain.oversampler.factor, 1);
  EXPECT_EQ(core->circuit.circuit_rate, 384000.0);
  for (const Case& c : cases) {
    rat_core_prepare(core.get(), c.fs, 64);
    EXPECT_EQ(core->chain.oversampler.factor, c.factor) << c.fs;
    EXPECT_EQ(core->chain.dry_oversampler.factor, c.factor) << c.fs;
    EXPECT_EQ(core->circuit.circuit_rate, c.factor * c.fs) << c.fs;
    EXPECT_NEAR(core->circuit.smoothing_coefficient,
                1.0 - std::exp(-1.0 / (c.factor * c.fs * 0.008)), 1e-15);
    EXPECT_EQ(core->sample_rate, c.fs);
  }
}

// A control move rebuilds the circuit-rate matrices every 64th step of the
// glide and once in the step after the glide has landed; never the DC set.
TEST(CircuitGlide, RebuildCadence) {
  struct Case {
    int control;
    double from, to;
  };
  const Case cases[] = {{control_distortion, 0.5, 1.0}, {control_filter, 0.5, 0.0},
                        {control_volume, 0.5, 0.5 + 2e-5}, {control_volume, 0.5, 0.5 + 5e-6}};
  for (const Case& c : cases) {
    CorePtr core = make_prepared(48000.0);
    Circuit& circuit = core->circuit;
    ASSERT_EQ(circuit.target[c.control], c.from);
    const float value = static_cast<float>(c.to);
    if (c.control == control_distortion) rat_core_set_distortion(core.get(), value);
    if (c.control == control_filter) rat_core_set_filter(core.get(), value);
    if (c.control == control_volume) rat_core_set_volume(core.get(), value);
    const double target = static_cast<double>(value);
    ASSERT_EQ(circuit.target[c.control], target);

    const uint64_t dc_before = circuit.counters.dc_rebuilds;
    uint64_t rebuilds = circuit.counters.step_rebuilds;
    std::vector<int> rebuild_steps;
    int landed = -1;
    for (int n = 1; n < 200000 && (landed < 0 || n <= landed + 200); ++n) {
      circuit.step(0.0);
      if (circuit.counters.step_rebuilds != rebuilds) {
        rebuild_steps.push_back(n);
        rebuilds = circuit.counters.step_rebuilds;
      }
      if (landed < 0 && circuit.smoothed[c.control] == target) landed = n;
    }
    ASSERT_GT(landed, 0) << "glide never landed";
    ASSERT_FALSE(rebuild_steps.empty());
    // Every 64th step while moving (the counter restarts after each build) ...
    for (size_t k = 0; k + 1 < rebuild_steps.size(); ++k) {
      EXPECT_EQ(rebuild_steps[k], 64 * static_cast<int>(k + 1)) << "case to " << c.to;
    }
    // ... and once in the step after the landing.
    EXPECT_EQ(rebuild_steps.back(), landed + 1) << "case to " << c.to;
    EXPECT_EQ(static_cast<int>(rebuild_steps.size()), landed / 64 + 1) << "case to " << c.to;
    EXPECT_EQ(circuit.counters.dc_rebuilds, dc_before);
    EXPECT_FALSE(circuit.pending);
    // The glide is the exponential of an 8 ms time constant: from 0.5 a
    // difference of 0.5 falls below 1e-5 after ln(0.5 / 1e-5) time constants.
    const double distance = std::fabs(c.to - c.from);
    if (distance > 1e-4) {
      const double expected = std::log(distance / 1e-5) * 0.008 * circuit.circuit_rate;
      EXPECT_NEAR(landed, expected, 0.01 * expected + 2.0);
    }
  }
}

// A step whose output would be non-finite returns 0, freezes the glide where
// it stands and restarts from the operating point.
TEST(CircuitRecovery, NonFiniteStepReturnsZeroAndRestarts) {
  CorePtr core = make_prepared(48000.0);
  Circuit& c = core->circuit;
  rat_core_set_distortion(core.get(), 1.0f);
  for (int k = 0; k < 1000; ++k) c.step(0.0);
  c.state.x[3] = std::nan("");
  const uint64_t recoveries = c.counters.recoveries;
  EXPECT_EQ(c.step(0.0), 0.0);
  EXPECT_EQ(c.counters.recoveries, recoveries + 1);
  const double frozen = c.smoothed[control_distortion];
  EXPECT_LT(frozen, 1.0);
  EXPECT_EQ(c.target[control_distortion], frozen);
  for (int k = 0; k < dk_max_states; ++k) EXPECT_TRUE(std::isfinite(c.state.x[k]));
  double largest = 0.0;
  for (int k = 0; k < 20000; ++k) largest = std::max(largest, std::fabs(c.step(0.0)));
  EXPECT_TRUE(std::isfinite(largest));
  EXPECT_LT(largest, 1e-3);
  EXPECT_EQ(c.counters.recoveries, recoveries + 1);
  EXPECT_EQ(c.smoothed[control_distortion], frozen);
  // The user's control value survives; the next prepare glides to it again.
  EXPECT_EQ(core->controls[control_distortion], 1.0);
}

// The step's kernels for the pedal's twelve states and the reference step
// give the same bits.
TEST(CircuitStep, KernelAndReferenceStepsAgree) {
  CorePtr a = make_prepared(48000.0, 0.9f, 0.3f, 0.8f);
  CorePtr b = make_prepared(48000.0, 0.9f, 0.3f, 0.8f);
  ASSERT_EQ(a->circuit.step_matrices.states, 12);
  rat_core_set_distortion(a.get(), 0.2f);  // glide while comparing
  rat_core_set_distortion(b.get(), 0.2f);
  const std::vector<float> input = core_test::plucked_string(384000.0, 110.0, 40000);
  for (size_t k = 0; k < input.size(); ++k) {
    const double v = 4.0 * input[k];
    const double ya = a->circuit.step(v);
    const double yb = reference::step(b->circuit, v);
    ASSERT_EQ(std::memcmp(&ya, &yb, sizeof ya), 0) << "step " << k;
  }
  EXPECT_EQ(std::memcmp(a->circuit.state.x, b->circuit.state.x, sizeof a->circuit.state.x), 0);
  EXPECT_EQ(a->circuit.counters.group_iterations, b->circuit.counters.group_iterations);
}

// With "RAT_DEBUG" set a failed operating point is reported with the one
// message; without it nothing is written, converged or not. An impossible
// supply makes every solve fail; a low circuit rate keeps the 1.5 s warm-up
// short.
TEST(CircuitDiagnostics, DebugMessageOnlyWhenRequested) {
  const std::string message = "rat: DC operating point did not converge\n";
  for (bool requested : {true, false}) {
    core_test::set_env("RAT_DEBUG", requested ? "1" : nullptr);
    auto circuit = std::make_unique<Circuit>();
    circuit->model = circuit_model_captured;
    circuit->circuit_rate = 2000.0;
    circuit->report_dc_failure = std::getenv("RAT_DEBUG") != nullptr;
    circuit->build_netlist();

    testing::internal::CaptureStderr();
    circuit->settle();
    std::string healthy = testing::internal::GetCapturedStderr();
    EXPECT_EQ(healthy, "");
    EXPECT_EQ(circuit->counters.dc_failures, 0u);

    circuit->components.battery_voltage = std::nan("");
    const uint64_t steps = circuit->counters.steps;
    testing::internal::CaptureStderr();
    circuit->settle();
    std::string failed = testing::internal::GetCapturedStderr();
    EXPECT_GT(circuit->counters.dc_failures, 0u);
    // The longer warm-up after a failed operating point.
    EXPECT_EQ(circuit->counters.steps - steps, static_cast<uint64_t>(1.5 * 2000.0));
    if (requested) {
      ASSERT_FALSE(failed.empty());
      ASSERT_EQ(failed.size() % message.size(), 0u);
      for (size_t k = 0; k < failed.size(); k += message.size()) {
        EXPECT_EQ(failed.substr(k, message.size()), message);
      }
    } else {
      EXPECT_EQ(failed, "");
    }
  }
  core_test::set_env("RAT_DEBUG", nullptr);
}

}  // namespace

namespace {

// The two channels of a pair run side by side; each must come out exactly
// as if it had run alone, whatever the other one does.
TEST(CircuitStep, PairedChannelsMatchSeparateChannels) {
  struct Case {
    double fs;
    float left_distortion, right_distortion;
  };
  for (const Case& c : {Case{48000.0, 1.0f, 0.0f}, Case{96000.0, 0.78f, 0.78f},
                        Case{192000.0, 0.3f, 1.0f}}) {
    CorePtr left = make_prepared(c.fs, c.left_distortion, 0.7f, 0.87f);
    CorePtr right = make_prepared(c.fs, c.right_distortion, 0.2f, 0.5f);
    CorePtr left_alone(rat_core_create());
    CorePtr right_alone(rat_core_create());
    rat_core_copy_state(left_alone.get(), left.get());
    rat_core_copy_state(right_alone.get(), right.get());
    // The baseline build, whose pair and one-circuit steps round alike.
    for (RatCore* core : {left.get(), right.get(), left_alone.get(), right_alone.get()}) {
      core->circuit.isa = Isa::baseline;
    }

    std::vector<float> l = core_test::plucked_string(c.fs, 82.4, 9600, 3);
    std::vector<float> r = core_test::plucked_string(c.fs, 330.0, 9600, 4);
    l[4000] = 3.0f;  // a hard hit on one side only
    r[7000] = -8.0f;
    std::vector<float> l_alone = l, r_alone = r;
    for (size_t k = 0; k < l.size(); k += 64) {
      if (k == 3200) {
        rat_core_set_filter(left.get(), 0.0f);
        rat_core_set_filter(left_alone.get(), 0.0f);
        rat_core_set_input_gain_db(right.get(), 12.0f);
        rat_core_set_input_gain_db(right_alone.get(), 12.0f);
      }
      rat_core_process_stereo(left.get(), right.get(), l.data() + k, r.data() + k, 64);
      for (size_t j = k; j < k + 64; ++j) {
        l_alone[j] = static_cast<float>(chain_step(left_alone->chain, left_alone->circuit, l_alone[j]));
        r_alone[j] = static_cast<float>(chain_step(right_alone->chain, right_alone->circuit, r_alone[j]));
      }
    }
    EXPECT_EQ(std::memcmp(l.data(), l_alone.data(), l.size() * sizeof(float)), 0) << c.fs;
    EXPECT_EQ(std::memcmp(r.data(), r_alone.data(), r.size() * sizeof(float)), 0) << c.fs;
    EXPECT_EQ(left->circuit.counters.group_iterations, left_alone->circuit.counters.group_iterations);
    EXPECT_EQ(right->circuit.counters.jfet_iterations, right_alone->circuit.counters.jfet_iterations);
  }
}

}  // namespace
