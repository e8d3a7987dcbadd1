// The pedal's parameters and presets: the one table the parameter set, the
// presets, the persistence, the engines and the editor bridge read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zive::product {

// Index order: host order, and the editor's parameter index.
enum ParamIndex : uint32_t {
    distortion_index = 0,
    filter_index = 1,
    volume_index = 2,
    mix_index = 3,
    input_gain_index = 4,
    bypass_index = 5,
    param_count = 6,
};

enum class ParamType { real, toggle };

struct ParamRow {
    std::string_view id;
    std::string_view name;
    ParamType type;
    float min;
    float max;
    float default_value;  // where a preset sets the parameter, the default preset's value wins
    float step;           // 0: continuous
    std::string_view unit;
    bool in_presets;
    uint32_t editor_index;
};

inline constexpr std::array<ParamRow, param_count> param_table = {{
    {"distortion", "Distortion", ParamType::real, 0.0f, 1.0f, 0.0f, 0.0f, "%", true, distortion_index},
    {"filter", "Filter", ParamType::real, 0.0f, 1.0f, 0.0f, 0.0f, "", true, filter_index},
    {"volume", "Volume", ParamType::real, 0.0f, 1.0f, 1.0f, 0.0f, "", true, volume_index},
    {"mix", "Dry / Wet", ParamType::real, 0.0f, 1.0f, 1.0f, 0.0f, "%", true, mix_index},
    {"input_gain", "Input Gain", ParamType::real, -12.0f, 24.0f, 0.0f, 0.1f, "", false, input_gain_index},
    {"bypass", "Bypass", ParamType::toggle, 0.0f, 1.0f, 0.0f, 1.0f, "", false, bypass_index},
}};

constexpr const ParamRow& param(ParamIndex index) noexcept { return param_table[index]; }

// The values of the parameters a preset sets, in index order.
struct PresetRow {
    std::string_view name;
    float distortion;
    float filter;
    float volume;
    float dry_wet;

    // The preset's value for a parameter it sets (in_presets), else nothing.
    constexpr std::optional<float> value(uint32_t param_index) const noexcept {
        switch (param_index) {
            case distortion_index: return distortion;
            case filter_index: return filter;
            case volume_index: return volume;
            case mix_index: return dry_wet;
            default: return std::nullopt;
        }
    }
};

// The first row is the fallback everywhere a preset cannot be found.
inline constexpr std::array<PresetRow, 5> preset_table = {{
    {"Default", 0.0f, 0.0f, 1.0f, 1.0f},
    {"Classic Rat", 0.78f, 0.70f, 0.87f, 1.0f},
    {"Crunch", 0.38f, 0.56f, 1.0f, 0.65f},
    {"Heavy", 0.92f, 0.76f, 0.78f, 1.0f},
    {"Clean Blend", 0.48f, 0.48f, 1.0f, 0.35f},
}};

// Index of an exact (case-sensitive) name match, or nothing.
constexpr std::optional<std::size_t> preset_index_of(std::string_view name) noexcept {
    for (std::size_t i = 0; i < preset_table.size(); ++i)
        if (preset_table[i].name == name) return i;
    return std::nullopt;
}

static_assert([] {
    for (uint32_t i = 0; i < param_count; ++i) {
        const ParamRow& row = param_table[i];
        if (row.editor_index != i || !(row.min < row.max)) return false;
        if (row.in_presets != preset_table[0].value(i).has_value()) return false;
        if (row.in_presets && row.default_value != *preset_table[0].value(i)) return false;
    }
    return true;
}(), "rows in index order; the Default preset holds the table's defaults");

}  // namespace zive::product
