// The inline engine and the block processing it shares with the worker:
// slicing, mono feeding, parameter limits, blend, bypass, delay line, resets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <tuple>

#include "dsp_test_support.h"

namespace zive::dsp::test {
namespace {

// Each value lies within the ranges that the ParameterLimits cases pin, so limiting leaves it
// unchanged and core_reference can hand the same snapshot straight to the core. Tests that need
// another blend or bypass overwrite those fields on their own copy.
ParamSnapshot hot_settings() {
    ParamSnapshot s;
    s.distortion = 0.8f;
    s.filter = 0.3f;
    s.volume = 0.6f;
    s.dry_wet = 1.0f;
    s.input_gain_db = 6.0f;
    return s;
}

// --- slicing -------------------------------------------------------------

struct SliceCase {
    // A host block of this many frames must yield one job per entry in counts, in that order, so
    // the entries add up to frames. No frames means no jobs.
    std::uint32_t frames;
    std::vector<std::uint64_t> counts;
};

class SubBlockSlicing : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SubBlockSlicing, CutsIntoSixtyFourFrameJobsWithParamsOnTheFirstOnly) {
    const SliceCase c = GetParam();
    // The signal is one frame longer than the announced block. That keeps the buffers non-empty
    // when frames is 0, and a read past the end would put a real sample where the padding check
    // expects zero.
    StereoBuffer in = make_signal(c.frames + 1);
    const float* channels[2] = {in.left.data(), in.right.data()};
    // A non-zero start keeps job.position distinct from the offset: 130 frames give offsets 0, 64
    // and 128 but positions 1000, 1064 and 1128.
    const std::uint64_t start = 1000;
    ParamSnapshot snapshot = hot_settings();

    std::vector<BlockJob> jobs;
    std::vector<std::uint32_t> offsets;
    for_each_sub_block(channels, 2, c.frames, start, 7, snapshot, [&](BlockJob& job, std::uint32_t offset) {
        // The callback only receives a reference, so each job is copied to be checked after the
        // slicing is finished.
        jobs.push_back(job);
        offsets.push_back(offset);
    });

    // This has to be fatal, because the loop below indexes counts by job number.
    ASSERT_EQ(jobs.size(), c.counts.size());
    std::uint64_t expected_offset = 0;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const BlockJob& job = jobs[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(job.frame_count, c.counts[k]);
        EXPECT_EQ(offsets[k], expected_offset);
        EXPECT_EQ(job.position, start + expected_offset);
        // Controls are applied once per host block, by its first job. The snapshot must still be
        // filled in for the later jobs, as the distortion check below shows.
        EXPECT_EQ(job.apply_params, k == 0);
        EXPECT_EQ(job.generation, 7u);
        EXPECT_TRUE(job.stereo);
        EXPECT_EQ(job.snapshot.distortion, snapshot.distortion);
        // The loop covers the full capacity rather than frame_count, so the unused tail must be
        // zeroed. For 65 frames the second job holds one sample followed by 63 zeros.
        for (std::uint32_t i = 0; i < sub_block_frames; ++i) {
            const bool inside = i < job.frame_count;
            EXPECT_EQ(job.input_left[i], inside ? in.left[expected_offset + i] : 0.0f);
            EXPECT_EQ(job.input_right[i], inside ? in.right[expected_offset + i] : 0.0f);
        }
        expected_offset += job.frame_count;
    }
    // The running sum must reach the block size, which shows that no frame was dropped or sent
    // twice.
    EXPECT_EQ(expected_offset, c.frames);
}

// The sizes sit on both sides of the 64-frame boundary: 63 and 64 fit in one job, 65 spills a
// single frame into a second, and 130 becomes 64 + 64 + 2.
INSTANTIATE_TEST_SUITE_P(Blocks, SubBlockSlicing,
                         ::testing::Values(SliceCase{0, {}}, SliceCase{1, {1}},
                                           SliceCase{63, {63}}, SliceCase{64, {64}},
                                           SliceCase{65, {64, 1}}, SliceCase{130, {64, 64, 2}},
                                           SliceCase{512, {64, 64, 64, 64, 64, 64, 64, 64}}));

TEST(SubBlockSlicingMono, FeedsChannelZeroToBothInputs) {
    StereoBuffer in = make_signal(100);
    // The array has a single entry, so the slicer must not look at a second channel when the count
    // is 1.
    const float* channels[1] = {in.left.data()};
    int jobs = 0;
    for_each_sub_block(channels, 1, 100, 0, 0, ParamSnapshot{}, [&](BlockJob& job, std::uint32_t offset) {
        ++jobs;
        EXPECT_FALSE(job.stereo);
        for (std::uint64_t i = 0; i < job.frame_count; ++i) {
            EXPECT_EQ(job.input_left[i], in.left[offset + i]);
            EXPECT_EQ(job.input_right[i], in.left[offset + i]);
        }
    });
    // 100 frames are cut into 64 + 36.
    EXPECT_EQ(jobs, 2);
}

// --- process_block against the core itself --------------------------------

// Runs `frames` of the signal through a pair sub-block by sub-block, as one
// host block, and returns the results.
std::vector<BlockResult> run_pair(CorePair& pair, const StereoBuffer& in, std::uint32_t frames,
                                  const ParamSnapshot& snapshot) {
    std::vector<BlockResult> results;
    const float* channels[2] = {in.left.data(), in.right.data()};
    // Only the first job applies the snapshot, so the rest rely on the pair keeping those settings
    // and its signal state. Jobs must therefore go through the same pair in order, and runs to be
    // compared must each start from a new pair.
    for_each_sub_block(channels, 2, frames, 0, 0, snapshot, [&](BlockJob& job, std::uint32_t) {
        results.push_back(process_block(pair, job, false));
    });
    return results;
}

// Uses EXPECT rather than ASSERT because a fatal GoogleTest assertion can only be used in a
// function returning void. The pair is moved out, so the caller owns it.
CorePair make_pair() {
    auto pair = CorePair::create(test_rate);
    EXPECT_TRUE(pair.has_value()) << pair.error();
    return std::move(pair).value();
}

// Compares exactly, with no tolerance, over the whole capacity of each result. A NaN in either run
// counts as a difference, since NaN != NaN, so two equally broken outputs do not pass as the same.
bool same_output(const std::vector<BlockResult>& a, const std::vector<BlockResult>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        for (std::uint32_t i = 0; i < sub_block_frames; ++i)
            if (a[k].frames[i].left != b[k].frames[i].left ||
                a[k].frames[i].right != b[k].frames[i].right ||
                a[k].frames[i].dry != b[k].frames[i].dry)
                return false;
    return true;
}

// The given setting must match equivalent and differ from distinct. Without the second check, a
// control that had no effect at all would also pass.
struct LimitCase {
    const char* name;
    ParamSnapshot given;
    ParamSnapshot equivalent;
    ParamSnapshot distinct;  // a nearby setting that must sound different
};

// Sets the four circuit controls; dry_wet and bypass keep the ParamSnapshot defaults, so they are
// the same in each run of a case.
ParamSnapshot with(float distortion, float filter, float volume, float gain_db) {
    ParamSnapshot s;
    s.distortion = distortion;
    s.filter = filter;
    s.volume = volume;
    s.input_gain_db = gain_db;
    return s;
}

class ParameterLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ParameterLimits, OutOfRangeValuesActAsTheRangeEnds) {
    const LimitCase c = GetParam();
    const StereoBuffer in = make_signal(640, 0.3f);
    // Each setting gets its own new pair, because the output also depends on what a pair has
    // processed before.
    CorePair given_pair = make_pair();
    CorePair equivalent_pair = make_pair();
    CorePair distinct_pair = make_pair();
    const auto given = run_pair(given_pair, in, 640, c.given);
    const auto equivalent = run_pair(equivalent_pair, in, 640, c.equivalent);
    const auto distinct = run_pair(distinct_pair, in, 640, c.distinct);
    EXPECT_TRUE(same_output(given, equivalent));
    EXPECT_FALSE(same_output(given, distinct));
}

// Each case moves a single control and holds the others fixed, so a difference can only come from
// that control. NaN has its own case because it fails every ordered comparison and can slip
// through a plain min/max limit.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, ParameterLimits,
    ::testing::Values(
        LimitCase{"gain_30_db_is_24", with(0.5f, 0.5f, 0.5f, 30.0f), with(0.5f, 0.5f, 0.5f, 24.0f),
                  with(0.5f, 0.5f, 0.5f, 18.0f)},
        // The shell's floor is -12 dB, above the core's own -24 dB (which
        // sounds different, so the equality pins the shell's limit).
        LimitCase{"gain_minus_40_db_is_minus_12", with(0.5f, 0.5f, 0.5f, -40.0f),
                  with(0.5f, 0.5f, 0.5f, -12.0f), with(0.5f, 0.5f, 0.5f, -6.0f)},
        LimitCase{"distortion_1_5_is_1", with(1.5f, 0.5f, 0.5f, 0.0f), with(1.0f, 0.5f, 0.5f, 0.0f),
                  with(0.8f, 0.5f, 0.5f, 0.0f)},
        LimitCase{"distortion_below_0_is_0", with(-0.5f, 0.5f, 0.5f, 0.0f),
                  with(0.0f, 0.5f, 0.5f, 0.0f), with(0.3f, 0.5f, 0.5f, 0.0f)},
        LimitCase{"filter_2_is_1", with(0.5f, 2.0f, 0.5f, 0.0f), with(0.5f, 1.0f, 0.5f, 0.0f),
                  with(0.5f, 0.7f, 0.5f, 0.0f)},
        LimitCase{"volume_below_0_is_0", with(0.5f, 0.5f, -1.0f, 0.0f), with(0.5f, 0.5f, 0.0f, 0.0f),
                  with(0.5f, 0.5f, 0.4f, 0.0f)},
        LimitCase{"nan_distortion_is_0", with(std::nanf(""), 0.5f, 0.5f, 0.0f),
                  with(0.0f, 0.5f, 0.5f, 0.0f), with(0.5f, 0.5f, 0.5f, 0.0f)}),
    NamedCase{});

// The blend, computed independently from a second pair driven through the
// core's own functions.
struct Reference {
    std::vector<float> wet_left, wet_right, dry_left, dry_right;
};

// Passes the controls to the core without applying the shell's limits, so the snapshot must
// already be in range. dry_wet is not read here; callers blend the separate wet and dry results
// themselves. frames must not exceed the length of the input.
Reference core_reference(const StereoBuffer& in, std::size_t frames, const ParamSnapshot& s) {
    CorePair pair = make_pair();
    for (RatCore* core : {pair.left(), pair.right()}) {
        rat_core_set_distortion(core, s.distortion);
        rat_core_set_filter(core, s.filter);
        rat_core_set_volume(core, s.volume);
        rat_core_set_input_gain_db(core, s.input_gain_db);
        rat_core_set_bypass(core, s.bypass ? 1 : 0);
    }
    // The wet vectors begin as copies of the input because rat_core_process_stereo works in place.
    // The resize below trims them if the signal is longer than frames.
    Reference r{in.left, in.right, std::vector<float>(frames), std::vector<float>(frames)};
    r.wet_left.resize(frames);
    r.wet_right.resize(frames);
    for (std::size_t at = 0; at < frames; at += sub_block_frames) {
        // The last chunk may be short: 1000 frames run as 15 chunks of 64 and one of 40.
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(sub_block_frames, frames - at));
        // The dry path reads from the untouched input, not from the wet buffers, which the stereo
        // call overwrites.
        rat_core_process_dry(pair.left(), in.left.data() + at, r.dry_left.data() + at, n);
        rat_core_process_dry(pair.right(), in.right.data() + at, r.dry_right.data() + at, n);
        rat_core_process_stereo(pair.left(), pair.right(), r.wet_left.data() + at,
                                r.wet_right.data() + at, n);
    }
    return r;
}

class DryWetBlend : public ::testing::TestWithParam<float> {};

TEST_P(DryWetBlend, MixesCircuitAndDryPathByTheDryWetValue) {
    const float mix = GetParam();
    const std::size_t frames = 1024;
    const StereoBuffer in = make_signal(frames);
    ParamSnapshot s = hot_settings();
    s.dry_wet = mix;
    const Reference ref = core_reference(in, frames, s);

    auto engine = make_inline(0);
    ASSERT_TRUE(engine);
    StereoBuffer out(frames);
    // The whole signal goes in as one host block, so the controls are applied once at the start,
    // as in the reference.
    run_blocks(*engine, in, out, 0, frames, frames, s);

    for (std::size_t i = 0; i < frames; ++i) {
        const float left = mix * ref.wet_left[i] + (1.0f - mix) * ref.dry_left[i];
        const float right = mix * ref.wet_right[i] + (1.0f - mix) * ref.dry_right[i];
        // A small tolerance is allowed because the same blend can round differently when its float
        // operations are arranged another way. The separate dry output involves no blend, so it
        // must match exactly, and it is the left channel's dry path whatever the mix.
        ASSERT_NEAR(out.left[i], left, 1e-6f) << i;
        ASSERT_NEAR(out.right[i], right, 1e-6f) << i;
        ASSERT_EQ(out.dry[i], ref.dry_left[i]) << i;
    }
    // At either end of the range the tolerance is dropped: the other path must contribute nothing,
    // not even a rounding error.
    if (mix == 0.0f) {
        EXPECT_EQ(out.left, ref.dry_left);
        EXPECT_EQ(out.right, ref.dry_right);
    }
    if (mix == 1.0f) {
        EXPECT_EQ(out.left, ref.wet_left);
        EXPECT_EQ(out.right, ref.wet_right);
    }
}

INSTANTIATE_TEST_SUITE_P(Mix, DryWetBlend, ::testing::Values(0.0f, 0.25f, 0.5f, 1.0f));

class BypassIgnoresDryWet : public ::testing::TestWithParam<float> {};

TEST_P(BypassIgnoresDryWet, OutputIsTheDryPath) {
    const std::size_t frames = 1000;
    const StereoBuffer in = make_signal(frames);
    ParamSnapshot s = hot_settings();
    s.dry_wet = GetParam();
    s.bypass = true;
    const Reference ref = core_reference(in, frames, s);

    auto engine = make_inline(0);
    ASSERT_TRUE(engine);
    StereoBuffer out(frames);
    // 200 is not a multiple of 64, so host block edges fall at other places than the reference's
    // chunk edges. Exact equality thus also requires that the dry path does not depend on how the
    // signal is cut.
    run_blocks(*engine, in, out, 0, frames, 200, s);
    EXPECT_EQ(out.left, ref.dry_left);
    EXPECT_EQ(out.right, ref.dry_right);
    EXPECT_EQ(out.dry, ref.dry_left);
    // The dry path is not the raw input: it carries the oversampler's delay.
    EXPECT_NE(out.left, in.left);

    auto engaged = make_inline(0);
    StereoBuffer wet(frames);
    s.bypass = false;
    run_blocks(*engaged, in, wet, 0, frames, 200, s);
    // With dry_wet at 0 the engaged output is the dry path as well, so there is no difference to
    // look for.
    if (s.dry_wet != 0.0f) {
        EXPECT_NE(wet.left, out.left);
    }
}

// 1.5 is outside the blend range; bypass must override it just like the valid values.
INSTANTIATE_TEST_SUITE_P(Mix, BypassIgnoresDryWet, ::testing::Values(0.0f, 0.5f, 1.0f, 1.5f));

TEST(InlineEngineMono, FeedsChannelZeroToBothCoresAndWritesOneChannel) {
    const std::size_t frames = 700;
    StereoBuffer in = make_signal(frames);
    // With identical channels the stereo engine receives what the mono engine should feed to its
    // two cores, so the left outputs can be compared exactly.
    in.right = in.left;
    const ParamSnapshot s = hot_settings();

    auto stereo_engine = make_inline(0);
    auto mono_engine = make_inline(0);
    ASSERT_TRUE(stereo_engine && mono_engine);
    StereoBuffer stereo_out(frames), mono_out(frames);
    run_blocks(*stereo_engine, in, stereo_out, 0, frames, 128, s, 2);
    run_blocks(*mono_engine, in, mono_out, 0, frames, 128, s, 1);

    EXPECT_EQ(mono_out.left, stereo_out.left);
    EXPECT_EQ(mono_out.dry, stereo_out.dry);
    // run_blocks copies the input into both output channels before processing, so an untouched
    // right channel still equals in.right.
    EXPECT_EQ(mono_out.right, in.right);  // a mono block has no second channel to write
    EXPECT_NE(mono_out.left, in.left);
}

// --- delay line -----------------------------------------------------------

struct DelayCase {
    std::uint64_t delay;
    std::uint32_t block;
};

class InlineDelay : public ::testing::TestWithParam<DelayCase> {};

// Runs the same signal and block size through an engine without delay and one with it, so the
// delay line is the only difference. With a delay of 100, out[100] must equal ref[0], and frames 0
// to 99 must be exactly zero.
TEST_P(InlineDelay, OutputAndDryLagByTheDelayAfterSilence) {
    const DelayCase c = GetParam();
    const std::size_t frames = 2000;
    const StereoBuffer in = make_signal(frames);
    const ParamSnapshot s = hot_settings();

    auto direct = make_inline(0);
    auto delayed = make_inline(c.delay);
    ASSERT_TRUE(direct && delayed);
    // The reported latency is the configured delay alone, with nothing added for the oversampler's
    // own delay.
    EXPECT_EQ(delayed->latency(), c.delay);
    StereoBuffer ref(frames), out(frames);
    run_blocks(*direct, in, ref, 0, frames, c.block, s);
    run_blocks(*delayed, in, out, 0, frames, c.block, s);

    for (std::size_t i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        if (i < c.delay) {
            ASSERT_EQ(out.left[i], 0.0f);
            ASSERT_EQ(out.right[i], 0.0f);
            ASSERT_EQ(out.dry[i], 0.0f);
        } else {
            ASSERT_EQ(out.left[i], ref.left[i - c.delay]);
            ASSERT_EQ(out.right[i], ref.right[i - c.delay]);
            ASSERT_EQ(out.dry[i], ref.dry[i - c.delay]);
        }
    }
    // The counter advances with the frames fed in, including those during which only silence came
    // out.
    EXPECT_EQ(delayed->sample_counter(), frames);
}

// The pairs cover a delay equal to the block, blocks shorter than the delay (down to one frame,
// and 37 against 100, which do not divide evenly), and a delay shorter than the block.
INSTANTIATE_TEST_SUITE_P(Lengths, InlineDelay,
                         ::testing::Values(DelayCase{64, 64}, DelayCase{64, 1}, DelayCase{100, 37},
                                           DelayCase{512, 512}, DelayCase{1, 5}));

// --- resets ---------------------------------------------------------------

TEST(InlineEngineReset, TemplateResetContinuesLikeAFreshEngine) {
    const std::size_t frames = 1500;
    // A different level and seed from the later signal, so that anything left in the circuit or
    // the delay line would show up in the comparison.
    const StereoBuffer before = make_signal(frames, 0.8f, 3);
    const StereoBuffer after = make_signal(frames, 0.4f, 4);
    const ParamSnapshot s = hot_settings();

    auto used = make_inline(96);
    auto fresh = make_inline(96);
    ASSERT_TRUE(used && fresh);
    StereoBuffer scratch(frames), out(frames), expected(frames);
    run_blocks(*used, before, scratch, 0, frames, 256, s);

    CorePair settled_template = make_pair();
    // The template has never processed audio or received these settings. The next run applies the
    // snapshot with its first block, in the used engine as in the fresh one, so both start out
    // alike.
    used->reset_from(settled_template);
    EXPECT_EQ(used->sample_counter(), 0u);
    run_blocks(*used, after, out, 0, frames, 256, s);
    run_blocks(*fresh, after, expected, 0, frames, 256, s);
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
    EXPECT_EQ(out.dry, expected.dry);
}

TEST(InlineEngineReset, PlainResetSilencesTheDelayAndResettlesTheCircuit) {
    const std::size_t frames = 1500;
    const StereoBuffer before = make_signal(frames, 0.8f, 5);
    const StereoBuffer after = make_signal(frames, 0.4f, 6);
    // The same snapshot is used before and after the reset, so the controls in force when the
    // circuit settles match those of the fresh engine.
    const ParamSnapshot defaults;

    auto used = make_inline(64);
    auto fresh = make_inline(64);
    ASSERT_TRUE(used && fresh);
    StereoBuffer scratch(frames), out(frames), expected(frames);
    run_blocks(*used, before, scratch, 0, frames, 128, defaults);
    used->reset();
    run_blocks(*used, after, out, 0, frames, 128, defaults);
    run_blocks(*fresh, after, expected, 0, frames, 128, defaults);
    // A settled circuit with the same controls starts from the same state.
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
    // These 64 frames are exactly the delay length; without clearing they would hold the end of
    // the earlier signal.
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(out.dry[i], 0.0f);
}

// --- creation -------------------------------------------------------------

std::atomic<int> creates_before_failure{0};

// fetch_sub returns the old value, so a countdown of 0 fails on the first call, while 1 lets one
// core be created and fails on the second. The factory takes no arguments, which is why the
// countdown is a global.
RatCore* failing_factory() {
    if (creates_before_failure.fetch_sub(1) <= 0) return nullptr;
    return rat_core_create();
}

class FailingCreation : public ::testing::TestWithParam<int> {};

TEST_P(FailingCreation, ReportsTheCoreErrorAndLeaksNothing) {
    creates_before_failure = GetParam();
    auto pair = CorePair::create(test_rate, failing_factory);
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error(), "rat_core_create returned null");

    // The first attempt used up the countdown, so it must be set again for the engine to fail at
    // the same core. The error text has to come through InlineEngine::create unchanged.
    creates_before_failure = GetParam();
    auto engine = InlineEngine::create(test_rate, 64, failing_factory);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error(), "rat_core_create returned null");
}

// Fails on the left core, then on the right one once the left exists (the
// address sanitizer's leak check sees a left core left behind).
INSTANTIATE_TEST_SUITE_P(Core, FailingCreation, ::testing::Values(0, 1));

TEST(CreateEngine, BuffersModeGivesAnInlineEngineWithTheDelay) {
    auto engine = create_latency_engine(test_rate, 512, LatencyEngineKind::inline_delay);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    // dynamic_cast on a pointer gives null for any other engine type, so this checks the concrete
    // class behind the interface.
    EXPECT_NE(dynamic_cast<InlineEngine*>(engine.value().get()), nullptr);
    EXPECT_EQ(engine.value()->latency(), 512u);
}

TEST(InlineEngineEdges, EmptyBlockAndMissingDryLeaveEverythingElseAlone) {
    auto engine = make_inline(0);
    ASSERT_TRUE(engine);
    StereoBuffer in = make_signal(64);
    // Processing overwrites its channels, so the engine works on a copy and in stays available for
    // comparison.
    StereoBuffer buffer = in;
    float* channels[2] = {buffer.left.data(), buffer.right.data()};
    engine->process(channels, 2, 0, buffer.dry.data(), ParamSnapshot{});
    EXPECT_EQ(buffer.left, in.left);
    EXPECT_EQ(engine->sample_counter(), 0u);
    // The dry output is optional: with a null pointer the channels are still processed in place
    // and the counter still advances by the full 64 frames.
    engine->process(channels, 2, 64, nullptr, ParamSnapshot{});
    EXPECT_NE(buffer.left, in.left);
    EXPECT_EQ(engine->sample_counter(), 64u);
}

}  // namespace
}  // namespace zive::dsp::test
