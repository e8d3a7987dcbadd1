// The view panel's settings tables and the texts it shows for them.
#pragma once

#include <string>

namespace zive::editor {

// Spectrogram settings by their snapshot index (clamped into the table).
float lumora_focus_range_db(int focus_index);  // 12, 18, 24, 36
std::string lumora_focus_text(int focus_index); // "±12 dB"
const char* lumora_fade_name(int fade_index);   // "FAST", "MED", "LONG"
const char* lumora_colour_name(int colour_index); // "POWER", "POW+DYN", "FREQ"
// Axis labels at the plot's top and bottom: "L -12", "R +12".
std::string lumora_left_label(int focus_index);
std::string lumora_right_label(int focus_index);

// Where a band with this balance sits in the plot, 0 at the top (left-heavy
// by the focus range or more) to 1 at the bottom (right-heavy).
float lumora_band_position(float balance_db, float focus_range_db);

// The scope's bar length, "1/4" .. "4/1", for a bar multiplier.
const char* bar_label(float bar_mult);
// The amplitude value, "%.1fx".
std::string scope_zoom_text(float zoom);
// The OUT level: as a decibel value, "-∞ dB" at -59.9 dB or lower.
std::string output_level_text(float db);

}  // namespace zive::editor
