// The plug-in object's four calls on inline engines (buffered and offline
// processing): latency, tail, both mode-switch variants, re-initialising,
// blocks it must leave alone, mono, and failed activation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "fake_host.h"
#include "shell/pedal_plugin.h"

namespace zive {
namespace {

using fw::LatencyChange;
using fw::ProcessMode;
using fw::ProcessStatus;
using shell::PedalParams;
using shell::PedalPlugin;
using test::Block;
using test::config_for;
using fw::HeadlessInitContext;
using test::RecordingProcessContext;

// Gives compared sessions the same three starting values, so a difference in their output comes
// from mode, history or configuration and not from the parameters.
std::shared_ptr<PedalParams> fresh_params(bool live_mode = false) {
    auto params = test::params_without_settings(live_mode);
    params->distortion.set(0.7f);
    params->filter.set(0.4f);
    params->volume.set(0.8f);
    return params;
}

// One plug-in instance with the contexts that record what it tells the host. The contexts live as
// long as the session, so request and report counts add up over its blocks; a test that activates
// again passes a new init context to see that activation's latencies alone.
struct Session {
    std::unique_ptr<PedalPlugin> plugin;
    HeadlessInitContext init;
    RecordingProcessContext context;
    // Where the test signal continues in the next block. Tests overwrite it so that a second
    // session hears the same stretch of signal as the first.
    uint64_t frame = 0;

    // The parameters, live-mode flag included, are set before initialize, which picks the engine
    // from them. A refused activation is recorded with EXPECT because ASSERT returns from the
    // function, which a constructor does not allow.
    Session(LatencyChange format, fw::BufferConfig config, bool live_mode = false, uint32_t channels = 2)
        : plugin(std::make_unique<PedalPlugin>(format, fresh_params(live_mode))) {
        EXPECT_TRUE(plugin->initialize(fw::AudioLayout{channels}, config, init));
    }
    PedalParams& params() { return *plugin->shared_params(); }
    shell::ModeSwitch& modes() { return *plugin->mode_switch(); }

    // Processes the next block of the test signal; returns the output.
    std::vector<std::vector<float>> next(uint32_t frames, uint32_t channels = 2,
                                         ProcessStatus* status = nullptr) {
        Block block(channels, frames);
        // The signal depends on the start frame, so consecutive calls join without a gap: two
        // calls of 256 fill frames 0 to 255 and then 256 to 511.
        block.fill(frame);
        frame += frames;
        fw::AudioBuffer buffer = block.buffer();
        // Processing is in place: the input in the block is overwritten, and the copies made below
        // are the output.
        const ProcessStatus got = plugin->process(buffer, context);
        if (status) *status = got;
        std::vector<std::vector<float>> out;
        for (uint32_t c = 0; c < channels; ++c) out.push_back(block.channel(c));
        return out;
    }
};

// Compares exactly, without a tolerance: the faintest residue or a NaN fails, while negative zero
// and an empty vector pass.
bool all_zero(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0.0f; });
}

float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (float x : samples) p = std::max(p, std::abs(x));
    return p;
}

TEST(PedalPlugin, LatencyIsTheMaximumBlockButAtLeastOneSubBlock) {
    struct Case {
        uint32_t max_block;
        ProcessMode mode;
        bool live_mode;
        // What the host is told at activation, 0 when the zero-latency engine runs. The next field
        // is L itself, which is worked out in both modes: 1024 in live mode reports 0 but keeps L
        // at 1024, and 32 is raised to 64.
        uint32_t reported;
        uint32_t latency;
    };
    const Case cases[] = {
        {32, ProcessMode::buffered, false, 64, 64},      {512, ProcessMode::buffered, false, 512, 512},
        {1024, ProcessMode::buffered, false, 1024, 1024}, {1024, ProcessMode::buffered, true, 0, 1024},
        {1, ProcessMode::buffered, false, 64, 64},       {64, ProcessMode::buffered, false, 64, 64},
        {1024, ProcessMode::offline, false, 0, 1024},     {32, ProcessMode::offline, true, 0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "max block " << c.max_block << " mode " << static_cast<int>(c.mode)
                                          << " live " << c.live_mode);
        Session run(LatencyChange::needs_restart, config_for(c.max_block, c.mode), c.live_mode);
        // Comparing the whole vector also proves that activation reported exactly once.
        EXPECT_EQ(run.init.latencies, std::vector<uint32_t>{c.reported});
        EXPECT_EQ(run.plugin->latency_frames(), c.latency);
        EXPECT_EQ(run.plugin->zero_latency(), c.reported == 0);
        // While the latency is not zero every block declares a tail of L.
        ProcessStatus status;
        // Keeps the block within the configured maximum: a maximum of 1 plays 1 frame, a maximum
        // of 1024 plays 64.
        run.next(std::min<uint32_t>(c.max_block, 64), 2, &status);
        EXPECT_EQ(status, c.reported ? ProcessStatus::tail(c.latency) : ProcessStatus::normal());
    }
}

TEST(PedalPlugin, OfflineAlwaysRunsWithoutLatency) {
    for (LatencyChange format : {LatencyChange::needs_restart, LatencyChange::while_active}) {
        Session run(format, config_for(256, ProcessMode::offline), false);
        EXPECT_TRUE(run.plugin->zero_latency());
        // Set by initialising alone, before any block has been processed.
        EXPECT_TRUE(run.modes().restart_blocked.load());
        // Toggling the live-mode flag changes nothing while rendering offline.
        for (bool flag : {true, false, true, false}) {
            run.params().live_mode.store(flag);
            ProcessStatus status;
            run.next(256, 2, &status);
            EXPECT_EQ(status, ProcessStatus::normal());
        }
        EXPECT_TRUE(run.plugin->zero_latency());
        // The context has counted over all four toggles, so one check after the loop covers each
        // of them, for both ways of changing latency.
        EXPECT_EQ(run.context.restart_requests, 0);
        EXPECT_EQ(run.context.latency_reports, 0);
    }
}

TEST(PedalPlugin, Vst3SwitchesModeInsideTheNextBlock) {
    constexpr uint32_t block = 256;  // L = 256
    Session run(LatencyChange::while_active, config_for(block, ProcessMode::buffered), false);
    ASSERT_EQ(run.init.latencies, std::vector<uint32_t>{block});
    // 1024 frames of history in the latency engine. The comparison with a fresh instance below
    // fails if any of it leaks into the engine switched to.
    for (int i = 0; i < 4; ++i) run.next(block);

    // On: this very block runs engine A from the settled template, exactly as
    // a fresh zero-latency instance would on the same input.
    run.params().live_mode.store(true);
    // Has to be read before the block runs, since next() moves the frame on; here it is 1024.
    const uint64_t switch_on_frame = run.frame;
    ProcessStatus status;
    const auto on = run.next(block, 2, &status);
    EXPECT_TRUE(run.plugin->zero_latency());
    EXPECT_EQ(run.context.last_latency, 0);
    EXPECT_EQ(run.context.latency_reports, 1);
    EXPECT_EQ(status, ProcessStatus::normal());
    {
        Session fresh(LatencyChange::while_active, config_for(block, ProcessMode::buffered), true);
        fresh.frame = switch_on_frame;
        EXPECT_EQ(fresh.next(block), on);
    }
    // Without this, two silent renders would also have counted as equal.
    EXPECT_GT(peak(on[0]), 0.01f);

    // Off: engine B restarts from the template; its first L frames are silent.
    run.params().live_mode.store(false);
    const uint64_t switch_off_frame = run.frame;
    const auto off = run.next(block, 2, &status);
    EXPECT_FALSE(run.plugin->zero_latency());
    EXPECT_EQ(run.context.last_latency, block);
    EXPECT_EQ(run.context.latency_reports, 2);
    EXPECT_EQ(status, ProcessStatus::tail(block));
    EXPECT_TRUE(all_zero(off[0]));
    EXPECT_TRUE(all_zero(off[1]));
    const auto after = run.next(block);
    EXPECT_GT(peak(after[0]), 0.01f);
    {
        // The reference plays two blocks because L is one block: its first is silent, and the
        // input from the switch-off frame comes out in its second, which lines up with the block
        // after the switch.
        Session fresh(LatencyChange::while_active, config_for(block, ProcessMode::buffered), false);
        fresh.frame = switch_off_frame;
        fresh.next(block);
        EXPECT_EQ(fresh.next(block), after);
    }
    // No change, no report.
    run.next(block);
    // Still one report for each of the two switches; a block that finds the flag and the mode in
    // agreement adds none.
    EXPECT_EQ(run.context.latency_reports, 2);
}

TEST(PedalPlugin, ClapAsksOnceForARestartAndSwitchesAtTheNextActivation) {
    Session run(LatencyChange::needs_restart, config_for(128, ProcessMode::buffered), false);
    run.next(128);
    EXPECT_EQ(run.context.restart_requests, 0);
    // The first true differs from the running mode and asks for the restart. The later changes
    // find a request pending, so the count stays at 1 however often the flag flips.
    for (bool flag : {true, false, true, true, false, true}) {
        run.params().live_mode.store(flag);
        ProcessStatus status;
        run.next(128, 2, &status);
        // The block runs in the current mode until the host restarts us.
        EXPECT_FALSE(run.plugin->zero_latency());
        EXPECT_EQ(status, ProcessStatus::tail(128));
    }
    EXPECT_EQ(run.context.restart_requests, 1);
    EXPECT_EQ(run.context.latency_reports, 0);
    EXPECT_TRUE(run.modes().restart_pending.load());

    // Clearing the pending flag is what lets a later mode change ask again. Deactivating also
    // makes the initialize below a full one although its configuration is unchanged, so it picks
    // up the flag's last value, true.
    run.plugin->deactivate();
    EXPECT_FALSE(run.modes().restart_pending.load());
    HeadlessInitContext again;
    ASSERT_TRUE(run.plugin->initialize(fw::AudioLayout{2}, config_for(128, ProcessMode::buffered), again));
    EXPECT_EQ(again.latencies, std::vector<uint32_t>{0});
    EXPECT_TRUE(run.plugin->zero_latency());
    ProcessStatus status;
    run.next(128, 2, &status);
    EXPECT_EQ(status, ProcessStatus::normal());
    // The running mode now matches the flag, so the block asks for nothing.
    EXPECT_EQ(run.context.restart_requests, 1);
}

TEST(PedalPlugin, ClapAsksAgainWhenTheRequestCouldNotBeQueued) {
    Session run(LatencyChange::needs_restart, config_for(128, ProcessMode::buffered), false);
    // The host refuses the request. The plug-in must then leave restart_pending unset, or it would
    // wait for a restart that nobody has queued.
    run.context.accept_restart = false;
    run.params().live_mode.store(true);
    run.next(128);
    EXPECT_FALSE(run.modes().restart_pending.load());
    run.next(128);
    EXPECT_EQ(run.context.restart_requests, 2);
    run.context.accept_restart = true;
    run.next(128);
    run.next(128);
    // Two refused requests and one accepted: the first block after the host accepts makes the
    // third, and the last block asks no more because it is pending.
    EXPECT_EQ(run.context.restart_requests, 3);
    EXPECT_TRUE(run.modes().restart_pending.load());
}

TEST(PedalPlugin, ReinitialisingWithTheSameConfigurationKeepsTheRunningState) {
    constexpr uint32_t block = 256;
    const auto config = config_for(block, ProcessMode::buffered);
    Session reference(LatencyChange::while_active, config);
    reference.next(block);
    // With L of one block, the second output block carries the first block's input. A rebuilt
    // engine would give silence here, so equality later shows that the delay's contents survived.
    const auto expected = reference.next(block);
    ASSERT_GT(peak(expected[0]), 0.01f);

    Session run(LatencyChange::while_active, config);
    run.next(block);
    // Meanwhile the live-mode flag changed and a restart was asked for: an
    // unchanged configuration keeps the mode and the flags all the same.
    run.params().live_mode.store(true);
    run.modes().restart_pending.store(true);
    HeadlessInitContext again;
    ASSERT_TRUE(run.plugin->initialize(fw::AudioLayout{2}, config, again));
    // The latency is reported to the new context even though nothing was rebuilt.
    EXPECT_EQ(again.latencies, std::vector<uint32_t>{block});
    EXPECT_FALSE(run.plugin->zero_latency());
    EXPECT_TRUE(run.modes().restart_pending.load());
    // Put back before the next block: with this format a flag that differs from the mode would
    // switch engines inside that block and spoil the comparison.
    run.params().live_mode.store(false);
    EXPECT_EQ(run.next(block), expected);
}

TEST(PedalPlugin, AChangedConfigurationRebuildsTheEngines) {
    struct Case {
        const char* label;
        fw::BufferConfig changed;
    };
    fw::BufferConfig with_min = config_for(256, ProcessMode::buffered);
    // Differs from the running configuration in this field only, so the case shows that the
    // minimum block alone forces a rebuild.
    with_min.min_block = 32;
    const Case cases[] = {
        {"sample rate", config_for(256, ProcessMode::buffered, 44100.0f)},
        {"maximum block", config_for(512, ProcessMode::buffered)},
        {"minimum block", with_min},
        {"process mode", config_for(256, ProcessMode::offline)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Session run(LatencyChange::while_active, config_for(256, ProcessMode::buffered));
        run.next(256);
        // Set by hand as a marker: a full initialisation clears it, while the path that keeps the
        // running state leaves it set.
        run.modes().restart_pending.store(true);
        HeadlessInitContext again;
        ASSERT_TRUE(run.plugin->initialize(fw::AudioLayout{2}, c.changed, again));
        EXPECT_FALSE(run.modes().restart_pending.load());
        EXPECT_EQ(run.plugin->sample_rate(), static_cast<double>(c.changed.sample_rate));
        EXPECT_EQ(run.plugin->latency_frames(), std::max<uint32_t>(c.changed.max_block, 64));
        // A rebuilt latency engine starts silent: what came before is gone.
        const auto out = run.next(256);
        // The offline engine has no delay and sounds at once. In the other cases L is at least
        // 256, so the whole block played here falls inside the silent start; for the 512 maximum
        // it is the first half of it.
        if (c.changed.mode != ProcessMode::offline) {
            EXPECT_TRUE(all_zero(out[0]));
        }
    }
}

TEST(PedalPlugin, ResetForgetsWhatWasPlayed) {
    // Two instances with different histories (signal vs silence) play the
    // same thing after a reset: the output no longer depends on the past.
    for (bool live_mode : {false, true}) {
        SCOPED_TRACE(live_mode ? "zero latency" : "latency");
        const auto config = config_for(128, ProcessMode::buffered);
        Session loud(LatencyChange::while_active, config, live_mode);
        Session quiet(LatencyChange::while_active, config, live_mode);
        for (int i = 0; i < 5; ++i) {
            loud.next(128);
            Block silence(2, 128);
            fw::AudioBuffer buffer = silence.buffer();
            // Calls the plug-in directly, so quiet.frame stays at 0 while loud.frame reaches 640.
            // The frames are made equal after the reset so that both hear the same input.
            quiet.plugin->process(buffer, quiet.context);
        }
        loud.plugin->reset();
        quiet.plugin->reset();
        quiet.frame = loud.frame;
        const auto first = loud.next(128);
        EXPECT_EQ(first, quiet.next(128));
        // The second block matters for the latency engine: its first is silent whatever was
        // played, so only here does the new input reach the comparison.
        EXPECT_EQ(loud.next(128), quiet.next(128));
        // The latency engine's delay starts silent again.
        EXPECT_EQ(all_zero(first[0]), !live_mode);
    }
}

TEST(PedalPlugin, BlocksItCannotProcessPassUntouched) {
    struct Case {
        const char* label;
        bool initialise;
        bool deactivate;
        uint32_t frames;
    };
    const Case cases[] = {
        {"before initialise", false, false, 64},
        {"after deactivate", true, true, 64},
        {"longer than the maximum block", true, false, 129},
        {"empty block", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PedalPlugin plugin(LatencyChange::while_active, fresh_params(true));
        HeadlessInitContext init;
        if (c.initialise) {
            ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, config_for(128, ProcessMode::buffered), init));
        }
        if (c.deactivate) plugin.deactivate();
        // Holds at least one frame, so that the empty case still has a sample to compare; the
        // buffer's frame count is then set to the real value, 0.
        Block block(2, std::max<uint32_t>(c.frames, 1));
        block.fill(0);
        // Copied before the call, because processing would overwrite the block in place.
        const std::vector<float> left = block.channel(0), right = block.channel(1);
        fw::AudioBuffer buffer = block.buffer();
        buffer.frames = c.frames;
        RecordingProcessContext context;
        EXPECT_EQ(plugin.process(buffer, context), ProcessStatus::normal());
        EXPECT_EQ(block.channel(0), left);
        EXPECT_EQ(block.channel(1), right);
        EXPECT_EQ(context.latency_reports, 0);
    }
}

TEST(PedalPlugin, MonoFeedsItsChannelToBothCores) {
    const auto config = config_for(256, ProcessMode::buffered);
    for (bool live_mode : {true, false}) {
        SCOPED_TRACE(live_mode ? "zero latency" : "latency");
        Session mono(LatencyChange::while_active, config, live_mode, 1);
        Session stereo(LatencyChange::while_active, config, live_mode, 2);
        for (int i = 0; i < 3; ++i) {
            // Channel 0 of the test signal in both channels of the stereo run.
            Block pair(2, 256);
            pair.fill(stereo.frame);
            // Both cores of the stereo run now get the input that the mono run has to feed to both
            // of its own.
            pair.channel(1) = pair.channel(0);
            stereo.frame += 256;
            fw::AudioBuffer stereo_buffer = pair.buffer();
            stereo.plugin->process(stereo_buffer, stereo.context);

            Block single(1, 256);
            single.fill(mono.frame);
            mono.frame += 256;
            // Sits in the second pointer slot although the buffer declares one channel. Any write
            // past the declared channel count changes a 7.
            std::vector<float> sentinel(256, 7.0f);
            float* pointers[2] = {single.channel(0).data(), sentinel.data()};
            fw::AudioBuffer mono_buffer{pointers, 1, 256};
            mono.plugin->process(mono_buffer, mono.context);

            EXPECT_EQ(single.channel(0), pair.channel(0));
            EXPECT_EQ(sentinel, std::vector<float>(256, 7.0f));
        }
    }
}

// Shared with the factory function below, which takes no arguments. It has to be set before each
// plug-in is initialised, as earlier runs leave it used up.
std::atomic<int> cores_left_to_make{0};

RatCore* rationed_core() {
    // fetch_sub returns the value before the subtraction: with 1 left the call sees 1 and makes a
    // core, and the next sees 0 and returns null. Further calls go below zero and keep failing.
    if (cores_left_to_make.fetch_sub(1) <= 0) return nullptr;
    return rat_core_create();
}

TEST(PedalPlugin, FailedCoreCreationIsAFailedActivation) {
    // Engine A, engine B and the template take two cores each; run out at
    // every point along the way.
    for (int available = 0; available < 6; ++available) {
        SCOPED_TRACE(::testing::Message() << available << " cores available");
        cores_left_to_make.store(available);
        PedalPlugin plugin(LatencyChange::while_active, fresh_params(true), rationed_core);
        HeadlessInitContext init;
        EXPECT_FALSE(plugin.initialize(fw::AudioLayout{2}, config_for(128, ProcessMode::buffered), init));
        EXPECT_FALSE(plugin.initialized());
        // A failed activation must not have announced a latency to the host on its way.
        EXPECT_TRUE(init.latencies.empty());
        Block block(2, 64);
        block.fill(0);
        const std::vector<float> left = block.channel(0);
        fw::AudioBuffer buffer = block.buffer();
        RecordingProcessContext context;
        EXPECT_EQ(plugin.process(buffer, context), ProcessStatus::normal());
        EXPECT_EQ(block.channel(0), left);
    }
    // Exactly six cores are enough, which shows that the failures above came from the ration and
    // not from the configuration, and that activation takes no seventh.
    cores_left_to_make.store(6);
    PedalPlugin plugin(LatencyChange::while_active, fresh_params(true), rationed_core);
    HeadlessInitContext init;
    EXPECT_TRUE(plugin.initialize(fw::AudioLayout{2}, config_for(128, ProcessMode::buffered), init));
}

TEST(PedalPlugin, RefusesARateTheCoresCannotRunAt) {
    // NaN compares false with everything and infinity is greater than zero, so a plain test for a
    // positive rate would not settle all four values.
    for (float rate : {0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        PedalPlugin plugin(LatencyChange::needs_restart, fresh_params());
        HeadlessInitContext init;
        EXPECT_FALSE(plugin.initialize(fw::AudioLayout{2}, config_for(128, ProcessMode::buffered, rate), init));
        EXPECT_FALSE(plugin.initialized());
    }
}

TEST(PedalPlugin, DeactivateClearsTheRestartFlags) {
    // Offline, so that initialising sets restart_blocked; the pending flag is set by hand.
    // Deactivating then has both to clear.
    Session run(LatencyChange::needs_restart, config_for(128, ProcessMode::offline));
    run.modes().restart_pending.store(true);
    EXPECT_TRUE(run.modes().restart_blocked.load());
    run.plugin->deactivate();
    EXPECT_FALSE(run.plugin->initialized());
    EXPECT_FALSE(run.modes().restart_pending.load());
    EXPECT_FALSE(run.modes().restart_blocked.load());
    // Any full initialisation other than offline clears the blocked flag too.
    HeadlessInitContext init;
    ASSERT_TRUE(run.plugin->initialize(fw::AudioLayout{2}, config_for(128, ProcessMode::offline), init));
    EXPECT_TRUE(run.modes().restart_blocked.load());
    // No deactivate in between: the changed process mode alone makes this a full initialisation.
    ASSERT_TRUE(run.plugin->initialize(fw::AudioLayout{2}, config_for(128, ProcessMode::buffered), init));
    EXPECT_FALSE(run.modes().restart_blocked.load());
}

TEST(PedalPlugin, FeedsTheCapturesWithOutputAndLatency) {
    Session live(LatencyChange::while_active, config_for(512, ProcessMode::buffered), true);
    AnalysisShared& shared = *live.plugin->analysis();
    // Taken as a baseline, because what counts is that playing moves the counter on, not where it
    // starts.
    const uint64_t written = shared.written_total.load();
    for (int i = 0; i < 4; ++i) live.next(512);
    EXPECT_GT(shared.written_total.load(), written);
    EXPECT_GT(shared.lumora_write_pos.load(), 0u);
    // The captures get the latency in force and not L, which is 512 in both sessions: 0 here, 512
    // in the delayed one.
    EXPECT_EQ(shared.latency_samples.load(), 0u);
    EXPECT_TRUE(shared.playing.load());

    Session delayed(LatencyChange::while_active, config_for(512, ProcessMode::buffered), false);
    for (int i = 0; i < 4; ++i) delayed.next(512);
    EXPECT_EQ(delayed.plugin->analysis()->latency_samples.load(), 512u);
}

}  // namespace
}  // namespace zive
