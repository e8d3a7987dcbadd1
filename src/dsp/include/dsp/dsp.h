// Circuit-core wrapper and the engines that run it: a host block is cut into
// 64-frame sub-blocks, pushed through a left/right pair of cores and blended
// with the dry path. The inline engine runs on the calling thread (optionally
// behind a delay line); the async engine (async_dsp.h) on its own worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "product/parameters.h"
#include "rat_core.h"

namespace zive::dsp {

// Cores are prepared with this maximum block, and every job carries at most
// this many frames.
inline constexpr std::uint32_t sub_block_frames = 64;

// The engine holds the controls to the parameters' ranges; the core would
// allow a wider input gain.
inline constexpr float min_input_gain_db = product::param(product::input_gain_index).min;
inline constexpr float max_input_gain_db = product::param(product::input_gain_index).max;

// The six parameter values of one host block, plain units.
struct ParamSnapshot {
    float distortion = 0.5f;   // 0..1
    float filter = 0.5f;       // 0..1
    float volume = 0.5f;       // 0..1
    float dry_wet = 1.0f;      // 0..1, not limited on the way in
    float input_gain_db = 0.0f;
    bool bypass = false;

    friend bool operator==(const ParamSnapshot&, const ParamSnapshot&) = default;
};

// The controls in force from a frame of a host block on. A block's first
// segment starts at frame 0, later ones at increasing frames.
struct ControlSegment {
    std::uint32_t frame = 0;
    ParamSnapshot snapshot;
};
using ControlSegments = std::span<const ControlSegment>;

// One sub-block of input. Plain data: copied by value into ring slots.
struct BlockJob {
    float input_left[sub_block_frames];
    float input_right[sub_block_frames];  // channel 0 again for mono blocks
    std::uint64_t position;               // engine sample counter at frame 0
    std::uint64_t frame_count;            // 1..64
    std::uint32_t generation;             // 0 inline; worker generation async
    ParamSnapshot snapshot;
    bool apply_params;                    // first sub-block of a host block
    bool stereo;
};

struct ResultFrame {
    float left;
    float right;
    float dry;  // left dry-path sample
};

// One processed sub-block; frames past frame_count are 0.
struct BlockResult {
    ResultFrame frames[sub_block_frames];
    std::uint64_t position;
    std::uint64_t frame_count;
    std::uint32_t generation;
};

// Engine creation reports failure as a value, never by throwing.
template <class T>
class Expected {
public:
    static Expected success(T value) { return Expected(std::move(value), {}); }
    static Expected failure(std::string message) { return Expected(std::nullopt, std::move(message)); }

    bool has_value() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    T* operator->() { return &*value_; }
    const std::string& error() const noexcept { return error_; }

private:
    Expected(std::optional<T> value, std::string error)
        : value_(std::move(value)), error_(std::move(error)) {}
    std::optional<T> value_;
    std::string error_;
};

inline constexpr const char* core_create_failed_message = "rat_core_create returned null";

// How a pair obtains its cores; tests pass one that fails on purpose.
using CoreFactory = RatCore* (*)();

// Left and right circuit cores with their dry-path buffers. Owned by exactly
// one engine, the shell's settled template, or a worker thread.
class CorePair {
public:
    // [thread-safe, !audio-thread] Creates and prepares both cores (maximum block
    // 64), settled at the given controls so that they are in force from the
    // first sample. Allocates and settles: expensive.
    static Expected<CorePair> create(double sample_rate, CoreFactory factory = rat_core_create,
                                     const ParamSnapshot& settle_at = {});

    CorePair(CorePair&& other) noexcept;
    CorePair& operator=(CorePair&& other) noexcept;
    CorePair(const CorePair&) = delete;
    CorePair& operator=(const CorePair&) = delete;
    ~CorePair();

    RatCore* left() const noexcept { return left_; }
    RatCore* right() const noexcept { return right_; }

    // [owner-thread] Re-settles both cores; expensive.
    void reset() noexcept;
    // [owner-thread] Takes the controls; the circuit glides to them.
    void set_controls(const ParamSnapshot& snapshot) noexcept;
    // [owner-thread] Re-settles both cores at the given controls, with no
    // glide from earlier ones; expensive.
    void settle_at(const ParamSnapshot& snapshot) noexcept;
    // [owner-thread] Continue exactly where source stands (cheap settle).
    void copy_state_from(const CorePair& source) noexcept;

    float dry_left[sub_block_frames] = {};
    float dry_right[sub_block_frames] = {};  // written for stereo jobs only

private:
    CorePair(RatCore* left, RatCore* right) noexcept : left_(left), right_(right) {}
    void release() noexcept;

    RatCore* left_ = nullptr;
    RatCore* right_ = nullptr;
};

// [owner-thread of pair] Runs one sub-block: parameters (when the job asks,
// or settled at them on reset), dry path, circuit, blend. The job's inputs
// are overwritten with the wet signal.
BlockResult process_block(CorePair& pair, BlockJob& job, bool reset) noexcept;

// Cuts a host block into sub-blocks and hands each job to on_job(job, offset)
// in order. Positions run from first_position. A sub-block never crosses the
// start of a control segment, and the first of each segment applies its
// controls. Mono blocks feed channel 0 to both inputs.
template <class OnJob>
void for_each_sub_block(const float* const* channels, std::uint32_t channel_count,
                        std::uint32_t frames, std::uint64_t first_position,
                        std::uint32_t generation, ControlSegments segments,
                        OnJob&& on_job) noexcept {
    const bool stereo = channel_count >= 2 && channels[1] != nullptr;
    const float* in_left = channels[0];
    const float* in_right = stereo ? channels[1] : channels[0];
    BlockJob job;
    std::size_t segment = 0;
    for (std::uint32_t offset = 0; offset < frames;) {
        while (segment + 1 < segments.size() && segments[segment + 1].frame <= offset) ++segment;
        const std::uint32_t segment_end =
            segment + 1 < segments.size() && segments[segment + 1].frame < frames ? segments[segment + 1].frame
                                                                                 : frames;
        const std::uint32_t count =
            segment_end - offset < sub_block_frames ? segment_end - offset : sub_block_frames;
        for (std::uint32_t i = 0; i < sub_block_frames; ++i) {
            job.input_left[i] = i < count ? in_left[offset + i] : 0.0f;
            job.input_right[i] = i < count ? in_right[offset + i] : 0.0f;
        }
        job.position = first_position + offset;
        job.frame_count = count;
        job.generation = generation;
        job.snapshot = segments[segment].snapshot;
        job.apply_params = offset == 0 || offset == segments[segment].frame;
        job.stereo = stereo;
        on_job(job, offset);
        offset += count;
    }
}

// The same with one snapshot for the whole block.
template <class OnJob>
void for_each_sub_block(const float* const* channels, std::uint32_t channel_count,
                        std::uint32_t frames, std::uint64_t first_position,
                        std::uint32_t generation, const ParamSnapshot& snapshot,
                        OnJob&& on_job) noexcept {
    const ControlSegment whole{0, snapshot};
    for_each_sub_block(channels, channel_count, frames, first_position, generation, ControlSegments(&whole, 1),
                       static_cast<OnJob&&>(on_job));
}

// An engine runs a CorePair over host blocks. Creation and drop happen on the
// thread that initialises the plug-in; everything else on the audio thread.
class DspEngine {
public:
    virtual ~DspEngine() = default;

    // [audio-thread] Overwrites channels (1 or 2 arrays of at least frames
    // samples) in place and writes frames dry samples (aligned with the
    // output) to dry, which may be null; each segment's controls apply from
    // its frame (segments: at least one, the first at frame 0). Never
    // allocates, locks or waits.
    virtual void process(float* const* channels, std::uint32_t channel_count,
                         std::uint32_t frames, float* dry, ControlSegments segments) noexcept = 0;
    // [audio-thread] The same with one snapshot for the whole block.
    void process(float* const* channels, std::uint32_t channel_count, std::uint32_t frames, float* dry,
                 const ParamSnapshot& snapshot) noexcept {
        const ControlSegment whole{0, snapshot};
        process(channels, channel_count, frames, dry, ControlSegments(&whole, 1));
    }
    // [audio-thread] Back to the state after creation: silent delay, cores
    // re-settled.
    virtual void reset() noexcept = 0;
    // [audio-thread] As reset, but takes the cores' state from a settled
    // template instead of settling again.
    virtual void reset_from(const CorePair& settled_template) noexcept = 0;
    // Frames by which the output lags the input.
    virtual std::uint64_t latency() const noexcept = 0;
    // Frames taken in since creation or the last reset: the stream's
    // position, on which the engine's 64-frame grid lies.
    virtual std::uint64_t position() const noexcept = 0;
    // [audio-thread] The host marks the coming blocks as rendered offline
    // (or no longer). Only an engine that would otherwise depend on the
    // wall clock acts on it.
    virtual void set_offline(bool) noexcept {}
    // Output frames that were not the circuit's result but a bridge over a
    // late one (dry input plus a decaying offset), since creation.
    virtual std::uint64_t frames_bridged() const noexcept { return 0; }
};

// Runs the cores on the calling thread, behind a delay line of delay_length
// frames (0 for zero latency).
class InlineEngine final : public DspEngine {
public:
    // [main-thread] Cores settled at settle_at.
    static Expected<std::unique_ptr<InlineEngine>> create(double sample_rate,
                                                          std::uint64_t delay_length,
                                                          CoreFactory factory = rat_core_create,
                                                          const ParamSnapshot& settle_at = {});

    using DspEngine::process;
    void process(float* const* channels, std::uint32_t channel_count, std::uint32_t frames,
                 float* dry, ControlSegments segments) noexcept override;
    void reset() noexcept override;
    void reset_from(const CorePair& settled_template) noexcept override;
    std::uint64_t latency() const noexcept override { return delay_length_; }
    std::uint64_t position() const noexcept override { return sample_counter_; }

    std::uint64_t sample_counter() const noexcept { return sample_counter_; }

private:
    InlineEngine(CorePair pair, std::uint64_t delay_length);

    CorePair pair_;
    std::vector<ResultFrame> delay_line_;
    std::uint64_t delay_length_;
    std::uint64_t sample_counter_ = 0;
};

// The two ways of running the latency engine: on its own worker thread
// (realtime hosts) or inline behind a delay line of the same length.
enum class LatencyEngineKind { worker, inline_delay };

// [main-thread] The latency engine with latency `length`: an AsyncEngine with
// that block length, or an InlineEngine with that delay. Blocks until a new
// worker has settled its cores.
Expected<std::unique_ptr<DspEngine>> create_latency_engine(double sample_rate, std::uint64_t length,
                                                           LatencyEngineKind kind,
                                                           CoreFactory factory = rat_core_create,
                                                           const ParamSnapshot& settle_at = {});

}  // namespace zive::dsp
