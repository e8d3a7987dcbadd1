// Where every control sits in the design space (1100 x 770, or 1100 x 561
// with the view panel collapsed) and which control a point hits.
#pragma once

#include <array>
#include <cstdint>

#include "geometry.h"
#include "native_editor.h"

namespace zive::editor {

enum class ControlId : std::uint8_t {
    none = 0,
    distortion_knob = 1,
    filter_knob = 2,
    volume_knob = 3,
    dry_wet_knob = 4,
    input_gain_box = 5,
    amplitude = 6,
    time_zoom = 7,
    bar_length = 8,
    sync_switch = 9,
    freeze_button = 10,
    lumora_button = 11,
    lumora_focus = 12,
    lumora_fade = 13,
    lumora_blur = 14,
    lumora_colour = 15,
    view_title = 16,
    zero_latency = 17,
    resize_grip = 18,
    bypass_button = 19,
    preset_selector = 20,
    title_area = 21,
    about_close = 22,
    about_link = 23,
    about_credit_first = 24,
    about_credit_second = 25
};

enum class PopupState : std::uint8_t { none = 0, preset_list = 1, context_menu = 2, about_panel = 3 };

enum class Cursor : std::uint8_t { arrow, hand, resize_vertical, resize_diagonal };

inline constexpr float design_width = 1100.0f;
inline constexpr float design_height_expanded = 770.0f;
inline constexpr float design_height_collapsed = 561.0f;
inline constexpr int knob_count = 4;
inline constexpr int preset_count = NATIVE_EDITOR_PRESET_COUNT;

struct EditorLayout {
    bool collapsed = false;
    bool lumora_mode = false;
    float height = design_height_expanded;
    float knob_title_y = 0.0f;
    float knob_centre_y = 0.0f;
    float knob_value_y = 0.0f;
    float footer_y = 0.0f;
    std::array<float, knob_count> knob_x{};
    Rect view_panel;
    Rect title_area;
    Rect preset_selector;
    Rect bypass_button;
    Rect preset_list;
    Rect view_title;
    Rect input_gain_box;
    Rect freeze_button;
    Rect lumora_button;
    Rect control_row;
    Rect amplitude, sync_switch, bar_length;                    // waveform mode
    Rect lumora_focus, lumora_fade, lumora_blur, lumora_colour; // Lumora mode
    Rect zero_latency;
    Rect resize_grip;

    // Square of side 196 around knob i's centre.
    Rect knob_square(int i) const;
    // Row i of the preset list (the area a click or the hover picks).
    Rect preset_row(int i) const;
};

EditorLayout make_layout(const EditorSnapshot& snapshot);

// x of the preset list's star column; a click at or right of it marks the
// row as default.
inline constexpr float preset_star_x = 960.0f;

// First match wins, in the order the controls overlap. With the about panel
// open only the panel's own controls (or none) can be hit.
ControlId hit_test(const EditorLayout& layout, const EditorSnapshot& snapshot, PopupState popup,
                   Point design_point);

// The cursor over a control; over nothing it is the hand while a list-like
// popup (preset list or context menu) is open.
Cursor cursor_for(ControlId control, PopupState popup);

// Knobs and the input box drive parameters 0..4, the bypass button 5; -1 for
// every other control.
int parameter_of(ControlId control);

}  // namespace zive::editor
