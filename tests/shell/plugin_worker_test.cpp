// The plug-in object in realtime processing, where the latency engine runs
// on its worker thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
using fw::ProcessStatus;
using shell::PedalParams;
using shell::PedalPlugin;
using test::Block;
using test::config_for;
using fw::HeadlessInitContext;
using test::RecordingProcessContext;

// Checks the plug-in object when realtime processing puts the latency engine on a worker thread:
// the latency it reports, the samples it gives, and how it switches mode, restarts and stops. Each
// test builds a PedalPlugin on fresh_params, initializes it and then calls process or deactivate
// from the test's own thread. HeadlessInitContext collects the latencies told during initialize,
// RecordingProcessContext what process asks of the host. Where samples are compared block by
// block, wait_for_worker runs between the process calls, because otherwise thread timing would
// decide what is heard.
std::shared_ptr<PedalParams> fresh_params(bool live_mode) {
    auto params = test::params_without_settings(live_mode);
    params->distortion.set(0.6f);
    params->filter.set(0.3f);
    return params;
}

// Blocks until the worker has handled every job sent so far, so that a
// test sees what a host sees when the worker keeps up.
void wait_for_worker(const PedalPlugin& plugin) {
    // The cast gives null when another engine is active, as in live mode. A failed ASSERT leaves
    // only this helper, so the calling test goes on and fails at its end.
    auto* engine = dynamic_cast<dsp::AsyncEngine*>(const_cast<dsp::DspEngine*>(plugin.active_engine()));
    ASSERT_NE(engine, nullptr);
    // The deadline turns a stalled worker into a test failure instead of a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine->shared().jobs_taken.load() < engine->jobs_sent()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "worker stalled";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Compares exactly, without a tolerance: -0.0 counts as zero, the smallest other value does not,
// and an empty vector passes.
bool all_zero(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0.0f; });
}

TEST(PedalPluginWorker, LatencyInRealtimeProcessing) {
    struct Case {
        uint32_t max_block;
        bool live_mode;
        uint32_t reported;
    };
    // Outside live mode the latency follows the largest block but does not drop below 64 here: 32
    // gives 64, while 512 and 1024 give themselves. Live mode gives 0 even at 1024.
    const Case cases[] = {{32, false, 64}, {512, false, 512}, {1024, false, 1024}, {1024, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "max block " << c.max_block << " live " << c.live_mode);
        PedalPlugin plugin(LatencyChange::needs_restart, fresh_params(c.live_mode));
        HeadlessInitContext init;
        ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, config_for(c.max_block, ProcessMode::realtime), init));
        // Comparing the whole vector also proves that initialize reported the latency exactly
        // once.
        EXPECT_EQ(init.latencies, std::vector<uint32_t>{c.reported});
        EXPECT_FALSE(plugin.mode_switch()->restart_blocked.load());
        // The engine's dynamic type tells which mode was built: an AsyncEngine exactly when live
        // mode is off.
        const bool async = dynamic_cast<const dsp::AsyncEngine*>(plugin.active_engine()) != nullptr;
        EXPECT_EQ(async, !c.live_mode);
        Block block(2, c.max_block);
        block.fill(0);
        fw::AudioBuffer buffer = block.buffer();
        RecordingProcessContext context;
        const ProcessStatus status = plugin.process(buffer, context);
        // Input stays audible for one latency after it came in, so the tail equals the reported
        // frames; with 0 there is nothing left to wait for.
        EXPECT_EQ(status, c.reported ? ProcessStatus::tail(c.reported) : ProcessStatus::normal());
    }
}

TEST(PedalPluginWorker, OutputIsTheInlineResultExactlyOneLatencyLate) {
    // With a worker that keeps up, realtime latency mode sounds exactly like
    // the inline latency engine of buffered processing.
    constexpr uint32_t block = 200;  // L = 200: jobs end inside host blocks
    PedalPlugin worker(LatencyChange::while_active, fresh_params(false));
    // Buffered mode makes this instance the reference: same parameters and same latency, but no
    // thread whose timing could matter.
    PedalPlugin inline_delay(LatencyChange::while_active, fresh_params(false));
    HeadlessInitContext init;
    ASSERT_TRUE(worker.initialize(fw::AudioLayout{2}, config_for(block, ProcessMode::realtime), init));
    ASSERT_TRUE(inline_delay.initialize(fw::AudioLayout{2}, config_for(block, ProcessMode::buffered), init));
    RecordingProcessContext context;
    for (uint64_t b = 0; b < 12; ++b) {
        Block a(2, block), bb(2, block);
        // Both blocks start at the same absolute frame, so both plug-ins hear one continuous
        // signal; block 3 starts at frame 600.
        a.fill(b * block);
        bb.fill(b * block);
        fw::AudioBuffer buffer_a = a.buffer(), buffer_b = bb.buffer();
        worker.process(buffer_a, context);
        inline_delay.process(buffer_b, context);
        // The wait comes after process because the job sent in this block supplies later output.
        // Without it the next call could find the worker's result not ready.
        wait_for_worker(worker);
        ASSERT_EQ(a.channel(0), bb.channel(0)) << "block " << b;
        ASSERT_EQ(a.channel(1), bb.channel(1)) << "block " << b;
        if (b == 0) {
            // With L equal to the block size, the first block holds nothing but the delay's
            // initial zeros.
            EXPECT_TRUE(all_zero(a.channel(0)));
        }
    }
}

TEST(PedalPluginWorker, Vst3SwitchBackToTheWorkerStartsSilent) {
    constexpr uint32_t block = 256;
    PedalPlugin plugin(LatencyChange::while_active, fresh_params(true));
    HeadlessInitContext init;
    ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, config_for(block, ProcessMode::realtime), init));
    ASSERT_EQ(init.latencies, std::vector<uint32_t>{0});
    RecordingProcessContext context;
    uint64_t frame = 0;
    // Plays one block and returns the status with a copy of the left channel, since the block
    // itself ends with the call. The frame count runs on across mode switches, so the input has no
    // gap.
    auto next = [&] {
        Block b(2, block);
        b.fill(frame);
        frame += block;
        fw::AudioBuffer buffer = b.buffer();
        const ProcessStatus status = plugin.process(buffer, context);
        return std::make_pair(status, b.channel(0));
    };
    for (int i = 0; i < 3; ++i) next();
    // Storing the flag is all the test does: the next process call must notice it, change engines,
    // and report the new latency and tail in that same call.
    plugin.shared_params()->live_mode.store(false);
    const auto [status, first] = next();
    EXPECT_EQ(status, ProcessStatus::tail(block));
    EXPECT_EQ(context.last_latency, block);
    EXPECT_TRUE(all_zero(first));
    // After L frames the delayed signal is back (wet, or the dry bridge if
    // the worker happened to be late; never silence).
    const auto second = next().second;
    EXPECT_FALSE(all_zero(second));
    plugin.shared_params()->live_mode.store(true);
    EXPECT_EQ(next().first, ProcessStatus::normal());
    EXPECT_EQ(context.last_latency, 0);
}

TEST(PedalPluginWorker, ClapRestartAndUnchangedReinitialiseKeepTheWorker) {
    PedalPlugin plugin(LatencyChange::needs_restart, fresh_params(false));
    HeadlessInitContext init;
    const auto config = config_for(512, ProcessMode::realtime);
    ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, config, init));
    const dsp::DspEngine* engine = plugin.active_engine();
    RecordingProcessContext context;
    // The running mode is latency mode, so three of the five flips ask for a change. They must
    // lead to a single restart request, and the last one leaves live mode wanted.
    for (bool flag : {true, false, true, false, true}) {
        plugin.shared_params()->live_mode.store(flag);
        Block b(2, 512);
        b.fill(0);
        fw::AudioBuffer buffer = b.buffer();
        plugin.process(buffer, context);
    }
    EXPECT_EQ(context.restart_requests, 1);
    // With needs_restart the engine must not change while active, whatever the flag says.
    EXPECT_EQ(plugin.active_engine(), engine);

    // The host re-activates with the same configuration: nothing is rebuilt,
    // the running worker and the mode stay.
    ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, config, init));
    EXPECT_EQ(plugin.active_engine(), engine);
    EXPECT_FALSE(plugin.zero_latency());
    EXPECT_EQ(init.latencies, (std::vector<uint32_t>{512, 512}));

    // The proper restart (deactivate, activate) switches to zero latency.
    plugin.deactivate();
    // The configuration is the same as before; the deactivate in between is what makes initialize
    // take up the waiting flag.
    ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, config, init));
    EXPECT_TRUE(plugin.zero_latency());
    EXPECT_EQ(init.latencies.back(), 0u);
    EXPECT_FALSE(plugin.mode_switch()->restart_pending.load());
}

TEST(PedalPluginWorker, DeactivateWithAParkedWorkerReturnsPromptly) {
    PedalPlugin plugin(LatencyChange::needs_restart, fresh_params(false));
    HeadlessInitContext init;
    ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, config_for(256, ProcessMode::realtime), init));
    auto* engine = dynamic_cast<dsp::AsyncEngine*>(const_cast<dsp::DspEngine*>(plugin.active_engine()));
    ASSERT_NE(engine, nullptr);
    // Parked, the worker sleeps without a timeout: only deactivate's
    // wake-up lets this return.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // No block was processed, so the worker has no job and parks by itself. Waiting for the flag
    // makes sure deactivate meets a sleeping worker and not one still starting.
    while (!engine->shared().parked.load()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "worker never parked";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    plugin.deactivate();
    EXPECT_FALSE(plugin.initialized());
}

}  // namespace
}  // namespace zive
