// The worker engine at the start of a stream. BM_BackToBack: a host that
// renders by calling process back to back without saying so; frames_bridged
// is how many output frames of one render were a bridge (the dry input)
// instead of the circuit. BM_Paced: a host handing 512-frame blocks over in
// real time; longest_call_us is the longest process call of a 2 s stream,
// first_blocks_us the longest of its first 50 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/async_dsp.h"

namespace {

using namespace zive;

struct Signal {
    std::vector<float> left;
    std::vector<float> right;
};

// Time comes from the frame index rather than a running sum, so rounding does not build up along
// the signal.
Signal chord(std::size_t frames, double rate) {
    Signal s{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        s.left[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 220.0 * t));
        s.right[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 330.0 * t));
    }
    return s;
}

// Fields other than distortion keep their defaults, and each process call gets the same values, so
// no parameter moves during a render.
dsp::ParamSnapshot settings() {
    dsp::ParamSnapshot s;
    s.distortion = 0.9f;
    return s;
}

// range(0): host block, range(1): announced maximum block, range(2): rate.
void BM_BackToBack(benchmark::State& state) {
    const auto block = static_cast<std::uint32_t>(state.range(0));
    const auto max_block = static_cast<std::uint64_t>(state.range(1));
    const auto rate = static_cast<double>(state.range(2));
    const Signal input = chord(static_cast<std::size_t>(rate), rate);
    double bridged = 0.0, timeouts = 0.0, lost = 0.0, here = 0.0, longest_wait = 0.0;
    for (auto _ : state) {
        // A new engine per iteration puts the start of a stream into each render. An announced
        // maximum below 64 is raised: 1 and 32 become 64, 100 stays 100.
        auto engine = dsp::AsyncEngine::create(rate, std::max<std::uint64_t>(max_block, 64));
        if (!engine) {
            state.SkipWithError("worker failed to start");
            return;
        }
        // process writes over its buffers, so each render starts from a fresh copy of the input.
        Signal out = input;
        for (std::size_t at = 0; at < out.left.size(); at += block) {
            // The last block may be short: 44100 frames in blocks of 512 make 86 full ones and a
            // rest of 68.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, out.left.size() - at));
            float* channels[2] = {out.left.data() + at, out.right.data() + at};
            (*engine)->process(channels, 2, n, nullptr, settings());
        }
        const auto& c = (*engine)->pace_counters();
        bridged += static_cast<double>(c.frames_bridged);
        timeouts += static_cast<double>(c.wait_timeouts);
        lost += static_cast<double>(c.jobs_lost);
        here += static_cast<double>(c.jobs_run_here);
        longest_wait = std::max(longest_wait, static_cast<double>(c.longest_wait_ns) * 1e-3);
    }
    // kAvgIterations divides a sum by the iteration count: 30 bridged frames over three renders
    // show as 10. The longest wait is a maximum, so it is reported undivided.
    state.counters["jobs_run_here"] = benchmark::Counter(here, benchmark::Counter::kAvgIterations);
    state.counters["longest_wait_us"] = longest_wait;
    state.counters["frames_bridged"] = benchmark::Counter(bridged, benchmark::Counter::kAvgIterations);
    state.counters["wait_timeouts"] = benchmark::Counter(timeouts, benchmark::Counter::kAvgIterations);
    state.counters["jobs_lost"] = benchmark::Counter(lost, benchmark::Counter::kAvgIterations);
}

void BM_Paced(benchmark::State& state) {
    constexpr std::uint32_t block = 512;
    constexpr double rate = 48000.0;
    const Signal input = chord(static_cast<std::size_t>(2.0 * rate), rate);
    using clock = std::chrono::steady_clock;
    // Kept outside the loop, so both maxima cover all iterations.
    clock::duration longest{}, first_blocks{};
    for (auto _ : state) {
        auto engine = dsp::AsyncEngine::create(rate, block);
        if (!engine) {
            state.SkipWithError("worker failed to start");
            return;
        }
        Signal out = input;
        const auto start = clock::now();
        // Full blocks only: 96000 frames give 187 calls, and the last 256 frames are left out.
        for (std::size_t at = 0; at + block <= out.left.size(); at += block) {
            // Each deadline counts from the stream's start, so lateness does not add up: the
            // second block is due at about 10.67 ms. After an overrun past the next deadline, that
            // block goes in at once.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<clock::duration>(
                                                      std::chrono::duration<double>(static_cast<double>(at) / rate)));
            float* channels[2] = {out.left.data() + at, out.right.data() + at};
            const auto began = clock::now();
            (*engine)->process(channels, 2, block, nullptr, settings());
            const auto took = clock::now() - began;
            longest = std::max(longest, took);
            // 0.05 * 48000 is 2400 frames, so the five blocks starting at 0 to 2048 count here.
            if (static_cast<double>(at) < 0.05 * rate) first_blocks = std::max(first_blocks, took);
        }
    }
    state.counters["longest_call_us"] = std::chrono::duration<double, std::micro>(longest).count();
    state.counters["first_blocks_us"] = std::chrono::duration<double, std::micro>(first_blocks).count();
}

// The order in Args must match range(0) to range(2). The first list announces 4096 whatever the
// block size, the second exactly the block it sends.
void back_to_back_cases(benchmark::internal::Benchmark* b) {
    for (const int rate : {44100, 96000}) {
        for (const int block : {1, 8, 32, 64, 100, 512, 4096}) b->Args({block, 4096, rate});
        for (const int block : {1, 32, 100, 512}) b->Args({block, block, rate});
    }
}

// Wall time, because the worker thread's work would not show in the calling thread's CPU time.
BENCHMARK(BM_BackToBack)->Apply(back_to_back_cases)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Paced)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
