// Editor-side spectrogram snapshot (history copy plus analysis) and the
// audio-side capture of one 512-frame stereo block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "analysis/lumora.h"

namespace zive {
namespace {

constexpr double sample_rate = 48000.0;
constexpr std::size_t block = 512;

// Fixed sines, so each run works on the same samples. left adds a weaker, higher tone; dry has
// left's lower tone at half the level.
struct Signal {
  std::vector<float> left, right, dry;
  explicit Signal(std::size_t n) : left(n), right(n), dry(n) {
    for (std::size_t i = 0; i < n; ++i) {
      left[i] = 0.6f * float(std::sin(0.021 * double(i)) + 0.2 * std::sin(0.77 * double(i)));
      right[i] = 0.5f * float(std::sin(0.023 * double(i)));
      dry[i] = 0.3f * float(std::sin(0.021 * double(i)));
    }
  }
};

// The history is filled once before the loop, so only the snapshot is timed. The inverted rate is
// the time per iteration divided by 0.015 s: 150 microseconds gives a tick_share of 0.01.
void spectrogram_snapshot(benchmark::State& state) {
  auto shared = std::make_unique<AnalysisShared>();
  auto analyzer = std::make_unique<LumoraAnalyzer>();
  const Signal sig(8192);
  const float* ch[] = {sig.left.data(), sig.right.data()};
  lumora_push(*shared, ch, 8192, sample_rate, true);
  SpectrogramFrame out;
  for (auto _ : state) {
    lumora_snapshot(*shared, *analyzer, out.fields());
    benchmark::DoNotOptimize(out.bands.data());
  }
  // The editor asks once per 15 ms tick: the share of that tick spent here.
  state.counters["tick_share"] =
      benchmark::Counter(0.015, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(spectrogram_snapshot)->Unit(benchmark::kMicrosecond);

void waveform_snapshot_free_running(benchmark::State& state) {
  auto shared = std::make_unique<AnalysisShared>();
  const Signal sig(8192);
  // No beat position is passed, as in the capture_block run with argument 0.
  scope_push(*shared, sig.dry, sig.left, sample_rate, 120.0, 4.0, std::nullopt, true, 0);
  WaveformFrame out;
  for (auto _ : state) {
    scope_snapshot(*shared, {}, out.fields());
    benchmark::DoNotOptimize(out.in_min);
  }
}
BENCHMARK(waveform_snapshot_free_running)->Unit(benchmark::kMicrosecond);

// Times both pushes for one block, with a beat position only when the argument is 1. Each
// iteration stands for 512 / 48000 s = 10.67 ms of audio, so 10 microseconds of work gives a
// realtime_factor near 1067.
void capture_block(benchmark::State& state) {
  auto shared = std::make_unique<AnalysisShared>();
  const Signal sig(block * 64);
  std::size_t offset = 0;
  double beats = 0.0;
  const bool synchronised = state.range(0) != 0;
  for (auto _ : state) {
    const float* ch[] = {sig.left.data() + offset, sig.right.data() + offset};
    lumora_push(*shared, ch, block, sample_rate, true);
    scope_push(*shared, {sig.dry.data() + offset, block}, {sig.left.data() + offset, block}, sample_rate,
               120.0, 4.0, synchronised ? std::optional<double>(beats) : std::nullopt, true, 0);
    // Wraps at 32768 - 512 = 32256 samples, which is 63 blocks, so offset + block stays inside the
    // signal.
    offset = (offset + block) % (sig.left.size() - block);
    // 120 beats a minute is 2 a second, about 0.0213 beats per block.
    beats += double(block) * 2.0 / sample_rate;
  }
  // Audio seconds captured per second of work.
  state.counters["realtime_factor"] =
      benchmark::Counter(double(block) / sample_rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(capture_block)->Arg(0)->Arg(1)->ArgName("synchronised")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zive

BENCHMARK_MAIN();
