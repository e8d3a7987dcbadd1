// Hosts that render faster than real time: telling them from live hosts by
// the clock, and the worker engine's output when they are (or say they are
// offline), which must be the inline engine's delayed by the latency.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "dsp/pace.h"
#include "dsp_test_support.h"

namespace zive::dsp::test {
namespace {

constexpr double rate = 48000.0;
constexpr std::int64_t ms = 1'000'000;

std::int64_t block_ns(std::uint32_t frames) {
    return static_cast<std::int64_t>(static_cast<double>(frames) / rate * 1e9);
}

// One host's calls: the frames of each block and the time it arrives.
struct Call {
    std::uint32_t frames;
    std::int64_t at_ns;
};

// A live host's device period is `period` frames; it hands them over as
// `split` calls in a burst (hosts that split blocks at automation points),
// every other period `jitter_ns` late, after `prefill` periods handed over
// at once at the start.
std::vector<Call> live_host(std::uint32_t period, std::uint32_t split, std::int64_t jitter_ns,
                            std::uint32_t prefill, double seconds) {
    std::vector<Call> calls;
    const std::int64_t period_ns = block_ns(period);
    const auto periods = static_cast<std::uint32_t>(seconds * rate / period);
    for (std::uint32_t p = 0; p < periods; ++p) {
        const std::int64_t due = p < prefill ? 0 : static_cast<std::int64_t>(p - prefill) * period_ns;
        const std::int64_t at = due + (p % 2 == 0 ? jitter_ns : 0);
        for (std::uint32_t s = 0; s < split; ++s) calls.push_back({period / split, at + s * 1000});
    }
    return calls;
}

std::vector<Call> render_host(std::uint32_t block, double speed, double seconds) {
    std::vector<Call> calls;
    const auto blocks = static_cast<std::uint32_t>(seconds * rate / block);
    for (std::uint32_t b = 0; b < blocks; ++b)
        calls.push_back({block, static_cast<std::int64_t>(b * block_ns(block) / speed)});
    return calls;
}

struct PaceCase {
    const char* name;
    std::vector<Call> calls;
    std::uint64_t max_block;
    bool ever_ahead;
    double ahead_by_seconds;  // audio delivered when it is first seen ahead, at most
};

class Pace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pace, SeesOnlyHostsThatRunAheadOfTheClock) {
    const PaceCase& c = GetParam();
    PaceDetector detector(rate, c.max_block);
    std::uint64_t delivered = 0;
    bool seen = false;
    for (const Call& call : c.calls) {
        const bool ahead = detector.update(call.frames, call.at_ns);
        if (ahead && !seen) {
            seen = true;
            EXPECT_LE(static_cast<double>(delivered) / rate, c.ahead_by_seconds);
        }
        delivered += call.frames;
    }
    EXPECT_EQ(seen, c.ever_ahead);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Pace,
    ::testing::Values(
        PaceCase{"live_512", live_host(512, 1, 0, 0, 5.0), 512, false, 0},
        PaceCase{"live_512_jitter_one_block", live_host(512, 1, block_ns(512), 0, 5.0), 512, false, 0},
        PaceCase{"live_512_prefill_three", live_host(512, 1, 0, 3, 5.0), 512, false, 0},
        PaceCase{"live_8192_large_buffers", live_host(8192, 1, 40 * ms, 2, 20.0), 8192, false, 0},
        PaceCase{"live_4096_split_into_64", live_host(4096, 64, 0, 1, 5.0), 4096, false, 0},
        PaceCase{"live_32", live_host(32, 1, block_ns(32) / 2, 2, 2.0), 32, false, 0},
        PaceCase{"render_512_flat_out", render_host(512, 1000.0, 2.0), 512, true, 0.06},
        PaceCase{"render_512_five_times", render_host(512, 5.0, 2.0), 512, true, 0.06},
        PaceCase{"render_64", render_host(64, 200.0, 2.0), 64, true, 0.06},
        PaceCase{"render_3_times_is_kept_up_with", render_host(512, 3.0, 2.0), 512, false, 0}),
    NamedCase{});

TEST(Pace, GoesBackToLiveWithinAWindow) {
    PaceDetector detector(rate, 512);
    std::int64_t now = 0;
    for (int b = 0; b < 200; ++b) {
        detector.update(512, now);
        now += 1000;
    }
    ASSERT_TRUE(detector.ahead());
    int live_blocks = 0;
    while (detector.update(512, now) && live_blocks < 1000) {
        now += block_ns(512);
        ++live_blocks;
    }
    EXPECT_LE(live_blocks * 512, static_cast<int>(detector.window_frames()) + 512);
}

TEST(Pace, OwnWaitingDoesNotHideAFastHost) {
    PaceDetector detector(rate, 512);
    std::int64_t now = 0;
    for (int b = 0; b < 100; ++b) {
        const bool ahead = detector.update(512, now);
        // Once ahead, each call waits a slow worker's 8 ms for its result:
        // the host itself still takes no time.
        const std::int64_t waited = ahead ? 8 * ms : 0;
        detector.exclude(waited);
        now += waited + 20'000;
        if (b > 10) {
            EXPECT_TRUE(ahead) << "block " << b;
        }
    }
}

ParamSnapshot drive_settings() {
    ParamSnapshot s;
    s.distortion = 0.8f;
    s.filter = 0.3f;
    s.volume = 0.6f;
    s.dry_wet = 1.0f;
    return s;
}

std::size_t first_difference(const StereoBuffer& out, const StereoBuffer& ref, std::uint64_t latency,
                             std::size_t from) {
    for (std::size_t i = from; i < out.frames(); ++i) {
        const bool silent = i < latency;
        if (out.left[i] != (silent ? 0.0f : ref.left[i - latency]) ||
            out.right[i] != (silent ? 0.0f : ref.right[i - latency]) ||
            out.dry[i] != (silent ? 0.0f : ref.dry[i - latency]))
            return i;
    }
    return SIZE_MAX;
}

// Blocks marked offline run on the worker's own cores on this thread: exact
// from the first frame, whether the worker is idle or held, and the worker
// carries on from the same state when the host goes live again.
TEST(AsyncOffline, LentCoresGiveTheWorkersOutputAndHandBackWithoutAGap) {
    constexpr std::uint32_t block = 256;
    constexpr std::uint64_t latency = 256;
    const std::size_t frames = 64 * block;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();
    auto inline_engine = make_inline(0);
    auto async = make_async(latency);
    ASSERT_TRUE(inline_engine && async);
    StereoBuffer ref(frames), out(frames);
    run_blocks(*inline_engine, in, ref, 0, frames, block, s);

    async->set_offline(true);
    run_blocks(*async, in, out, 0, 16 * block, block, s);
    EXPECT_TRUE(async->cores_lent());
    // Live: the worker takes over again (the test lets it keep up, as time
    // passing does for a live host).
    async->set_offline(false);
    run_blocks(*async, in, out, 16 * block, 32 * block, block, s, 2,
               [&] { return wait_for_worker(*async); });
    EXPECT_FALSE(async->cores_lent());
    // Offline again with the worker held: it still lends its cores.
    ASSERT_TRUE(hold_worker(*async));
    async->set_offline(true);
    run_blocks(*async, in, out, 32 * block, 48 * block, block, s);
    async->set_offline(false);
    async->hold_worker(false);
    run_blocks(*async, in, out, 48 * block, frames, block, s, 2, [&] { return wait_for_worker(*async); });

    EXPECT_EQ(first_difference(out, ref, latency, 0), SIZE_MAX);
    EXPECT_EQ(async->pace_counters().lent_blocks, 32u);
    EXPECT_EQ(async->pace_counters().lend_timeouts, 0u);
    EXPECT_EQ(async->shared().core_resets.load(), 0u);
}

TEST(AsyncOffline, ResetWhileLentAndDropWhileLent) {
    constexpr std::uint32_t block = 128;
    const std::size_t frames = 16 * block;
    const StereoBuffer in = make_signal(frames, 0.4f, 3);
    const ParamSnapshot s = drive_settings();
    auto inline_engine = make_inline(0);
    auto async = make_async(block);
    ASSERT_TRUE(inline_engine && async);
    StereoBuffer ref(frames), out(frames);
    async->set_offline(true);
    run_blocks(*inline_engine, in, ref, 0, frames / 2, block, s);
    run_blocks(*async, in, out, 0, frames / 2, block, s);
    // A reset restarts from silence exactly as the inline engine does.
    inline_engine->reset();
    async->reset();
    run_blocks(*inline_engine, in, ref, 0, frames, block, s);
    run_blocks(*async, in, out, 0, frames, block, s);
    EXPECT_EQ(first_difference(out, ref, block, 0), SIZE_MAX);
    EXPECT_EQ(async->shared().core_resets.load(), 1u);
    // Dropped while it holds the worker's cores: hands them back and joins
    // the worker, which sleeps without a timeout while they are lent, so
    // only the drop's wake-up lets this return.
    ASSERT_TRUE(async->cores_lent());
    ASSERT_TRUE(wait_until([&] { return async->shared().parked.load(); }));
    async.reset();
}

// A host that renders flat out without saying so: once seen, the engine
// waits for the worker and the output is exact again.
TEST(AsyncAhead, BackToBackBlocksWaitForTheWorker) {
    constexpr std::uint32_t block = 512;
    const std::size_t frames = 200 * block;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();
    auto inline_engine = make_inline(0);
    auto async = make_async(block);
    ASSERT_TRUE(inline_engine && async);
    StereoBuffer ref(frames), out(frames);
    run_blocks(*inline_engine, in, ref, 0, frames, block, s);
    run_blocks(*async, in, out, 0, frames, block, s);
    const std::size_t exact_from = first_difference(out, ref, block, 0) == SIZE_MAX
                                       ? 0
                                       : [&] {
                                             std::size_t last = 0;
                                             for (std::size_t i = block; i < frames; ++i)
                                                 if (out.left[i] != ref.left[i - block]) last = i + 1;
                                             return last;
                                         }();
    std::printf("back to back, 512-frame blocks: exact from frame %zu (%.1f ms)\n", exact_from,
                static_cast<double>(exact_from) / rate * 1e3);
    EXPECT_GT(async->pace_counters().blocks_ahead, 190u);
#if !defined(ZIVE_SANITIZED)
    // A sanitizer's worker on a loaded machine may need longer than the
    // bound for one block; natively it never does.
    EXPECT_LE(exact_from, static_cast<std::size_t>(0.1 * rate));
    EXPECT_EQ(first_difference(out, ref, block, exact_from), SIZE_MAX);
    EXPECT_EQ(async->pace_counters().wait_timeouts, 0u);
#endif
}

// The engine's clock in the stalled-worker test: a microsecond at every
// reading, but `wait_step` at every reading after a process call's first
// while that is set. A host then always looks far ahead, and the engine's
// waits are measured in its own readings, whatever the machine's load.
constexpr std::int64_t reading_step = 1000;
std::atomic<std::int64_t> test_clock_now{0};
std::atomic<std::int64_t> wait_step{0};
std::atomic<bool> first_reading{false};

std::int64_t test_clock() noexcept {
    const bool plain = first_reading.exchange(false) || wait_step == 0;
    return test_clock_now += plain ? reading_step : wait_step.load();
}

// A stalled worker is waited for once, up to the bound, then bridged over
// without waiting until it moves again.
TEST(AsyncAhead, StalledWorkerIsWaitedForOnlyUpToTheBound) {
    constexpr std::uint32_t block = 512;
    const std::size_t frames = 80 * block;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();
    auto inline_engine = make_inline(0);
    wait_step = 0;
    auto created = AsyncEngine::create(rate, block, rat_core_create, test_clock);
    ASSERT_TRUE(inline_engine && created);
    auto async = std::move(created).value();
    StereoBuffer ref(frames), out(frames);
    run_blocks(*inline_engine, in, ref, 0, frames, block, s);
    run_blocks(*async, in, out, 0, 30 * block, block, s);
    ASSERT_GT(async->pace_counters().blocks_ahead, 0u);
    ASSERT_EQ(async->pace_counters().wait_timeouts, 0u);

    // Held: a wait's readings go a quarter of the bound at a time, so it
    // reaches the bound in a few of them (and sleeps for what they say).
    ASSERT_TRUE(hold_worker(*async));
    const std::int64_t step = max_wait_ns / 4;
    wait_step = step;
    std::size_t blocks_that_waited = 0;
    // 20 blocks: their jobs still fit the job ring.
    for (std::size_t b = 30; b < 50; ++b) {
        const std::uint64_t waits = async->pace_counters().waits;
        first_reading = true;
        run_blocks(*async, in, out, b * block, (b + 1) * block, block, s);
        if (async->pace_counters().waits != waits) ++blocks_that_waited;
    }
    EXPECT_EQ(async->pace_counters().wait_timeouts, 1u);
    EXPECT_EQ(blocks_that_waited, 1u) << "waited once, not per block";
    // Given up at the bound, to a reading of the engine's clock.
    EXPECT_GE(async->pace_counters().longest_wait_ns, max_wait_ns - step);
    EXPECT_LE(async->pace_counters().longest_wait_ns, max_wait_ns + step);
    // Bridged: the delayed input plus a decaying offset, not silence.
    EXPECT_GT(std::abs(out.left[49 * block]), 0.0f);

    // Released: once the worker moves, the engine waits for it again; no
    // job was lost, so the output is exact again after the fade.
    wait_step = 0;
    const std::uint64_t taken = async->shared().jobs_taken.load();
    async->hold_worker(false);
    ASSERT_TRUE(wait_until([&] { return async->shared().jobs_taken.load() != taken; }));
    run_blocks(*async, in, out, 50 * block, frames, block, s);
    EXPECT_EQ(first_difference(out, ref, block, 52 * block), SIZE_MAX);
    EXPECT_EQ(async->pace_counters().wait_timeouts, 1u);
}

}  // namespace
}  // namespace zive::dsp::test
