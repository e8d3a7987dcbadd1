// The audio side of zive-live: what the audio system's callback runs. Two
// input and two output channels through the plug-in, with the input mute,
// a guard that keeps non-finite samples from the device, and the latency
// the plug-in reports, for the audio system to pass on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/context.h"
#include "framework/plugin.h"

namespace zive::live {

// Counts what the callback did, for the log and the tests.
struct ProcessorCounters {
    std::atomic<std::uint64_t> cycles{0};           // callbacks that ran the plug-in
    std::atomic<std::uint64_t> cycles_silent{0};    // callbacks that played silence (not prepared)
    std::atomic<std::uint64_t> non_finite{0};       // output samples replaced by zero
    std::atomic<std::uint64_t> resets{0};           // plug-in resets after non-finite output
};

class LiveProcessor {
public:
    // [main-thread] The plug-in outlives the processor.
    explicit LiveProcessor(fw::Plugin& plugin) noexcept;
    ~LiveProcessor();
    LiveProcessor(const LiveProcessor&) = delete;
    LiveProcessor& operator=(const LiveProcessor&) = delete;

    // [main-thread, or the audio system's notification thread] Stops the
    // callback's use of the plug-in, activates it afresh for this rate and
    // largest period, and lets the callback use it again. The plug-in starts
    // from silence, as after an activation in a host. False, with the
    // plug-in's reason in the log, when it cannot run at this rate.
    bool prepare(double sample_rate, std::uint32_t max_frames);
    // [main-thread, or the notification thread] The callback plays silence
    // from now on; the plug-in is deactivated.
    void stop() noexcept;
    // [main-thread] The callback plays silence from now on and the plug-in
    // stays active, for a look at its engines from this thread.
    void hold() noexcept { close_gate(); }

    // [audio-thread] Reads frames samples from each input (null: silence)
    // and writes as many to each output. Never allocates, locks or waits;
    // plays silence while not prepared or when frames exceeds the prepared
    // largest period. Inputs and outputs may be the same buffers.
    void process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                 std::uint32_t frames) noexcept;

    // [thread-safe] The input is replaced by silence while muted.
    void set_muted(bool muted) noexcept { muted_.store(muted, std::memory_order_relaxed); }
    bool muted() const noexcept { return muted_.load(std::memory_order_relaxed); }

    // [thread-safe] The latency in frames the plug-in reported last.
    std::uint32_t latency() const noexcept { return latency_.load(std::memory_order_acquire); }
    // [thread-safe] True once after each change of the reported latency.
    bool take_latency_change() noexcept { return latency_changed_.exchange(false, std::memory_order_acq_rel); }

    bool prepared() const noexcept { return !closed_.load(); }
    double sample_rate() const noexcept { return sample_rate_; }
    std::uint32_t max_frames() const noexcept { return max_frames_; }
    // [thread-safe] Frames the plug-in processed since the last prepare.
    std::uint64_t frames_processed() const noexcept { return position_.load(std::memory_order_relaxed); }

    const ProcessorCounters& counters() const noexcept { return counters_; }

private:
    // What process hands the plug-in: a live input plays from the moment
    // it was prepared.
    class Context final : public fw::ProcessContext {
    public:
        explicit Context(LiveProcessor& owner) noexcept : owner_(owner) { transport_.playing = true; }
        const fw::Transport& transport() const override { return transport_; }
        void set_latency(std::uint32_t samples) override { owner_.report_latency(samples); }
        // The engines switch inside process: nothing ever needs a restart.
        bool request_restart() override { return false; }
        void advance(std::int64_t position, double sample_rate) noexcept {
            transport_.pos_samples = position;
            transport_.pos_seconds = static_cast<double>(position) / sample_rate;
        }

    private:
        LiveProcessor& owner_;
        fw::Transport transport_;
    };
    class Init final : public fw::InitContext {
    public:
        explicit Init(LiveProcessor& owner) noexcept : owner_(owner) {}
        void set_latency(std::uint32_t samples) override { owner_.report_latency(samples); }

    private:
        LiveProcessor& owner_;
    };

    void report_latency(std::uint32_t samples) noexcept;
    void close_gate() noexcept;

    fw::Plugin& plugin_;
    Context context_{*this};
    std::atomic<bool> muted_{true};
    // The callback uses the plug-in only between busy_ = true and false,
    // and only while closed_ is false; prepare and stop close first and
    // wait for busy_ to fall, which takes at most one callback.
    std::atomic<bool> closed_{true};
    std::atomic<bool> busy_{false};
    bool reset_due_ = false;  // audio thread only
    double sample_rate_ = 0.0;
    std::uint32_t max_frames_ = 0;
    std::atomic<std::uint64_t> position_{0};
    std::atomic<std::uint32_t> latency_{0};
    std::atomic<bool> latency_changed_{false};
    ProcessorCounters counters_;
};

}  // namespace zive::live
