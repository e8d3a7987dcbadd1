/*
 * Builds the plug-in's parameters from the product table and a preset row, turns plain values into
 * display text, and converts the editor record and the live-mode flag to and from state fields.
 * Both public constructors end in the private one, which receives the settings already read. The
 * editor record is reached under ui_mutex_, while live_mode is an atomic beside it.
 */
#include "shell/pedal_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace zive::shell {

namespace {

// snprintf cuts at the buffer instead of overrunning it. Even the largest float as a gain fits: a
// sign, 39 digits, ".0" and " dB" make 45 characters.
std::string format_text(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "-0.0" reads as a fault; the level or gain at exactly zero shows "0.0".
double unsigned_zero(double value) { return value == 0.0 ? 0.0 : value; }

// info_of looks this up by product::ParamIndex, so the order has to follow those indices; the null
// entry supplies no text function.
constexpr fw::ValueToText value_texts[product::param_count] = {
    percent_text, filter_text, volume_text, percent_text, input_gain_text, nullptr};

// An index past the table gives row 0. The constructor applies the same rule to default_preset_,
// so the reported index and the default values agree.
const PresetRow& row(std::size_t index) { return preset_table[index < preset_table.size() ? index : 0]; }

// A parameter as the product table describes it, with the default preset's
// value as the default where a preset sets it.
fw::ParamInfo info_of(product::ParamIndex index, const PresetRow& preset) {
    const product::ParamRow& row = product::param(index);
    fw::ParamInfo info;
    info.id = std::string(row.id);
    info.name = std::string(row.name);
    info.kind = row.type == product::ParamType::toggle ? fw::ParamKind::boolean : fw::ParamKind::floating;
    info.min = row.min;
    info.max = row.max;
    info.default_value = preset.value(index).value_or(row.default_value);
    info.step = row.type == product::ParamType::toggle ? 0.0f : row.step;
    info.unit = std::string(row.unit);
    info.to_text = value_texts[index];
    return info;
}

}  // namespace

std::string percent_text(float value) {
    // lround has no defined result for NaN or for values beyond long, hence the zero here and the
    // limits below. 0.256 scales to 25.6 and shows "26%".
    if (std::isnan(value)) value = 0.0f;
    const float scaled = std::clamp(value * 100.0f, -1.0e9f, 1.0e9f);
    return std::to_string(std::lround(scaled)) + "%";
}

double filter_cutoff_hz(float value) {
    const double c = std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0);
    // The inner power bends the control's travel, the outer one moves in equal ratios: 0 gives
    // 20000, 0.5 about 6700 and 1 gives 400 Hz.
    return 20000.0 * std::pow(0.02, std::pow(c, 1.847));
}

std::string filter_text(float value) {
    const double hz = filter_cutoff_hz(value);
    if (hz >= 1000.0) return format_text("%.1f kHz", hz / 1000.0);
    // Rounding first sends exact halves upwards, where printf may round them to even.
    return format_text("%.0f Hz", std::round(hz));
}

std::string volume_text(float value) {
    // Written as a negation so that NaN also lands here.
    if (!(value > 0.0001f)) return "-\u221e dB";
    // A squared taper: 0.5 leaves 0.25 of -60, so "-15.0 dB"; 1 and above show "0.0 dB".
    const double rest = 1.0 - std::min(static_cast<double>(value), 1.0);
    return format_text("%.1f dB", unsigned_zero(-60.0 * rest * rest));
}

std::string input_gain_text(float value) {
    // The plus sign starts above 0.05, so 0.04 reads "0.0 dB" and not "+0.0 dB".
    if (value > 0.05f) return format_text("+%.1f dB", value);
    return format_text("%.1f dB", unsigned_zero(std::isnan(value) ? 0.0 : value));
}

PedalParams::PedalParams() : PedalParams(persist::settings_folder()) {}

PedalParams::PedalParams(const persist::SettingsFolder& folder)
    : PedalParams(folder, persist::read_instance_settings_in(folder)) {}

// Each settings file is read once per instance.
PedalParams::PedalParams(const persist::SettingsFolder& folder, persist::InstanceSettings settings)
    : distortion(info_of(product::distortion_index, row(settings.default_preset))),
      filter(info_of(product::filter_index, row(settings.default_preset))),
      volume(info_of(product::volume_index, row(settings.default_preset))),
      mix(info_of(product::mix_index, row(settings.default_preset))),
      input_gain(info_of(product::input_gain_index, row(settings.default_preset))),
      bypass(info_of(product::bypass_index, row(settings.default_preset))),
      folder_(folder),
      default_preset_(settings.default_preset < preset_table.size() ? settings.default_preset : 0),
      list_{&distortion, &filter, &volume, &mix, &input_gain, &bypass},
      ui_state_(std::move(settings.ui_defaults)) {
    live_mode.store(settings.zero_latency);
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
        // Only the record needs the lock; the flag is read afterwards, so the two fields may stem
        // from slightly different moments.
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
        // Parsing finishes before the lock is taken, and the record is replaced as a whole.
        if (auto record = persist::read_ui_persist(it->second, default_name)) set_ui_state(std::move(*record));
    }
    if (const auto it = fields.find(std::string(persist::live_mode_field)); it != fields.end()) {
        // Storing the flag switches nothing yet: PedalPlugin compares it with the running mode in
        // state_loaded and process.
        if (const auto live = persist::parse_live_mode(it->second)) live_mode.store(*live);
    }
}

}  // namespace zive::shell
