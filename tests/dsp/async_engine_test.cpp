// The worker engine against the inline engine it must reproduce L frames
// late, and its behaviour across gaps, lost jobs, resets and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>

#if defined(__linux__)
#include <dirent.h>
#endif

#include "dsp_test_support.h"

namespace zive::dsp::test {
namespace {

// Feeds the same signals to a worker engine and an inline engine and compares the outputs frame by
// frame, mostly for exact equality. Timing is controlled from outside: the catch-up hook passed to
// run_blocks waits for the worker, so no result is late by chance, while holding the worker makes
// results late or fills the ring on purpose. Where the worker's circuit restarts, the reference is
// rebuilt by running the inline engine over the frames the worker saw and resetting it at the same
// place. The remaining tests cover shutdown, failed startup, the thread's name and lifetime, and
// denormal handling.
ParamSnapshot drive_settings() {
    ParamSnapshot s;
    s.distortion = 0.7f;
    s.filter = 0.4f;
    s.volume = 0.5f;
    s.dry_wet = 0.9f;
    s.input_gain_db = 3.0f;
    return s;
}

// The hook keeps a reference, so the engine must outlive it. It uses EXPECT because ASSERT cannot
// return from a function with a bool result; the returned value tells run_blocks whether the wait
// succeeded.
std::function<bool()> catch_up(AsyncEngine& engine) {
    return [&engine] {
        const bool caught_up = wait_for_worker(engine);
        EXPECT_TRUE(caught_up) << "worker did not catch up";
        return caught_up;
    };
}

// Both buffers use the same frame numbers: with begin 0 and latency 64, out[64] must equal ref[0].
// The ASSERTs leave this helper only, not the calling test.
void expect_delayed_copy(const StereoBuffer& out, const StereoBuffer& ref, std::size_t begin,
                         std::size_t end, std::uint64_t latency, bool stereo = true) {
    for (std::size_t i = begin; i < end; ++i) {
        SCOPED_TRACE(i);
        // Silence is expected for the first latency frames after begin, so begin has to be the
        // start of a run or the first frame after a reset.
        if (i < begin + latency) {
            ASSERT_EQ(out.left[i], 0.0f);
            if (stereo) {
                ASSERT_EQ(out.right[i], 0.0f);
            }
            ASSERT_EQ(out.dry[i], 0.0f);
        } else {
            ASSERT_EQ(out.left[i], ref.left[i - latency]);
            if (stereo) {
                ASSERT_EQ(out.right[i], ref.right[i - latency]);
            }
            ASSERT_EQ(out.dry[i], ref.dry[i - latency]);
        }
    }
}

struct SteadyCase {
    const char* name;
    std::uint32_t block;
    std::uint64_t latency;
    std::uint32_t channels;
};

class AsyncSteadyState : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(AsyncSteadyState, EqualsTheInlineEngineDelayedByTheLatency) {
    const SteadyCase c = GetParam();
    const std::size_t frames = 4096;
    StereoBuffer in = make_signal(frames);
    if (c.channels == 1) in.right = in.left;
    const ParamSnapshot s = drive_settings();

    auto inline_engine = make_inline(0);
    auto async = make_async(c.latency);
    ASSERT_TRUE(inline_engine && async);
    EXPECT_EQ(async->latency(), c.latency);
    StereoBuffer ref(frames), out(frames);
    run_blocks(*inline_engine, in, ref, 0, frames / 2, c.block, s, c.channels);
    run_blocks(*async, in, out, 0, frames / 2, c.block, s, c.channels, catch_up(*async));
    expect_delayed_copy(out, ref, 0, frames / 2, c.latency, c.channels == 2);

    // After a reset: silence for L frames again, then the reset inline path.
    inline_engine->reset();
    async->reset();
    EXPECT_EQ(async->sample_counter(), 0u);
    // A different signal from the first run, so a result left over from before the reset would
    // show up as a mismatch.
    const StereoBuffer second = make_signal(frames, 0.3f, 9);
    StereoBuffer ref2(frames), out2(frames);
    run_blocks(*inline_engine, second, ref2, 0, frames, c.block, s, c.channels);
    run_blocks(*async, second, out2, 0, frames, c.block, s, c.channels, catch_up(*async));
    expect_delayed_copy(out2, ref2, 0, frames, c.latency, c.channels == 2);
    EXPECT_EQ(async->shared().core_resets.load(), 1u);
}

// The cases take in latencies equal to the block, twice the block and four times the block, and
// one run with a single channel.
INSTANTIATE_TEST_SUITE_P(Blocks, AsyncSteadyState,
                         ::testing::Values(SteadyCase{"block_64", 64, 64, 2},
                                           SteadyCase{"block_100", 100, 100, 2},
                                           SteadyCase{"block_32_latency_64", 32, 64, 2},
                                           SteadyCase{"block_512", 512, 512, 2},
                                           SteadyCase{"block_64_latency_256", 64, 256, 2},
                                           SteadyCase{"mono_block_128", 128, 128, 1}),
                         NamedCase{});

// Holding the worker makes the results late: the output falls back to the
// delayed raw input plus the last offset decaying by 0.75 per frame, then the
// wet signal returns over 16 frames.
TEST(AsyncGap, BridgesWithDecayingOffsetThenFadesIn) {
    // The twelve blocks fall into three parts: 0 to 3 run normally, 4 to 6 are sent while the
    // worker is held, and 7 to 11 follow its release.
    constexpr std::uint32_t block = 64;
    constexpr std::uint64_t latency = 64;
    const std::size_t frames = 12 * block;
    const StereoBuffer in = make_signal(frames, 0.5f);
    const ParamSnapshot s = drive_settings();

    auto inline_engine = make_inline(0);
    auto async = make_async(latency);
    ASSERT_TRUE(inline_engine && async);
    StereoBuffer ref(frames), out(frames);
    run_blocks(*inline_engine, in, ref, 0, frames, block, s);

    run_blocks(*async, in, out, 0, 4 * block, block, s, 2, catch_up(*async));
    // Held only after the worker has caught up, so block 3's result is ready and the work of
    // blocks 4 to 6 is what stays queued.
    ASSERT_TRUE(hold_worker(*async));
    // Block 4 still finds block 3's result; blocks 5 and 6 find nothing.
    run_blocks(*async, in, out, 4 * block, 7 * block, block, s);
    async->hold_worker(false);
    // All held jobs must be finished before block 7 is played, otherwise the gap would last longer
    // than the two blocks checked below.
    ASSERT_TRUE(wait_for_worker(*async));
    run_blocks(*async, in, out, 7 * block, frames, block, s, 2, catch_up(*async));

    expect_delayed_copy(out, ref, 0, 5 * block, latency);

    // Frame 319 is the last wet one. Its distance from the delayed input, in[255], is the offset
    // the bridge starts from.
    const std::size_t last_wet = 5 * block - 1;
    StereoSample offset{out.left[last_wet] - in.left[last_wet - latency],
                        out.right[last_wet] - in.right[last_wet - latency]};
    // With a zero offset the decay checks below would pass without showing any decay.
    ASSERT_NE(offset.left, 0.0f);
    for (std::size_t i = 5 * block; i < 7 * block; ++i) {
        SCOPED_TRACE(i);
        // The decay applies from the first missing frame, giving factors 0.75, 0.5625 and so on,
        // and it runs on across the boundary between blocks 5 and 6.
        offset.left *= 0.75f;
        offset.right *= 0.75f;
        ASSERT_FLOAT_EQ(out.left[i], in.left[i - latency] + offset.left);
        ASSERT_FLOAT_EQ(out.right[i], in.right[i - latency] + offset.right);
        // The dry output carries no offset: during the gap it is exactly the delayed left input.
        ASSERT_EQ(out.dry[i], in.left[i - latency]);
    }

    // The results for the held jobs all arrived: wet fades back in.
    for (std::size_t k = 0; k < 16; ++k) {
        const std::size_t i = 7 * block + k;
        SCOPED_TRACE(i);
        // The gain runs from 1/16 on the first frame to 1 on the sixteenth.
        const float gain = static_cast<float>(k + 1) / 16.0f;
        // After 128 frames the offset has shrunk to about 1e-16 of its start, so the plain delayed
        // input can stand for the bridge signal within the tolerance.
        const float old_left = in.left[i - latency];
        const float old_right = in.right[i - latency];
        ASSERT_NEAR(out.left[i], old_left + (ref.left[i - latency] - old_left) * gain, 1e-6f);
        ASSERT_NEAR(out.right[i], old_right + (ref.right[i - latency] - old_right) * gain, 1e-6f);
        // Dry is not faded; it equals the reference from the first frame after the gap.
        ASSERT_EQ(out.dry[i], ref.dry[i - latency]);
    }
    // Shows that a fade took place: an output that jumped straight to the wet signal would differ
    // by nothing here.
    EXPECT_GT(std::abs(out.left[7 * block] - ref.left[7 * block - latency]), 1e-4f);
    for (std::size_t i = 7 * block + 16; i < frames; ++i) {
        ASSERT_EQ(out.left[i], ref.left[i - latency]) << i;
        ASSERT_EQ(out.right[i], ref.right[i - latency]) << i;
    }
    // Queued jobs were late, not lost: the circuit ran on without a restart.
    EXPECT_EQ(async->shared().core_resets.load(), 0u);
}

TEST(AsyncGap, HeldFromTheStartGivesTheBareDelayedInput) {
    constexpr std::uint64_t latency = 64;
    const std::size_t frames = 4 * latency;
    const StereoBuffer in = make_signal(frames);
    auto async = make_async(latency);
    ASSERT_TRUE(async);
    ASSERT_TRUE(hold_worker(*async));
    StereoBuffer out(frames);
    // No catch-up hook is passed, since a held worker cannot catch up.
    run_blocks(*async, in, out, 0, frames, 64, drive_settings());
    for (std::size_t i = latency; i < frames; ++i) {
        // No wet frame was ever played, so there is no offset to decay and the match is exact from
        // the first delayed frame.
        ASSERT_EQ(out.left[i], in.left[i - latency]) << i;
        ASSERT_EQ(out.right[i], in.right[i - latency]) << i;
        ASSERT_EQ(out.dry[i], in.left[i - latency]) << i;
    }
}

// A job that did not fit the full ring breaks the chain of positions: the
// worker restarts its circuit from the settled state for the next one.
TEST(AsyncLostJob, FullRingDropsAndTheWorkerRestartsItsCircuit) {
    constexpr std::uint64_t latency = 64;
    // At 64 frames a job this makes 16448 frames. The ring accepts 255 jobs, so the last two,
    // frames 16320 to 16447, are lost.
    constexpr std::uint32_t jobs_in_big_block = 257;
    const std::size_t big = jobs_in_big_block * 64;
    const std::size_t frames = big + 3 * 64;
    const StereoBuffer in = make_signal(frames, 0.7f);
    const ParamSnapshot s = drive_settings();

    auto async = make_async(latency);
    ASSERT_TRUE(async);
    ASSERT_TRUE(hold_worker(*async));
    StereoBuffer out(frames);
    // The whole stretch goes in as one block while the worker is held, so nothing is taken from
    // the ring as it fills.
    run_blocks(*async, in, out, 0, big, static_cast<std::uint32_t>(big), s);
    EXPECT_EQ(async->jobs_sent(), 255u);
    async->hold_worker(false);
    ASSERT_TRUE(wait_for_worker(*async));
    // The 255 accepted jobs follow each other without a hole, so running them needs no restart.
    EXPECT_EQ(async->shared().core_resets.load(), 0u);

    run_blocks(*async, in, out, big, frames, 64, s, 2, catch_up(*async));
    // The next job starts at frame 16448 while the worker had stopped at 16320; that jump causes
    // exactly one restart.
    EXPECT_EQ(async->shared().core_resets.load(), 1u);

    // Reference: the circuit after the 255 jobs it saw, re-settled, then the
    // frames after the lost ones.
    auto reference = make_inline(0);
    ASSERT_TRUE(reference);
    StereoBuffer ref(frames);
    run_blocks(*reference, in, ref, 0, 255 * 64, 255 * 64, s);
    // Stands for the worker's restart, so it comes after the frames the worker ran and before
    // those that follow the lost jobs.
    reference->reset();
    run_blocks(*reference, in, ref, big, frames, 64, s);
    // The first result after the gap fades in; from frame 16 on it is the wet
    // signal of the restarted circuit.
    for (std::size_t i = big + latency + 16; i < frames; ++i) {
        ASSERT_EQ(out.left[i], ref.left[i - latency]) << i;
        ASSERT_EQ(out.right[i], ref.right[i - latency]) << i;
    }
}

TEST(AsyncReset, DiscardsQueuedJobsAndResetsTheWorkerOnce) {
    constexpr std::uint32_t block = 128;
    constexpr std::uint64_t latency = 128;
    const std::size_t frames = 16 * block;
    const StereoBuffer first = make_signal(frames, 0.6f, 11);
    const StereoBuffer second = make_signal(frames, 0.4f, 12);
    const ParamSnapshot s = drive_settings();

    auto async = make_async(latency);
    ASSERT_TRUE(async);
    StereoBuffer out(frames);
    run_blocks(*async, first, out, 0, 3 * block, block, s, 2, catch_up(*async));
    ASSERT_TRUE(hold_worker(*async));
    run_blocks(*async, first, out, 3 * block, 8 * block, block, s);
    const std::uint64_t queued = async->jobs_sent() - async->shared().jobs_taken.load();
    // Five blocks of 128 frames are 640 frames, or ten jobs of 64.
    EXPECT_EQ(queued, 10u);
    // The reset comes while the worker is still held, so all ten jobs are in the ring when it is
    // released and have to be thrown away, not run.
    async->reset();
    async->hold_worker(false);
    StereoBuffer out2(frames);
    run_blocks(*async, second, out2, 0, frames, block, s, 2, catch_up(*async));
    // One reset in total, however many stale jobs were queued.
    EXPECT_EQ(async->shared().core_resets.load(), 1u);
    // Nothing stays behind in the ring, neither discarded jobs nor new ones.
    EXPECT_EQ(async->shared().jobs_taken.load(), async->jobs_sent());

    // Only the jobs the worker actually ran count as history.
    auto reference = make_inline(0);
    ASSERT_TRUE(reference);
    StereoBuffer ref(frames), ref2(frames);
    // The reference runs blocks 0 to 2 only; blocks 3 to 7 were queued but never reached the
    // worker's circuit.
    run_blocks(*reference, first, ref, 0, 3 * block, block, s);
    reference->reset();
    run_blocks(*reference, second, ref2, 0, frames, block, s);
    expect_delayed_copy(out2, ref2, 0, frames, latency);
}

struct DropCase {
    const char* name;
    bool held_with_jobs;
};

class AsyncDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(AsyncDrop, ParkedWorkerEndsPromptly) {
    auto async = make_async(64);
    ASSERT_TRUE(async);
    if (GetParam().held_with_jobs) {
        ASSERT_TRUE(hold_worker(*async));
        const StereoBuffer in = make_signal(1024);
        StereoBuffer out(1024);
        run_blocks(*async, in, out, 0, 1024, 256, ParamSnapshot{});
    }
    // Parked, the worker sleeps without a timeout: only the drop's wake-up
    // lets this return.
    ASSERT_TRUE(wait_until([&] { return async->shared().parked.load(); }));
    // This resets the smart pointer and so destroys the engine, unlike async->reset(), which
    // restarts its stream. A missed wake-up would show as a hang here.
    async.reset();
}

INSTANTIATE_TEST_SUITE_P(States, AsyncDrop,
                         ::testing::Values(DropCase{"idle", false}, DropCase{"held", true}),
                         NamedCase{});

// The factory is passed as a plain function and cannot carry state, so the count lives here; it is
// atomic because the engine may call the factory from another thread.
std::atomic<int> creates_before_failure{0};

RatCore* failing_factory() {
    // fetch_sub returns the value before the subtraction: starting from 1, the first call sees 1
    // and creates a core, the second sees 0 and fails.
    if (creates_before_failure.fetch_sub(1) <= 0) return nullptr;
    return rat_core_create();
}

class AsyncStartupFailure : public ::testing::TestWithParam<int> {};

TEST_P(AsyncStartupFailure, ReportsThatTheWorkerStopped) {
    // Set anew for every case, because earlier calls have counted it down.
    creates_before_failure = GetParam();
    auto engine = AsyncEngine::create(test_rate, 64, failing_factory);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error(), "DSP worker stopped during startup");
}

// 0 fails the first core created and 1 the second, so both must be reported as the same startup
// error.
INSTANTIATE_TEST_SUITE_P(Core, AsyncStartupFailure, ::testing::Values(0, 1));

TEST(CreateEngine, RealtimeModeGivesTheWorkerEngine) {
    auto engine = create_latency_engine(test_rate, 256, LatencyEngineKind::worker);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    // The cast checks the concrete engine type, which a matching latency alone would not prove.
    EXPECT_NE(dynamic_cast<AsyncEngine*>(engine.value().get()), nullptr);
    EXPECT_EQ(engine.value()->latency(), 256u);
}

#if defined(__linux__)
// On Linux each numeric entry in this directory is a thread of the process, and its comm file
// holds the thread's name.
int threads_named(const std::string& name) {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            // A thread can end between the directory read and this one; its file then gives no
            // line and it is not counted.
            if (std::getline(comm, line) && line == name) ++count;
        }
        closedir(tasks);
    }
    return count;
}

TEST(AsyncWorkerThread, IsNamedAndGoneAfterDrop) {
    // Counting from a baseline keeps threads of that name from elsewhere in the process out of the
    // result.
    const int before = threads_named("VORLIX DSP");
    {
        auto a = make_async(64);
        auto b = make_async(128);
        ASSERT_TRUE(a && b);
        // Checked without waiting, so both workers must have taken their names by the time
        // make_async returns.
        EXPECT_EQ(threads_named("VORLIX DSP"), before + 2);
    }
    // Also checked without waiting: destroying an engine must not return before its thread has
    // ended.
    EXPECT_EQ(threads_named("VORLIX DSP"), before);
}
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
// The worker calls this for itself; check what it does to a thread.
TEST(FlushToZero, DenormalsBecomeZeroOnlyOnTheThreadThatAskedForIt) {
    // Flushing is a per-thread setting, so each probe uses a fresh thread and leaves the test's
    // own thread as it was.
    auto probe = [](bool flush, float& product, float& passed) {
        std::thread t([&] {
            if (flush) set_flush_to_zero_for_this_thread();
            // volatile keeps the compiler from working out the products in advance, where the
            // thread's mode would have no effect.
            volatile float small = 1e-30f;
            volatile float tiny = 1e-40f;  // denormal
            volatile float one = 1.0f;
            // 1e-30 times 1e-10 is 1e-40, below the smallest normal float of about 1.18e-38,
            // though both operands are normal.
            product = small * 1e-10f;  // denormal result
            // Here the operand itself is denormal; on x86 that is governed by a separate flag from
            // denormal results, so both are probed.
            passed = tiny * one;       // denormal operand
        });
        t.join();
    };
    // -1 satisfies neither set of checks, so a probe that wrote nothing would fail.
    float product = -1.0f, passed = -1.0f;
    probe(false, product, passed);
    // Without the call denormals must survive; otherwise the zeros below would prove nothing about
    // it.
    EXPECT_GT(product, 0.0f);
    EXPECT_GT(passed, 0.0f);
    probe(true, product, passed);
    EXPECT_EQ(product, 0.0f);
    EXPECT_EQ(passed, 0.0f);
}
#endif

}  // namespace
}  // namespace zive::dsp::test
