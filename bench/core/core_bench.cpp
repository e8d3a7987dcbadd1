// Real-time factor of one stereo pair driven as the shell drives it: 64-frame
// dry calls on both cores, then the circuit on both; the same for a
// constant input of silence, NaN or infinities; plus the cost of prepare and
// reset and the Newton iterations per circuit step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core_state.h"
#include "rat_core_fixtures.h"

namespace {

using core_test::CorePtr;

// The two channels are separate cores, each owned by its CorePtr, so both are freed when the Pair
// leaves scope.
struct Pair {
  CorePtr left;
  CorePtr right;
};

// Both cores get the same rate and settings; only the input signals tell the channels apart.
Pair make_pair(double fs) {
  Pair p{core_test::make_prepared(fs, 0.78f, 0.70f, 0.87f),
         core_test::make_prepared(fs, 0.78f, 0.70f, 0.87f)};
  return p;
}

void stereo_pair(benchmark::State& state) {
  const double fs = static_cast<double>(state.range(0));
  Pair pair = make_pair(fs);
  const int seconds_of_signal = 2;
  // The two seconds are made before timing starts and then cycled. At 48000 Hz that is 96000
  // frames or 1500 blocks, so the signal repeats every 20 iterations.
  const int total = static_cast<int>(fs) * seconds_of_signal;
  const std::vector<float> left_in = core_test::plucked_string(fs, 110.0, total, 1);
  const std::vector<float> right_in = core_test::plucked_string(fs, 164.8, total, 2);
  std::vector<float> left(64), right(64), dry_left(64), dry_right(64);
  // A copy, not a reference: the counters keep running in the core, and subtracting this snapshot
  // leaves out whatever was counted before the loop.
  const CircuitCounters before = pair.left->circuit.counters;
  int position = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    for (int block = 0; block < 75; ++block) {  // 4800 frames per iteration
      // The stereo call works in place on these buffers, so each block needs fresh input; without
      // the copy the next block would be fed the last one's output. For the same reason the dry
      // calls, which read the same input, come before the stereo call.
      for (int k = 0; k < 64; ++k) {
        left[static_cast<size_t>(k)] = left_in[static_cast<size_t>(position + k)];
        right[static_cast<size_t>(k)] = right_in[static_cast<size_t>(position + k)];
      }
      rat_core_process_dry(pair.left.get(), left.data(), dry_left.data(), 64);
      rat_core_process_dry(pair.right.get(), right.data(), dry_right.data(), 64);
      rat_core_process_stereo(pair.left.get(), pair.right.get(), left.data(), right.data(), 64);
      benchmark::DoNotOptimize(left.data());
      benchmark::DoNotOptimize(right.data());
      position += 64;
      // Wraps before a block could read past the end. At 44100 Hz the signal has 88200 frames, so
      // position returns to 0 at 88192 and the last 8 frames are never played.
      if (position + 64 > total) position = 0;
      frames += 64;
    }
  }
  // A reference to the live counters, read once the loop is done. Only the left core is sampled,
  // so the per-step figures below describe the left channel.
  const CircuitCounters& after = pair.left->circuit.counters;
  const double steps = static_cast<double>(after.steps - before.steps);
  // Audio seconds per CPU second.
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(frames) / fs, benchmark::Counter::kIsRate);
  state.counters["newton_per_step"] =
      static_cast<double>(after.group_iterations - before.group_iterations) / steps;
  state.counters["jfet_per_step"] =
      static_cast<double>(after.jfet_iterations - before.jfet_iterations) / steps;
  state.counters["factor"] = pair.left->chain.oversampler.factor;
  // 1 when the AVX2 + FMA kernels ran, 0 for the baseline x86-64 ones.
  state.counters["avx2_fma"] = pair.left->circuit.isa == Isa::avx2_fma ? 1.0 : 0.0;
}
// An iteration is 4800 frames at every rate: 0.1 s of audio at 48000 Hz but 0.025 s at 192000 Hz.
// Compare rates by rtf, not by time per iteration.
BENCHMARK(stereo_pair)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);

// A constant input, as core_realtime_tests drives it: NaN and infinities
// count as silence on entry and should run at silence's rate.
void constant_input(benchmark::State& state) {
  const float inf = std::numeric_limits<float>::infinity();
  // Indexed by the benchmark argument, in step with names below; DenseRange(0, 3) must cover
  // exactly these entries.
  const float values[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), inf, -inf};
  const char* names[] = {"silence", "NaN", "+inf", "-inf"};
  const auto which = static_cast<size_t>(state.range(0));
  state.SetLabel(names[which]);
  const double fs = 48000.0;
  // These settings differ from those of stereo_pair, so compare the rtf among the four inputs here
  // rather than with that benchmark.
  CorePtr left_core = core_test::make_prepared(fs, 1.0f, 0.0f, 1.0f);
  CorePtr right_core = core_test::make_prepared(fs, 1.0f, 0.0f, 1.0f);
  std::vector<float> left(64), right(64);
  const CircuitCounters before = left_core->circuit.counters;
  int64_t frames = 0;
  for (auto _ : state) {
    for (int block = 0; block < 75; ++block) {  // 4800 frames per iteration
      // The calls below write into these buffers, so the constant is put back before every block.
      std::fill(left.begin(), left.end(), values[which]);
      std::fill(right.begin(), right.end(), values[which]);
      rat_core_process_dry(left_core.get(), left.data(), left.data(), 64);
      rat_core_process_stereo(left_core.get(), right_core.get(), left.data(), right.data(), 64);
      benchmark::DoNotOptimize(left.data());
      benchmark::DoNotOptimize(right.data());
      frames += 64;
    }
  }
  const CircuitCounters& after = left_core->circuit.counters;
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(frames) / fs, benchmark::Counter::kIsRate);
  state.counters["newton_per_step"] =
      static_cast<double>(after.group_iterations - before.group_iterations) /
      static_cast<double>(after.steps - before.steps);
}
BENCHMARK(constant_input)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Times a repeated prepare at an unchanged rate: make_prepared has already done the first one
// outside the loop.
void prepare(benchmark::State& state) {
  const double fs = static_cast<double>(state.range(0));
  CorePtr core = core_test::make_prepared(fs, 0.78f, 0.70f, 0.87f);
  for (auto _ : state) rat_core_prepare(core.get(), fs, 64);
}
BENCHMARK(prepare)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);

// No audio runs between the calls, so every reset after the first acts on a core that was only
// just reset.
void reset(benchmark::State& state) {
  const double fs = static_cast<double>(state.range(0));
  CorePtr core = core_test::make_prepared(fs, 0.78f, 0.70f, 0.87f);
  for (auto _ : state) rat_core_reset(core.get());
}
BENCHMARK(reset)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);

// The core is released at the end of each pass, so the time covers destruction as well as
// creation.
void create(benchmark::State& state) {
  for (auto _ : state) {
    CorePtr core(rat_core_create());
    benchmark::DoNotOptimize(core.get());
  }
}
BENCHMARK(create)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
