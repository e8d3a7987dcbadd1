/*
 * Keeps a ring of timestamped marks and, at each block, weighs the audio handed over since the
 * mark that opens the window against the host's own share of the elapsed time. An update may
 * record a mark, then slides the window, judges, and adds the block last. The verdict carries over
 * between calls until the thresholds or a restart change it.
 */
#include "dsp/pace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zive::dsp {

PaceDetector::PaceDetector(double sample_rate, std::uint64_t max_block) noexcept
    : sample_rate_(sample_rate > 0.0 && std::isfinite(sample_rate) ? sample_rate : 48000.0) {
    // At 48000 Hz with blocks of up to 1024 frames the time minimum is 2400 frames, so four blocks
    // decide: window 4096, granule 256.
    const auto min_frames = static_cast<std::uint64_t>(std::ceil(min_window_seconds * sample_rate_));
    window_frames_ = std::max(window_blocks * std::max<std::uint64_t>(max_block, 1), min_frames);
    granule_ = std::max<std::uint64_t>(window_frames_ / marks_per_window, 1);
}

bool PaceDetector::update(std::uint32_t frames, std::int64_t now_ns) noexcept {
    const bool first = marks_written_ == 0;
    if (first || delivered_ - marks_[(marks_written_ - 1) % mark_count].delivered >= granule_) {
        marks_[marks_written_ % mark_count] = {now_ns, delivered_, excluded_ns_};
        ++marks_written_;
    }
    // The window opens at the latest mark that still leaves a full window
    // of audio before this call.
    if (marks_written_ - window_start_ > mark_count) window_start_ = marks_written_ - mark_count;
    while (window_start_ + 1 < marks_written_ &&
           delivered_ - marks_[(window_start_ + 1) % mark_count].delivered >= window_frames_)
        ++window_start_;

    const Mark& start = marks_[window_start_ % mark_count];
    const std::uint64_t audio_frames = delivered_ - start.delivered;
    const double audio_seconds = static_cast<double>(audio_frames) / sample_rate_;
    const double wall_seconds =
        static_cast<double>((now_ns - start.time_ns) - (excluded_ns_ - start.excluded_ns)) * 1e-9;
    if (audio_frames >= window_frames_) {
        // For 4096 frames at 48000 Hz (85.3 ms), less than about 21.3 ms of host time means ahead,
        // and about 42.7 ms or more means paced.
        if (audio_seconds > ahead_ratio * wall_seconds)
            pace_ = Pace::ahead;
        else if (audio_seconds <= paced_ratio * wall_seconds)
            pace_ = Pace::paced;
    }
    // Counted after the verdict, since the clock has not yet run for this block.
    delivered_ += frames;
    return pace_ == Pace::ahead;
}

void PaceDetector::restart() noexcept {
    marks_written_ = 0;
    window_start_ = 0;
    delivered_ = 0;
    excluded_ns_ = 0;
    pace_ = Pace::unknown;
}

std::int64_t monotonic_now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace zive::dsp
