/*
 * Turns the view's setting indices and raw values into the numbers and strings to show. The table
 * lookups go through entry(), which clamps the index, so an out-of-range setting gives the nearest
 * end of its table. The focus range and its labels read the same table and so cannot disagree.
 */
#include "view_texts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "paint.h"

namespace zive::editor {

namespace {

constexpr std::array<int, 4> focus_ranges{12, 18, 24, 36};
constexpr std::array<const char*, 3> fade_names{"FAST", "MED", "LONG"};
constexpr std::array<const char*, 3> colour_names{"POWER", "POW+DYN", "FREQ"};
constexpr std::array<const char*, 5> bar_labels{"1/4", "1/2", "1/1", "2/1", "4/1"};

template <typename T, std::size_t n>
const T& entry(const std::array<T, n>& table, int index) {
    return table[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(n) - 1))];
}

}  // namespace

float lumora_focus_range_db(int focus_index) { return static_cast<float>(entry(focus_ranges, focus_index)); }

std::string lumora_focus_text(int focus_index) {
    return "\xC2\xB1" + std::to_string(entry(focus_ranges, focus_index)) + " dB";
}

const char* lumora_fade_name(int fade_index) { return entry(fade_names, fade_index); }
const char* lumora_colour_name(int colour_index) { return entry(colour_names, colour_index); }

std::string lumora_left_label(int focus_index) { return "L -" + std::to_string(entry(focus_ranges, focus_index)); }
std::string lumora_right_label(int focus_index) { return "R +" + std::to_string(entry(focus_ranges, focus_index)); }

float lumora_band_position(float balance_db, float focus_range_db) {
    // A balance of -6 dB with a 12 dB range gives -0.5 here and 0.25 below. The range divides, so
    // it must not be zero.
    const float p = std::clamp(balance_db / focus_range_db, -1.0f, 1.0f);
    return p * 0.5f + 0.5f;
}

const char* bar_label(float bar_mult) {
    const float octaves = std::log2(std::clamp(bar_mult, 0.25f, 4.0f));
    // The logarithm of 0.25..4 is -2..2, so adding 2 gives the index: 0.5 gives -1 and entry 1,
    // "1/2".
    return entry(bar_labels, static_cast<int>(std::lround(octaves)) + 2);
}

std::string scope_zoom_text(float zoom) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1fx", static_cast<double>(zoom));
    return buffer;
}

std::string output_level_text(float db) {
    if (db <= -59.9f) return "-\xE2\x88\x9E dB";
    return decibel_text(db);
}

}  // namespace zive::editor
