// The whole plug-in at 48 kHz stereo in 512-frame host blocks, zero-latency
// mode against worker mode. rtf: audio seconds per wall second of the whole
// plug-in (in worker mode each block waits for the worker to finish it, so
// both threads' work counts). audio_us_per_block and audio_thread_load: the
// host audio thread's own CPU time inside process. A live host's blocks in
// worker mode, each handed over when due: the process calls' wall times
// against the block's duration. The _Change variants move Distortion once
// per block: between blocks (as every host change was taken before) or as a
// host's change at frame 200 inside the block, taken on the stream's grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/lumora.h"
#include "analysis/scope.h"
#include "dsp/async_dsp.h"
#include "dsp/pace.h"
#include "framework/headless_host.h"
#include "framework/param_timeline.h"
#include "shell/pedal_plugin.h"

namespace {

using namespace zive;

constexpr uint32_t block = 512;
constexpr double rate = 48000.0;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The plug-in as a host in realtime processing holds it, at one fixed
// setting; nothing (and the benchmark skipped) when it fails to initialise.
std::unique_ptr<shell::PedalPlugin> prepared_plugin(benchmark::State& state, bool live_mode) {
    auto params = std::make_shared<shell::PedalParams>(persist::SettingsFolder{});
    params->live_mode.store(live_mode);
    params->distortion.set(0.78f);
    params->filter.set(0.7f);
    params->volume.set(0.87f);
    auto plugin = std::make_unique<shell::PedalPlugin>(fw::LatencyChange::while_active, params);
    fw::HeadlessInitContext init;
    fw::BufferConfig config;
    config.sample_rate = static_cast<float>(rate);
    config.max_block = block;
    config.mode = fw::ProcessMode::realtime;
    if (!plugin->initialize(fw::AudioLayout{2}, config, init)) {
        state.SkipWithError("initialise failed");
        return nullptr;
    }
    return plugin;
}

// Stereo host blocks of a two-note chord, processed in place.
struct ChordBlocks {
    std::vector<float> left = std::vector<float>(block);
    std::vector<float> right = std::vector<float>(block);
    float* channels[2] = {left.data(), right.data()};
    uint64_t frame = 0;

    ChordBlocks() = default;
    ChordBlocks(const ChordBlocks&) = delete;  // channels point into this one
    ChordBlocks& operator=(const ChordBlocks&) = delete;

    fw::AudioBuffer next() {
        for (uint32_t i = 0; i < block; ++i, ++frame) {
            const double t = static_cast<double>(frame) / rate;
            left[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 196.0 * t));
            right[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 246.9 * t));
        }
        return {channels, 2, block};
    }
};

enum class Change { none, between_blocks, inside_block };

void run(benchmark::State& state, bool worker, Change change = Change::none) {
    const auto plugin = prepared_plugin(state, !worker);
    if (!plugin) return;
    auto* async = dynamic_cast<dsp::AsyncEngine*>(const_cast<dsp::DspEngine*>(plugin->active_engine()));
    if (worker && !async) {
        state.SkipWithError("no worker engine");
        return;
    }

    ChordBlocks blocks;
    fw::HeadlessProcessContext context;
    uint64_t jobs = 0;
    double audio_cpu = 0.0;
    fw::ParamTimeline timeline(plugin->params());
    fw::Param& distortion = plugin->shared_params()->distortion;
    bool up = false;
    for (auto _ : state) {
        fw::AudioBuffer buffer = blocks.next();
        up = !up;
        if (change == Change::between_blocks) distortion.set(up ? 0.79f : 0.78f);
        if (change == Change::inside_block) {
            timeline.add_step(0, 200, up ? 0.79f : 0.78f);
            buffer.timeline = &timeline;
        }
        const double before = thread_cpu_seconds();
        plugin->process(buffer, context);
        audio_cpu += thread_cpu_seconds() - before;
        benchmark::DoNotOptimize(blocks.left.data());
        if (async) {
            // A change inside the block cuts no job: it lands on the grid.
            jobs += block / dsp::sub_block_frames;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (async->shared().jobs_taken.load(std::memory_order_acquire) < jobs) {
                if (std::chrono::steady_clock::now() > give_up) {
                    state.SkipWithError("the worker stopped taking jobs");
                    return;
                }
                std::this_thread::yield();
            }
        }
    }
    const double audio_seconds = static_cast<double>(state.iterations()) * block / rate;
    state.counters["rtf"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
    state.counters["audio_us_per_block"] =
        benchmark::Counter(audio_cpu * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["audio_thread_load"] = audio_cpu / audio_seconds;
    plugin->deactivate();
}

// What the two captures add to a zero-latency block: process (which feeds
// them) timed against the same captures run again on its output.
// capture_share_pct = capture time / (process time - capture time).
void BM_CaptureShare_ZeroLatency(benchmark::State& state) {
    const auto plugin = prepared_plugin(state, true);
    if (!plugin) return;
    AnalysisShared& shared = *plugin->analysis();
    ChordBlocks blocks;
    const float* outputs[2] = {blocks.left.data(), blocks.right.data()};
    fw::HeadlessProcessContext context;
    double process_cpu = 0.0;
    double capture_cpu = 0.0;
    for (auto _ : state) {
        fw::AudioBuffer buffer = blocks.next();
        const double before = thread_cpu_seconds();
        plugin->process(buffer, context);
        const double between = thread_cpu_seconds();
        lumora_push(shared, std::span<const float* const>(outputs, 2), block, rate, true);
        scope_push(shared, std::span<const float>(blocks.left.data(), block),
                   std::span<const float>(blocks.left.data(), block), rate, 120.0, 4.0, std::nullopt, true, 0);
        const double after = thread_cpu_seconds();
        process_cpu += between - before;
        capture_cpu += after - between;
        benchmark::DoNotOptimize(blocks.left.data());
    }
    state.counters["capture_us_per_block"] =
        benchmark::Counter(capture_cpu * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["process_us_per_block"] =
        benchmark::Counter(process_cpu * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["capture_share_pct"] = 100.0 * capture_cpu / (process_cpu - capture_cpu);
    plugin->deactivate();
}

// What telling a fast host from a live one costs the audio thread per
// block: one clock read and the detector's update. Reported against the
// block's duration and against the zero-latency process time of a block.
void BM_PaceCheck(benchmark::State& state) {
    dsp::PaceDetector detector(rate, block);
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(detector.update(block, dsp::monotonic_now_ns()));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count() /
                      static_cast<double>(state.iterations());
    state.counters["ns_per_block"] = ns;
    state.counters["share_of_block_duration_pct"] = 100.0 * ns / (block / rate * 1e9);
}

// Worker mode under a host that plays live: each block is handed over when
// its audio is due (a late one at once, the schedule moving with it), and
// each process call's wall time is what the host's audio thread spends. The
// host tests hold with counts that such calls never sleep; this is where
// their times are read: longest_call_ms against block_ms, and what the
// engine did about late results (waits, frames_bridged).
void BM_PedalPlugin_Worker_Paced(benchmark::State& state) {
    const auto plugin = prepared_plugin(state, false);
    if (!plugin) return;
    auto* async = dynamic_cast<dsp::AsyncEngine*>(const_cast<dsp::DspEngine*>(plugin->active_engine()));
    if (!async) {
        state.SkipWithError("no worker engine");
        return;
    }
    using clock = std::chrono::steady_clock;
    const auto block_duration = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(block / rate));
    ChordBlocks blocks;
    fw::HeadlessProcessContext context;
    auto due = clock::now();
    double longest = 0.0;
    for (auto _ : state) {
        const auto now = clock::now();
        if (now < due)
            std::this_thread::sleep_until(due);
        else
            due = now;
        due += block_duration;
        fw::AudioBuffer buffer = blocks.next();
        const auto began = clock::now();
        plugin->process(buffer, context);
        const double took = std::chrono::duration<double>(clock::now() - began).count();
        state.SetIterationTime(took);
        longest = std::max(longest, took);
        benchmark::DoNotOptimize(blocks.left.data());
    }
    state.counters["longest_call_ms"] = longest * 1e3;
    state.counters["block_ms"] = block / rate * 1e3;
    state.counters["waits"] = static_cast<double>(async->pace_counters().waits);
    state.counters["frames_bridged"] = static_cast<double>(async->frames_bridged());
    plugin->deactivate();
}

void BM_PedalPlugin_ZeroLatency(benchmark::State& state) { run(state, false); }
void BM_PedalPlugin_Worker(benchmark::State& state) { run(state, true); }
void BM_PedalPlugin_ZeroLatency_ChangeBetweenBlocks(benchmark::State& state) {
    run(state, false, Change::between_blocks);
}
void BM_PedalPlugin_ZeroLatency_ChangeInsideBlock(benchmark::State& state) {
    run(state, false, Change::inside_block);
}
void BM_PedalPlugin_Worker_ChangeBetweenBlocks(benchmark::State& state) { run(state, true, Change::between_blocks); }
void BM_PedalPlugin_Worker_ChangeInsideBlock(benchmark::State& state) { run(state, true, Change::inside_block); }

BENCHMARK(BM_PaceCheck)->Unit(benchmark::kNanosecond)->MinTime(1.0);
BENCHMARK(BM_PedalPlugin_ZeroLatency)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_CaptureShare_ZeroLatency)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PedalPlugin_Worker)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PedalPlugin_ZeroLatency_ChangeBetweenBlocks)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PedalPlugin_ZeroLatency_ChangeInsideBlock)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PedalPlugin_Worker_ChangeBetweenBlocks)
    ->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PedalPlugin_Worker_ChangeInsideBlock)
    ->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PedalPlugin_Worker_Paced)->Unit(benchmark::kMicrosecond)->Iterations(375)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
