// What process tells about silence: exactly-zero output channels and rest,
// which waits for the latency and for the output to fall to zero, and which
// a reset forgets. None of it touches the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "fake_host.h"
#include "shell/pedal_plugin.h"

namespace zive {
namespace {

using fw::LatencyChange;
using fw::ProcessMode;

struct Case {
    const char* label;
    ProcessMode mode;
    bool live_mode;
    uint32_t latency;
};

constexpr uint32_t block = 128;

// One block of signal or silence; returns what the buffer said.
struct Told {
    uint64_t silent_output;
    bool at_rest;
};

Told play(shell::PedalPlugin& plugin, test::Block& audio, fw::ProcessContext& context, bool signal, uint64_t frame) {
    if (signal)
        audio.fill(frame);
    else
        for (uint32_t c = 0; c < 2; ++c) std::fill(audio.channel(c).begin(), audio.channel(c).end(), 0.0f);
    fw::AudioBuffer buffer = audio.buffer();
    plugin.process(buffer, context);
    return {buffer.silent_output, buffer.at_rest};
}

TEST(Silence, RestWaitsForTheLatencyAndTheRingingAndResetForgetsIt) {
    const Case cases[] = {
        {"zero latency", ProcessMode::realtime, true, 0},
        {"worker engine", ProcessMode::realtime, false, 512},
        {"inline delay", ProcessMode::buffered, false, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto params = test::params_without_settings(c.live_mode);
        // The dry path alone: it falls to exactly zero once the input stops.
        params->bypass.set(1.0f);
        shell::PedalPlugin plugin(LatencyChange::needs_restart, params);
        fw::HeadlessInitContext init;
        ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, test::config_for(512, c.mode), init));
        ASSERT_EQ(plugin.current_latency(), c.latency);
        test::RecordingProcessContext context;
        test::Block audio(2, block);
        // The first block at rest: the latency and a sub-block of zeros.
        const uint64_t rest_block = (c.latency + 64 + block - 1) / block - 1;
        uint64_t frame = 0;
        std::vector<Told> start, after;
        start.reserve(16);
        after.reserve(200);

        test::start_counting_allocations();
        for (int b = 0; b < 16; ++b, frame += block) start.push_back(play(plugin, audio, context, false, frame));
        for (int b = 0; b < 40; ++b, frame += block) play(plugin, audio, context, true, frame);
        for (int b = 0; b < 200; ++b, frame += block) after.push_back(play(plugin, audio, context, false, frame));
        plugin.reset();
        const Told after_reset = play(plugin, audio, context, false, frame);
        EXPECT_EQ(test::stop_counting_allocations(), 0u);

        // A worker too slow to keep up (sanitizers) bridges some of the
        // stream, which then comes to rest later.
        const bool bridged = plugin.active_engine()->frames_bridged() > 0;
        for (size_t b = 0; b < start.size(); ++b) {
            EXPECT_EQ(start[b].silent_output, 3u) << "block " << b;
            if (!bridged) {
                EXPECT_EQ(start[b].at_rest, b >= rest_block) << "block " << b;
            }
        }
        // The latency still plays the signal, then the dry path rings out.
        const size_t latency_blocks = c.latency / block;
        for (size_t b = 0; b <= latency_blocks && !bridged; ++b) {
            EXPECT_EQ(after[b].silent_output, 0u) << "block " << b;
            EXPECT_FALSE(after[b].at_rest) << "block " << b;
        }
        const auto first_rest = std::find_if(after.begin(), after.end(), [](const Told& t) { return t.at_rest; });
        // A worker bridged block after block never comes to rest: nothing
        // it bridged is known to be the end.
        if (!bridged) {
            ASSERT_NE(first_rest, after.end());
        }
        for (auto t = first_rest; t != after.end(); ++t) {
            EXPECT_EQ(t->silent_output, 3u);
            EXPECT_TRUE(t->at_rest);
        }
        // A reset starts the engines again: rest is not assumed.
        if (!bridged) {
            EXPECT_EQ(after_reset.at_rest, rest_block == 0);
        }
        plugin.deactivate();
    }
}

}  // namespace
}  // namespace zive
