#include "shell/pedal_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace zive::shell {

namespace {

std::string format_text(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "-0.0" reads as a fault; the level or gain at exactly zero shows "0.0".
double unsigned_zero(double value) { return value == 0.0 ? 0.0 : value; }

fw::ParamInfo unit_info(std::string id, std::string name, float default_value, std::string unit,
                        fw::ValueToText to_text) {
    fw::ParamInfo info;
    info.id = std::move(id);
    info.name = std::move(name);
    info.kind = fw::ParamKind::floating;
    info.min = 0.0f;
    info.max = 1.0f;
    info.default_value = default_value;
    info.step = 0.0f;
    info.unit = std::move(unit);
    info.to_text = to_text;
    return info;
}

fw::ParamInfo input_gain_info() {
    fw::ParamInfo info;
    info.id = "input_gain";
    info.name = "Input Gain";
    info.kind = fw::ParamKind::floating;
    info.min = input_gain_min_db;
    info.max = input_gain_max_db;
    info.default_value = 0.0f;
    info.step = input_gain_step_db;
    info.to_text = input_gain_text;
    return info;
}

fw::ParamInfo bypass_info() {
    fw::ParamInfo info;
    info.id = "bypass";
    info.name = "Bypass";
    info.kind = fw::ParamKind::boolean;
    info.default_value = 0.0f;
    return info;
}

const PresetRow& row(std::size_t index) { return preset_table[index < preset_table.size() ? index : 0]; }

}  // namespace

std::string percent_text(float value) {
    if (std::isnan(value)) value = 0.0f;
    const float scaled = std::clamp(value * 100.0f, -1.0e9f, 1.0e9f);
    return std::to_string(std::lround(scaled)) + "%";
}

double filter_cutoff_hz(float value) {
    const double c = std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0);
    return 20000.0 * std::pow(0.02, std::pow(c, 1.847));
}

std::string filter_text(float value) {
    const double hz = filter_cutoff_hz(value);
    if (hz >= 1000.0) return format_text("%.1f kHz", hz / 1000.0);
    return format_text("%.0f Hz", std::round(hz));
}

std::string volume_text(float value) {
    if (!(value > 0.0001f)) return "-\u221e dB";
    const double rest = 1.0 - std::min(static_cast<double>(value), 1.0);
    return format_text("%.1f dB", unsigned_zero(-60.0 * rest * rest));
}

std::string input_gain_text(float value) {
    if (value > 0.05f) return format_text("+%.1f dB", value);
    return format_text("%.1f dB", unsigned_zero(std::isnan(value) ? 0.0 : value));
}

PedalParams::PedalParams() : PedalParams(persist::settings_folder()) {}

PedalParams::PedalParams(const persist::SettingsFolder& folder)
    : PedalParams(folder, persist::read_default_preset_in(folder)) {}

PedalParams::PedalParams(const persist::SettingsFolder& folder, std::size_t preset)
    : distortion(unit_info("distortion", "Distortion", row(preset).distortion, "%", percent_text)),
      filter(unit_info("filter", "Filter", row(preset).filter, "", filter_text)),
      volume(unit_info("volume", "Volume", row(preset).volume, "", volume_text)),
      mix(unit_info("mix", "Dry / Wet", row(preset).dry_wet, "%", percent_text)),
      input_gain(input_gain_info()),
      bypass(bypass_info()),
      folder_(folder),
      default_preset_(preset < preset_table.size() ? preset : 0),
      list_{&distortion, &filter, &volume, &mix, &input_gain, &bypass},
      ui_state_(persist::load_ui_defaults_in(folder)) {
    live_mode.store(persist::read_zero_latency_in(folder));
}

persist::UiPersistData PedalParams::ui_state() const {
    std::lock_guard lock(ui_mutex_);
    return ui_state_;
}

void PedalParams::set_ui_state(persist::UiPersistData record) {
    std::lock_guard lock(ui_mutex_);
    ui_state_ = std::move(record);
}

fw::FieldMap PedalParams::save_fields() const {
    fw::FieldMap fields;
    std::optional<std::string> ui_text;
    {
        std::lock_guard lock(ui_mutex_);
        ui_text = persist::write_ui_persist_compact(ui_state_);
    }
    if (ui_text) fields.emplace(persist::ui_state_field, std::move(*ui_text));
    fields.emplace(persist::live_mode_field, persist::live_mode_text(live_mode.load()));
    return fields;
}

void PedalParams::load_fields(const fw::FieldMap& fields) {
    if (const auto it = fields.find(std::string(persist::ui_state_field)); it != fields.end()) {
        // A record without "selected_preset" takes the current default preset.
        const auto default_name = preset_table[persist::read_default_preset_in(folder_) % preset_table.size()].name;
        if (auto record = persist::read_ui_persist(it->second, default_name)) set_ui_state(std::move(*record));
    }
    if (const auto it = fields.find(std::string(persist::live_mode_field)); it != fields.end()) {
        if (const auto live = persist::parse_live_mode(it->second)) live_mode.store(*live);
    }
}

}  // namespace zive::shell
