// The latency engine for realtime hosts: the audio thread sends 64-frame jobs
// to a worker thread ("VORLIX DSP") through one ring and plays the results
// that come back through another exactly L frames later. A result that is not
// back in time is bridged with the delayed raw input plus a decaying offset,
// and the wet signal fades back in over 16 frames.
//
// Jobs follow the stream, not the host's blocks: each covers the frames up
// to the next multiple of 64 since the last reset, and is sent once its
// last frame has come in — or short, at the end of a host block, when the
// next block would need its first frame. Small host blocks therefore do not
// multiply the jobs in flight.
//
// A host that renders faster than real time would find every result late.
// Blocks the host marks offline therefore run the worker's own cores on the
// calling thread (the worker lends them). Otherwise the audio thread waits
// for the worker's results until the host has been seen keeping real time:
// from the start of a stream, while nothing is known of its pace, for at
// most half of what the host is ahead of the clock (the audio it handed
// over since the stream began, less the time since), so that a live host
// always keeps half of its lead, or the worker's normal turnaround where
// that is longer; and for up to max_wait_ns a block once
// the host is seen running ahead of the clock. Only a host seen keeping
// real time is bridged without waiting. Either way the output is the one
// the worker would have delivered in time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/dsp.h"
#include "dsp/pace.h"
#include "realtime/flush_to_zero.h"
#include "realtime/spsc_ring.h"

namespace zive::dsp {

inline constexpr const char* worker_thread_name = "VORLIX DSP";
inline constexpr const char* worker_startup_failed_message = "DSP worker stopped during startup";

// Gap bridging: the offset shrinks by this factor per frame, and returning
// wet audio fades in by this step per frame.
inline constexpr float gap_offset_decay = 0.75f;
inline constexpr float fade_in_step = 1.0f / 16.0f;
// Bound on the results discarded while looking for the one due.
inline constexpr int max_result_pops_per_frame = 256;
// Longest the audio thread waits in one block for a worker's result, or for
// the worker to lend its cores, once the host is seen rendering ahead of
// the clock. Long enough for any worker that is merely slow; a stalled one
// is then not waited for again until it makes progress.
inline constexpr std::int64_t max_wait_ns = 500'000'000;
// A wait sleeps at most this long before it looks at the clock again.
inline constexpr std::int64_t max_sleep_ns = 2'000'000;
// While the pace is unknown, the share of the host's lead on the clock that
// the audio thread may spend waiting in one block; and at least twice the
// worker's last job, or this many frames' time before it has done one.
inline constexpr double unknown_pace_wait_share = 0.5;
inline constexpr double turnaround_frames = 16.0;
// How long a reset waits for the worker to finish its job and lend its cores
// so that they can take the settled state; after it the worker settles them
// itself before its next job.
inline constexpr std::int64_t reset_lend_wait_ns = 1'000'000;

// The ring and flush-to-zero the worker uses, by their names here.
using rt::cache_line_bytes;
using rt::set_flush_to_zero_for_this_thread;
using rt::SpscRing;

struct WorkerShared;

// One thread sleeps on it until another raises it. A raise that comes while
// nobody sleeps is kept, so none is lost; raising never blocks.
class WakeSignal {
public:
    // Throws std::system_error when the primitive cannot be made.
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Sleeps until raised.
    void wait() noexcept;
    // Sleeps until raised or until timeout_ns has passed; may return early.
    void wait_for(std::int64_t timeout_ns) noexcept;
    // [thread-safe] Never blocks; a system call only when the signal was down.
    void raise() noexcept;

private:
    alignas(cache_line_bytes) std::atomic<std::uint32_t> token_{0};
    void* event_ = nullptr;
};

// The worker's loop state and cores. Whoever holds the cores (the worker,
// or the audio thread while they are lent) runs the jobs through it.
class JobRunner {
public:
    // The cores are settled for the first generation.
    explicit JobRunner(CorePair pair) noexcept : pair_(std::move(pair)) {}
    // Takes and handles one job; false when the job ring was empty.
    bool run_one(WorkerShared& shared) noexcept;
    // The cores continue from a settled state as the start of `generation`.
    void restart_from(const CorePair& settled, std::uint32_t generation) noexcept;

private:
    CorePair pair_;
    std::uint64_t expected_position_ = 0;
    std::uint32_t seen_generation_ = 1;
    // A new generation settles the cores at its first job's controls.
    bool settle_due_ = false;
};

// Shared between one AsyncEngine (audio thread) and its worker.
struct alignas(cache_line_bytes) WorkerShared {
    // [main-thread] Rings for block_length frames in flight. Throws
    // std::system_error when a wake-up primitive cannot be made.
    explicit WorkerShared(std::uint64_t block_length = sub_block_frames);
    WorkerShared(const WorkerShared&) = delete;
    WorkerShared& operator=(const WorkerShared&) = delete;

    SpscRing<BlockJob> jobs;        // audio thread -> worker
    SpscRing<BlockResult> results;  // worker -> audio thread
    alignas(cache_line_bytes) std::atomic<std::uint32_t> generation{1};
    std::atomic<bool> stop{false};

    // [worker-thread] Sleeps until unparked; an unpark that came while the
    // worker was awake is kept, so none is lost.
    void park() noexcept { worker_wake.wait(); }
    // [thread-safe] Never blocks.
    void unpark() noexcept { worker_wake.raise(); }

    WakeSignal worker_wake;
    // Raised by the worker after every result; the audio thread sleeps on it
    // only while it waits for results.
    WakeSignal result_wake;

    // Who may touch the runner (its cores and both rings' worker ends). The
    // worker gives the cores up whenever it parks and takes them back when
    // it wakes; the audio thread takes them only while they are free, so
    // neither ever waits for the other to hand them over. lend_wanted asks
    // a running worker to park at its next job boundary.
    static constexpr std::uint32_t cores_with_worker = 0;
    static constexpr std::uint32_t cores_free = 1;
    static constexpr std::uint32_t cores_with_audio = 2;
    std::atomic<std::uint32_t> cores_owner{cores_with_worker};
    std::atomic<bool> lend_wanted{false};
    // Set by the worker before its start-up message; lives as long as it.
    JobRunner* runner = nullptr;

    // Test seam: while set, the worker sleeps instead of taking jobs and
    // keeps its cores, as a worker stuck in a job would, and says so
    // through holding.
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};
    // Diagnostics, written by the worker only.
    std::atomic<std::uint64_t> jobs_taken{0};   // popped and handled (kept or discarded)
    std::atomic<std::uint64_t> core_resets{0};  // times the worker re-settled its cores
    std::atomic<std::int64_t> job_ns{0};          // how long the last job took
    std::atomic<bool> parked{false};

};

struct StereoSample {
    float left = 0.0f;
    float right = 0.0f;
};

class AsyncEngine final : public DspEngine {
public:
    // The monotonic clock in nanoseconds; tests pass one that keeps time
    // with the audio.
    using Clock = std::int64_t (*)() noexcept;

    // [main-thread] Starts the worker and blocks until it has created and
    // settled its cores at settle_at. block_length is the latency L (at
    // least 64, one job), also the longest host block.
    static Expected<std::unique_ptr<AsyncEngine>> create(double sample_rate,
                                                         std::uint64_t block_length,
                                                         CoreFactory factory = rat_core_create,
                                                         Clock clock = monotonic_now_ns,
                                                         const ParamSnapshot& settle_at = {});
    // [main-thread] Stops and joins the worker.
    ~AsyncEngine() override;

    using DspEngine::process;
    void process(float* const* channels, std::uint32_t channel_count, std::uint32_t frames,
                 float* dry, ControlSegments segments) noexcept override;
    // The worker settles its cores at the first job's controls.
    void reset() noexcept override;
    // The worker's cores take the template's state while it lends them;
    // a worker that cannot lend them in time settles them itself.
    void reset_from(const CorePair& settled_template) noexcept override;
    std::uint64_t latency() const noexcept override { return block_length_; }
    std::uint64_t position() const noexcept override { return sample_counter_; }
    void set_offline(bool offline) noexcept override { offline_ = offline; }
    std::uint64_t frames_bridged() const noexcept override { return counters_.frames_bridged; }

    std::uint64_t sample_counter() const noexcept { return sample_counter_; }
    // [audio-thread] Jobs that made it into the job ring since creation.
    std::uint64_t jobs_sent() const noexcept { return jobs_sent_; }

    // What the audio thread did about late results, since creation. Read
    // them from the audio thread or while it is quiet.
    struct PaceCounters {
        std::uint64_t blocks_ahead = 0;   // blocks with the host ahead of the clock
        std::uint64_t waits = 0;          // times the audio thread slept for a result
        std::uint64_t wait_timeouts = 0;  // waits given up after max_wait_ns
        std::uint64_t lent_blocks = 0;    // offline blocks run on the worker's cores here
        std::uint64_t lend_timeouts = 0;  // worker did not lend its cores in time
        std::int64_t longest_wait_ns = 0;
        std::uint64_t frames_bridged = 0;  // frames output across a gap
        std::uint64_t jobs_lost = 0;       // jobs the full job ring did not take
        std::uint64_t jobs_run_here = 0;   // late jobs run on this thread while the worker slept
    };
    const PaceCounters& pace_counters() const noexcept { return counters_; }
    bool cores_lent() const noexcept { return lent_; }
    Pace pace() const noexcept { return pace_.pace(); }
    // Audio handed over since the stream began.
    std::uint64_t stream_frames() const noexcept { return stream_frames_; }

    // Test seam. [thread-safe]
    WorkerShared& shared() noexcept { return *shared_; }
    void hold_worker(bool held) noexcept;

private:
    AsyncEngine(std::shared_ptr<WorkerShared> shared, double sample_rate,
                std::uint64_t block_length, Clock clock);

    bool find_due_result(std::uint64_t due, std::uint32_t generation) noexcept;
    // Waits, until the block's deadline, for the due result.
    bool wait_for_due_result(std::uint64_t due, std::uint32_t generation) noexcept;
    // Waits, until the block's deadline, for room in the job ring.
    bool wait_to_push(const BlockJob& job) noexcept;
    // Takes the worker's cores, asking it to park, until the deadline.
    bool borrow_cores(std::int64_t deadline_ns) noexcept;
    // Takes them only if they are free now.
    bool take_free_cores() noexcept;
    void return_cores() noexcept;
    // With the worker's cores free, runs its queued jobs here until the due
    // result is back; true when it is.
    bool run_due_job_here(std::uint64_t due, std::uint32_t generation) noexcept;
    void run_lent_jobs() noexcept;
    bool job_lost(std::uint64_t position) const noexcept;
    // Sends the job being filled; it has `frames` frames.
    void send_pending(std::uint32_t frames) noexcept;
    void note_wait(std::int64_t waited_ns, bool found) noexcept;

    BlockResult held_{};
    bool has_held_ = false;
    std::vector<StereoSample> dry_delay_;
    // Per job of the latency, by position: its job never reached the
    // worker, so its result is not waited for.
    std::vector<bool> lost_jobs_;
    std::shared_ptr<WorkerShared> shared_;
    std::thread worker_;
    StereoSample held_offset_;
    StereoSample last_offset_;
    float fade_gain_ = 1.0f;
    bool offset_valid_ = false;
    std::uint64_t block_length_;
    std::uint64_t sample_counter_ = 0;
    std::uint64_t jobs_sent_ = 0;
    // The job being filled, and how many of its frames have come in.
    BlockJob pending_{};
    std::uint32_t pending_frames_ = 0;

    double sample_rate_;
    // The stream since the last reset: when its first block came, and how
    // much audio the host has handed over.
    std::int64_t stream_start_ns_ = 0;
    std::uint64_t stream_frames_ = 0;
    std::uint64_t largest_block_ = 0;

    Clock clock_;
    PaceDetector pace_;
    bool offline_ = false;
    bool lent_ = false;
    bool lend_asked_ = false;     // lend_wanted set by this side
    bool holding_cores_ = false;  // taken by borrow_cores, not yet returned
    // Set while this block may wait for results, and for room for jobs.
    bool waiting_ = false;
    bool may_wait_to_push_ = false;
    std::int64_t block_deadline_ns_ = 0;
    // After a wait timed out: the worker's job count then. No more waiting
    // until it moves.
    bool stalled_ = false;
    std::uint64_t stalled_at_jobs_ = 0;
    PaceCounters counters_;
};

}  // namespace zive::dsp
