// Colours and sizes shared by the editor's drawing.
#pragma once

#include "geometry.h"

namespace zive::editor::theme {

inline constexpr Colour window_fill = rgb(23, 23, 25); // clear colour, failed frames
inline constexpr Colour accent = rgb(255, 138, 99);
inline constexpr Colour alternate = rgb(117, 201, 232);
inline constexpr Colour text_bright = rgb(238, 233, 226);
inline constexpr Colour text_dim = rgb(170, 165, 160);
inline constexpr Colour title_hover = rgb(255, 177, 141);
inline constexpr Colour bypassed_text = rgb(119, 119, 119);
inline constexpr Colour status_green = rgb(104, 189, 145);
inline constexpr Colour cpu_save = rgb(169, 200, 183);
inline constexpr Colour row_hover = rgb(57, 58, 61);
inline constexpr Colour list_fill = rgb(37, 38, 41);
inline constexpr Colour list_text = rgb(221, 221, 221);

// The view panel's corner radius.
inline constexpr float panel_corner_radius = 17.0f;

// Knob geometry around the knob centre.
inline constexpr float knob_track_radius = 76.0f;
inline constexpr float knob_cap_radius = 65.5f;
inline constexpr float knob_start_degrees = -135.0f;
inline constexpr float knob_sweep_degrees = 270.0f;
inline constexpr float knob_pointer_inner = 18.5f;
inline constexpr float knob_pointer_outer = 50.5f;
// A knob's cached bitmap covers centre +-125 across and title anchor - 20 to
// value anchor + 44 down.
inline constexpr float knob_cache_half_width = 125.0f;
inline constexpr float knob_cache_above_title = 20.0f;
inline constexpr float knob_cache_below_value = 44.0f;
// Faces and pointers of a bypassed editor.
inline constexpr float bypassed_opacity = 0.38f;

}  // namespace zive::editor::theme
