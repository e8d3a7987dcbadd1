/*
 * Runs the plug-in from the audio callback while other threads may reconfigure it. A pair of
 * atomics, closed_ and busy_, forms a gate: prepare and stop shut it and wait for the running
 * block before they touch the plug-in or the plain fields. Each block is then copied, processed in
 * place and scanned for non-finite samples.
 */
#include "live/processor.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "realtime/flush_to_zero.h"

namespace zive::live {

LiveProcessor::LiveProcessor(fw::Plugin& plugin) noexcept : plugin_(plugin) {}

LiveProcessor::~LiveProcessor() { stop(); }

void LiveProcessor::report_latency(std::uint32_t samples) noexcept {
    // Reached from both initialize and process. Only a change raises the flag: 0 to 256 does, a
    // second 256 does not.
    if (latency_.exchange(samples, std::memory_order_acq_rel) != samples)
        latency_changed_.store(true, std::memory_order_release);
}

// Closing must precede the wait, or a new callback could slip in between. Calling this from inside
// process would spin forever on its own busy_.
void LiveProcessor::close_gate() noexcept {
    closed_.store(true);
    // A callback that passed the gate before it closed finishes its block.
    while (busy_.load()) std::this_thread::yield();
}

bool LiveProcessor::prepare(double sample_rate, std::uint32_t max_frames) {
    close_gate();
    plugin_.deactivate();
    fw::BufferConfig config;
    config.sample_rate = static_cast<float>(sample_rate);
    config.max_block = max_frames;
    config.mode = fw::ProcessMode::realtime;
    Init init(*this);
    // On failure the gate stays closed, so the callback plays silence until a later prepare
    // succeeds.
    if (max_frames == 0 || !plugin_.initialize(fw::AudioLayout{2}, config, init)) return false;
    sample_rate_ = sample_rate;
    max_frames_ = max_frames;
    position_.store(0, std::memory_order_relaxed);
    reset_due_ = false;
    // Opens last: the fields above are plain or relaxed, and this store publishes them to the
    // callback.
    closed_.store(false);
    return true;
}

void LiveProcessor::stop() noexcept {
    close_gate();
    plugin_.deactivate();
}

void LiveProcessor::process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                            std::uint32_t frames) noexcept {
    // Sequentially consistent with close_gate: either it sees busy_, or
    // this sees closed_.
    busy_.store(true);
    if (closed_.load() || frames == 0 || frames > max_frames_) {
        busy_.store(false);
        std::fill_n(out_left, frames, 0.0f);
        std::fill_n(out_right, frames, 0.0f);
        counters_.cycles_silent.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    rt::ScopedFlushToZero flush_to_zero;
    if (reset_due_) {
        // The circuit's state may hold what made the last block non-finite.
        plugin_.reset();
        reset_due_ = false;
        counters_.resets.fetch_add(1, std::memory_order_relaxed);
    }
    const bool silent = muted_.load(std::memory_order_relaxed);
    float* const channels[2] = {out_left, out_right};
    const float* const inputs[2] = {in_left, in_right};
    for (int c = 0; c < 2; ++c) {
        if (silent || inputs[c] == nullptr)
            std::fill_n(channels[c], frames, 0.0f);
        else if (inputs[c] != channels[c])
            std::copy_n(inputs[c], frames, channels[c]);
    }
    fw::AudioBuffer buffer{channels, 2, frames};
    // The transport gets the block's first frame: with 256-frame blocks, 0, then 256, then 512.
    const std::uint64_t position = position_.load(std::memory_order_relaxed);
    context_.advance(static_cast<std::int64_t>(position), sample_rate_);
    plugin_.process(buffer, context_);
    position_.store(position + frames, std::memory_order_relaxed);

    std::uint64_t replaced = 0;
    for (float* channel : channels) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            if (!std::isfinite(channel[i])) {
                channel[i] = 0.0f;
                ++replaced;
            }
        }
    }
    if (replaced != 0) {
        counters_.non_finite.fetch_add(replaced, std::memory_order_relaxed);
        // The reset waits for the next block that runs; this one goes out with zeros in place of
        // the bad samples.
        reset_due_ = true;
    }
    counters_.cycles.fetch_add(1, std::memory_order_relaxed);
    busy_.store(false);
}

}  // namespace zive::live
