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

using Verdict = zive::dsp::Pace;

struct PaceCase {
    const char* name;
    std::vector<Call> calls;
    std::uint64_t max_block;
    bool ever_ahead;
    double ahead_by_seconds;  // audio delivered when it is first seen ahead, at most
    Verdict last;             // the verdict at the end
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
    EXPECT_EQ(detector.pace(), c.last);
    // A new stream starts unknown again.
    detector.restart();
    EXPECT_EQ(detector.pace(), Verdict::unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Pace,
    ::testing::Values(
        PaceCase{"live_512", live_host(512, 1, 0, 0, 5.0), 512, false, 0, Verdict::paced},
        PaceCase{"live_512_jitter_one_block", live_host(512, 1, block_ns(512), 0, 5.0), 512, false, 0,
                 Verdict::paced},
        PaceCase{"live_512_prefill_three", live_host(512, 1, 0, 3, 5.0), 512, false, 0, Verdict::paced},
        PaceCase{"live_8192_large_buffers", live_host(8192, 1, 40 * ms, 2, 20.0), 8192, false, 0,
                 Verdict::paced},
        PaceCase{"live_4096_split_into_64", live_host(4096, 64, 0, 1, 5.0), 4096, false, 0, Verdict::paced},
        PaceCase{"live_32", live_host(32, 1, block_ns(32) / 2, 2, 2.0), 32, false, 0, Verdict::paced},
        PaceCase{"render_512_flat_out", render_host(512, 1000.0, 2.0), 512, true, 0.06, Verdict::ahead},
        PaceCase{"render_512_five_times", render_host(512, 5.0, 2.0), 512, true, 0.06, Verdict::ahead},
        PaceCase{"render_64", render_host(64, 200.0, 2.0), 64, true, 0.06, Verdict::ahead},
        // Neither: the worker is still waited for, within the budget.
        PaceCase{"render_3_times_is_kept_up_with", render_host(512, 3.0, 2.0), 512, false, 0,
                 Verdict::unknown},
        PaceCase{"render_1_5_times_counts_as_paced", render_host(512, 1.5, 2.0), 512, false, 0,
                 Verdict::paced}),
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

// A host that renders flat out without saying so, on the real clock: the
// engine waits for the worker from the first block and the output is exact
// from the first frame.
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
    EXPECT_GT(async->pace_counters().blocks_ahead, 190u);
#if !defined(ZIVE_SANITIZED)
    // A sanitizer's worker on a loaded machine may need longer than the
    // bound for one block; natively it never does.
    EXPECT_EQ(first_difference(out, ref, block, 0), SIZE_MAX);
    EXPECT_EQ(async->pace_counters().frames_bridged, 0u);
    EXPECT_EQ(async->pace_counters().wait_timeouts, 0u);
#endif
}

// The engine's clock for the tests below: the test sets the time a block
// arrives, and every reading inside the engine moves it on by a step, so a
// wait ends after a known number of readings whatever the machine's load.
// The first reading of a block is the host's time and moves it on by the
// host's step instead, so that a test can make waits long and the host fast.
std::atomic<std::int64_t> test_now{0};
std::atomic<std::int64_t> test_step{0};
std::atomic<std::int64_t> test_host_step{0};
std::atomic<bool> test_block_begins{false};
std::int64_t test_clock() noexcept {
    if (test_block_begins.exchange(false)) return test_now.fetch_add(test_host_step.load());
    return test_now.fetch_add(test_step.load());
}

std::unique_ptr<AsyncEngine> make_async_on_test_clock(std::uint64_t latency, std::int64_t step_ns) {
    test_now = 0;
    test_step = step_ns;
    test_host_step = step_ns;
    test_block_begins = false;
    auto engine = AsyncEngine::create(rate, latency, rat_core_create, test_clock);
    if (!engine) return nullptr;
    return std::move(engine).value();
}

// Runs one host block that arrives at `at_ns`.
void run_block_at(AsyncEngine& async, const StereoBuffer& in, StereoBuffer& out, std::size_t b,
                  std::uint32_t block, const ParamSnapshot& s, std::int64_t at_ns) {
    test_now = at_ns;
    run_blocks(async, in, out, b * block, (b + 1) * block, block, s);
}

// A live host whose worker is stalled from the start: while its pace is
// unknown the engine waits once, for no more than half of what the host is
// ahead of the clock (here one block, handed over early at the start), then
// bridges without waiting until the worker moves; once the host is seen
// keeping real time a stalled worker is never waited for.
TEST(AsyncStart, StalledWorkerAtTheStartIsWaitedForAtMostHalfTheHostsLead) {
    constexpr std::uint32_t block = 512;
    constexpr std::int64_t step = ms / 4;
    const std::size_t frames = 40 * block;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();
    auto async = make_async_on_test_clock(block, step);
    ASSERT_TRUE(async);
    ASSERT_TRUE(hold_worker(*async));
    StereoBuffer out(frames);
    // Two blocks at once to fill the device's buffer, then one per period.
    const auto due = [&](std::size_t b) { return b == 0 ? 0 : static_cast<std::int64_t>(b - 1) * block_ns(block); };

    for (std::size_t b = 0; b < 4; ++b) run_block_at(*async, in, out, b, block, s, due(b));
    EXPECT_EQ(async->pace(), Verdict::unknown);
    const auto& counters = async->pace_counters();
    EXPECT_EQ(counters.wait_timeouts, 1u);
    // The wait is counted in the test clock's readings, one a round: half
    // a 512-frame block at 48 kHz holds 21 of its quarter-millisecond steps.
    EXPECT_GT(counters.waits, 0u);
    EXPECT_LE(counters.waits, 22u);
    // Bridged: the raw input one latency late, counted frame by frame.
    EXPECT_EQ(counters.frames_bridged, 3u * block);
    for (std::size_t i = block; i < 4 * block; ++i) {
        ASSERT_EQ(out.left[i], in.left[i - block]) << i;
        ASSERT_EQ(out.right[i], in.right[i - block]) << i;
    }

    // The worker moves; the host, seen keeping real time, is then bridged
    // without waiting.
    async->hold_worker(false);
    ASSERT_TRUE(wait_for_worker(*async));
    std::size_t b = 4;
    for (; b < 20 && async->pace() != Verdict::paced; ++b) {
        run_block_at(*async, in, out, b, block, s, due(b));
        ASSERT_TRUE(wait_for_worker(*async));
    }
    ASSERT_EQ(async->pace(), Verdict::paced);
    ASSERT_TRUE(hold_worker(*async));
    const std::uint64_t waits = counters.waits;
    const std::uint64_t bridged = counters.frames_bridged;
    for (std::size_t held = b + 4; b < held; ++b) run_block_at(*async, in, out, b, block, s, due(b));
    EXPECT_EQ(counters.waits, waits);
    // The first of them still finds the results of the block before.
    EXPECT_EQ(counters.frames_bridged, bridged + 3u * block);
    async->hold_worker(false);
}

// A live host whose worker keeps up finds every result in time, whatever
// its block size against the engine's 64-frame grid: a job its next block
// needs is sent at the end of the block that began it, never later.
struct PacedCase {
    const char* name;
    std::uint32_t block;
    std::uint64_t latency;
};

// 60 blocks of a live host on the test clock, the worker catching up after
// each (or, for every_other_block, after every other one only, held in
// between): nothing is waited for, bridged or run here, and the output is
// the inline engine's delayed by the latency.
void expect_every_result_in_time(const PacedCase& c, bool every_other_block) {
    const std::size_t blocks = 60;
    const std::size_t frames = blocks * c.block;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();
    auto inline_engine = make_inline(0);
    auto async = make_async_on_test_clock(c.latency, 1000);
    ASSERT_TRUE(inline_engine && async);
    StereoBuffer ref(frames), out(frames);
    run_blocks(*inline_engine, in, ref, 0, frames, c.block, s);
    if (every_other_block) {
        ASSERT_TRUE(hold_worker(*async));
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        run_block_at(*async, in, out, b, c.block, s, static_cast<std::int64_t>(b) * block_ns(c.block));
        if (every_other_block && b % 2 == 1) continue;
        // The period until the next block: the worker's time.
        async->hold_worker(false);
        ASSERT_TRUE(wait_for_worker(*async));
        if (every_other_block) {
            ASSERT_TRUE(hold_worker(*async));
        }
    }
    async->hold_worker(false);
    const auto& counters = async->pace_counters();
    EXPECT_EQ(counters.frames_bridged, 0u);
    EXPECT_EQ(counters.waits, 0u);
    EXPECT_EQ(counters.jobs_run_here, 0u);
    EXPECT_EQ(first_difference(out, ref, c.latency, 0), SIZE_MAX);
}

class AsyncPaced : public ::testing::TestWithParam<PacedCase> {};

TEST_P(AsyncPaced, FindsEveryResultInTime) { expect_every_result_in_time(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(Blocks, AsyncPaced,
                         ::testing::Values(PacedCase{"block_100", 100, 100}, PacedCase{"block_200", 200, 200},
                                           PacedCase{"block_32_latency_64", 32, 64},
                                           PacedCase{"block_1000_latency_1024", 1000, 1024},
                                           PacedCase{"block_512", 512, 512}),
                         NamedCase{});

// Where the latency spans two blocks or more (blocks of 32 under the
// engine's least latency of 64, blocks below the host's maximum), a worker
// may take up to two periods to turn a job round: one that runs only after
// every other block still finds every result in time.
class AsyncTwoPeriods : public ::testing::TestWithParam<PacedCase> {};

TEST_P(AsyncTwoPeriods, AWorkerThatRunsEveryOtherBlockIsInTime) { expect_every_result_in_time(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Blocks, AsyncTwoPeriods,
                         ::testing::Values(PacedCase{"block_32_latency_64", 32, 64},
                                           PacedCase{"block_48_latency_96", 48, 96},
                                           PacedCase{"block_100_latency_256", 100, 256},
                                           PacedCase{"block_1000_latency_2048", 1000, 2048}),
                         NamedCase{});

// A live host that hands each block over when it is due is never ahead of
// the clock: a late worker is waited for once, no longer than a worker's
// normal turnaround, and then bridged.
TEST(AsyncStart, HostWithoutALeadWaitsNoLongerThanATurnaround) {
    constexpr std::uint32_t block = 256;
    constexpr std::int64_t step = 1000;
    const std::size_t frames = 8 * block;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();
    auto async = make_async_on_test_clock(block, step);
    ASSERT_TRUE(async);
    ASSERT_TRUE(hold_worker(*async));
    StereoBuffer out(frames);
    for (std::size_t b = 0; b < 8; ++b)
        run_block_at(*async, in, out, b, block, s, static_cast<std::int64_t>(b) * block_ns(block));
    const auto& counters = async->pace_counters();
    EXPECT_EQ(counters.wait_timeouts, 1u);
    // The held worker has done no job yet: the turnaround is 16 frames' time.
    EXPECT_GT(counters.waits, 0u);
    // 16 frames at 48 kHz hold 333 of the test clock's 1 µs steps.
    EXPECT_LE(counters.waits, 334u);
    EXPECT_EQ(counters.frames_bridged, 7u * block);
    async->hold_worker(false);
}

// Blocks [from, to) back to back, each taking the host `host_step_ns`.
void run_back_to_back(AsyncEngine& async, const StereoBuffer& in, StereoBuffer& out, std::size_t from,
                      std::size_t to, std::uint32_t block, const ParamSnapshot& s, std::int64_t host_step_ns) {
    test_host_step = host_step_ns;
    for (std::size_t b = from; b < to; ++b) {
        test_block_begins = true;
        run_blocks(async, in, out, b * block, (b + 1) * block, block, s);
    }
}

// A host seen rendering ahead whose worker stalls: the engine waits once,
// up to the bound, bridges without waiting until the worker moves, and is
// exact again once it does.
TEST(AsyncAhead, StalledWorkerIsWaitedForOnceUpToTheBound) {
    constexpr std::uint32_t block = 512;
    constexpr std::int64_t fast_step = 1000;
    constexpr std::int64_t waiting_step = 50 * ms;
    const std::size_t frames = 80 * block;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();
    auto inline_engine = make_inline(0);
    auto async = make_async_on_test_clock(block, fast_step);
    ASSERT_TRUE(inline_engine && async);
    StereoBuffer ref(frames), out(frames);
    run_blocks(*inline_engine, in, ref, 0, frames, block, s);
    run_back_to_back(*async, in, out, 0, 30, block, s, fast_step);
    ASSERT_EQ(async->pace(), Verdict::ahead);
    ASSERT_TRUE(wait_for_worker(*async));

    ASSERT_TRUE(hold_worker(*async));
    test_step = waiting_step;
    const auto& counters = async->pace_counters();
    const std::uint64_t waits_before = counters.waits;
    run_back_to_back(*async, in, out, 30, 50, block, s, fast_step);
    EXPECT_EQ(async->pace(), Verdict::ahead);
    EXPECT_EQ(counters.wait_timeouts, 1u);
    // One round a reading of the test clock: the bound's worth, less the
    // two readings the block takes before it waits, and no more.
    const auto rounds = static_cast<std::uint64_t>(max_wait_ns / waiting_step);
    EXPECT_GE(counters.waits - waits_before, rounds - 2);
    EXPECT_LE(counters.waits - waits_before, rounds + 1);
    // Block 30 still found block 29's results; the 19 after it are bridged.
    EXPECT_EQ(counters.frames_bridged, 19u * block);
    EXPECT_GT(std::abs(out.left[49 * block]), 0.0f);

    const std::uint64_t taken = async->shared().jobs_taken.load();
    async->hold_worker(false);
    ASSERT_TRUE(wait_until([&] { return async->shared().jobs_taken.load() != taken; }));
    test_step = fast_step;
    run_back_to_back(*async, in, out, 50, 80, block, s, fast_step);
#if !defined(ZIVE_SANITIZED)
    // No job was lost, so after the fade the output is exact again.
    EXPECT_EQ(first_difference(out, ref, block, 52 * block), SIZE_MAX);
    EXPECT_EQ(counters.wait_timeouts, 1u);
#endif
}

// Back to back, with time standing still for the host: the engine waits for
// every result from the first block, so nothing is bridged and the output
// is exact from the first frame, also with one-frame blocks whose jobs
// would not all fit the rings one by one.
struct BackToBackCase {
    const char* name;
    std::uint32_t block;
    std::uint64_t latency;
};

class AsyncBackToBack : public ::testing::TestWithParam<BackToBackCase> {};

TEST_P(AsyncBackToBack, ExactFromTheFirstFrame) {
    const BackToBackCase c = GetParam();
    const std::size_t frames = 3 * c.latency + 24 * 1024;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();
    auto inline_engine = make_inline(0);
    auto async = make_async_on_test_clock(c.latency, 1000);
    ASSERT_TRUE(inline_engine && async);
    StereoBuffer ref(frames), out(frames);
    run_blocks(*inline_engine, in, ref, 0, frames, 512, s);
    run_blocks(*async, in, out, 0, frames, c.block, s);
    const auto& counters = async->pace_counters();
    EXPECT_EQ(counters.jobs_lost, 0u);
#if !defined(ZIVE_SANITIZED)
    EXPECT_EQ(counters.frames_bridged, 0u);
    EXPECT_EQ(first_difference(out, ref, c.latency, 0), SIZE_MAX);
#endif
}

INSTANTIATE_TEST_SUITE_P(Blocks, AsyncBackToBack,
                         ::testing::Values(BackToBackCase{"block_1_latency_64", 1, 64},
                                           BackToBackCase{"block_1_latency_4096", 1, 4096},
                                           BackToBackCase{"block_100_latency_4096", 100, 4096},
                                           BackToBackCase{"block_16384", 16384, 16384},
                                           BackToBackCase{"block_20000", 20000, 20000}),
                         NamedCase{});

// A reset starts a new stream: its pace is unknown again and the engine
// waits for the worker from the first due frame.
TEST(AsyncStart, ResetForgetsThePace) {
    constexpr std::uint32_t block = 256;
    const std::size_t frames = 64 * block;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();
    auto async = make_async_on_test_clock(block, 1000);
    ASSERT_TRUE(async);
    StereoBuffer out(frames);
    for (std::size_t b = 0; b < 16; ++b) {
        run_block_at(*async, in, out, b, block, s, b * block_ns(block));
        ASSERT_TRUE(wait_for_worker(*async));
    }
    ASSERT_EQ(async->pace(), Verdict::paced);
    async->reset();
    EXPECT_EQ(async->pace(), Verdict::unknown);
    EXPECT_EQ(async->stream_frames(), 0u);
}

}  // namespace
}  // namespace zive::dsp::test
