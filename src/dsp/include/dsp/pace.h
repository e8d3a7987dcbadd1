// Tells a host that delivers audio faster than real time (an export that
// does not say it is one) from a live host, by comparing the audio handed
// over with the monotonic clock.
//
// A live host is paced by its audio device: over any stretch of calls it
// can run ahead of the clock by at most about one device period plus its
// jitter. The window therefore spans at least four maximum blocks (and
// 50 ms), and the host must deliver four times real time over it: a live
// host would need to run more than two whole blocks early to be mistaken.
// Time the plug-in itself spent waiting is not the host's and is left out,
// so that waiting for a slow worker does not hide a fast host.
//
// Until a full window has been seen nothing is known; a host is taken as
// paced once it delivers at most twice real time over a window, and between
// the two ratios the last verdict stands.
#pragma once

#include <array>
#include <cstdint>

namespace zive::dsp {

enum class Pace { unknown, paced, ahead };

class PaceDetector {
public:
    static constexpr double ahead_ratio = 4.0;
    static constexpr double paced_ratio = 2.0;
    static constexpr std::uint64_t window_blocks = 4;
    static constexpr double min_window_seconds = 0.05;

    // [main-thread] max_block is the longest block the host will send.
    PaceDetector(double sample_rate, std::uint64_t max_block) noexcept;

    // [audio-thread] A block of `frames` arrives at now_ns (monotonic).
    // True while the host runs ahead of the clock. Constant time.
    bool update(std::uint32_t frames, std::int64_t now_ns) noexcept;
    // [audio-thread] A new stream: nothing known about its pace.
    void restart() noexcept;

    // [audio-thread] Time spent inside the plug-in waiting, not the host's.
    void exclude(std::int64_t ns) noexcept { excluded_ns_ += ns; }

    bool ahead() const noexcept { return pace_ == Pace::ahead; }
    Pace pace() const noexcept { return pace_; }
    std::uint64_t window_frames() const noexcept { return window_frames_; }

private:
    struct Mark {
        std::int64_t time_ns;
        std::uint64_t delivered;  // frames handed over before this call
        std::int64_t excluded_ns;
    };
    static constexpr std::uint64_t mark_count = 64;
    // Marks are kept at most this often, so that tiny blocks cannot push
    // the start of the window out of the history.
    static constexpr std::uint64_t marks_per_window = 16;

    double sample_rate_;
    std::uint64_t window_frames_;
    std::uint64_t granule_;
    std::array<Mark, mark_count> marks_{};
    std::uint64_t marks_written_ = 0;
    std::uint64_t window_start_ = 0;  // index of the mark that opens the window
    std::uint64_t delivered_ = 0;
    std::int64_t excluded_ns_ = 0;
    Pace pace_ = Pace::unknown;
};

// [thread-safe] The monotonic clock in nanoseconds.
std::int64_t monotonic_now_ns() noexcept;

}  // namespace zive::dsp
