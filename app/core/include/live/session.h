// The plug-in zive-live plays, as the module's factory makes it for hosts
// (the shell's plug-in object with the editor bridge as its view), and what
// it remembers between runs: one file in the settings folder holding the
// state document hosts keep in their projects, and the audio settings.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/plugin.h"
#include "live/options.h"
#include "persist/settings_files.h"
#include "shell/pedal_params.h"
#include "shell/pedal_plugin.h"

namespace zive::live {

inline constexpr const char* live_settings_file = "zive_live.json";

struct AudioSettings {
    InputMode inputs = InputMode::mono;
    std::string input_device;   // WASAPI endpoint names; empty: the default
    std::string output_device;
    bool exclusive = false;
    friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

class LiveSession {
public:
    // [main-thread] Restores the last run from the folder's file, then puts
    // the command line's choices on top. A file that cannot be read as
    // such gives the defaults and one line in the log, and is kept under
    // another name. Without a folder nothing is restored or saved.
    LiveSession(const LiveOptions& options, persist::SettingsFolder folder);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    fw::Plugin& plugin() noexcept { return *plugin_; }
    shell::PedalPlugin& pedal() noexcept { return *pedal_; }
    shell::PedalParams& params() noexcept { return *pedal_->shared_params(); }
    AudioSettings& audio() noexcept { return audio_; }

    // The file's path; nothing when there is no settings folder.
    std::optional<std::filesystem::path> file() const;
    // The last run's file was there and read.
    bool restored() const noexcept { return restored_; }

    // [main-thread] Writes the state document and the audio settings into
    // the file (through a temporary file renamed over it). False, with one
    // line in the log, when it could not.
    bool save();

private:
    void restore();
    void keep_damaged(const std::filesystem::path& path, const std::string& reason);

    persist::SettingsFolder folder_;
    std::unique_ptr<fw::Plugin> plugin_;
    shell::PedalPlugin* pedal_ = nullptr;
    AudioSettings audio_;
    bool restored_ = false;
    bool may_save_ = true;
};

}  // namespace zive::live
