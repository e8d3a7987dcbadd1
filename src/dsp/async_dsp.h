// The latency engine for realtime hosts: the audio thread sends 64-frame jobs
// to a worker thread ("VORLIX DSP") through one ring and plays the results
// that come back through another exactly L frames later. A result that is not
// back in time is bridged with the delayed raw input plus a decaying offset,
// and the wet signal fades back in over 16 frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/dsp.h"
#include "dsp/spsc.h"

namespace zive::dsp {

inline constexpr const char* worker_thread_name = "VORLIX DSP";
inline constexpr const char* worker_startup_failed_message = "DSP worker stopped during startup";

// Gap bridging: the offset shrinks by this factor per frame, and returning
// wet audio fades in by this step per frame.
inline constexpr float gap_offset_decay = 0.75f;
inline constexpr float fade_in_step = 1.0f / 16.0f;
// Bound on the results discarded while looking for the one due.
inline constexpr int max_result_pops_per_frame = 256;

// [worker-thread] Denormal results and inputs become zero on this thread.
void set_flush_to_zero_for_this_thread() noexcept;

// Shared between one AsyncEngine (audio thread) and its worker.
struct alignas(cache_line_bytes) WorkerShared {
    // [main-thread] Throws std::system_error when the wake-up primitive
    // cannot be made.
    WorkerShared();
    ~WorkerShared();
    WorkerShared(const WorkerShared&) = delete;
    WorkerShared& operator=(const WorkerShared&) = delete;

    SpscRing<BlockJob> jobs;        // audio thread -> worker
    SpscRing<BlockResult> results;  // worker -> audio thread
    alignas(cache_line_bytes) std::atomic<std::uint32_t> generation{1};
    std::atomic<bool> stop{false};

    // [worker-thread] Sleeps until unparked; an unpark that came while the
    // worker was awake is kept, so none is lost.
    void park() noexcept;
    // [thread-safe] Never blocks.
    void unpark() noexcept;

    // Test seam: while set, the worker parks instead of taking jobs, and
    // says so through holding.
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};
    // Diagnostics, written by the worker only.
    std::atomic<std::uint64_t> jobs_taken{0};   // popped and handled (kept or discarded)
    std::atomic<std::uint64_t> core_resets{0};  // times the worker re-settled its cores
    std::atomic<bool> parked{false};

private:
    // Raised by unpark, consumed by park. On Windows an auto-reset event
    // plays this part.
    alignas(cache_line_bytes) std::atomic<std::uint32_t> wake_token_{0};
    void* wake_event_ = nullptr;
};

struct StereoSample {
    float left = 0.0f;
    float right = 0.0f;
};

class AsyncEngine final : public DspEngine {
public:
    // [main-thread] Starts the worker and blocks until it has created and
    // settled its cores. block_length is the latency L (at least 1).
    static Expected<std::unique_ptr<AsyncEngine>> create(double sample_rate,
                                                         std::uint64_t block_length,
                                                         CoreFactory factory = rat_core_create);
    // [main-thread] Stops and joins the worker.
    ~AsyncEngine() override;

    void process(float* const* channels, std::uint32_t channel_count, std::uint32_t frames,
                 float* dry, const ParamSnapshot& snapshot) noexcept override;
    void reset() noexcept override;
    // The worker owns its cores, so a template cannot be copied in from here.
    void reset_from(const CorePair&) noexcept override { reset(); }
    std::uint64_t latency() const noexcept override { return block_length_; }

    std::uint64_t sample_counter() const noexcept { return sample_counter_; }
    // [audio-thread] Jobs that made it into the job ring since creation.
    std::uint64_t jobs_sent() const noexcept { return jobs_sent_; }

    // Test seam. [thread-safe]
    WorkerShared& shared() noexcept { return *shared_; }
    void hold_worker(bool held) noexcept;

private:
    AsyncEngine(std::shared_ptr<WorkerShared> shared, std::uint64_t block_length);

    bool find_due_result(std::uint64_t due, std::uint32_t generation) noexcept;

    BlockResult held_{};
    bool has_held_ = false;
    std::vector<StereoSample> dry_delay_;
    std::shared_ptr<WorkerShared> shared_;
    std::thread worker_;
    StereoSample held_offset_;
    StereoSample last_offset_;
    float fade_gain_ = 1.0f;
    bool offset_valid_ = false;
    std::uint64_t block_length_;
    std::uint64_t sample_counter_ = 0;
    std::uint64_t jobs_sent_ = 0;
};

}  // namespace zive::dsp
