#include "render_loop.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "framework/headless_host.h"
#include "realtime/flush_to_zero.h"

namespace zive::render {

namespace {

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace

LoopOutcome run_render_loop(fw::Plugin& plugin, InputReader& reader, FrameSink& sink, const LoopSettings& settings,
                            const std::atomic<int>& stop, LoopObserver* observer) {
    LoopOutcome outcome;
    const unsigned block = std::max(settings.block, 1u);
    const int channels = std::clamp(settings.channels, 1, 2);
    const sf_count_t latency = std::max<sf_count_t>(settings.latency, 0);
    std::vector<float> interleaved(static_cast<size_t>(block) * channels);
    std::vector<float> left(block), right(block);
    float* channel_pointers[2] = {left.data(), right.data()};
    // Plays from the start and cannot restart the plug-in mid-render.
    fw::HeadlessProcessContext context;

    sf_count_t frames_fed = 0;  // handed to the plug-in, silence included
    auto deadline = std::chrono::steady_clock::now();
    const auto block_period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(block / settings.sample_rate));

    rt::ScopedFlushToZero flush_to_zero;
    // With latency L the first L frames out are the plug-in's silence; they
    // are dropped and L frames of silence fed after the input to flush it.
    while (!reader.finished() || outcome.frames_out < reader.frames_read()) {
        if (stop.load() != 0) {
            outcome.ending = LoopOutcome::Ending::interrupted;
            return outcome;
        }
        sf_count_t count = 0;
        if (!reader.finished()) {
            count = reader.read(interleaved.data(), block);
            if (reader.failure()) {
                outcome.ending = LoopOutcome::Ending::read_failed;
                outcome.message = *reader.failure();
                return outcome;
            }
        }
        if (reader.finished() && count == 0) {
            // Flushing: silence, no more than what is still owed.
            const sf_count_t owed = reader.frames_read() + latency - frames_fed;
            count = std::min<sf_count_t>(block, std::max<sf_count_t>(owed, 0));
            if (count == 0) break;
            std::fill_n(interleaved.begin(), count * channels, 0.0f);
        }
        for (sf_count_t i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c) channel_pointers[c][i] = interleaved[i * channels + c];

        fw::AudioBuffer buffer{channel_pointers, static_cast<uint32_t>(channels), static_cast<uint32_t>(count)};
        context.play_at(frames_fed, settings.sample_rate);
        const double cpu_before = thread_cpu_seconds();
        plugin.process(buffer, context);
        outcome.process_cpu_seconds += thread_cpu_seconds() - cpu_before;

        const sf_count_t skip = std::clamp<sf_count_t>(latency - frames_fed, 0, count);
        frames_fed += count;
        const sf_count_t keep =
            std::min<sf_count_t>(count - skip, std::max<sf_count_t>(reader.frames_read() - outcome.frames_out, 0));
        for (sf_count_t i = 0; i < keep; ++i)
            for (int c = 0; c < channels; ++c) interleaved[i * channels + c] = channel_pointers[c][skip + i];
        outcome.output.take(interleaved.data(), static_cast<size_t>(keep) * channels);
        if (keep > 0 && !sink.write(interleaved.data(), keep)) {
            outcome.ending = LoopOutcome::Ending::write_failed;
            outcome.message = sink.error();
            return outcome;
        }
        outcome.frames_out += keep;
        // The ticks that fell within this block of the input, as the host's
        // timer would have interleaved them with its process calls.
        if (observer) observer->block_done(std::min(frames_fed, reader.frames_read()), outcome.frames_out);

        if (settings.paced) {
            // A live host calls once per block period; the worker gets the
            // same time to deliver as it would there.
            deadline += block_period;
            std::this_thread::sleep_until(deadline);
        }
    }
    return outcome;
}

}  // namespace zive::render
