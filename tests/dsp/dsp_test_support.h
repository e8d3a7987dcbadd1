// Shared fixtures for the engine tests: deterministic test signals and a
// driver that feeds an engine host block by host block.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dsp/async_dsp.h"
#include "dsp/dsp.h"

namespace zive::dsp::test {

inline constexpr double test_rate = 48000.0;

struct StereoBuffer {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> dry;
    explicit StereoBuffer(std::size_t frames = 0) : left(frames), right(frames), dry(frames) {}
    std::size_t frames() const { return left.size(); }
};

// Plucked-string-like chords with a little noise, different per channel, so
// the circuit has something to distort and the channels are distinguishable.
inline StereoBuffer make_signal(std::size_t frames, float level = 0.4f, std::uint32_t seed = 1) {
    StereoBuffer s(frames);
    std::uint32_t state = seed * 2654435761u + 1;
    const double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
        const double t = static_cast<double>(i) / test_rate;
        const double env = std::exp(-3.0 * std::fmod(t, 0.25));
        s.left[i] = static_cast<float>(
            level * env * (std::sin(2 * pi * 110.0 * t) + 0.5 * std::sin(2 * pi * 164.8 * t)) + noise);
        s.right[i] = static_cast<float>(
            level * env * (std::sin(2 * pi * 146.8 * t) + 0.4 * std::sin(2 * pi * 220.0 * t)) - noise);
    }
    return s;
}

// Waits (bounded) for a condition another thread makes true.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

inline bool wait_for_worker(AsyncEngine& engine) {
    return wait_until([&] {
        return engine.shared().jobs_taken.load(std::memory_order_acquire) == engine.jobs_sent();
    });
}

inline bool hold_worker(AsyncEngine& engine) {
    engine.hold_worker(true);
    return wait_until([&] { return engine.shared().holding.load(std::memory_order_acquire); });
}

// Runs frames [begin, end) of `in` through the engine in host blocks of
// `block` frames, writing into `out` at the same positions. after_block runs
// after every host block (used to let a worker catch up); returning false
// stops the run.
inline void run_blocks(DspEngine& engine, const StereoBuffer& in, StereoBuffer& out,
                       std::size_t begin, std::size_t end, std::uint32_t block,
                       const ParamSnapshot& snapshot, std::uint32_t channel_count = 2,
                       const std::function<bool()>& after_block = {}) {
    for (std::size_t at = begin; at < end; at += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, end - at));
        for (std::size_t i = 0; i < n; ++i) {
            out.left[at + i] = in.left[at + i];
            out.right[at + i] = in.right[at + i];
        }
        float* channels[2] = {out.left.data() + at, out.right.data() + at};
        engine.process(channels, channel_count, n, out.dry.data() + at, snapshot);
        if (after_block && !after_block()) return;
    }
}

inline std::unique_ptr<InlineEngine> make_inline(std::uint64_t delay) {
    auto engine = InlineEngine::create(test_rate, delay);
    if (!engine) return nullptr;
    return std::move(engine).value();
}

inline std::unique_ptr<AsyncEngine> make_async(std::uint64_t block_length) {
    auto engine = AsyncEngine::create(test_rate, block_length);
    if (!engine) return nullptr;
    return std::move(engine).value();
}

}  // namespace zive::dsp::test

namespace zive::dsp::test {

// Names parameterised cases after their `name` field.
struct NamedCase {
    template <class Info>
    std::string operator()(const Info& case_info) const {
        return case_info.param.name;
    }
};

}  // namespace zive::dsp::test
