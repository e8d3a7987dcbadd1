// The renderer's handling of what libsndfile reports. The input bytes
// script libsndfile's side: the format it describes (any rate, channel
// count, declared length, container) and the answer to every read (whole,
// short, an impossible count, an error mid-file), with samples of any bits;
// a sink that fails or a stop signal may come between blocks. Whatever the
// script, the renderer refuses the input, stops with a reason, or writes
// exactly the frames it was given, once each and in order, behind a plug-in
// whose latency it compensates.
#include <fuzzer/FuzzedDataProvider.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/headless_host.h"
#include "framework/plugin.h"
#include "realtime/flush_to_zero.h"
#include "render_loop.h"
#include "sound_formats.h"
#include "sound_input.h"

using namespace zive;

namespace {

void check_failed(int line) {
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

// The line of a failed check goes with the crash report.
#define check(ok) ((ok) ? void() : check_failed(__LINE__))

// Keeps every run short, whatever the script.
constexpr sf_count_t max_frames = 1 << 14;
constexpr unsigned max_block = 4096;

class ScriptedSource final : public render::Source {
public:
    ScriptedSource(FuzzedDataProvider& script, int channels) : script_(script), channels_(channels) {}

    sf_count_t read(float* interleaved, sf_count_t frames) override {
        if (script_.remaining_bytes() == 0 || given_ >= max_frames) return 0;
        sf_count_t count = std::min(frames, max_frames - given_);
        switch (script_.ConsumeIntegralInRange(0, 9)) {
            case 0: count = script_.ConsumeIntegralInRange<sf_count_t>(0, count); break;
            case 1: count = script_.PickValueInArray<sf_count_t>({-1, frames + 1, SF_COUNT_MAX, INT64_MIN}); break;
            case 2:
                error_ = "Error : flac decoder lost sync.";
                count = script_.ConsumeIntegralInRange<sf_count_t>(0, count);
                break;
            default: break;
        }
        if (count < 0 || count > frames) return count;
        const std::uint32_t seed = script_.ConsumeIntegral<std::uint32_t>();
        const bool any_bits = script_.ConsumeBool();
        for (sf_count_t i = 0; i < count * channels_; ++i) {
            // Any bit pattern (NaN, infinities, 3e38, denormals), or sound.
            const std::uint32_t bits = seed * 2654435761u + static_cast<std::uint32_t>(i) * 40503u;
            float x;
            if (any_bits)
                std::memcpy(&x, &bits, sizeof x);
            else
                x = static_cast<float>(static_cast<std::int32_t>(bits)) / 2147483648.0f;
            interleaved[i] = x;
        }
        if (error_.empty()) {
            given.insert(given.end(), interleaved, interleaved + count * channels_);
            given_ += count;
        }
        return count;
    }
    std::string error() const override { return error_; }

    std::vector<float> given;  // every sample handed over on a read that succeeded

private:
    FuzzedDataProvider& script_;
    int channels_;
    sf_count_t given_ = 0;
    std::string error_;
};

// Delays its input by a fixed number of frames and reports it as latency.
class DelayPlugin final : public fw::Plugin {
public:
    explicit DelayPlugin(std::uint32_t latency) : latency_(latency) {}

    std::span<fw::Param* const> params() const override { return {}; }
    bool initialize(const fw::AudioLayout&, const fw::BufferConfig& config, fw::InitContext& context) override {
        max_block_ = config.max_block;
        for (auto& line : lines_) line.assign(latency_, 0.0f);
        context.set_latency(latency_);
        return true;
    }
    void reset() override {}
    void deactivate() override {}
    fw::ProcessStatus process(fw::AudioBuffer& buffer, fw::ProcessContext&) override {
        check(buffer.frames >= 1 && buffer.frames <= max_block_);
        check(buffer.channel_count >= 1 && buffer.channel_count <= 2);
        if (latency_ == 0) return fw::ProcessStatus::normal();
        for (std::uint32_t c = 0; c < buffer.channel_count; ++c) {
            float* x = buffer.channels[c];
            std::vector<float>& line = lines_[c];
            for (std::uint32_t i = 0; i < buffer.frames; ++i) {
                const float in = x[i];
                x[i] = line[position_[c]];
                line[position_[c]] = in;
                position_[c] = (position_[c] + 1) % latency_;
            }
        }
        return fw::ProcessStatus::normal();
    }
    std::uint32_t planned_latency(const fw::BufferConfig&) const override { return latency_; }
    fw::FieldMap save_fields() override { return {}; }
    void load_fields(const fw::FieldMap&) override {}
    void state_loaded(fw::RestartRequester&) override {}
    std::string_view version() const override { return "0"; }
    bool has_view(fw::WindowKind) const override { return false; }
    std::unique_ptr<fw::PluginView> create_view(fw::GuiContext&) override { return nullptr; }

private:
    std::uint32_t latency_;
    std::uint32_t max_block_ = 0;
    std::vector<float> lines_[2];
    std::uint32_t position_[2] = {0, 0};
};

// Keeps what it is given; may fail a write, or raise the stop flag as a
// signal would, after a scripted number of writes.
class RecordingSink final : public render::FrameSink {
public:
    RecordingSink(int channels, int fail_at, int stop_at, std::atomic<int>& stop)
        : channels_(channels), fail_at_(fail_at), stop_at_(stop_at), stop_(stop) {}
    bool write(const float* interleaved, sf_count_t frames) override {
        check(frames > 0);
        ++writes_;
        if (writes_ == stop_at_) stop_.store(1);
        if (writes_ == fail_at_) return false;
        written.insert(written.end(), interleaved, interleaved + frames * channels_);
        return true;
    }
    std::string error() const override { return "No space left on device"; }

    std::vector<float> written;

private:
    int channels_;
    int fail_at_;
    int stop_at_;
    std::atomic<int>& stop_;
    int writes_ = 0;
};

// Whether `a` begins with every bit of `b`.
bool starts_with(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() >= b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size() * sizeof(float)) == 0);
}

constexpr int majors[] = {SF_FORMAT_WAV,  SF_FORMAT_AIFF, SF_FORMAT_FLAC, SF_FORMAT_OGG,
                          SF_FORMAT_MPEG, SF_FORMAT_CAF,  SF_FORMAT_W64,  SF_FORMAT_RAW};
constexpr int subtypes[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE,
                            SF_FORMAT_VORBIS, SF_FORMAT_OPUS,   SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_ULAW};
const char* const output_names[] = {"out.wav", "out.flac", "out.OGG", "out.opus", "out.mp3", "out.aiff",
                                    "out.xyz", "out",      ".wav",    "a.b/out", "out.caf", "out.rf64"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider script(data, size);
    render::InputFormat format;
    // Mostly plausible values, sometimes anything an int holds.
    format.channels = script.ConsumeBool() ? script.ConsumeIntegralInRange(1, 2) : script.ConsumeIntegral<int>();
    format.sample_rate = script.ConsumeBool() ? script.PickValueInArray({44100, 48000, 96000, 8000, 1, 768000})
                                              : script.ConsumeIntegral<int>();
    format.frames = script.ConsumeBool() ? script.ConsumeIntegralInRange<sf_count_t>(-1, max_frames)
                                         : script.PickValueInArray<sf_count_t>({SF_COUNT_MAX, -1, 0, INT64_MIN});
    format.format = script.ConsumeBool() ? script.PickValueInArray(majors) | script.PickValueInArray(subtypes)
                                         : script.ConsumeIntegral<int>();
    format.seekable = script.ConsumeBool();

    // The output's format for any name, from whatever the input says.
    const char* output = script.PickValueInArray(output_names);
    if (const auto out = render::output_format(format.format, output, format.channels, format.sample_rate)) {
        SF_INFO info{};
        info.format = *out;
        info.channels = format.channels;
        info.samplerate = format.sample_rate;
        check(sf_format_check(&info) == SF_TRUE);
    }
    if (render::input_problem(format, "input")) return 0;
    check(format.channels == 1 || format.channels == 2);
    check(format.sample_rate >= 1 && format.sample_rate <= render::max_sample_rate);

    const unsigned block = script.ConsumeIntegralInRange(1u, max_block);
    const auto latency = script.ConsumeIntegralInRange<std::uint32_t>(0, 3000);
    const int fail_at = script.ConsumeIntegralInRange(0, 40);
    const int stop_at = script.ConsumeIntegralInRange(0, 40);

    DelayPlugin plugin(latency);
    fw::BufferConfig config;
    config.sample_rate = static_cast<float>(format.sample_rate);
    config.max_block = block;
    fw::HeadlessInitContext init;
    check(plugin.initialize(fw::AudioLayout{static_cast<std::uint32_t>(format.channels)}, config, init));

    ScriptedSource source(script, format.channels);
    render::InputReader reader(source, format, "input");
    std::atomic<int> stop{0};
    RecordingSink sink(format.channels, fail_at, stop_at, stop);
    render::LoopSettings settings;
    settings.block = block;
    settings.channels = format.channels;
    settings.sample_rate = format.sample_rate;
    settings.latency = init.latency();
    const render::LoopOutcome outcome = render::run_render_loop(plugin, reader, sink, settings, stop, nullptr);

    // What went out is always a start of what came in, whatever stopped it.
    check(starts_with(source.given, sink.written));
    check(outcome.frames_out * format.channels == static_cast<sf_count_t>(sink.written.size()));
    switch (outcome.ending) {
        case render::LoopOutcome::Ending::complete: {
            check(reader.finished() && !reader.failure());
            check(sink.written.size() == source.given.size() && starts_with(source.given, sink.written));
            check(outcome.frames_out == reader.frames_read());
            // A length it declared is the length it had.
            if (render::length_known(format)) check(reader.frames_read() >= format.frames);
            // Counted as the render counts, denormals flushed to zero.
            render::SampleTally tally;
            {
                rt::ScopedFlushToZero flush_to_zero;
                tally.take(source.given.data(), source.given.size());
            }
            check(outcome.output.non_finite == tally.non_finite && outcome.output.peak == tally.peak);
            check(reader.tally().non_finite == tally.non_finite && reader.tally().peak == tally.peak);
            break;
        }
        case render::LoopOutcome::Ending::read_failed:
            check(reader.failure().has_value() && !outcome.message.empty());
            break;
        case render::LoopOutcome::Ending::write_failed: check(!outcome.message.empty()); break;
        case render::LoopOutcome::Ending::interrupted: check(stop.load() != 0); break;
    }
    return 0;
}
