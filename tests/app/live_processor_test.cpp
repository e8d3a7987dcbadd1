// The audio side of zive-live without an audio system: the callback's
// block against the real plug-in (no allocation in either engine, a mode
// switch's latency, non-finite input) and against a plug-in double that
// shows what the callback hands it (mute, silence when not prepared, the
// guard against non-finite output, the gate around re-activation).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "live/processor.h"
#include "shell/pedal_plugin.h"

namespace {

using zive::live::LiveProcessor;
namespace fw = zive::fw;

// A sine of amplitude 0.4 at 48000 frames per second. The from argument is the frame the block
// starts at, so blocks made one after another join without a jump: the fourth block of 64 starts
// at frame 192.
std::vector<float> tone(std::size_t frames, double hz, std::size_t from = 0) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979323846 * hz * static_cast<double>(from + i) / 48000.0));
    return v;
}

bool all_finite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// A NaN does not show up here: std::max(p, NaN) compares false and keeps p. Tests that care about
// NaN therefore call all_finite as well. An empty vector gives 0.
float peak(const std::vector<float>& v) {
    float p = 0.0f;
    for (float x : v) p = std::max(p, std::abs(x));
    return p;
}

std::shared_ptr<zive::shell::PedalParams> no_folder_params() {
    return std::make_shared<zive::shell::PedalParams>(zive::persist::SettingsFolder{});
}

TEST(LiveProcessor, TheCallbackAllocatesNothingInEitherEngineNorWhenSwitching) {
    for (const bool start_live : {true, false}) {
        SCOPED_TRACE(start_live);
        auto params = no_folder_params();
        // The mode is set before prepare, so each pass starts in one engine and crosses to the
        // other halfway, which covers the switch in both directions.
        params->live_mode.store(start_live);
        zive::shell::PedalPlugin plugin(fw::LatencyChange::while_active, params);
        LiveProcessor processor(plugin);
        processor.set_muted(false);
        ASSERT_TRUE(processor.prepare(48000.0, 256));
        // The buffers are made before counting starts, so their own allocations stay out of the
        // count.
        std::vector<float> in = tone(256, 220.0), left(256), right(256);
        // The worker settles on its first jobs; counting starts after.
        for (int i = 0; i < 20; ++i) processor.process(in.data(), in.data(), left.data(), right.data(), 256);
        zive::test::start_counting_allocations(zive::test::CountOn::this_thread);
        for (int i = 0; i < 400; ++i) {
            // Block 200 of 400 makes the switch, so 200 blocks run in each engine inside the
            // counted stretch, including the one that first sees the new mode.
            if (i == 200) params->live_mode.store(!start_live);  // the editor's switch
            processor.process(in.data(), in.data(), left.data(), right.data(), 256);
        }
        EXPECT_EQ(zive::test::stop_counting_allocations(), 0u);
        // 20 settling blocks and 400 counted ones make 420 cycles.
        EXPECT_EQ(processor.counters().cycles.load(), 420u);
        // Silence would also allocate nothing, so this shows that the pedal was really playing.
        EXPECT_GT(peak(left), 0.01f);
    }
}

TEST(LiveProcessor, ReportsTheLatencyOfTheRunningEngine) {
    auto params = no_folder_params();
    params->live_mode.store(false);
    zive::shell::PedalPlugin plugin(fw::LatencyChange::while_active, params);
    LiveProcessor processor(plugin);
    ASSERT_TRUE(processor.prepare(48000.0, 128));
    // With live_mode off the latency is one period, here 128 frames.
    EXPECT_EQ(processor.latency(), 128u);
    // Taking the change also clears it: prepare raised it once, so the second call finds nothing.
    EXPECT_TRUE(processor.take_latency_change());
    EXPECT_FALSE(processor.take_latency_change());
    std::vector<float> in(128), left(128), right(128);
    params->live_mode.store(true);
    // The new mode is picked up by the next callback, not by the store, so a block has to run
    // before the latency reads 0.
    processor.process(in.data(), in.data(), left.data(), right.data(), 128);
    EXPECT_EQ(processor.latency(), 0u);
    EXPECT_TRUE(processor.take_latency_change());
    // A period below the engine's 64-frame job still gets a whole job of latency.
    params->live_mode.store(false);
    ASSERT_TRUE(processor.prepare(48000.0, 32));
    EXPECT_EQ(processor.latency(), 64u);
}

TEST(LiveProcessor, NonFiniteInputNeverReachesTheOutput) {
    auto params = no_folder_params();
    params->live_mode.store(true);
    zive::shell::PedalPlugin plugin(fw::LatencyChange::while_active, params);
    LiveProcessor processor(plugin);
    processor.set_muted(false);
    ASSERT_TRUE(processor.prepare(48000.0, 64));
    std::vector<float> left(64), right(64);
    // 3e38 is finite but close to the float limit of about 3.4e38, so a gain of as little as 1.2
    // would overflow it to infinity. It stands for input that passes a finite check and can still
    // go bad further on.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e38f};
    // All blocks are built ahead, so the counted loop below only reads them.
    std::vector<std::vector<float>> blocks;
    for (int block = 0; block < 40; ++block) {
        blocks.push_back(tone(64, 330.0, static_cast<std::size_t>(block) * 64));
        // Blocks 10 to 13 are filled from end to end with one bad value each; the 26 blocks after
        // them are a sound tone again, continuing at the right phase.
        if (block >= 10 && block < 14) std::fill(blocks.back().begin(), blocks.back().end(), bad[block - 10]);
    }
    zive::test::start_counting_allocations(zive::test::CountOn::this_thread);
    for (int block = 0; block < 40; ++block) {
        const std::vector<float>& in = blocks[static_cast<std::size_t>(block)];
        processor.process(in.data(), in.data(), left.data(), right.data(), 64);
        ASSERT_TRUE(all_finite(left)) << block;
        ASSERT_TRUE(all_finite(right)) << block;
    }
    EXPECT_EQ(zive::test::stop_counting_allocations(), 0u);
    // Sound again once the input is sound again.
    EXPECT_GT(peak(left), 0.01f);
}

// A plug-in that shows what the callback hands it, and can answer with
// values no device should get.
class PluginDouble final : public fw::Plugin {
public:
    std::span<fw::Param* const> params() const override { return {}; }
    bool initialize(const fw::AudioLayout&, const fw::BufferConfig& config, fw::InitContext& context) override {
        // process() holds in_process up while it runs on the audio thread, so finding it set here
        // means that a re-activation came in the middle of a block.
        if (in_process.load()) ++overlaps;
        ++initializations;
        max_block = config.max_block;
        context.set_latency(latency);
        return !refuse;
    }
    void reset() override { ++resets; }
    void deactivate() override {
        if (in_process.load()) ++overlaps;
        ++deactivations;
    }
    // Works in place: each channel holds the input on entry and the output on return. The peak is
    // therefore taken before a sample is overwritten with NaN. With 64 frames, i % 7 == 0 hits 0,
    // 7, ... 63, which is ten samples per channel.
    fw::ProcessStatus process(fw::AudioBuffer& buffer, fw::ProcessContext&) override {
        in_process.store(true);
        ++calls;
        for (std::uint32_t c = 0; c < buffer.channel_count; ++c) {
            for (std::uint32_t i = 0; i < buffer.frames; ++i) {
                input_peak = std::max(input_peak, std::abs(buffer.channels[c][i]));
                if (answer_non_finite && i % 7 == 0) buffer.channels[c][i] = std::numeric_limits<float>::quiet_NaN();
            }
        }
        // Held against the block size of the latest initialize(), so a block sized for an earlier,
        // longer period is counted.
        if (buffer.frames > max_block) ++oversized;
        in_process.store(false);
        return fw::ProcessStatus::normal();
    }
    uint32_t planned_latency(const fw::BufferConfig&) const override { return latency; }
    fw::FieldMap save_fields() override { return {}; }
    void load_fields(const fw::FieldMap&) override {}
    void state_loaded(fw::RestartRequester&) override {}
    std::string_view version() const override { return "0"; }
    bool has_view(fw::WindowKind) const override { return false; }
    std::unique_ptr<fw::PluginView> create_view(fw::GuiContext&) override { return nullptr; }

    std::uint32_t latency = 0;
    bool refuse = false;
    bool answer_non_finite = false;
    // Written by initialize() and read by process() without being atomic, so it relies on the
    // processor keeping those two apart.
    std::uint32_t max_block = 0;
    float input_peak = 0.0f;
    std::atomic<bool> in_process{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};
    int initializations = 0, deactivations = 0, resets = 0, oversized = 0;
};

TEST(LiveProcessor, TheInputIsSilenceWhileMuted) {
    PluginDouble plugin;
    LiveProcessor processor(plugin);
    ASSERT_TRUE(processor.muted());  // muted from the start
    ASSERT_TRUE(processor.prepare(48000.0, 64));
    std::vector<float> in = tone(64, 440.0), left(64), right(64);
    // The muted block has to come first, because input_peak is a running maximum and would keep
    // the level of a louder block.
    processor.process(in.data(), in.data(), left.data(), right.data(), 64);
    EXPECT_EQ(plugin.input_peak, 0.0f);
    processor.set_muted(false);
    processor.process(in.data(), in.data(), left.data(), right.data(), 64);
    // The sine's crest falls near frame 27, where it reaches about 0.39995, so 64 frames are
    // enough to come within 0.001 of 0.4.
    EXPECT_NEAR(plugin.input_peak, 0.4f, 1e-3f);
}

TEST(LiveProcessor, PlaysSilenceWithoutThePluginWhenItCannot) {
    struct Case {
        const char* name;
        bool prepare;
        bool refuse;
        std::uint32_t frames;
    };
    const Case cases[] = {
        {"never prepared", false, false, 64},
        {"the plug-in refused the rate", true, true, 64},
        {"a period longer than prepared", true, false, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginDouble plugin;
        plugin.refuse = c.refuse;
        LiveProcessor processor(plugin);
        processor.set_muted(false);
        if (c.prepare) {
            EXPECT_EQ(processor.prepare(48000.0, 64), !c.refuse);
        }
        // The outputs start at 1.0, so the zero peaks below prove that silence was written and not
        // merely left in place.
        std::vector<float> in = tone(c.frames, 440.0), left(c.frames, 1.0f), right(c.frames, 1.0f);
        // The callback runs even after a refused prepare, and must then neither call the plug-in
        // nor leave the buffers untouched.
        processor.process(in.data(), in.data(), left.data(), right.data(), c.frames);
        EXPECT_EQ(plugin.calls.load(), 0);
        EXPECT_EQ(peak(left), 0.0f);
        EXPECT_EQ(peak(right), 0.0f);
        EXPECT_EQ(processor.counters().cycles_silent.load(), 1u);
    }
}

TEST(LiveProcessor, NonFiniteOutputIsReplacedAndThePluginReset) {
    PluginDouble plugin;
    plugin.answer_non_finite = true;
    LiveProcessor processor(plugin);
    processor.set_muted(false);
    ASSERT_TRUE(processor.prepare(48000.0, 64));
    std::vector<float> in = tone(64, 440.0), left(64), right(64);
    zive::test::start_counting_allocations(zive::test::CountOn::this_thread);
    processor.process(in.data(), in.data(), left.data(), right.data(), 64);
    processor.process(in.data(), in.data(), left.data(), right.data(), 64);
    EXPECT_EQ(zive::test::stop_counting_allocations(), 0u);
    EXPECT_TRUE(all_finite(left));
    EXPECT_TRUE(all_finite(right));
    // Ten of every 64 frames per channel per block were NaN.
    EXPECT_EQ(processor.counters().non_finite.load(), 2u * 2u * 10u);
    // Reset before the block after each bad one.
    EXPECT_EQ(plugin.resets, 1);
    // Two blocks were bad but only one reset is seen: the first block's reset comes at the start
    // of the second call, and no third call follows to carry out the next.
    EXPECT_EQ(processor.counters().resets.load(), 1u);
}

// Re-activation (a period or rate change from the server's thread) while
// the audio thread runs its callbacks: the plug-in never sees both at once,
// and never a block longer than it was prepared for.
TEST(LiveProcessor, ReactivationNeverOverlapsTheCallback) {
    PluginDouble plugin;
    LiveProcessor processor(plugin);
    processor.set_muted(false);
    ASSERT_TRUE(processor.prepare(48000.0, 1024));
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> frames{1024};
    // The buffers hold 1024 frames, the longest period used below, so whatever frames holds at the
    // moment fits them.
    std::thread audio([&] {
        std::vector<float> in(1024, 0.1f), left(1024), right(1024);
        while (!stop.load()) processor.process(in.data(), in.data(), left.data(), right.data(), frames.load());
    });
    // The order has both shrinking and growing steps, and it wraps from 512 back to 64.
    const std::uint32_t periods[] = {64, 1024, 256, 128, 512};
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t period = periods[round % 5];
        // The server announces the smaller period before its first callback.
        if (period < frames.load()) frames.store(period);
        // A longer period is announced only after prepare returns. Going from 64 to 1024,
        // callbacks keep asking for 64 until the plug-in is ready for 1024; going from 1024 to
        // 256, frames was already lowered above.
        ASSERT_TRUE(processor.prepare(48000.0, period));
        frames.store(period);
        // The audio thread gets to run between two re-activations.
        const int before = plugin.calls.load();
        // The wait ends at the first new plug-in call, and the spin limit keeps a stalled audio
        // thread from hanging the test.
        for (int spin = 0; spin < 1000000 && plugin.calls.load() == before; ++spin) std::this_thread::yield();
    }
    // Stopping comes while the audio thread is still calling process(), so a deactivation made
    // here is held to the same overlap check.
    processor.stop();
    stop.store(true);
    // The plain counters written on the audio thread, such as oversized, may be read only after
    // this join.
    audio.join();
    EXPECT_EQ(plugin.overlaps.load(), 0);
    EXPECT_EQ(plugin.oversized, 0);
    // One prepare before the thread started and one in each of the 200 rounds.
    EXPECT_EQ(plugin.initializations, 201);
    // Without this the test could pass with every callback answered by silence and the plug-in
    // never run.
    EXPECT_GT(plugin.calls.load(), 0);
}

}  // namespace
