// zive-render: runs the pedal plug-in over a sound file, the way a host
// renders: offline by default, or at the audio clock with the worker engine.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cairo_canvas.h"
#include "demo_guitar.h"
#include "editor_picture.h"
#include "framework/headless_host.h"
#include "output_target.h"
#include "render_loop.h"
#include "render_options.h"
#include "shell/pedal_plugin.h"
#include "sound_formats.h"
#include "sound_input.h"

namespace {

namespace fs = std::filesystem;
using namespace zive;
using render::Destination;

constexpr const char* program = "zive-render";
constexpr int exit_usage = 2;    // bad arguments or input; no output written
constexpr int exit_failure = 1;  // the render itself failed; no output written

// The signal that asks the render to stop, or 0.
std::atomic<int> stop_signal{0};

// Only stores the number, since little else is allowed in a signal handler. A later signal
// replaces an earlier one, and the main code polls the value.
extern "C" void on_signal(int signal_number) { stop_signal.store(signal_number); }

// Without SA_RESTART, so that a wait for a FIFO's reader ends too.
void catch_stop_signals() {
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // SIGPIPE too: a closed stdout then fails the summary's write, which
    // comes after the file is complete.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(signal_number, &action, nullptr);
}

// Follows the shell's convention of 128 plus the signal number, so SIGINT (2) exits with 130 and
// SIGTERM (15) with 143.
int interrupted() {
    std::fprintf(stderr, "%s: interrupted; no output written\n", program);
    return 128 + stop_signal.load();
}

// Hands the status back so that a caller can report and return in one statement.
int complain(int status, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return status;
}

// The attribute has the compiler check the arguments against the format, as it does for printf.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the second pass needs its own copy, taken beforehand.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    // The size + 1 covers the terminating zero, which lands on the one the string already keeps
    // behind its last character. Without it the last character would be cut.
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string db_text(float peak) {
    // Written as a negation so that zero never reaches log10. A peak of 1.0 gives 0.0 dBFS and 0.5
    // gives -6.0 dBFS.
    if (!(peak > 0.0f)) return "-inf dBFS";
    return printed("%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
}

// The sound file being written, on a staged file.
class SoundFileSink final : public render::FrameSink {
public:
    // info comes by value because sf_open_fd may change it. SF_FALSE leaves the descriptor open
    // after sf_close: it belongs to the staged file, which is still to be delivered.
    static std::unique_ptr<SoundFileSink> open(int fd, SF_INFO info, std::string& error) {
        SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (!file) {
            error = sf_strerror(nullptr);
            return nullptr;
        }
        // Overs clip instead of wrapping round when the format is integer.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // The mark that lets the next render replace this file; a container
        // without a software string simply has none.
        sf_set_string(file, SF_STR_SOFTWARE, render::software_tag().c_str());
        return std::unique_ptr<SoundFileSink>(new SoundFileSink(file));
    }
    ~SoundFileSink() override {
        // Reached with an open file only when the render is given up before close(); the result no
        // longer matters then.
        if (file_) sf_close(file_);
    }
    bool write(const float* interleaved, sf_count_t frames) override {
        // A partial write counts as a failure, for instance on a full disk.
        return sf_writef_float(file_, interleaved, frames) == frames;
    }
    std::string error() const override { return sf_strerror(file_); }
    // False, with the reason, when the file could not be completed.
    bool close(std::string& reason) {
        // sf_close finishes the header and flushes, so errors can still show up here. The handle
        // is gone afterwards, whatever the result, hence the null pointer for the destructor and
        // the reason looked up by number. write() and error() must not be called after this.
        const int status = sf_close(file_);
        file_ = nullptr;
        if (status != 0) reason = sf_error_number(status);
        return status == 0;
    }

private:
    explicit SoundFileSink(SNDFILE* file) : file_(file) {}
    SNDFILE* file_;
};

// A file on its way to a destination: staged beside it and put in its
// place, or staged aside and written into a device or FIFO.
struct Delivery {
    // Stays null until prepare() is called, which is how run() skips the picture when none was
    // asked for. It points at the caller's Destination, which has to outlive this object.
    const Destination* destination = nullptr;
    std::unique_ptr<render::StagedFile> staged;
    int stream = -1;  // the device or FIFO, open for writing

    // Needs spelling out because the deleted copy constructor suppresses the implicit one. Copies
    // are barred since two objects would close the same descriptor.
    Delivery() = default;
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery() {
        if (stream >= 0) close(stream);
    }

    // Before any work: somewhere to write, with the system's reason if not.
    std::optional<std::string> prepare(const Destination& target) {
        // The order of use is prepare(), open_stream(), writing into the staged file, then
        // deliver(). Leaving before deliver() means the destination itself has received no data.
        destination = &target;
        std::string error;
        if (target.kind == Destination::Kind::stream) {
            // A device or FIFO is written into rather than replaced, so its staged file need not
            // lie in the same folder.
            const fs::path folder = render::staging_folder_for_streams();
            staged = render::StagedFile::create(folder, error);
            if (!staged) return "cannot stage in folder " + folder.string() + ": " + error;
            return std::nullopt;
        }
        staged = render::StagedFile::create(target.folder, error);
        if (!staged) return "cannot write into folder " + target.folder.string() + ": " + error;
        // Only a file that is being replaced has an owner and group to carry over.
        if (target.kind == Destination::Kind::regular) staged->take_owner(target.owner, target.group);
        return std::nullopt;
    }

    // A FIFO waits here for its reader. False with the reason.
    bool open_stream(std::string& reason) {
        // Nothing to open for a file that is published by path; stream stays -1.
        if (destination->kind != Destination::Kind::stream) return true;
        stream = render::open_stream(destination->name, reason);
        return stream >= 0;
    }

    bool deliver(std::string& reason) {
        // The stop signal goes along because copying into a slow FIFO reader can take long and has
        // to stay interruptible.
        if (destination->kind == Destination::Kind::stream) return staged->copy_into(stream, stop_signal, reason);
        // A replaced file's permissions stay; a new one gets what the umask leaves.
        const mode_t mode =
            destination->kind == Destination::Kind::regular ? destination->permissions & 0777 : new_file_mode();
        return staged->publish(destination->path, mode, reason);
    }

    static mode_t new_file_mode() {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644. The mask belongs to the whole process, so another thread creating a
        // file in between would see 0.
        const mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }
};

// Why OUTPUT may not be written, or nothing.
std::optional<std::string> output_problem(const render::RenderOptions& options, const Destination& output,
                                          const std::optional<render::FileIdentity>& input) {
    // The checks run from what --force cannot change, such as the kind of destination or its being
    // INPUT, to what it can. The existing file is opened only when the cheaper checks have not
    // settled the matter.
    const std::string& name = options.output;
    switch (output.kind) {
        case Destination::Kind::folder: return "OUTPUT " + name + " is a folder";
        case Destination::Kind::block_device: return "OUTPUT " + name + " is a block device; zive-render writes no disk";
        case Destination::Kind::socket: return "OUTPUT " + name + " is a socket";
        // Only the parent folder must exist; with no file there, there is nothing to protect and
        // the other checks are skipped.
        case Destination::Kind::absent: {
            std::error_code ec;
            if (!fs::is_directory(output.folder, ec))
                return "OUTPUT " + name + ": folder " + output.folder.string() + " does not exist";
            return std::nullopt;
        }
        case Destination::Kind::stream:
        case Destination::Kind::regular: break;
    }
    // Compares device and inode rather than names, so a hard link or another spelling of the path
    // is caught too. It stands before the --force test because replacing INPUT is refused even
    // then.
    if (input && output.identity == input)
        return "OUTPUT " + name + " is INPUT " + *options.input + " itself; give another OUTPUT";
    if (output.kind != Destination::Kind::regular || options.force) return std::nullopt;
    if (output.read_only) return "OUTPUT " + name + " is read-only (--force replaces it)";
    // An empty file has nothing to lose, as when another tool created the name in advance, so it
    // needs no mark.
    if (output.size == 0) return std::nullopt;
    const render::ExistingFile existing = render::inspect_existing(name);
    // Both are needed: the file must open as sound and carry the renderer's software string.
    if (existing.is_sound && render::written_by_renderer(existing.software)) return std::nullopt;
    const std::string what = existing.is_sound ? "is a sound file" : "is a file";
    // A single name may well be meant as the input, so this message spells out the command that
    // would render it.
    if (!options.input)
        return "OUTPUT " + name + " exists and " + what +
               " zive-render did not write; with one file named, the demo would replace it. To render it, "
               "give INPUT and OUTPUT: zive-render " + name + " OUTPUT (--force replaces it)";
    return "OUTPUT " + name + " exists and " + what + " zive-render did not write (--force replaces it)";
}

std::optional<std::string> picture_problem(const render::RenderOptions& options, const Destination& picture,
                                           const Destination& output,
                                           const std::optional<render::FileIdentity>& input) {
    // Call only when options.editor_png is set. OUTPUT's kind need not have been checked yet.
    const std::string label = "--editor-png " + *options.editor_png;
    switch (picture.kind) {
        case Destination::Kind::folder: return label + " is a folder";
        case Destination::Kind::block_device: return label + " is a block device; zive-render writes no disk";
        case Destination::Kind::socket: return label + " is a socket";
        // Leaves the switch instead of returning, because a picture that does not exist yet can
        // still share its place with OUTPUT or have the wrong extension.
        case Destination::Kind::absent: {
            std::error_code ec;
            if (!fs::is_directory(picture.folder, ec))
                return label + ": folder " + picture.folder.string() + " does not exist";
            break;
        }
        case Destination::Kind::stream:
        case Destination::Kind::regular: break;
    }
    if (input && picture.identity == input) return label + " is INPUT itself";
    // Needed besides the identity test, since two names for one file that is still absent have no
    // inode to compare.
    if (render::same_place(picture, output)) return label + " is OUTPUT itself";
    if (!render::names_a_png(*options.editor_png))
        return label + ": the picture is a PNG; give a name ending in .png";
    // Unlike OUTPUT, an existing picture that is writable is replaced without asking who wrote it.
    if (picture.kind == Destination::Kind::regular && picture.read_only && !options.force)
        return label + " is read-only (--force replaces it)";
    return std::nullopt;
}

// The identity of what stdout writes into.
std::optional<render::FileIdentity> stdout_identity() {
    struct stat st{};
    // Fails when the process was started with stdout closed; there is no identity to compare then.
    if (fstat(STDOUT_FILENO, &st) != 0) return std::nullopt;
    return render::FileIdentity{st.st_dev, st.st_ino};
}

const char* view_name(render::EditorView view) { return view == render::EditorView::lumora ? "lumora" : "waveform"; }

// Draws one line on stderr over and over, going back with \r. Call finish() before printing
// anything else there, or the texts run together.
class Progress {
public:
    // `total` frames, or unknown (0): then the seconds processed.
    Progress(sf_count_t total, double sample_rate, bool enabled)
        : total_(total), sample_rate_(sample_rate), enabled_(enabled) {}
    void update(sf_count_t done) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        // The first call draws at once; later ones wait 100 ms, so that small blocks do not flood
        // the terminal. Reaching a known total draws regardless, so the bar gets to 100%.
        if (shown_ && now - last_ < std::chrono::milliseconds(100) && (total_ == 0 || done < total_)) return;
        last_ = now;
        if (total_ > 0) {
            constexpr int width = 40;
            // Capped because an input may hold more frames than it declared, and filled beyond 40
            // would make the second width negative.
            const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
            const int filled = static_cast<int>(fraction * width);
            // The precision in %.*s cuts the two 40-character strings to length: at a fraction of
            // 0.25 it prints 10 marks, 30 dots and " 25%".
            std::fprintf(stderr, "\r[%.*s%.*s] %3d%%", filled, "########################################",
                         width - filled, "........................................",
                         static_cast<int>(fraction * 100.0));
        } else {
            std::fprintf(stderr, "\r%.1f s processed", static_cast<double>(done) / sample_rate_);
        }
        std::fflush(stderr);
        shown_ = true;
    }
    void finish() {
        // \033[K erases the line from the cursor on, leaving a clean line for the next message.
        // Nothing is sent when no bar was drawn, so redirected output stays free of control codes.
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    sf_count_t total_;
    double sample_rate_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Between the blocks: the editor's ticks, and the progress line.
class Between final : public render::LoopObserver {
public:
    // picture may be null when none was asked for. Both it and progress are borrowed and must
    // outlive the loop.
    Between(render::EditorPicture* picture, double picture_start, double sample_rate, Progress& progress)
        : picture_(picture), picture_start_(picture_start), sample_rate_(sample_rate), progress_(progress) {}
    void block_done(sf_count_t heard, sf_count_t written) override {
        const auto started = std::chrono::steady_clock::now();
        if (picture_) {
            // The editor's clock is the input position in seconds, not the wall clock, so the
            // picture does not depend on how fast the render runs.
            const double seconds = static_cast<double>(heard) / sample_rate_;
            if (seconds >= picture_start_) picture_->advance_to(seconds);
        }
        progress_.update(written);
        spent += std::chrono::steady_clock::now() - started;
    }
    // Total time taken by the picture and the progress line. run() subtracts it, so the reported
    // speed is the render's alone.
    std::chrono::steady_clock::duration spent{};

private:
    render::EditorPicture* picture_;
    double picture_start_;
    double sample_rate_;
    Progress& progress_;
};

// Gathers and refuses first, renders second, delivers last. The sound and the picture are written
// to staged files and delivered only once both are complete, so the early returns before that
// leave OUTPUT's contents as they were. Returns the process's exit status.
int run(const render::RenderOptions& options) {
    // The source: the input file, or the demo in float WAV.
    std::unique_ptr<render::Source> source;
    render::InputFormat input_format;
    std::string source_name;
    std::optional<render::FileIdentity> input_identity;
    bool demo = false;
    if (options.input) {
        const fs::path input(*options.input);
        std::error_code ec;
        // The error_code overloads keep a path that cannot be examined from throwing; it is then
        // reported as missing.
        if (!fs::exists(input, ec)) return complain(exit_usage, "input file " + *options.input + " does not exist");
        if (fs::is_directory(input, ec)) return complain(exit_usage, "input " + *options.input + " is a folder");
        // Kept for the later checks that neither OUTPUT nor the picture is this same file.
        input_identity = render::identity_of(*options.input);
        std::string error;
        source = render::FileSource::open(*options.input, input_format, error);
        if (!source) return complain(exit_usage, "cannot read input " + *options.input + ": " + error);
        source_name = *options.input;
        if (const auto problem = render::input_problem(input_format, *options.input))
            return complain(exit_usage, *problem);
    } else {
        render::DemoSignal signal = render::make_demo_guitar();
        input_format.sample_rate = signal.sample_rate;
        input_format.channels = signal.channels;
        // The demo has no file behind it, so it is described as a float WAV for output_format() to
        // start from. With "x.flac" as OUTPUT this ends in 24 bits, as FLAC takes no float.
        input_format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        auto memory = std::make_unique<render::MemorySource>(std::move(signal.interleaved), input_format.channels);
        // Read before the next line moves memory away.
        input_format.frames = memory->frames();
        source = std::move(memory);
        source_name = "built-in demo";
        demo = true;
    }

    // Where the files go, all refused before any work if they cannot.
    auto inspected = render::inspect_destination(options.output);
    if (auto* error = std::get_if<std::string>(&inspected))
        return complain(exit_usage, "cannot use OUTPUT " + options.output + ": " + *error);
    // Copied into a variable declared before the deliveries, because a Delivery keeps a pointer to
    // it and must be destroyed first.
    const Destination output = std::get<Destination>(inspected);
    std::optional<Destination> picture_target;
    if (options.editor_png) {
        auto picture = render::inspect_destination(*options.editor_png);
        if (auto* error = std::get_if<std::string>(&picture))
            return complain(exit_usage, "cannot use --editor-png " + *options.editor_png + ": " + *error);
        picture_target = std::get<Destination>(picture);
        if (const auto problem = picture_problem(options, *picture_target, output, input_identity))
            return complain(exit_usage, *problem);
    }
    if (const auto problem = output_problem(options, output, input_identity)) return complain(exit_usage, *problem);

    const int channels = input_format.channels;
    const double sample_rate = input_format.sample_rate;
    const auto format = render::output_format(input_format.format, options.output, channels, input_format.sample_rate);
    if (!format) return complain(exit_usage, "cannot write the input's sound format into " + options.output);

    // Declared before the sink, so the sink is destroyed first on every return and its sf_close
    // still has the staged file behind its descriptor.
    Delivery sound_delivery;
    if (const auto problem = sound_delivery.prepare(output))
        return complain(exit_usage, "OUTPUT " + options.output + ": " + *problem);
    Delivery picture_delivery;
    if (picture_target)
        if (const auto problem = picture_delivery.prepare(*picture_target))
            return complain(exit_usage, "--editor-png " + *options.editor_png + ": " + *problem);
    SF_INFO out_info{};
    out_info.samplerate = input_format.sample_rate;
    out_info.channels = channels;
    out_info.format = *format;
    std::string error;
    // The sink writes into the staged file whatever OUTPUT is, which also gives libsndfile a file
    // it can seek in when OUTPUT itself is a FIFO.
    auto sink = SoundFileSink::open(sound_delivery.staged->descriptor(), out_info, error);
    if (!sink)
        return complain(exit_usage, "cannot write " + options.output + " as " + render::container_name(*format) +
                                        " at " + std::to_string(input_format.sample_rate) + " Hz: " + error);
    // Comes after the other refusals on the arguments, as opening a FIFO can block until someone
    // reads it and a reader should not be woken for a render that is then refused.
    for (Delivery* delivery : {&sound_delivery, &picture_delivery}) {
        if (!delivery->destination || delivery->open_stream(error)) continue;
        // A signal ends the wait with an error as well, so the flag tells a stop request from a
        // real failure.
        if (stop_signal.load() != 0) return interrupted();
        return complain(exit_usage, "cannot write into " + delivery->destination->name + ": " + error);
    }

    // The plug-in, with no settings folder: a render never depends on, or
    // touches, the user's saved defaults.
    auto params = std::make_shared<shell::PedalParams>(persist::SettingsFolder{});
    // The render compensates the one latency it activated with.
    shell::PedalPlugin plugin(fw::LatencyChange::needs_restart, params);
    // An explicit preset wins; the demo falls back on table row 1, and an input file without
    // --preset keeps the parameters' defaults.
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
    // After the preset, so that single values given on the command line override its row.
    if (options.distortion) params->distortion.set(*options.distortion);
    if (options.filter) params->filter.set(*options.filter);
    if (options.volume) params->volume.set(*options.volume);
    if (options.mix) params->mix.set(*options.mix);
    if (options.input_gain_db) params->input_gain.set(*options.input_gain_db);
    params->bypass.set(options.bypass ? 1.0f : 0.0f);
    params->live_mode.store(false);

    fw::BufferConfig config;
    config.sample_rate = static_cast<float>(sample_rate);
    // The most frames the plug-in is prepared to take in one call; settings.block below has to
    // stay within it.
    config.max_block = options.block;
    config.mode = options.realtime ? fw::ProcessMode::realtime : fw::ProcessMode::offline;
    fw::HeadlessInitContext init;
    if (!plugin.initialize(fw::AudioLayout{static_cast<uint32_t>(channels)}, config, init))
        return complain(exit_failure, "the pedal could not start at " + std::to_string(input_format.sample_rate) + " Hz");
    // Available only after initialize(), which reports it through the context. The loop uses it to
    // drop the lag at the start and to feed as much silence at the end.
    const sf_count_t latency = init.latency();

    // The editor window, open for the last stretch of the audio: the
    // spectrogram builds its picture tick by tick, and the scope's trace
    // glows in, as on screen.
    constexpr double picture_window_seconds = 1.5;
    const bool length_known = render::length_known(input_format);
    // An unknown length counts as 0 seconds, which puts picture_start at 0 and keeps the editor
    // ticking through the whole render. A 10 s input starts it at 8.5 s, a 1 s input at 0.
    const double audio_seconds = length_known ? static_cast<double>(input_format.frames) / sample_rate : 0.0;
    const double picture_start = std::max(0.0, audio_seconds - picture_window_seconds);
    std::unique_ptr<render::EditorPicture> picture;
    if (options.editor_png) {
        picture = render::EditorPicture::open(plugin, options.view, options.scale, picture_start, error);
        if (!picture) return complain(exit_failure, error);
    }

    // A bar for a long render of known length, seconds for one of unknown length.
    const sf_count_t bar_frames = length_known ? input_format.frames : 0;
    // Shown only on a terminal. At 48 kHz an offline render needs more than 960000 frames (20 s)
    // for a bar, a realtime one more than 96000 (2 s), because it takes as long as the sound
    // lasts.
    const bool show_progress =
        isatty(fileno(stderr)) &&
        (!length_known || bar_frames > static_cast<sf_count_t>((options.realtime ? 2.0 : 20.0) * sample_rate));
    Progress progress(bar_frames, sample_rate, show_progress);
    Between between(picture.get(), picture_start, sample_rate, progress);

    // The reader and the loop only borrow the source and the sink, which stay owned here until
    // run() returns.
    render::InputReader reader(*source, input_format, source_name);
    render::LoopSettings settings;
    settings.block = options.block;
    settings.channels = channels;
    settings.sample_rate = sample_rate;
    settings.latency = latency;
    settings.paced = options.realtime;
    const auto started = std::chrono::steady_clock::now();
    const render::LoopOutcome outcome = render::run_render_loop(plugin, reader, *sink, settings, stop_signal, &between);
    // Time spent in the observer between blocks is taken off: 5 s elapsed with 1 s of drawing
    // counts as 4 s.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started - between.spent).count();
    progress.finish();
    // Read while the plug-in is still active, and guarded because there may be no active engine.
    const std::uint64_t bridged = plugin.active_engine() ? plugin.active_engine()->frames_bridged() : 0;
    plugin.deactivate();
    // The endings other than complete return before any deliver(), which is what makes "no output
    // written" true. A failed read counts as bad input and gives the usage status.
    switch (outcome.ending) {
        case render::LoopOutcome::Ending::complete: break;
        case render::LoopOutcome::Ending::interrupted: return interrupted();
        case render::LoopOutcome::Ending::read_failed: return complain(exit_usage, outcome.message + "; no output written");
        case render::LoopOutcome::Ending::write_failed:
            return complain(exit_failure, "writing " + options.output + " failed: " + outcome.message);
    }

    // The picture is made in full before either file appears.
    std::string picture_size;
    if (picture) {
        // Brings the editor to the exact end of the input. It also gives the picture its last
        // update when the final block was short.
        picture->advance_to(static_cast<double>(reader.frames_read()) / sample_rate);
        const editor::headless::Frame* frame = picture->frame();
        if (!frame) return complain(exit_failure, "the editor could not be drawn; no output written");
        // Written through the staged file's own name, so a failure half way leaves no broken
        // picture at the destination. The width is passed a second time as the row stride, in
        // pixels.
        if (!editor::cairo::write_png(frame->pixels.data(), frame->width, frame->height, frame->width,
                                      picture_delivery.staged->open_name()))
            return complain(exit_failure, "cannot write " + *options.editor_png + "; no output written");
        picture_size = std::to_string(frame->width) + "x" + std::to_string(frame->height);
        picture.reset();
    }
    std::string reason;
    // Has to come before deliver(): until sf_close has finished the header, the staged file is not
    // a complete sound file.
    if (!sink->close(reason)) return complain(exit_failure, "cannot complete " + options.output + ": " + reason);
    // The last look at the signal before OUTPUT is touched, for a stop that arrived while the
    // picture was drawn or the file completed.
    if (stop_signal.load() != 0) return interrupted();
    if (!sound_delivery.deliver(reason)) {
        // A FIFO whose reader went away raises SIGPIPE too; that is the
        // write's failure, not a request to stop.
        if (stop_signal.load() != 0 && stop_signal.load() != SIGPIPE) return interrupted();
        return complain(exit_failure, "cannot complete " + options.output + ": " + reason);
    }
    // OUTPUT is already in place by now, so a failure here concerns the picture alone, though the
    // exit status still reports it.
    if (picture_target && !picture_delivery.deliver(reason))
        return complain(exit_failure, "cannot complete " + *options.editor_png + ": " + reason);

    const double seconds = static_cast<double>(outcome.frames_out) / sample_rate;
    const char* layout = channels == 1 ? "mono" : "stereo";
    std::string summary = printed("%s -> %s: %.2f s %s %d Hz, %s", source_name.c_str(), options.output.c_str(),
                                  seconds, layout, input_format.sample_rate,
                                  render::container_name(*format).c_str());
    if (options.realtime)
        summary += printed(", realtime, block %u, latency %lld compensated, %llu frames bridged", options.block,
                           static_cast<long long>(latency), static_cast<unsigned long long>(bridged));
    else
        summary += printed(", offline, block %u, %llu frames bridged", options.block,
                           static_cast<unsigned long long>(bridged));
    // The input peak comes from the reader's tally and the output peak from the loop's; both leave
    // non-finite samples out.
    summary += " | peak in " + db_text(reader.tally().peak) + ", out " + db_text(outcome.output.peak);
    if (reader.tally().non_finite > 0)
        summary += printed(" | %llu non-finite input samples taken as silence",
                           static_cast<unsigned long long>(reader.tally().non_finite));
    if (outcome.output.non_finite > 0)
        summary += printed(" | %llu non-finite output samples",
                           static_cast<unsigned long long>(outcome.output.non_finite));
    // The ratios are guarded against an empty render. Ten seconds of sound with 2.5 s of CPU time
    // inside process shows as 25.0% busy.
    if (options.realtime)
        summary += printed(" | paced at %.2fx real time, audio thread %.1f%% busy", wall > 0.0 ? seconds / wall : 0.0,
                           seconds > 0.0 ? 100.0 * outcome.process_cpu_seconds / seconds : 0.0);
    else
        summary += printed(" | %.1fx real time", wall > 0.0 ? seconds / wall : 0.0);
    if (picture_target)
        summary += std::string(" | editor, ") + view_name(options.view) + " view, " + picture_size + " -> " +
                   *options.editor_png;
    // Where stdout is OUTPUT itself the summary goes beside it; where it is
    // a closed pipe the summary is lost and the render still done.
    const bool stdout_is_output = output.identity && stdout_identity() == output.identity;
    std::FILE* destination = stdout_is_output ? stderr : stdout;
    std::fprintf(destination, "%s\n", summary.c_str());
    std::fflush(destination);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The views point into argv, which lasts as long as the process; the parser copies into
    // strings what it keeps.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = render::parse_render_options(args);
    if (auto* message = std::get_if<std::string>(&parsed)) return complain(exit_usage, *message + " (see --help)");
    const render::RenderOptions& options = std::get<render::RenderOptions>(parsed);
    // Answered before the signal handlers are installed and before any file is looked at.
    if (options.help) {
        std::fputs(render::usage_text().c_str(), stdout);
        return 0;
    }
    // Set before run(), which may block on a FIFO and holds staged files; from here on a stop
    // signal leads to an orderly return instead of killing the process.
    catch_stop_signals();
    try {
        return run(options);
    } catch (const std::exception& e) {
        return complain(exit_failure, e.what());
    }
}
