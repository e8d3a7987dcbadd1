/*
 * Keeps the plug-in and audio settings of a live run and carries them between runs in one JSON
 * file. Construction layers three sources, later ones winning: built-in defaults, then the file
 * read by restore, then the command-line options. The file is checked in full before it is taken
 * over, and a damaged one is renamed aside by keep_damaged so that save can write a fresh one. The
 * flag may_save_ ties reading to saving: once restore or keep_damaged clears it, save does nothing
 * for the rest of the session.
 */
#include "live/session.h"


#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "framework/log.h"
#include "framework/state.h"
#include "live/log.h"

namespace zive::live {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every way a file can fail to be the last run's record; the message says which.
struct Damaged {
    std::string reason;
};

// Keys absent from the object keep the AudioSettings defaults. One bad value throws and discards
// the whole result, so a caller never receives half-read settings.
AudioSettings read_audio(const json& audio) {
    AudioSettings settings;
    if (!audio.is_object()) throw Damaged{"\"audio\" is not an object"};
    for (const auto& [key, value] : audio.items()) {
        if (key == "inputs") {
            // A value that is not a string and a string that names no mode both end as nullopt, so
            // one message covers both.
            const auto mode = value.is_string() ? input_mode_named(value.get<std::string>()) : std::nullopt;
            if (!mode) throw Damaged{"\"inputs\" is neither \"mono\" nor \"stereo\""};
            settings.inputs = *mode;
        } else if (key == "input_device" || key == "output_device") {
            if (!value.is_string()) throw Damaged{"\"" + key + "\" is not a string"};
            (key == "input_device" ? settings.input_device : settings.output_device) = value.get<std::string>();
        } else if (key == "exclusive") {
            if (!value.is_boolean()) throw Damaged{"\"exclusive\" is not true or false"};
            settings.exclusive = value.get<bool>();
        }
        // Unknown keys belong to a later version: ignored.
    }
    return settings;
}

// The keys here have to match those read_audio looks for: a key renamed on one side only would be
// skipped as unknown on reading, and its setting would silently fall back to the default.
json write_audio(const AudioSettings& settings) {
    return json{{"inputs", input_mode_name(settings.inputs)},
                {"input_device", settings.input_device},
                {"output_device", settings.output_device},
                {"exclusive", settings.exclusive}};
}

}  // namespace

LiveSession::LiveSession(const LiveOptions& options, persist::SettingsFolder folder)
    : folder_(std::move(folder)), plugin_(fw::create_pedal_plugin(fw::LatencyChange::while_active)) {
    pedal_ = dynamic_cast<shell::PedalPlugin*>(plugin_.get());
    // Live playing wants no latency unless the user chose otherwise.
    params().live_mode.store(true);
    // This comes after the live_mode default and before the options, because loading the state may
    // overwrite parameters: moved later, it could undo what the command line asked for.
    restore();

    // Each option replaces the restored value only when it was given; otherwise the value from the
    // file, or the default, stays.
    if (options.inputs) audio_.inputs = *options.inputs;
    if (options.engine) params().live_mode.store(*options.engine == EngineChoice::zero_latency);
    if (options.input_device) audio_.input_device = *options.input_device;
    if (options.output_device) audio_.output_device = *options.output_device;
    // With neither flag the restored choice stays. With both, shared wins because it is applied
    // last.
    if (options.exclusive) audio_.exclusive = true;
    if (options.shared) audio_.exclusive = false;

    // The pedal's values as zive-render applies them: a preset first, then
    // each value given.
    shell::PedalParams& p = params();
    const render::RenderOptions& pedal = options.pedal;
    if (pedal.preset) {
        const shell::PresetRow& row = shell::preset_table[*pedal.preset];
        p.update_ui_state([&row](persist::UiPersistData& record) { record.selected_preset.assign(row.name); });
        p.distortion.set(row.distortion);
        p.filter.set(row.filter);
        p.volume.set(row.volume);
        p.mix.set(row.dry_wet);
    }
    // These run after the preset so that they override single values of its row: a preset together
    // with a mix value takes distortion, filter and volume from the row and mix from the option.
    if (pedal.distortion) p.distortion.set(*pedal.distortion);
    if (pedal.filter) p.filter.set(*pedal.filter);
    if (pedal.volume) p.volume.set(*pedal.volume);
    if (pedal.mix) p.mix.set(*pedal.mix);
    if (pedal.input_gain_db) p.input_gain.set(*pedal.input_gain_db);
    if (pedal.bypass) p.bypass.set(1.0f);
}

LiveSession::~LiveSession() = default;

// Without a settings folder there is no path: restore then returns at once and save returns false,
// both without a message.
std::optional<fs::path> LiveSession::file() const {
    if (!folder_) return std::nullopt;
    return *folder_ / live_settings_file;
}

// Ends in one of three ways: no file, and nothing changes; a good file, and both audio_ and the
// plug-in state are taken from it; or a bad one, and a message is said while audio_ keeps its
// defaults.
void LiveSession::restore() {
    const auto path = file();
    if (!path) return;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(*path, ec);
    if (!fs::exists(status)) return;
    // A link is followed for reading, but neither moved nor replaced.
    const bool plain = fs::is_regular_file(status);
    // Passes a regular file, or a link that resolves to one. A directory, a FIFO or a dangling
    // link ends here, before the stream is opened; opening a FIFO for reading could block.
    if (!plain && !(fs::is_symlink(status) && fs::is_regular_file(*path, ec))) {
        may_save_ = false;
        say("settings file " + path->string() + " is not a regular file; starting from the defaults, and leaving it alone");
        return;
    }
    // Saving renames a new file over the path, which would replace the link itself, so a linked
    // file is read but not written for this session.
    if (!plain) may_save_ = false;
    try {
        std::ifstream in(*path, std::ios::binary);
        if (!in) throw Damaged{"it cannot be read"};
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
        // An empty file ends the same way.
        const json document = json::parse(text, nullptr, false);
        if (document.is_discarded()) throw Damaged{"it is not JSON"};
        if (!document.is_object()) throw Damaged{"it is not a JSON object"};
        AudioSettings audio;
        // The audio part is optional, unlike the state below. It goes into a local first, since
        // the state may still be refused.
        if (const auto it = document.find("audio"); it != document.end()) audio = read_audio(*it);
        const auto state = document.find("state");
        if (state == document.end() || !state->is_object()) throw Damaged{"it holds no plug-in state"};
        // Checked whole before anything changes: a state that does not load
        // leaves the plug-in as it was.
        // A refusal is said once, as this file's damage, not also by the
        // framework's log.
        const fw::LogSink sink = fw::set_log_sink(nullptr);
        const bool loaded = fw::load_state(*plugin_, state->dump());
        fw::set_log_sink(sink);
        if (!loaded) throw Damaged{"its plug-in state does not load"};
        // Assigned only after the state has loaded, so a file with good audio settings but a bad
        // state changes neither.
        audio_ = audio;
        restored_ = true;
    } catch (const Damaged& damaged) {
        if (plain) keep_damaged(*path, damaged.reason);
        else say("settings file " + path->string() + " is damaged (" + damaged.reason + "); starting from the defaults, and leaving it alone");
    } catch (const std::exception& e) {
        if (plain) keep_damaged(*path, e.what());
        else say("settings file " + path->string() + " is damaged (" + e.what() + "); starting from the defaults, and leaving it alone");
    }
}

// Tries the path with ".damaged" added, then ".damaged-1" up to ".damaged-999", and takes the
// first free name. If all are taken, or the move fails, the file stays in place and saving is
// turned off.
void LiveSession::keep_damaged(const fs::path& path, const std::string& reason) {
    // Moved aside under a name of its own, so that saving on quit loses
    // nothing the user may want back.
    std::error_code ec;
    fs::path kept;
    for (int n = 0; n < 1000; ++n) {
        fs::path candidate = path;
        candidate += n == 0 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        // The link test is needed as well: exists follows links, so a dangling one would look like
        // a free name.
        if (!fs::exists(candidate, ec) && !fs::is_symlink(candidate, ec)) {
            kept = candidate;
            break;
        }
    }
    bool moved = false;
    if (!kept.empty()) {
        // A link of that name may appear in between: rename would then
        // replace it, so the name is taken first.
        std::ofstream claim(kept, std::ios::binary | std::ios::app);
        // The comma expression closes the claimed file, renames over it and yields whether the
        // rename succeeded. A successful rename clears ec, so an error left by the search above
        // does not count.
        moved = claim && (claim.close(), fs::rename(path, kept, ec), !ec);
    }
    if (moved) {
        say("settings file " + path.string() + " is damaged (" + reason + "); starting from the defaults, it is kept as " +
            kept.string());
    } else {
        may_save_ = false;
        say("settings file " + path.string() + " is damaged (" + reason +
            "); starting from the defaults, and it is left as it is: nothing will be saved over it");
    }
}

// Writes the whole document to a temporary file and renames it over the old one, so a failed write
// leaves the previous settings intact. Returns true only after the rename.
bool LiveSession::save() {
    const auto path = file();
    if (!path || !may_save_) return false;
    try {
        json document;
        document["audio"] = write_audio(audio_);
        // The state arrives as text and is parsed so that it nests as an object, which is what
        // restore requires. Text that is not JSON throws and is reported by the handler below.
        document["state"] = json::parse(fw::save_state(*plugin_));
        const std::string text = document.dump(2) + "\n";

        std::error_code ec;
        // A link, a FIFO or a device of that name is the user's, not a file to replace.
        const fs::file_status status = fs::symlink_status(*path, ec);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            say("settings not saved: " + path->string() + " is not a regular file");
            return false;
        }
        // The error is not looked at here: if the folder cannot be made, opening the temporary
        // file fails and is reported there.
        fs::create_directories(*folder_, ec);
        const fs::path temporary = persist::temporary_path_for(*path);
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Closed before the check because buffered bytes may reach the disk only now; a full
            // disk can show up as late as this.
            out.close();
            if (!out) {
                fs::remove(temporary, ec);
                say("could not write the settings to " + path->string());
                return false;
            }
        }
        fs::rename(temporary, *path, ec);
        if (ec) {
            // A separate code for the clean-up, so that the message still gives the rename's
            // error.
            std::error_code ignored;
            fs::remove(temporary, ignored);
            say("could not save the settings to " + path->string() + ": " + ec.message());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        say(std::string("could not save the settings: ") + e.what());
        return false;
    }
}

}  // namespace zive::live
