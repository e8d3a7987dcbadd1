// Automation inside a block: the host's changes, as events at frames and as
// curves through the block, land on the stream's own 64-frame grid, so the
// same automated render at any host block size is the same, bit for bit, in
// every engine (the latency engines' delayed by their latency).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dsp/async_dsp.h"
#include "fake_host.h"
#include "framework/param_timeline.h"
#include "shell/pedal_plugin.h"

namespace zive {
namespace {

using fw::LatencyChange;
using fw::ProcessMode;
using shell::PedalPlugin;
using test::config_for;

constexpr uint32_t max_block = 4096;
constexpr uint64_t length = 16384;

enum Index : uint32_t { distortion, filter, volume, mix, input_gain, bypass };

// Events at frames, as a CLAP host sends them: several per grid step in
// places, on and off the grid, on every kind of parameter.
struct Step {
    uint64_t frame;
    uint32_t index;
    float plain;
};
std::vector<Step> steps() {
    std::vector<Step> out = {{1000, distortion, 0.9f}, {3001, distortion, 0.2f}, {3010, filter, 0.8f},
                             {5000, input_gain, 6.0f},  {6144, mix, 0.5f},       {7000, bypass, 1.0f},
                             {7100, bypass, 0.0f},      {9000, distortion, 0.7f}, {12000, input_gain, -3.0f}};
    for (uint64_t f = 10000; f < 11000; f += 37)
        out.push_back({f, volume, 0.3f + 0.4f * static_cast<float>(f % 100) / 100.0f});
    std::stable_sort(out.begin(), out.end(), [](const Step& a, const Step& b) { return a.frame < b.frame; });
    return out;
}

// A curve through normalised values, as a VST3 host's lane: straight lines
// between breakpoints at whole frames, with slopes of 2^-n per frame, so
// that every frame's value is exact and the curve is the same whichever of
// its points a host sends.
struct Breakpoint {
    int64_t frame;
    double value;
};
const std::vector<Breakpoint> distortion_lane = {
    {0, 0.25}, {2048, 0.25}, {10240, 0.5}, {12288, 0.5}, {12289, 0.125}, {14337, 0.1875}};
const std::vector<Breakpoint> gain_lane = {{0, 0.5}, {4000, 0.5}, {8096, 0.5625}, {8097, 0.375}};

double lane_at(const std::vector<Breakpoint>& lane, int64_t frame) {
    if (frame <= lane.front().frame) return lane.front().value;
    for (size_t k = 1; k < lane.size(); ++k)
        if (frame <= lane[k].frame) {
            const Breakpoint& a = lane[k - 1];
            const Breakpoint& b = lane[k];
            return a.value + (b.value - a.value) * static_cast<double>(frame - a.frame) /
                                 static_cast<double>(b.frame - a.frame);
        }
    return lane.back().value;
}

// none: no automation; held: the curves' first values, no points.
enum class Kind { none, held, steps, curves };

// The adapter's part: the block's changes into the timeline, then process.
class AutomatedHost {
public:
    AutomatedHost(ProcessMode mode, Kind kind)
        : params_(test::params_without_settings(false)),
          plugin_(LatencyChange::needs_restart, params_),
          timeline_(plugin_.params()),
          kind_(kind),
          steps_(steps()) {
        if (kind_ == Kind::curves || kind_ == Kind::held) {
            params_->distortion.set_normalized(distortion_lane.front().value);
            params_->input_gain.set_normalized(gain_lane.front().value);
        }
        fw::HeadlessInitContext init;
        ok_ = plugin_.initialize(fw::AudioLayout{2}, config_for(max_block, mode), init);
    }
    bool ok() const { return ok_; }
    const PedalPlugin& plugin() const { return plugin_; }

    std::vector<std::vector<float>> render(uint32_t block, bool blocks_offline = false) {
        std::vector<std::vector<float>> out(2, std::vector<float>(length));
        for (uint64_t i = 0; i < length; ++i)
            for (int c = 0; c < 2; ++c) out[c][i] = test::test_signal(i, c);
        test::RecordingProcessContext context;
        context.offline_block = blocks_offline;
        size_t next_step = 0;
        for (uint64_t start = 0; start < length; start += block) {
            const auto frames = static_cast<uint32_t>(std::min<uint64_t>(block, length - start));
            if (kind_ == Kind::steps)
                for (; next_step < steps_.size() && steps_[next_step].frame < start + frames; ++next_step) {
                    const Step& s = steps_[next_step];
                    timeline_.add_step(s.index, static_cast<uint32_t>(s.frame - start), s.plain);
                }
            if (kind_ == Kind::curves) {
                add_curve(distortion, distortion_lane, start, frames);
                add_curve(input_gain, gain_lane, start, frames);
            }
            float* channels[2] = {out[0].data() + start, out[1].data() + start};
            fw::AudioBuffer buffer{channels, 2, frames};
            buffer.timeline = &timeline_;
            plugin_.process(buffer, context);
        }
        return out;
    }

private:
    // The lane's breakpoints inside the block and its value at the block's
    // last frame, as a host sends a curve.
    void add_curve(uint32_t index, const std::vector<Breakpoint>& lane, uint64_t start, uint32_t frames) {
        const auto first = static_cast<int64_t>(start);
        const int64_t last = first + frames - 1;
        for (const Breakpoint& b : lane)
            if (b.frame >= first && b.frame < last)
                timeline_.add_ramp_point(index, static_cast<uint32_t>(b.frame - first), b.value);
        timeline_.add_ramp_point(index, frames - 1, lane_at(lane, last));
    }

    std::shared_ptr<shell::PedalParams> params_;
    PedalPlugin plugin_;
    fw::ParamTimeline timeline_;
    Kind kind_;
    std::vector<Step> steps_;
    bool ok_ = false;
};

// The first frame where b, shifted back by `shift`, differs from a; the
// frames compared when none does.
uint64_t first_difference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b,
                          uint64_t shift = 0) {
    for (uint64_t i = 0; i + shift < length; ++i)
        for (int c = 0; c < 2; ++c)
            if (a[c][i] != b[c][i + shift]) return i;
    return length - shift;
}

const std::vector<std::vector<float>>& reference_render(Kind kind) {
    static std::map<Kind, std::vector<std::vector<float>>> made;
    auto found = made.find(kind);
    if (found == made.end()) {
        AutomatedHost host(ProcessMode::offline, kind);
        found = made.emplace(kind, host.ok() ? host.render(max_block) : std::vector<std::vector<float>>(2)).first;
    }
    return found->second;
}

struct EngineCase {
    const char* name;
    ProcessMode mode;
    bool blocks_offline = false;  // the host marks each block offline (the worker's cores run here)
};

// A sanitizer's worker runs many times slower than the host's calls and is
// bridged as a live host's would be: only native builds hold it to the
// render (its cores lent to the audio thread are held everywhere).
// Sanitized builds run the circuit several times slower: fewer sizes there.
#if defined(ZIVE_SANITIZED)
constexpr bool worker_may_fall_behind = true;
const std::vector<uint32_t> block_sizes = {32, 100, 4096};
#else
constexpr bool worker_may_fall_behind = false;
const std::vector<uint32_t> block_sizes = {32, 64, 100, 512, 4096};
#endif

// The zero-latency engine's render in one block per 4096 frames, made once
// per kind of automation.
const std::vector<std::vector<float>>& reference_render(Kind kind);

class AutomationAtAnyBlockSize : public ::testing::TestWithParam<std::tuple<EngineCase, Kind>> {};

TEST_P(AutomationAtAnyBlockSize, RendersTheSameAsTheZeroLatencyEngineInOneBlock) {
    const auto& [engine, kind] = GetParam();
    const auto& reference = reference_render(kind);
    ASSERT_EQ(reference[0].size(), length);

    for (uint32_t block : block_sizes) {
        SCOPED_TRACE("block " + std::to_string(block));
        AutomatedHost host(engine.mode, kind);
        ASSERT_TRUE(host.ok());
        const auto out = host.render(block, engine.blocks_offline);
        const uint64_t latency = host.plugin().current_latency();
        const bool worker = engine.mode == ProcessMode::realtime;
        if (worker) {
            ASSERT_NE(dynamic_cast<const dsp::AsyncEngine*>(host.plugin().active_engine()), nullptr);
        }
        if (worker && !engine.blocks_offline && worker_may_fall_behind) continue;
        // The output is the reference delayed by the latency, from the first
        // wet frame to the end.
        EXPECT_EQ(first_difference(reference, out, latency), length - latency);
        if (worker) {
            EXPECT_EQ(host.plugin().active_engine()->frames_bridged(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, AutomationAtAnyBlockSize,
                         ::testing::Combine(::testing::Values(EngineCase{"zero_latency", ProcessMode::offline},
                                                              EngineCase{"inline_delay", ProcessMode::buffered},
                                                              EngineCase{"worker", ProcessMode::realtime},
                                                              EngineCase{"worker_blocks_offline",
                                                                         ProcessMode::realtime, true}),
                                            ::testing::Values(Kind::steps, Kind::curves)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Kind::steps ? "_events" : "_curves");
                         });

// Held to where the changes land: a render in one 4096-frame block hears
// the first change at the grid point after its frame, not at the next block.
TEST(Automation, TheFirstChangeIsHeardFromTheGridPointAfterItsFrame) {
    struct Case {
        Kind kind;
        uint64_t from;  // the grid point the change lands on
    };
    const auto& plain = reference_render(Kind::none);
    // The event at frame 1000 lands at 1024; the curve leaves its first
    // value after 2048, at the grid point 2112.
    for (const Case c : {Case{Kind::steps, 1024}, Case{Kind::curves, 2112}}) {
        // The curves against a render that holds their first values.
        const auto& base = c.kind == Kind::curves ? reference_render(Kind::held) : plain;
        const uint64_t at = first_difference(base, reference_render(c.kind));
        EXPECT_GE(at, c.from);
        // The circuit takes a new control within its next 64 steps.
        EXPECT_LT(at, c.from + 64);
    }
}

}  // namespace
}  // namespace zive
