// The realtime rule, enforced: process allocates nothing, in zero-latency
// mode, with the worker engine and with the inline delay, while parameters
// move (set between blocks and as the host's changes inside them) and the
// mode switches. Every allocation function of the program is
// replaced by one that counts while the test has armed it, on any thread.
#include <gtest/gtest.h>

#include <memory>

#include "alloc_counter.h"
#include "fake_host.h"
#include "framework/param_timeline.h"
#include "shell/pedal_plugin.h"

namespace zive {
namespace {

using fw::LatencyChange;
using fw::ProcessMode;

struct Case {
    const char* label;
    LatencyChange format;
    ProcessMode mode;
    bool live_mode;
    bool toggle_mode;  // flip the live-mode flag now and then while counting
};

TEST(RealtimeRule, ProcessAllocatesNothing) {
    constexpr uint32_t block = 128;
    constexpr int blocks = 1500;  // two process calls each
    const Case cases[] = {
        {"zero latency", LatencyChange::while_active, ProcessMode::realtime, true, false},
        {"worker engine", LatencyChange::while_active, ProcessMode::realtime, false, false},
        {"VST3 switching between engines", LatencyChange::while_active, ProcessMode::realtime, false, true},
        {"CLAP asking for restarts", LatencyChange::needs_restart, ProcessMode::realtime, false, true},
        {"inline delay", LatencyChange::while_active, ProcessMode::buffered, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto params = test::params_without_settings(c.live_mode);
        shell::PedalPlugin plugin(c.format, params);
        fw::HeadlessInitContext init;
        ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, test::config_for(block, c.mode), init));
        test::RecordingProcessContext context;
        test::Block audio(2, block);
        fw::AudioBuffer buffer = audio.buffer();
        // Mono blocks through the same instance too, now and then.
        fw::AudioBuffer mono = buffer;
        mono.channel_count = 1;
        // The second call of each block takes changes inside it.
        fw::ParamTimeline timeline(plugin.params());
        fw::AudioBuffer timed = buffer;
        timed.timeline = &timeline;

        test::start_counting_allocations();
        for (int b = 0; b < blocks; ++b) {
            audio.fill(static_cast<uint64_t>(b) * block);
            const float t = static_cast<float>(b % 100) / 100.0f;
            params->distortion.set(t);
            params->filter.set(1.0f - t);
            params->volume.set(0.5f + 0.5f * t);
            params->mix.set(t);
            params->input_gain.set(-12.0f + 36.0f * t);
            params->bypass.set(b % 300 < 20 ? 1.0f : 0.0f);
            if (c.toggle_mode && b % 250 == 0) params->live_mode.store(!params->live_mode.load());
            plugin.process(b % 97 == 0 ? mono : buffer, context);
            timeline.add_step(0, 17, 1.0f - t);
            timeline.add_step(5, 90, b % 7 == 0 ? 1.0f : 0.0f);
            timeline.add_ramp_point(1, 0, t);
            timeline.add_ramp_point(1, block - 1, 1.0 - t);
            plugin.process(timed, context);
        }
        EXPECT_EQ(test::stop_counting_allocations(), 0u);
        if (c.toggle_mode && c.format == LatencyChange::while_active) {
            EXPECT_GT(context.latency_reports, 4);
        }
        if (c.format == LatencyChange::needs_restart) {
            EXPECT_GE(context.restart_requests, 1);
        }
        plugin.deactivate();
    }
}

TEST(RealtimeRule, TheCounterSeesAllocations) {
    // Guards the guard: an allocation while armed is counted.
    test::start_counting_allocations();
    int* volatile p = new int(3);  // volatile: the pair may not be elided
    const std::uint64_t allocations = test::stop_counting_allocations();
    delete p;
    EXPECT_EQ(allocations, 1u);
}

}  // namespace
}  // namespace zive
