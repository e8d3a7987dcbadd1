// The render itself: the input through the plug-in in host blocks, its
// latency compensated, into a sink.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <string>

#include "framework/plugin.h"
#include "sound_input.h"

namespace zive::render {

struct LoopSettings {
    unsigned block = 512;  // host block, frames
    int channels = 2;
    double sample_rate = 48000.0;
    // Frames by which the plug-in's output lags: that many are dropped at
    // the start and as many frames of silence fed after the input.
    sf_count_t latency = 0;
    // One block per block period, as a live host calls.
    bool paced = false;
};

// Where the processed frames go.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // False, with error() saying why, when the frames could not be written.
    virtual bool write(const float* interleaved, sf_count_t frames) = 0;
    virtual std::string error() const = 0;
};

// Told after every block; what it does is no part of the render's speed.
class LoopObserver {
public:
    virtual ~LoopObserver() = default;
    // `heard`: input frames played so far; `written`: output frames so far.
    virtual void block_done(sf_count_t heard, sf_count_t written) = 0;
};

struct LoopOutcome {
    enum class Ending { complete, interrupted, read_failed, write_failed };
    Ending ending = Ending::complete;
    std::string message;  // why, unless complete
    sf_count_t frames_out = 0;
    SampleTally output;
    double process_cpu_seconds = 0.0;  // the calling thread's time inside process
};

// [main-thread] Runs the plug-in (initialised for `settings`) over every
// frame the reader gives, and writes as many frames to the sink. Stops at
// the block after `stop` turns non-zero.
LoopOutcome run_render_loop(fw::Plugin& plugin, InputReader& reader, FrameSink& sink, const LoopSettings& settings,
                            const std::atomic<int>& stop, LoopObserver* observer);

}  // namespace zive::render
