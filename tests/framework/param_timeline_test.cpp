// The host's changes of a block taken at given frames: steps hold from their
// frame, curves are sampled where they are asked, what lands after the last
// frame asked is taken at the next block's first, and nothing is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "framework/param.h"
#include "framework/param_timeline.h"

namespace zive::fw {
namespace {

struct Fixture {
    // A 0..1 parameter and a -24..24 dB one, as the pedal has.
    Param level{ParamInfo{"level", "Level", ParamKind::floating, 0.0f, 1.0f, 0.5f}};
    Param gain{ParamInfo{"gain", "Gain", ParamKind::floating, -24.0f, 24.0f, 0.0f}};
    std::array<Param*, 2> list{&level, &gain};
    ParamTimeline timeline{list, 8};

    // The level after each apply_at of a block.
    std::vector<float> sample(std::initializer_list<uint32_t> frames) {
        std::vector<float> out;
        for (uint32_t f : frames) {
            timeline.apply_at(f);
            out.push_back(level.get());
        }
        timeline.end_block();
        return out;
    }
};

struct StepCase {
    const char* name;
    std::vector<std::pair<uint32_t, float>> steps;  // frame, level
    std::vector<float> expected;                     // at frames 0, 64, 128
};

class TimelineSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(TimelineSteps, EachFrameSeesTheLastStepAtOrBeforeIt) {
    Fixture f;
    for (const auto& [frame, value] : GetParam().steps) f.timeline.add_step(0, frame, value);
    EXPECT_EQ(f.sample({0, 64, 128}), GetParam().expected);
    EXPECT_FALSE(f.timeline.pending());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineSteps,
    ::testing::Values(StepCase{"none", {}, {0.5f, 0.5f, 0.5f}},
                      StepCase{"at_zero", {{0, 0.25f}}, {0.25f, 0.25f, 0.25f}},
                      StepCase{"on_a_frame", {{64, 0.25f}}, {0.5f, 0.25f, 0.25f}},
                      StepCase{"between_frames", {{1, 0.25f}}, {0.5f, 0.25f, 0.25f}},
                      StepCase{"last_of_several_wins", {{10, 0.1f}, {20, 0.2f}, {100, 0.9f}}, {0.5f, 0.2f, 0.9f}},
                      // A host that sends a frame out of order is taken at its last frame.
                      StepCase{"out_of_order", {{100, 0.9f}, {3, 0.1f}}, {0.5f, 0.5f, 0.1f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Timeline, AStepAfterTheLastFrameAskedIsTakenAtTheNextBlocksFirst) {
    Fixture f;
    f.timeline.add_step(0, 99, 0.75f);
    EXPECT_EQ(f.sample({64}), std::vector<float>{0.5f});
    EXPECT_TRUE(f.timeline.pending());
    // The next block's own step at or before its first frame still wins.
    EXPECT_EQ(f.sample({28, 92}), (std::vector<float>{0.75f, 0.75f}));
    f.timeline.add_step(0, 99, 0.1f);
    f.timeline.end_block();
    f.timeline.add_step(0, 0, 0.2f);
    EXPECT_EQ(f.sample({0}), std::vector<float>{0.2f});
}

TEST(Timeline, ABlockWithNoFrameAskedCarriesItsValueOn) {
    Fixture f;
    f.timeline.add_step(1, 5, 6.0f);
    f.timeline.end_block();
    EXPECT_FLOAT_EQ(f.gain.get(), 0.0f);
    f.timeline.apply_at(40);
    EXPECT_FLOAT_EQ(f.gain.get(), 6.0f);
}

TEST(Timeline, ApplyAllTakesWhatWaitsAndTheBlocksLastValues) {
    Fixture f;
    f.timeline.add_step(0, 99, 0.75f);
    f.timeline.end_block();
    f.timeline.add_step(1, 3, -6.0f);
    f.timeline.add_step(1, 30, 12.0f);
    f.timeline.apply_all();
    EXPECT_FLOAT_EQ(f.level.get(), 0.75f);
    EXPECT_FLOAT_EQ(f.gain.get(), 12.0f);
    EXPECT_FALSE(f.timeline.pending());
}

TEST(Timeline, AFullLaneKeepsItsLatestValue) {
    Fixture f;  // room for 8 points
    for (uint32_t i = 0; i < 20; ++i) f.timeline.add_step(0, i, 0.01f * static_cast<float>(i));
    EXPECT_EQ(f.sample({0, 64}), (std::vector<float>{0.0f, 0.01f * 19.0f}));
}

// A straight line through normalised values at whole frames is exact in
// double, so sampling it from any of its points gives the same value: the
// same line sent in blocks of any size sets the same values.
TEST(Timeline, ARampIsSampledOnItsLineWhereverTheHostsPointsFall) {
    auto line = [](int64_t frame) { return 0.25 + static_cast<double>(frame) / 65536.0; };
    auto run = [&](uint32_t block) {
        Fixture f;
        f.level.set_normalized(line(-1));
        std::vector<float> values;
        uint64_t grid = 0;
        for (uint64_t start = 0; start < 4096; start += block) {
            const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(block, 4096 - start));
            // As a host sends a ramp: the value at the block's last frame.
            f.timeline.add_ramp_point(0, frames - 1, line(static_cast<int64_t>(start + frames - 1)));
            for (; grid < start + frames; grid += 64) {
                f.timeline.apply_at(static_cast<uint32_t>(grid - start));
                values.push_back(f.level.get());
            }
            f.timeline.end_block();
        }
        return values;
    };
    const std::vector<float> reference = run(4096);
    ASSERT_EQ(reference.size(), 64u);
    for (size_t k = 0; k < reference.size(); ++k)
        ASSERT_EQ(reference[k], static_cast<float>(line(static_cast<int64_t>(64 * k)))) << k;
    for (uint32_t block : {32u, 64u, 100u, 512u}) EXPECT_EQ(run(block), reference) << block;
}

TEST(Timeline, ARampStartsFromTheValueInForceWhenSomeoneElseMovedIt) {
    Fixture f;
    f.timeline.add_ramp_point(0, 63, 1.0);
    f.timeline.end_block();
    f.timeline.apply_at(0);
    f.timeline.end_block();
    EXPECT_FLOAT_EQ(f.level.get(), 1.0f);
    // The editor moves it between blocks: the next curve starts from there,
    // not from the host's last point.
    f.level.set(0.0f);
    f.timeline.add_ramp_point(0, 127, 1.0);
    EXPECT_EQ(f.sample({63}), std::vector<float>{0.5f});
}

TEST(Timeline, AJumpIsTwoPointsAndHoldsAfterTheLast) {
    Fixture f;
    f.level.set(0.0f);
    f.timeline.add_ramp_point(0, 0, 0.0);
    f.timeline.add_ramp_point(0, 70, 0.0);
    f.timeline.add_ramp_point(0, 71, 1.0);
    EXPECT_EQ(f.sample({0, 64, 128}), (std::vector<float>{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(f.sample({0}), std::vector<float>{1.0f});
}

}  // namespace
}  // namespace zive::fw
