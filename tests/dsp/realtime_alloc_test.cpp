// Engine processing must never touch the heap. This binary replaces the
// global allocation functions and counts every call made while counting is
// on, on any thread (the worker included).
#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "dsp_test_support.h"

namespace zive::dsp::test {
namespace {

// Runs thousands of host blocks of changing size with changing parameters,
// including bypass flips and both resets, with the counter on.
std::uint64_t allocations_while_processing(DspEngine& engine, AsyncEngine* async) {
    constexpr std::uint32_t max_block = 128;
    const StereoBuffer in = make_signal(max_block, 0.5f);
    StereoBuffer io(max_block);
    auto settled_template = CorePair::create(test_rate);
    EXPECT_TRUE(settled_template.has_value());

    long stalled_at = -1;
    zive::test::start_counting_allocations();
    for (std::uint32_t b = 0; b < 2000; ++b) {
        const std::uint32_t n = 1 + (b * 97) % max_block;
        for (std::uint32_t i = 0; i < n; ++i) {
            io.left[i] = in.left[i];
            io.right[i] = in.right[i];
        }
        ParamSnapshot s;
        s.distortion = static_cast<float>(b % 11) / 10.0f;
        s.filter = static_cast<float>(b % 7) / 6.0f;
        s.volume = static_cast<float>(b % 5) / 4.0f;
        s.dry_wet = static_cast<float>(b % 3) / 2.0f;
        s.input_gain_db = -12.0f + static_cast<float>(b % 37);
        s.bypass = b % 50 > 45;
        float* channels[2] = {io.left.data(), io.right.data()};
        // Offline stretches run on the worker's lent cores.
        engine.set_offline(b % 600 > 450);
        engine.process(channels, b % 9 == 0 ? 1 : 2, n, io.dry.data(), s);
        if (b % 500 == 499) engine.reset();
        if (b % 700 == 699) engine.reset_from(settled_template.value());
        // Let the worker keep up now and then, so results flow as well as gaps.
        if (async != nullptr && b % 4 == 0 && !wait_for_worker(*async)) {
            stalled_at = b;
            break;
        }
    }
    if (async != nullptr && !wait_for_worker(*async)) stalled_at = 2000;
    const std::uint64_t allocations = zive::test::stop_counting_allocations();
    EXPECT_LT(stalled_at, 0) << "worker stopped taking jobs";
    return allocations;
}

TEST(RealtimeAllocations, CounterSeesAnAllocation) {
    zive::test::start_counting_allocations();
    auto* probe = new std::vector<float>(16);
    const std::uint64_t allocations = zive::test::stop_counting_allocations();
    delete probe;
    EXPECT_GE(allocations, 2u);
}

struct EngineCase {
    const char* name;
    std::uint64_t length;
    bool realtime;
};

class RealtimeAllocations : public ::testing::TestWithParam<EngineCase> {};

TEST_P(RealtimeAllocations, ProcessAndResetAllocateNothing) {
    const EngineCase c = GetParam();
    auto engine = create_latency_engine(test_rate, c.length, c.realtime ? LatencyEngineKind::worker : LatencyEngineKind::inline_delay);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    auto* async = dynamic_cast<AsyncEngine*>(engine.value().get());
    EXPECT_EQ(async != nullptr, c.realtime);
    EXPECT_EQ(allocations_while_processing(*engine.value(), async), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, RealtimeAllocations,
                         ::testing::Values(EngineCase{"inline_zero_latency", 0, false},
                                           EngineCase{"inline_delay_300", 300, false},
                                           EngineCase{"async_300", 300, true},
                                           EngineCase{"async_64", 64, true}),
                         NamedCase{});

}  // namespace
}  // namespace zive::dsp::test
