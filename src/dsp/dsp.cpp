/*
 * Runs audio through a left and right core in sub-blocks and blends the processed signal with a
 * separately computed dry one. CorePair owns the two cores and keeps their controls in step;
 * process_block turns one job into one result using a pair. InlineEngine cuts the host's buffers
 * into jobs, runs them on the calling thread and passes the results through a circular delay line
 * indexed by its sample counter. A factory at the end picks between that engine and the
 * worker-thread one. A pair's cores must have their controls before they are prepared.
 */
#include "dsp/dsp.h"

#include <algorithm>
#include <new>

#include "dsp/async_dsp.h"

namespace zive::dsp {

namespace {

// NaN takes the lower end, like any other value below the range.
float limit(float value, float low, float high) noexcept {
    // The negated test is what catches NaN: NaN >= low is false, so low is returned. Written as
    // value < low, NaN would fail both tests and reach the core.
    if (!(value >= low)) return low;
    return value > high ? high : value;
}

// Clamps on every call, so a distortion of 1.3 arrives as 1.0. The dry/wet mix is not sent to the
// core; process_block applies it afterwards.
void apply_controls(RatCore* core, const ParamSnapshot& s) noexcept {
    rat_core_set_distortion(core, limit(s.distortion, 0.0f, 1.0f));
    rat_core_set_filter(core, limit(s.filter, 0.0f, 1.0f));
    rat_core_set_volume(core, limit(s.volume, 0.0f, 1.0f));
    rat_core_set_input_gain_db(core, limit(s.input_gain_db, min_input_gain_db, max_input_gain_db));
    rat_core_set_bypass(core, s.bypass ? 1 : 0);
}

}  // namespace

// Gives either two prepared cores or a failure with nothing left allocated: when the second
// factory call returns null, the first core is destroyed here because no CorePair owns it yet.
Expected<CorePair> CorePair::create(double sample_rate, CoreFactory factory,
                                    const ParamSnapshot& settle_at) {
    RatCore* left = factory();
    if (left == nullptr) return Expected<CorePair>::failure(core_create_failed_message);
    RatCore* right = factory();
    if (right == nullptr) {
        rat_core_destroy(left);
        return Expected<CorePair>::failure(core_create_failed_message);
    }
    // Prepare settles at the controls it finds.
    apply_controls(left, settle_at);
    apply_controls(right, settle_at);
    rat_core_prepare(left, sample_rate, static_cast<std::int32_t>(sub_block_frames));
    rat_core_prepare(right, sample_rate, static_cast<std::int32_t>(sub_block_frames));
    return Expected<CorePair>::success(CorePair(left, right));
}

// Leaves the source with null cores, so exactly one pair destroys each core.
CorePair::CorePair(CorePair&& other) noexcept
    : left_(std::exchange(other.left_, nullptr)), right_(std::exchange(other.right_, nullptr)) {
    std::copy(std::begin(other.dry_left), std::end(other.dry_left), dry_left);
    std::copy(std::begin(other.dry_right), std::end(other.dry_right), dry_right);
}

CorePair& CorePair::operator=(CorePair&& other) noexcept {
    // Without this check, self-assignment would release the very cores it is about to take.
    if (this != &other) {
        release();
        left_ = std::exchange(other.left_, nullptr);
        right_ = std::exchange(other.right_, nullptr);
        std::copy(std::begin(other.dry_left), std::end(other.dry_left), dry_left);
        std::copy(std::begin(other.dry_right), std::end(other.dry_right), dry_right);
    }
    return *this;
}

CorePair::~CorePair() { release(); }

// A moved-from pair arrives here with null pointers, so rat_core_destroy has to accept null.
void CorePair::release() noexcept {
    rat_core_destroy(left_);
    rat_core_destroy(right_);
    left_ = nullptr;
    right_ = nullptr;
}

void CorePair::reset() noexcept {
    rat_core_reset(left_);
    rat_core_reset(right_);
}

void CorePair::set_controls(const ParamSnapshot& snapshot) noexcept {
    apply_controls(left_, snapshot);
    apply_controls(right_, snapshot);
}

// Controls go in before the reset, as in create, so that the cores restart with the new values
// already set.
void CorePair::settle_at(const ParamSnapshot& snapshot) noexcept {
    set_controls(snapshot);
    reset();
}

void CorePair::copy_state_from(const CorePair& source) noexcept {
    rat_core_copy_state(left_, source.left_);
    rat_core_copy_state(right_, source.right_);
}

BlockResult process_block(CorePair& pair, BlockJob& job, bool reset) noexcept {
    // A reset installs the job's controls even when apply_params is false; otherwise the cores
    // keep those of earlier jobs.
    if (reset)
        pair.settle_at(job.snapshot);
    else if (job.apply_params)
        pair.set_controls(job.snapshot);

    // Compared as unsigned 64-bit before narrowing, so an oversized count becomes 64 rather than a
    // negative number.
    const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(job.frame_count, sub_block_frames));
    if (n > 0) {
        // The dry pass must come first: the stereo call overwrites the job's input buffers with
        // the wet signal, which the mix below reads from there.
        rat_core_process_dry(pair.left(), job.input_left, pair.dry_left, n);
        if (job.stereo) rat_core_process_dry(pair.right(), job.input_right, pair.dry_right, n);
        rat_core_process_stereo(pair.left(), pair.right(), job.input_left, job.input_right, n);
    }

    BlockResult result;
    result.position = job.position;
    result.frame_count = job.frame_count;
    result.generation = job.generation;
    // Bypass outputs the dry path alone. Otherwise, with dry_wet 0.25, wet 0.8 and dry 0.4, a
    // frame becomes 0.2 + 0.3 = 0.5.
    const float mix = job.snapshot.bypass ? 0.0f : job.snapshot.dry_wet;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(sub_block_frames); ++i) {
        if (i < n) {
            result.frames[i].left = mix * job.input_left[i] + (1.0f - mix) * pair.dry_left[i];
            result.frames[i].right = mix * job.input_right[i] + (1.0f - mix) * pair.dry_right[i];
            result.frames[i].dry = pair.dry_left[i];
        } else {
            result.frames[i] = ResultFrame{0.0f, 0.0f, 0.0f};
        }
    }
    return result;
}

InlineEngine::InlineEngine(CorePair pair, std::uint64_t delay_length)
    : pair_(std::move(pair)),
      delay_line_(delay_length, ResultFrame{0.0f, 0.0f, 0.0f}),
      delay_length_(delay_length) {}

Expected<std::unique_ptr<InlineEngine>> InlineEngine::create(double sample_rate,
                                                             std::uint64_t delay_length,
                                                             CoreFactory factory,
                                                             const ParamSnapshot& settle_at) {
    using Result = Expected<std::unique_ptr<InlineEngine>>;
    try {
        auto pair = CorePair::create(sample_rate, factory, settle_at);
        if (!pair) return Result::failure(pair.error());
        return Result::success(
            std::unique_ptr<InlineEngine>(new InlineEngine(std::move(pair).value(), delay_length)));
    } catch (const std::bad_alloc&) {
        return Result::failure("out of memory creating the DSP engine");
    }
}

void InlineEngine::process(float* const* channels, std::uint32_t channel_count,
                           std::uint32_t frames, float* dry, ControlSegments segments) noexcept {
    if (frames == 0 || channels == nullptr || channel_count == 0 || channels[0] == nullptr || segments.empty())
        return;
    const bool stereo = channel_count >= 2 && channels[1] != nullptr;
    for_each_sub_block(
        channels, channel_count, frames, sample_counter_, 0, segments,
        [&](BlockJob& job, std::uint32_t offset) {
            const BlockResult result = process_block(pair_, job, false);
            for (std::uint64_t j = 0; j < job.frame_count; ++j) {
                ResultFrame out = result.frames[j];
                // A zero length skips the delay line, which also avoids a modulo by zero.
                if (delay_length_ != 0) {
                    ResultFrame& slot = delay_line_[sample_counter_ % delay_length_];
                    // The slot gives up the frame stored delay_length_ frames ago and takes the
                    // new one. With a length of 3, frame 5 uses slot 2 and outputs frame 2; frames
                    // 0 to 2 output silence. Left, right and dry move together, so they stay
                    // aligned.
                    std::swap(out, slot);
                }
                const std::uint64_t at = offset + j;
                channels[0][at] = out.left;
                if (stereo) channels[1][at] = out.right;
                if (dry != nullptr) dry[at] = out.dry;
                ++sample_counter_;
            }
        });
}

// Clearing the line keeps audio from before the reset from emerging during the next delay_length_
// frames.
void InlineEngine::reset() noexcept {
    sample_counter_ = 0;
    pair_.reset();
    std::fill(delay_line_.begin(), delay_line_.end(), ResultFrame{0.0f, 0.0f, 0.0f});
}

// Takes the cores' state from the template instead of resetting them; the counter and delay line
// restart just as in reset.
void InlineEngine::reset_from(const CorePair& settled_template) noexcept {
    sample_counter_ = 0;
    pair_.copy_state_from(settled_template);
    std::fill(delay_line_.begin(), delay_line_.end(), ResultFrame{0.0f, 0.0f, 0.0f});
}

Expected<std::unique_ptr<DspEngine>> create_latency_engine(double sample_rate, std::uint64_t length,
                                                           LatencyEngineKind kind, CoreFactory factory,
                                                           const ParamSnapshot& settle_at) {
    using Result = Expected<std::unique_ptr<DspEngine>>;
    // Any kind other than worker gets the inline engine, with length as its delay.
    if (kind == LatencyEngineKind::worker) {
        auto engine = AsyncEngine::create(sample_rate, length, factory, monotonic_now_ns, settle_at);
        if (!engine) return Result::failure(engine.error());
        return Result::success(std::move(engine).value());
    }
    auto engine = InlineEngine::create(sample_rate, length, factory, settle_at);
    if (!engine) return Result::failure(engine.error());
    return Result::success(std::move(engine).value());
}

}  // namespace zive::dsp
