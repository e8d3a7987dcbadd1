// zive-render: runs the pedal plug-in over a sound file, the way a host
// renders: offline by default, or at the audio clock with the worker engine.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cairo_canvas.h"
#include "demo_guitar.h"
#include "editor_picture.h"
#include "framework/headless_host.h"
#include "realtime/flush_to_zero.h"
#include "render_options.h"
#include "shell/pedal_plugin.h"

namespace {

namespace fs = std::filesystem;
using namespace zive;

constexpr const char* program = "zive-render";
constexpr int exit_usage = 2;     // bad arguments or input; no output written
constexpr int exit_failure = 1;   // the render itself failed; no output written
constexpr int exit_interrupted = 130;

std::atomic<bool> interrupted{false};

extern "C" void on_signal(int) { interrupted.store(true); }

int complain(int status, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return status;
}

std::string db_text(float peak) {
    if (!(peak > 0.0f)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Where the input frames come from: a sound file or the built-in demo.
class Source {
public:
    virtual ~Source() = default;
    virtual sf_count_t read(float* interleaved, sf_count_t frames) = 0;
    virtual bool failed() const = 0;
    virtual std::string error() const = 0;
};

class FileSource final : public Source {
public:
    explicit FileSource(SNDFILE* file) : file_(file) {}
    ~FileSource() override { sf_close(file_); }
    sf_count_t read(float* interleaved, sf_count_t frames) override {
        return sf_readf_float(file_, interleaved, frames);
    }
    bool failed() const override { return sf_error(file_) != SF_ERR_NO_ERROR; }
    std::string error() const override { return sf_strerror(file_); }

private:
    SNDFILE* file_;
};

class DemoSource final : public Source {
public:
    explicit DemoSource(render::DemoSignal demo) : demo_(std::move(demo)) {}
    sf_count_t read(float* interleaved, sf_count_t frames) override {
        const sf_count_t total = static_cast<sf_count_t>(demo_.interleaved.size()) / demo_.channels;
        const sf_count_t count = std::min(frames, total - position_);
        std::copy_n(demo_.interleaved.begin() + position_ * demo_.channels, count * demo_.channels, interleaved);
        position_ += count;
        return count;
    }
    bool failed() const override { return false; }
    std::string error() const override { return {}; }
    sf_count_t frames() const { return static_cast<sf_count_t>(demo_.interleaved.size()) / demo_.channels; }

private:
    render::DemoSignal demo_;
    sf_count_t position_ = 0;
};

// The output goes to a temporary file beside the target, renamed over it
// only once everything is written; every other way out removes it.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const fs::path& target) : target_(target) {
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        path_ = folder / ("." + target.filename().string() + ".zive-render-" + std::to_string(getpid()) + ".tmp");
    }
    ~TemporaryOutput() { discard(); }

    bool open(SF_INFO& info) {
        file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
        if (!file_) return false;
        // Overs clip instead of wrapping round when the format is integer.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }
    SNDFILE* file() const { return file_; }
    const fs::path& path() const { return path_; }

    // False, with the reason, when the file could not be completed.
    bool commit(std::string& reason) {
        const int status = sf_close(file_);
        file_ = nullptr;
        if (status != 0) {
            reason = sf_error_number(status);
            discard();
            return false;
        }
        std::error_code ec;
        fs::rename(path_, target_, ec);
        if (ec) {
            reason = ec.message();
            discard();
            return false;
        }
        committed_ = true;
        return true;
    }

    void discard() {
        if (file_) sf_close(file_);
        file_ = nullptr;
        if (!committed_) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }

private:
    fs::path target_;
    fs::path path_;
    SNDFILE* file_ = nullptr;
    bool committed_ = false;
};

// The editor picture, written beside its target and renamed over it only
// when complete, as the sound is.
class TemporaryPicture {
public:
    explicit TemporaryPicture(const fs::path& target) : target_(target) {
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        path_ = folder / ("." + target.filename().string() + ".zive-render-" + std::to_string(getpid()) + ".tmp");
    }
    ~TemporaryPicture() {
        if (!committed_) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    bool write(const editor::headless::Frame& frame) {
        return editor::cairo::write_png(frame.pixels.data(), frame.width, frame.height, frame.width, path_.string());
    }
    bool commit(std::string& reason) {
        std::error_code ec;
        fs::rename(path_, target_, ec);
        if (ec) {
            reason = ec.message();
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    fs::path target_;
    fs::path path_;
    bool committed_ = false;
};

// The picture's name must be usable before any work starts.
std::optional<std::string> picture_path_problem(const render::RenderOptions& options) {
    const fs::path picture(*options.editor_png);
    std::error_code ec;
    if (fs::is_directory(picture, ec)) return "--editor-png " + *options.editor_png + " is a folder";
    const fs::path folder = picture.has_parent_path() ? picture.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        return "--editor-png " + *options.editor_png + ": folder " + folder.string() + " does not exist";
    if (fs::exists(options.output, ec) && fs::equivalent(picture, options.output, ec))
        return "--editor-png " + *options.editor_png + " is OUTPUT itself";
    if (fs::absolute(picture, ec).lexically_normal() == fs::absolute(options.output, ec).lexically_normal())
        return "--editor-png " + *options.editor_png + " is OUTPUT itself";
    return std::nullopt;
}

const char* view_name(render::EditorView view) { return view == render::EditorView::lumora ? "lumora" : "waveform"; }

class Progress {
public:
    Progress(sf_count_t total, bool enabled) : total_(total), enabled_(enabled && total > 0) {}
    void update(sf_count_t done) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100) && done < total_) return;
        last_ = now;
        constexpr int width = 40;
        const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
        const int filled = static_cast<int>(fraction * width);
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%", filled, "########################################",
                     width - filled, "........................................",
                     static_cast<int>(fraction * 100.0));
        std::fflush(stderr);
        shown_ = true;
    }
    void finish() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    sf_count_t total_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

int run(const render::RenderOptions& options) {
    // The source: the input file, or the demo in float WAV.
    std::unique_ptr<Source> source;
    SF_INFO info{};
    std::string source_name;
    bool demo = false;
    if (options.input) {
        const fs::path input(*options.input);
        std::error_code ec;
        if (!fs::exists(input, ec)) return complain(exit_usage, "input file " + *options.input + " does not exist");
        if (fs::is_directory(input, ec)) return complain(exit_usage, "input " + *options.input + " is a folder");
        SNDFILE* file = sf_open(options.input->c_str(), SFM_READ, &info);
        if (!file)
            return complain(exit_usage, "cannot read input " + *options.input + ": " + sf_strerror(nullptr));
        source = std::make_unique<FileSource>(file);
        source_name = *options.input;
        if (info.channels != 1 && info.channels != 2)
            return complain(exit_usage, "input " + *options.input + " has " + std::to_string(info.channels) +
                                            " channels; only mono and stereo are supported");
        if (info.samplerate <= 0)
            return complain(exit_usage, "input " + *options.input + " has no usable sample rate");
    } else {
        auto signal = std::make_unique<DemoSource>(render::make_demo_guitar());
        info.samplerate = 48000;
        info.channels = 2;
        info.frames = signal->frames();
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        source = std::move(signal);
        source_name = "built-in demo";
        demo = true;
    }
    if (options.editor_png)
        if (const auto problem = picture_path_problem(options)) return complain(exit_usage, *problem);
    const int channels = info.channels;
    const double sample_rate = info.samplerate;
    const sf_count_t total_frames = info.frames;

    // The plug-in, with no settings folder: a render never depends on, or
    // touches, the user's saved defaults.
    auto params = std::make_shared<shell::PedalParams>(persist::SettingsFolder{});
    // The render compensates the one latency it activated with.
    shell::PedalPlugin plugin(fw::LatencyChange::needs_restart, params);
    const std::optional<std::size_t> preset = options.preset ? options.preset : demo ? std::optional<std::size_t>(1) : std::nullopt;
    if (preset) {
        const shell::PresetRow& row = shell::preset_table[*preset];
        // The editor shows the preset by the name in the view record.
        params->update_ui_state([&row](persist::UiPersistData& record) { record.selected_preset.assign(row.name); });
        params->distortion.set(row.distortion);
        params->filter.set(row.filter);
        params->volume.set(row.volume);
        params->mix.set(row.dry_wet);
    }
    if (options.distortion) params->distortion.set(*options.distortion);
    if (options.filter) params->filter.set(*options.filter);
    if (options.volume) params->volume.set(*options.volume);
    if (options.mix) params->mix.set(*options.mix);
    if (options.input_gain_db) params->input_gain.set(*options.input_gain_db);
    params->bypass.set(options.bypass ? 1.0f : 0.0f);
    params->live_mode.store(false);

    fw::BufferConfig config;
    config.sample_rate = static_cast<float>(sample_rate);
    config.max_block = options.block;
    config.mode = options.realtime ? fw::ProcessMode::realtime : fw::ProcessMode::offline;
    fw::HeadlessInitContext init;
    if (!plugin.initialize(fw::AudioLayout{static_cast<uint32_t>(channels)}, config, init))
        return complain(exit_failure, "the pedal could not start at " + std::to_string(info.samplerate) + " Hz");
    const sf_count_t latency = init.latency();

    SF_INFO out_info{};
    out_info.samplerate = info.samplerate;
    out_info.channels = channels;
    out_info.format = info.format;
    if (!sf_format_check(&out_info))
        return complain(exit_usage, "cannot write the input's sound format again");
    TemporaryOutput output{fs::path(options.output)};
    if (!output.open(out_info))
        return complain(exit_failure, "cannot write " + options.output + ": " + sf_strerror(nullptr));

    // The editor window, open for the last stretch of the audio: the
    // spectrogram builds its picture tick by tick, and the scope's trace
    // glows in, as on screen.
    constexpr double picture_window_seconds = 1.5;
    const bool length_known = total_frames > 0 && total_frames < SF_COUNT_MAX;
    const double audio_seconds = length_known ? static_cast<double>(total_frames) / sample_rate : 0.0;
    const double picture_start = std::max(0.0, audio_seconds - picture_window_seconds);
    std::unique_ptr<render::EditorPicture> picture;
    if (options.editor_png) {
        std::string error;
        picture = render::EditorPicture::open(plugin, options.view, options.scale, picture_start, error);
        if (!picture) return complain(exit_failure, error);
    }

    const unsigned block = options.block;
    std::vector<float> interleaved(static_cast<size_t>(block) * channels);
    std::vector<float> left(block), right(block);
    float* channel_pointers[2] = {left.data(), right.data()};
    // Plays from the start and cannot restart the plug-in mid-render.
    fw::HeadlessProcessContext context;

    const bool show_progress =
        isatty(fileno(stderr)) && total_frames > static_cast<sf_count_t>((options.realtime ? 2.0 : 20.0) * sample_rate);
    Progress progress(total_frames, show_progress);

    float peak_in = 0.0f;
    float peak_out = 0.0f;
    sf_count_t frames_in = 0;      // taken from the source
    sf_count_t frames_fed = 0;     // handed to the plug-in, silence included
    sf_count_t frames_out = 0;     // written to the output
    bool source_done = false;
    double process_cpu = 0.0;
    const auto started = std::chrono::steady_clock::now();
    auto deadline = started;
    // Drawing the editor is left out of the speed the summary reports.
    std::chrono::steady_clock::duration picture_wall{};
    const auto block_period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(block / sample_rate));

    rt::ScopedFlushToZero flush_to_zero;
    // With latency L the first L frames out are the plug-in's silence; they
    // are dropped and L frames of silence fed after the input to flush it.
    while (!source_done || frames_out < frames_in) {
        if (interrupted.load()) {
            progress.finish();
            return complain(exit_interrupted, "interrupted; no output written");
        }
        sf_count_t got = 0;
        if (!source_done) {
            got = source->read(interleaved.data(), block);
            if (source->failed()) {
                progress.finish();
                return complain(exit_usage, "reading " + source_name + " failed: " + source->error());
            }
            if (got < static_cast<sf_count_t>(block)) source_done = true;
            frames_in += got;
        }
        sf_count_t count = got;
        if (source_done && count == 0) {
            // Flushing: silence, no more than what is still owed.
            const sf_count_t owed = frames_in + latency - frames_fed;
            count = std::min<sf_count_t>(block, std::max<sf_count_t>(owed, 0));
            if (count == 0) break;
            std::fill_n(interleaved.begin(), count * channels, 0.0f);
        }
        for (sf_count_t i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                const float x = interleaved[i * channels + c];
                peak_in = std::max(peak_in, std::abs(x));
                channel_pointers[c][i] = x;
            }
        }

        fw::AudioBuffer buffer{channel_pointers, static_cast<uint32_t>(channels), static_cast<uint32_t>(count)};
        context.play_at(frames_fed, sample_rate);
        const double cpu_before = thread_cpu_seconds();
        plugin.process(buffer, context);
        process_cpu += thread_cpu_seconds() - cpu_before;

        const sf_count_t skip = std::clamp<sf_count_t>(latency - frames_fed, 0, count);
        frames_fed += count;
        // The ticks that fell within this block of the input, as the host's
        // timer would have interleaved them with its process calls.
        if (picture) {
            const double heard = static_cast<double>(std::min(frames_fed, frames_in)) / sample_rate;
            if (heard >= picture_start) {
                const auto drawing = std::chrono::steady_clock::now();
                picture->advance_to(heard);
                picture_wall += std::chrono::steady_clock::now() - drawing;
            }
        }
        const sf_count_t keep = std::min<sf_count_t>(count - skip, std::max<sf_count_t>(frames_in - frames_out, 0));
        for (sf_count_t i = 0; i < keep; ++i) {
            for (int c = 0; c < channels; ++c) {
                const float y = channel_pointers[c][skip + i];
                peak_out = std::max(peak_out, std::abs(y));
                interleaved[i * channels + c] = y;
            }
        }
        if (keep > 0 && sf_writef_float(output.file(), interleaved.data(), keep) != keep) {
            progress.finish();
            return complain(exit_failure, "writing " + options.output + " failed: " + sf_strerror(output.file()));
        }
        frames_out += keep;
        progress.update(frames_out);

        if (options.realtime) {
            // A live host calls once per block period; the worker gets the
            // same time to deliver as it would there.
            deadline += block_period;
            std::this_thread::sleep_until(deadline);
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started - picture_wall).count();
    plugin.deactivate();
    progress.finish();

    // The picture is made in full before either file appears.
    std::optional<TemporaryPicture> picture_file;
    std::string picture_size;
    if (picture) {
        picture->advance_to(static_cast<double>(frames_in) / sample_rate);
        const editor::headless::Frame* frame = picture->frame();
        if (!frame) return complain(exit_failure, "the editor could not be drawn; no output written");
        picture_file.emplace(fs::path(*options.editor_png));
        if (!picture_file->write(*frame))
            return complain(exit_failure, "cannot write " + *options.editor_png + "; no output written");
        picture_size = std::to_string(frame->width) + "x" + std::to_string(frame->height);
        picture.reset();
    }

    std::string reason;
    if (!output.commit(reason)) return complain(exit_failure, "cannot complete " + options.output + ": " + reason);
    if (picture_file && !picture_file->commit(reason))
        return complain(exit_failure, "cannot complete " + *options.editor_png + ": " + reason);

    const double seconds = static_cast<double>(frames_out) / sample_rate;
    char line[512];
    const char* layout = channels == 1 ? "mono" : "stereo";
    if (options.realtime) {
        std::snprintf(line, sizeof line,
                      "%s -> %s: %.2f s %s %d Hz, realtime, block %u, latency %lld compensated | peak in %s, out %s | "
                      "paced at %.2fx real time, audio thread %.1f%% busy",
                      source_name.c_str(), options.output.c_str(), seconds, layout, info.samplerate, block,
                      static_cast<long long>(latency), db_text(peak_in).c_str(), db_text(peak_out).c_str(),
                      wall > 0.0 ? seconds / wall : 0.0, seconds > 0.0 ? 100.0 * process_cpu / seconds : 0.0);
    } else {
        std::snprintf(line, sizeof line,
                      "%s -> %s: %.2f s %s %d Hz, offline, block %u | peak in %s, out %s | %.1fx real time",
                      source_name.c_str(), options.output.c_str(), seconds, layout, info.samplerate, block,
                      db_text(peak_in).c_str(), db_text(peak_out).c_str(), wall > 0.0 ? seconds / wall : 0.0);
    }
    std::string summary = line;
    if (picture_file)
        summary += std::string(" | editor, ") + view_name(options.view) + " view, " + picture_size + " -> " +
                   *options.editor_png;
    std::printf("%s\n", summary.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = render::parse_render_options(args);
    if (auto* message = std::get_if<std::string>(&parsed)) return complain(exit_usage, *message + " (see --help)");
    const render::RenderOptions& options = std::get<render::RenderOptions>(parsed);
    if (options.help) {
        std::fputs(render::usage_text().c_str(), stdout);
        return 0;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        return run(options);
    } catch (const std::exception& e) {
        return complain(exit_failure, e.what());
    }
}
