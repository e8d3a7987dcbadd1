// Values set before a stream starts are in force from its first sample: a
// fresh instance and one that has played and been reset give the same
// render from frame 0, in every engine, with no glide from other values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/async_dsp.h"
#include "fake_host.h"
#include "shell/pedal_plugin.h"

namespace zive {
namespace {

using fw::LatencyChange;
using fw::ProcessMode;
using shell::PedalParams;
using shell::PedalPlugin;
using test::config_for;

constexpr uint32_t block = 256;
constexpr float rate = 48000.0f;

// A sine at a guitar's level from frame 0: the first chord of a song.
std::vector<std::vector<float>> sine(size_t frames) {
    std::vector<std::vector<float>> out(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        out[0][i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 220.0 * t));
        out[1][i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 330.0 * t));
    }
    return out;
}

// The worker's jobs all handled, as time passing gives a live host.
void let_worker_catch_up(const PedalPlugin& plugin) {
    const auto* engine = dynamic_cast<const dsp::AsyncEngine*>(plugin.active_engine());
    if (engine == nullptr) return;
    auto& shared = const_cast<dsp::AsyncEngine*>(engine)->shared();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shared.jobs_taken.load() < engine->jobs_sent()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "worker stalled";
        std::this_thread::yield();
    }
}

std::vector<std::vector<float>> render(PedalPlugin& plugin, const std::vector<std::vector<float>>& input) {
    auto out = input;
    test::RecordingProcessContext context;
    for (size_t at = 0; at < out[0].size(); at += block) {
        float* channels[2] = {out[0].data() + at, out[1].data() + at};
        fw::AudioBuffer buffer{channels, 2, block};
        plugin.process(buffer, context);
        let_worker_catch_up(plugin);
    }
    return out;
}

struct StartCase {
    const char* name;
    ProcessMode mode;  // offline: the zero-latency engine; else the latency engines
    std::function<void(PedalParams&)> set;
};

class ValuesAtTheStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ValuesAtTheStart, FreshInstanceEqualsOneThatPlayedAndWasReset) {
    const StartCase& c = GetParam();
    const auto input = sine(16 * block);
    const auto config = config_for(block, c.mode, rate);

    auto fresh_params = test::params_without_settings(false);
    c.set(*fresh_params);
    PedalPlugin fresh(LatencyChange::needs_restart, fresh_params);
    fw::HeadlessInitContext init;
    ASSERT_TRUE(fresh.initialize(fw::AudioLayout{2}, config, init));
    const auto first = render(fresh, input);

    // Another instance plays at the defaults, takes the values, and is reset.
    auto played_params = test::params_without_settings(false);
    PedalPlugin played(LatencyChange::needs_restart, played_params);
    ASSERT_TRUE(played.initialize(fw::AudioLayout{2}, config, init));
    render(played, sine(8 * block));
    c.set(*played_params);
    played.reset();
    const auto again = render(played, input);

    for (size_t ch = 0; ch < 2; ++ch) {
        const auto at = std::mismatch(first[ch].begin(), first[ch].end(), again[ch].begin()).first;
        EXPECT_EQ(at, first[ch].end()) << "channel " << ch << " differs from frame "
                                       << (at - first[ch].begin());
    }
    // And the fresh one starts where it stays: its opening is no louder
    // than the rest (a glide from other values would show here).
    const size_t latency = fresh.current_latency();
    const auto peak = [&](size_t from, size_t to) {
        float p = 0.0f;
        for (size_t i = from; i < to; ++i) p = std::max(p, std::abs(first[0][i]));
        return p;
    };
    const size_t opening = latency + 1024;
    EXPECT_LE(peak(latency, opening), peak(opening, first[0].size()) * 1.05f + 1e-6f);
}

const auto distortion_09 = [](PedalParams& p) { p.distortion.set(0.9f); };
const auto volume_0 = [](PedalParams& p) { p.volume.set(0.0f); };
const auto crunch = [](PedalParams& p) {
    p.distortion.set(0.8f);
    p.filter.set(0.2f);
    p.volume.set(0.7f);
    p.input_gain.set(6.0f);
};

INSTANTIATE_TEST_SUITE_P(
    Engines, ValuesAtTheStart,
    ::testing::Values(StartCase{"zero_latency_distortion_09", ProcessMode::offline, distortion_09},
                      StartCase{"zero_latency_volume_0", ProcessMode::offline, volume_0},
                      StartCase{"inline_delay_distortion_09", ProcessMode::buffered, distortion_09},
                      StartCase{"inline_delay_crunch", ProcessMode::buffered, crunch},
                      StartCase{"worker_distortion_09", ProcessMode::realtime, distortion_09},
                      StartCase{"worker_volume_0", ProcessMode::realtime, volume_0},
                      StartCase{"worker_crunch", ProcessMode::realtime, crunch}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zive
