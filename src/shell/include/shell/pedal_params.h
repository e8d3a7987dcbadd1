// The pedal's parameter set: six parameters, the persisted editor record
// and the live-mode flag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "framework/param.h"
#include "framework/plugin.h"
#include "persist/settings_files.h"
#include "persist/ui_persist.h"
#include "product/parameters.h"

namespace zive::shell {

// The product table's names, where the shell and its users look for them.
using product::param_count;
using product::ParamIndex;
using product::preset_table;
using product::PresetRow;

// Display texts of the plain values.
std::string percent_text(float value);     // Distortion, Dry / Wet
std::string filter_text(float value);      // cutoff in Hz or kHz
std::string volume_text(float value);      // level in dB
std::string input_gain_text(float value);  // signed gain in dB
// The Filter control's cutoff, 20 kHz at 0 down to 400 Hz at 1.
double filter_cutoff_hz(float value);

class PedalParams {
public:
    // [main-thread] Reads the default preset, the editor defaults and the
    // zero-latency switch from the user's settings folder.
    PedalParams();
    // [main-thread] The same from the given folder (nothing: no folder).
    explicit PedalParams(const persist::SettingsFolder& folder);
    PedalParams(const PedalParams&) = delete;
    PedalParams& operator=(const PedalParams&) = delete;

    fw::Param distortion;
    fw::Param filter;
    fw::Param volume;
    fw::Param mix;
    fw::Param input_gain;
    fw::Param bypass;

    std::span<fw::Param* const> list() const noexcept { return list_; }

    // Zero-latency mode requested (editor switch, saved state, settings file).
    std::atomic<bool> live_mode{false};

    // The preset row whose values became the defaults at construction.
    std::size_t default_preset_index() const noexcept { return default_preset_; }
    const persist::SettingsFolder& settings_folder() const noexcept { return folder_; }

    // [thread-safe, !audio-thread] The editor record under its lock.
    persist::UiPersistData ui_state() const;
    void set_ui_state(persist::UiPersistData record);
    template <typename Change>
    void update_ui_state(Change&& change) {
        std::lock_guard lock(ui_mutex_);
        change(ui_state_);
    }

    // [main-thread] The "fields" of the state document: "live-mode" and,
    // unless it cannot be written, "ui-state".
    fw::FieldMap save_fields() const;
    // [main-thread] A field that does not parse leaves its value as it was;
    // unknown keys are ignored.
    void load_fields(const fw::FieldMap& fields);

private:
    PedalParams(const persist::SettingsFolder& folder, persist::InstanceSettings settings);

    persist::SettingsFolder folder_;
    std::size_t default_preset_ = 0;
    std::array<fw::Param*, param_count> list_;
    mutable std::mutex ui_mutex_;
    persist::UiPersistData ui_state_;
};

}  // namespace zive::shell
