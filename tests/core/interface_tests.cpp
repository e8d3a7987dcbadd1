// The C interface: argument checks, clamping, state copies, the bypass ramp,
// the gain glide, hostile input and the dry path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"

// Drives the core through its C functions and checks both the audio that comes out and the fields
// of the state behind the handle. Tests get prepared handles from a helper, change settings, then
// send buffers through the stereo call by way of one mono wrapper, or through the separate dry
// call. Expected results come from closed formulas, from a second handle given equivalent
// treatment, or from an oversampler run beside the core. Handles are stateful, so the order of
// set, copy, reset and process calls is part of what each test states. Many comparisons are exact
// to the bit, others carry a tolerance.
extern "C" int rat_core_c_client(void);

namespace {

using core_test::CorePtr;
using core_test::make_prepared;

// Stricter than comparing floats with ==: 0.0 and -0.0 differ here, and a NaN matches a NaN with
// the same bits. The size test comes first, so memcmp cannot read past the shorter vector.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Runs the buffer through the left channel in place, while a silent right channel goes through the
// spare handle and its output is dropped. Blocks hold at most 64 samples, so 100 samples become
// calls of 64 and 36. State carries over from block to block, and from one call of this helper to
// the next.
void process_mono(RatCore* core, RatCore* spare, std::vector<float>& buffer) {
  std::vector<float> other(buffer.size(), 0.0f);
  for (size_t k = 0; k < buffer.size(); k += 64) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(64, buffer.size() - k));
    rat_core_process_stereo(core, spare, buffer.data() + k, other.data() + k, n);
  }
}

TEST(CoreInterface, NullArgumentsAndEmptyCountsAreIgnored) {
  CorePtr a = make_prepared(48000.0);
  CorePtr b = make_prepared(48000.0);
  ASSERT_TRUE(a && b);
  // Nonzero on purpose: a call that cleared its buffers on a bad argument would be caught as well
  // as one that processed them.
  const float sentinel = 0.25f;
  std::vector<float> left(64, sentinel), right(64, sentinel), out(64, sentinel);
  // The lambdas capture by reference and work on the same handles and buffers, so every call has
  // to leave things intact for the next one. In each row just one argument is bad, except in the
  // last, which groups the calls that write no audio.
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"stereo, null left handle", [&] { rat_core_process_stereo(nullptr, b.get(), left.data(), right.data(), 64); }},
      {"stereo, null right handle", [&] { rat_core_process_stereo(a.get(), nullptr, left.data(), right.data(), 64); }},
      {"stereo, null left buffer", [&] { rat_core_process_stereo(a.get(), b.get(), nullptr, right.data(), 64); }},
      {"stereo, null right buffer", [&] { rat_core_process_stereo(a.get(), b.get(), left.data(), nullptr, 64); }},
      {"stereo, zero count", [&] { rat_core_process_stereo(a.get(), b.get(), left.data(), right.data(), 0); }},
      {"stereo, negative count", [&] { rat_core_process_stereo(a.get(), b.get(), left.data(), right.data(), -5); }},
      {"dry, null handle", [&] { rat_core_process_dry(nullptr, left.data(), out.data(), 64); }},
      {"dry, null input", [&] { rat_core_process_dry(a.get(), nullptr, out.data(), 64); }},
      {"dry, null output", [&] { rat_core_process_dry(a.get(), left.data(), nullptr, 64); }},
      {"dry, zero count", [&] { rat_core_process_dry(a.get(), left.data(), out.data(), 0); }},
      {"dry, negative count", [&] { rat_core_process_dry(a.get(), left.data(), out.data(), -1); }},
      {"setters and lifecycle, null handle", [&] {
         rat_core_set_bypass(nullptr, 1);
         rat_core_set_distortion(nullptr, 1.0f);
         rat_core_set_filter(nullptr, 1.0f);
         rat_core_set_volume(nullptr, 1.0f);
         rat_core_set_input_gain_db(nullptr, 6.0f);
         rat_core_prepare(nullptr, 48000.0, 64);
         rat_core_reset(nullptr);
         rat_core_destroy(nullptr);
         // Each side of the copy is tried as null with a live handle on the other side; that live
         // handle must still process audio at the end of the test.
         rat_core_copy_state(nullptr, a.get());
         rat_core_copy_state(a.get(), nullptr);
       }},
  };
  for (const auto& [name, call] : calls) {
    call();
    // All three buffers are checked after every call, including those the call was not given, so a
    // failure names the call that caused it.
    for (size_t k = 0; k < 64; ++k) {
      ASSERT_EQ(left[k], sentinel) << name;
      ASSERT_EQ(right[k], sentinel) << name;
      ASSERT_EQ(out[k], sentinel) << name;
    }
  }
  // The handles still work afterwards.
  rat_core_process_stereo(a.get(), b.get(), left.data(), right.data(), 64);
  // The same arguments as in the table but with both handles valid. If the last sample still held
  // 0.25, the unchanged buffers above would prove nothing.
  EXPECT_NE(left[63], sentinel);
}

TEST(CoreInterface, SettersClamp) {
  // One setter call and the field it should land in. The stored value is read directly from the
  // state, so no audio has to run.
  struct Case {
    std::string name;
    std::function<void(RatCore*, float)> set;
    std::function<double(const RatCore&)> stored;
    float value;
    double expected;
  };
  // Builds a reader for one control slot. The inner lambda takes k by value because the outer
  // parameter is gone by the time the reader is called.
  auto control = [](int k) { return [k](const RatCore& c) { return c.controls[k]; }; };
  auto gain = [](const RatCore& c) { return static_cast<double>(c.gain_db); };
  const float inf = std::numeric_limits<float>::infinity();
  // The in-range values 0.25, 0.75 and 6 are exact in float, so widening to double loses nothing
  // and the comparison can be an equality.
  const std::vector<Case> cases = {
      {"distortion", rat_core_set_distortion, control(control_distortion), -0.5f, 0.0},
      {"distortion", rat_core_set_distortion, control(control_distortion), 1.5f, 1.0},
      {"distortion", rat_core_set_distortion, control(control_distortion), 0.25f, 0.25},
      {"distortion", rat_core_set_distortion, control(control_distortion), inf, 1.0},
      {"filter", rat_core_set_filter, control(control_filter), -inf, 0.0},
      {"filter", rat_core_set_filter, control(control_filter), 7.0f, 1.0},
      {"filter", rat_core_set_filter, control(control_filter), 0.75f, 0.75},
      {"volume", rat_core_set_volume, control(control_volume), -1e9f, 0.0},
      {"volume", rat_core_set_volume, control(control_volume), 1.0001f, 1.0},
      {"gain", rat_core_set_input_gain_db, gain, 30.0f, 24.0},
      {"gain", rat_core_set_input_gain_db, gain, -40.0f, -24.0},
      {"gain", rat_core_set_input_gain_db, gain, 6.0f, 6.0},
      {"gain", rat_core_set_input_gain_db, gain, inf, 24.0},
  };
  for (const Case& c : cases) {
    CorePtr core = make_prepared(48000.0);
    c.set(core.get(), c.value);
    EXPECT_EQ(c.stored(*core), c.expected) << c.name << " " << c.value;
    if (c.name != "gain") {
      // All three glide targets follow the control values.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(core->circuit.target[k], core->controls[k]);
    } else {
      // The target is the linear factor of the clamped decibel value: a request for 30 dB is held
      // at 24, giving 10^(24/20), about 15.85.
      EXPECT_NEAR(core->chain.target_gain, std::pow(10.0, c.expected / 20.0), 1e-12);
    }
    // A NaN is no value at all: the setting stays.
    c.set(core.get(), std::nanf(""));
    EXPECT_EQ(c.stored(*core), c.expected) << c.name << " after NaN";
  }
  CorePtr core = make_prepared(48000.0);
  // Any nonzero value means bypass, not just 1. The chain's engaged flag is the opposite of the
  // setting and flips in the setter itself, before a sample is processed.
  rat_core_set_bypass(core.get(), 7);
  EXPECT_TRUE(core->bypass);
  EXPECT_FALSE(core->chain.engaged);
  rat_core_set_bypass(core.get(), 0);
  EXPECT_TRUE(core->chain.engaged);
}

// An out-of-range value sounds exactly like its clamp.
TEST(CoreInterface, OutOfRangeSoundsLikeItsClamp) {
  struct Case {
    std::string name;
    std::function<void(RatCore*, float)> set;
    float beyond, clamp;
  };
  const Case cases[] = {{"distortion", rat_core_set_distortion, 4.0f, 1.0f},
                        {"volume", rat_core_set_volume, -3.0f, 0.0f},
                        {"gain", rat_core_set_input_gain_db, 30.0f, 24.0f}};
  const std::vector<float> input = core_test::plucked_string(48000.0, 196.0, 2400);
  for (const Case& c : cases) {
    CorePtr a = make_prepared(48000.0);
    CorePtr b = make_prepared(48000.0);
    // One spare serves both runs and is further along in the second. Bit equality therefore also
    // requires that the right handle's state has no influence on the left output.
    CorePtr spare = make_prepared(48000.0);
    c.set(a.get(), c.beyond);
    c.set(b.get(), c.clamp);
    std::vector<float> ya = input, yb = input;
    process_mono(a.get(), spare.get(), ya);
    process_mono(b.get(), spare.get(), yb);
    EXPECT_TRUE(same_bits(ya, yb)) << c.name;
    // Guards the equality above: two buffers that had passed through untouched would match as
    // well.
    EXPECT_FALSE(same_bits(ya, input)) << c.name;
  }
}

// A copy continues exactly where the source stands, mid-glide and
// mid-ramp, even into an instance prepared for another rate.
TEST(CoreInterface, CopyStateContinuesBitIdentically) {
  // 200 ms of signal: the first 4800 samples warm the source up and the rest is the continuation
  // that the copies are compared on.
  const std::vector<float> input = core_test::plucked_string(48000.0, 82.4, 9600);
  CorePtr source = make_prepared(48000.0, 0.6f, 0.4f, 0.7f);
  CorePtr spare = make_prepared(48000.0);
  std::vector<float> warm(input.begin(), input.begin() + 4800);
  process_mono(source.get(), spare.get(), warm);
  rat_core_set_distortion(source.get(), 0.95f);
  rat_core_set_input_gain_db(source.get(), 9.0f);
  rat_core_set_bypass(source.get(), 1);
  // 100 samples are fewer than the 240 of the bypass ramp at 48 kHz and the 160 of the gain time
  // constant, so the copies below are taken with both still moving.
  std::vector<float> a_bit(input.begin(), input.begin() + 100);
  process_mono(source.get(), spare.get(), a_bit);
  // Fills the memories of the dry path, so a copy that left them out would show in the dry
  // comparison at the end of the loop.
  std::vector<float> dry_warm(input.begin(), input.begin() + 500);
  rat_core_process_dry(source.get(), dry_warm.data(), dry_warm.data(), 500);

  for (double other_rate : {48000.0, 96000.0}) {
    // Control values unlike the source's, and in the second pass another rate, so anything the
    // copy failed to overwrite would change the output.
    CorePtr destination = make_prepared(other_rate, 0.1f, 0.9f, 0.2f);
    rat_core_copy_state(destination.get(), source.get());
    CorePtr reference(rat_core_create());
    rat_core_copy_state(reference.get(), source.get());  // also into an unprepared one

    // Both continue from here on the same input; the source is copied first
    // so it does not run ahead.
    CorePtr source_copy(rat_core_create());
    rat_core_copy_state(source_copy.get(), source.get());
    std::vector<float> ys(input.begin() + 4800, input.end()), yd = ys, yr = ys;
    // Bypass is released part way down the ramp. After 100 of 240 samples the mix stands at about
    // 0.58, and the copies agree only if they turn back from the same value.
    rat_core_set_bypass(source_copy.get(), 0);
    rat_core_set_bypass(destination.get(), 0);
    rat_core_set_bypass(reference.get(), 0);
    process_mono(source_copy.get(), spare.get(), ys);
    process_mono(destination.get(), spare.get(), yd);
    process_mono(reference.get(), spare.get(), yr);
    EXPECT_TRUE(same_bits(ys, yd)) << other_rate;
    EXPECT_TRUE(same_bits(ys, yr)) << other_rate;

    std::vector<float> ds(input.begin(), input.begin() + 1000), dd(1000), dd2(1000);
    rat_core_process_dry(source_copy.get(), ds.data(), dd.data(), 1000);
    rat_core_process_dry(destination.get(), ds.data(), dd2.data(), 1000);
    EXPECT_TRUE(same_bits(dd, dd2)) << other_rate;
  }
}

// Bypass fades the circuit into the raw input over 5 ms of host samples,
// then passes the input exactly; switching back fades the circuit in.
TEST(CoreInterface, BypassRampAndExactInputAfterwards) {
  for (double fs : {44100.0, 48000.0, 96000.0}) {
    // At 44.1 kHz the ramp is 220.5 samples and rounds up to 221. Sample 220 still has a mix of
    // about 0.002, and sample 221 is the first with none.
    const int ramp = static_cast<int>(std::lround(0.005 * fs));
    const std::vector<float> input = core_test::plucked_string(fs, 147.0, ramp * 4);
    CorePtr core = make_prepared(fs, 0.7f, 0.5f, 0.6f);
    CorePtr spare = make_prepared(fs);
    std::vector<float> pre(input.begin(), input.begin() + ramp);
    process_mono(core.get(), spare.get(), pre);
    // A twin that stays engaged gives the circuit's own output.
    CorePtr twin(rat_core_create());
    // Copied before the bypass is set, so the twin shares the circuit's state but stays engaged.
    // In the other order it would fade out too and give no pure circuit signal.
    rat_core_copy_state(twin.get(), core.get());
    rat_core_set_bypass(core.get(), 1);

    std::vector<float> x(input.begin() + ramp, input.end());
    std::vector<float> y = x, wet = x;
    process_mono(core.get(), spare.get(), y);
    process_mono(twin.get(), spare.get(), wet);
    for (int n = 0; n < static_cast<int>(x.size()); ++n) {
      const size_t k = static_cast<size_t>(n);
      // The mix after sample n, counted from 1: at 48 kHz, n = 119 gives 1 - 120/240 = 0.5. The
      // maximum holds it at zero once the ramp has ended.
      const double mix = std::max(0.0, 1.0 - (n + 1) / (0.005 * fs));
      if (n + 1 >= ramp) {
        ASSERT_EQ(y[k], x[k]) << fs << " sample " << n;
      } else {
        const double expected = mix * wet[k] + (1.0 - mix) * x[k];
        ASSERT_NEAR(y[k], expected, 1e-6) << fs << " sample " << n;
      }
    }
    // And back in.
    rat_core_set_bypass(core.get(), 0);
    // The twin is copied afresh so that it starts from the core's state after the bypassed
    // stretch, not from where its own engaged run ended.
    rat_core_copy_state(twin.get(), core.get());
    rat_core_set_bypass(twin.get(), 0);
    // Forces the twin past the fade-in. From here the two differ only in the mix, so the twin's
    // output is the circuit signal the core is fading towards.
    twin->chain.mix = 1.0;
    std::vector<float> back(input.begin(), input.begin() + ramp * 2), back_wet = back;
    const std::vector<float> back_in = back;
    process_mono(core.get(), spare.get(), back);
    process_mono(twin.get(), spare.get(), back_wet);
    for (int n = 0; n < ramp * 2; ++n) {
      const size_t k = static_cast<size_t>(n);
      const double mix = std::min(1.0, (n + 1) / (0.005 * fs));
      ASSERT_NEAR(back[k], mix * back_wet[k] + (1.0 - mix) * back_in[k], 1e-6) << n;
    }
    // The buffer is two ramps long, so its last ten samples lie well after the fade. Equal bits
    // show that the mix has reached exactly 1 and no trace of the input is left.
    EXPECT_TRUE(same_bits(std::vector<float>(back.end() - 10, back.end()),
                          std::vector<float>(back_wet.end() - 10, back_wet.end())));
  }
}

// The gain glides with a 10/3 ms time constant and lands exactly.
TEST(CoreInterface, GainGlideLandsExactly) {
  struct Case {
    float from_db, to_db;
  };
  for (const Case& c : {Case{0.0f, 6.0f}, Case{0.0f, -24.0f}, Case{12.0f, -3.0f}}) {
    const double fs = 48000.0;
    CorePtr core(rat_core_create());
    // Set before prepare, so the core starts at this gain instead of gliding to it; the assertion
    // on the current gain depends on that order.
    rat_core_set_input_gain_db(core.get(), c.from_db);
    rat_core_prepare(core.get(), fs, 64);
    CorePtr spare = make_prepared(fs);
    const double from = std::pow(10.0, c.from_db / 20.0);
    const double to = std::pow(10.0, c.to_db / 20.0);
    ASSERT_EQ(core->chain.current_gain, from);
    rat_core_set_input_gain_db(core.get(), c.to_db);
    // The time constant in samples: 48000 * 0.01 / 3 = 160.
    const double tau = fs * 0.01 / 3.0;
    // One sample per call lets the gain be read after each step. The buffer returns as the next
    // input with the last output in it, which does not matter because only the gain is examined.
    std::vector<float> one(1, 0.0f);
    int landed = -1;
    for (int n = 1; n <= 20000; ++n) {
      process_mono(core.get(), spare.get(), one);
      const double g = core->chain.current_gain;
      if (n == static_cast<int>(tau)) {
        // One time constant: 1 - 1/e of the way.
        EXPECT_NEAR((g - from) / (to - from), 1.0 - std::exp(-n / tau), 1e-3);
      }
      // Records the first sample at which the gain equals the target exactly. From then on the
      // assertion below demands equality on every sample, so the gain may not drift off again.
      if (landed < 0 && g == to) landed = n;
      if (landed > 0) {
        ASSERT_EQ(g, to);
      }
    }
    // Worked for 0 to 6 dB: the distance is 0.9953, ln(0.9953 / 1e-6) is about 13.81, and times
    // 160 that is a landing near sample 2210, far inside the 20000 allowed.
    ASSERT_GT(landed, 0);
    // Within 1e-6 after ln(|to - from| / 1e-6) time constants.
    EXPECT_NEAR(landed, tau * std::log(std::fabs(to - from) / 1e-6), 3.0);
  }
}

// NaN and infinities count as silence; huge and denormal input stays finite.
TEST(CoreInterface, HostileInputGivesFiniteOutput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float largest = std::numeric_limits<float>::max();
  // Rows marked like_silence must match a run fed with zeros bit for bit; the others only have to
  // stay finite. The default for alternating lets most rows leave it out.
  struct Case {
    std::string name;
    float value;
    bool like_silence;
    bool alternating = false;  // +value, -value, ...
  };
  const Case cases[] = {{"NaN", std::nanf(""), true},
                        {"+Inf", inf, true},
                        {"-Inf", -inf, true},
                        {"1e30", 1e30f, false},
                        {"-1e30", -1e30f, false},
                        {"denormal", 1e-40f, false},
                        {"alternating 1e30", 1e30f, false, true},
                        {"largest float", largest, false},
                        {"-largest float", -largest, false},
                        {"alternating largest float", largest, false, true}};
  for (bool bypassed : {false, true}) {
    for (const Case& c : cases) {
      CorePtr core = make_prepared(48000.0, 1.0f, 0.0f, 1.0f);
      // An equal twin that gets zeros in place of the hostile values. It must receive the same
      // settings and the same sequence of calls, or the bit comparison would fail for unrelated
      // reasons.
      CorePtr silent = make_prepared(48000.0, 1.0f, 0.0f, 1.0f);
      CorePtr spare = make_prepared(48000.0);
      rat_core_set_input_gain_db(core.get(), 24.0f);
      rat_core_set_input_gain_db(silent.get(), 24.0f);
      if (bypassed) {
        // There is no reset after this, so the core fades out while the hostile input arrives: 240
        // of the 256 samples are the ramp, and the last 16 pass in full bypass.
        rat_core_set_bypass(core.get(), 1);
        rat_core_set_bypass(silent.get(), 1);
      }
      std::vector<float> x(256, c.value);
      if (c.alternating) {
        for (size_t k = 0; k < x.size(); ++k) x[k] = (k % 2 != 0) ? c.value : -c.value;
      }
      std::vector<float> y = x, dry(x.size());
      process_mono(core.get(), spare.get(), y);
      rat_core_process_dry(core.get(), x.data(), dry.data(), static_cast<int32_t>(x.size()));
      for (size_t k = 0; k < y.size(); ++k) {
        ASSERT_TRUE(std::isfinite(y[k])) << c.name << " sample " << k;
        ASSERT_TRUE(std::isfinite(dry[k])) << c.name << " dry sample " << k;
      }
      // And the circuit is back to normal on a normal signal, at its normal
      // cost of a few Newton iterations per step.
      std::vector<float> after = core_test::sine(48000.0, 440.0, 0.1, 4800);
      // Taken by value as a snapshot, whereas the later one is a reference to the live counters.
      // The differences then cover the normal signal alone and leave out the work spent on the
      // hostile input.
      const CircuitCounters before = core->circuit.counters;
      process_mono(core.get(), spare.get(), after);
      for (float v : after) ASSERT_TRUE(std::isfinite(v)) << c.name;
      const CircuitCounters& now = core->circuit.counters;
      // Average iterations per step. With no steps counted this would be 0/0, a NaN, which fails
      // the comparison, so the circuit must keep stepping in the bypassed rounds too.
      EXPECT_LT(static_cast<double>(now.group_iterations - before.group_iterations) /
                    static_cast<double>(now.steps - before.steps),
                5.0)
          << c.name;
      if (c.like_silence) {
        std::vector<float> s(x.size(), 0.0f), sdry(x.size());
        // Repeats the order used for the core: stereo, dry, then the sine, so that both handles
        // have the same history when they are compared.
        process_mono(silent.get(), spare.get(), s);
        rat_core_process_dry(silent.get(), s.data(), sdry.data(), static_cast<int32_t>(s.size()));
        std::vector<float> s_after = core_test::sine(48000.0, 440.0, 0.1, 4800);
        process_mono(silent.get(), spare.get(), s_after);
        EXPECT_TRUE(same_bits(y, s)) << c.name;
        EXPECT_TRUE(same_bits(after, s_after)) << c.name;
        for (float v : dry) EXPECT_EQ(v, 0.0f) << c.name;
      }
    }
  }
}

// Input up to +60 dBFS enters both paths as it is; beyond, it is held at
// that bound: the dry path gives the cascade of the bounded signal, and the
// bypassed circuit path the bounded signal itself.
TEST(CoreInterface, InputIsHeldAtSixtyDbfs) {
  const double fs = 48000.0;
  // 10^(60/20) = 1000, relative to a full scale of 1.0.
  const double bound = 1000.0;  // +60 dBFS
  struct Case {
    const char* name;
    double peak;
  };
  const Case cases[] = {{"at the bound", bound}, {"just below", 999.9}, {"four times over", 4.0 * bound},
                        {"at 1e30", 1e30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> shape = core_test::plucked_string(fs, 220.0, 1024);
    float shape_peak = 0.0f;
    for (float v : shape) shape_peak = std::max(shape_peak, std::fabs(v));
    std::vector<float> x(shape.size());
    // Dividing by the shape's own peak makes its loudest sample exactly 1 in magnitude, so the
    // scaled signal just touches the chosen peak: 1000 at the bound, 4000 for four times over.
    for (size_t k = 0; k < x.size(); ++k) x[k] = static_cast<float>(shape[k] / shape_peak * c.peak);

    CorePtr core = make_prepared(fs);
    HalfbandOversampler os;
    // Takes the factor from the core's own chain, so the reference follows whatever factor was
    // chosen for this rate.
    oversampler_design(os, fs, core->chain.oversampler.factor);
    std::vector<float> dry(x.size());
    rat_core_process_dry(core.get(), x.data(), dry.data(), static_cast<int32_t>(x.size()));
    for (size_t k = 0; k < x.size(); ++k) {
      // The bound is applied before upsampling. Held after the cascade instead, the filters would
      // already have spread the excess into neighbouring samples and the exact comparison would
      // fail.
      const double held = std::clamp(static_cast<double>(x[k]), -bound, bound);
      // Sized for the largest factor, since the factor in use is known only at run time.
      double up[oversampler_max_factor];
      oversampler_up(os, held, up);
      ASSERT_EQ(dry[k], static_cast<float>(oversampler_down(os, up))) << k;
    }

    CorePtr bypassed = make_prepared(fs);
    CorePtr spare = make_prepared(fs);
    rat_core_set_bypass(bypassed.get(), 1);
    rat_core_reset(bypassed.get());  // starts bypassed, without the ramp
    std::vector<float> y = x;
    process_mono(bypassed.get(), spare.get(), y);
    // No tolerance: once fully bypassed, the path may do nothing but hold the sample at the bound.
    for (size_t k = 0; k < x.size(); ++k)
      ASSERT_EQ(y[k], static_cast<float>(std::clamp(static_cast<double>(x[k]), -bound, bound))) << k;
  }
}

// The dry path is the up-down cascade of an oversampler designed like the
// circuit's, from cleared memories, and works in place.
TEST(CoreInterface, DryPathIsTheOversamplerCascade) {
  for (double fs : {44100.0, 96000.0, 192000.0}) {
    CorePtr core = make_prepared(fs);
    HalfbandOversampler os;
    oversampler_design(os, fs, core->chain.oversampler.factor);
    const std::vector<float> x = core_test::plucked_string(fs, 330.0, 512);
    // The call reads and writes this one buffer, so the untouched x is needed to feed the
    // reference.
    std::vector<float> y = x;
    rat_core_process_dry(core.get(), y.data(), y.data(), static_cast<int32_t>(y.size()));
    for (size_t k = 0; k < x.size(); ++k) {
      double up[oversampler_max_factor];
      oversampler_up(os, x[k], up);
      ASSERT_EQ(y[k], static_cast<float>(oversampler_down(os, up))) << fs << " " << k;
    }
    // Reset clears the dry memories: an impulse gives the same response twice.
    std::vector<float> impulse(256, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> r1(256), r2(256);
    rat_core_reset(core.get());
    rat_core_process_dry(core.get(), impulse.data(), r1.data(), 256);
    // Loud signal between the two impulses leaves the memories filled. Without it the first
    // response might have died away by itself, and a reset that did nothing could pass.
    std::vector<float> loud = core_test::sine(fs, 9000.0, 0.9, 64);
    rat_core_process_dry(core.get(), loud.data(), loud.data(), 64);
    rat_core_reset(core.get());
    rat_core_process_dry(core.get(), impulse.data(), r2.data(), 256);
    EXPECT_TRUE(same_bits(r1, r2));
  }
}

// The checks run inside a function with C linkage; zero is the one result that passes.
TEST(CoreInterface, UsableFromC) { EXPECT_EQ(rat_core_c_client(), 0); }

}  // namespace
