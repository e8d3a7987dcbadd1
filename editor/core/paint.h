// The drawing routines of the editor's fixed parts and the small shared
// ones (text, glow, drop shadow, round button). All in design units.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "canvas.h"
#include "editor_model.h"
#include "layout.h"
#include "native_editor.h"

namespace zive::editor {

struct TextSpec {
    float size = 12.0f;
    Colour colour;
    float letter_spacing = 0.0f;
    int weight = 400;
    TextAlign align = TextAlign::leading;
    bool display_font = false; // display family, characters 2 and 7 in the accent colour
    bool ink_align = false;    // ink, not the layout box, meets the rectangle's edge
};

// Draws `text` in `box` (vertically centred) and returns its measured width
// (0 when no layout could be made). With `keep` the layout is stored there.
float draw_text(Canvas& canvas, const Fonts& fonts, std::string_view text, const Rect& box,
                const TextSpec& spec, std::unique_ptr<TextLayout>* keep = nullptr);

void draw_glow(Canvas& canvas, Point centre, float rx, float ry, Colour colour, float opacity);
void draw_drop_shadow(Canvas& canvas, const Rect& r, float radius, float total_opacity, int layers);
// Arcs: angles in degrees clockwise from twelve o'clock. A stroked arc is
// drawn as the fill of its band (arc_band), caps included.
void stroke_arc(Canvas& canvas, Point centre, float radius, float start_degrees, float sweep_degrees,
                const Brush& brush, StrokeStyle stroke);
Path arc_band(Point centre, float radius, float start_degrees, float sweep_degrees, StrokeStyle stroke);
void draw_round_button(Canvas& canvas, const Rect& r, bool hovered, Colour outline, bool active,
                       bool alternate);

// Cached background: window gradient, top highlight, header rule.
void draw_window_background(Canvas& canvas, float design_height);

struct ControlsFrame {
    const EditorSnapshot& snapshot;
    const EditorLayout& layout;
    const Fonts& fonts;
    Point hover;      // (-1, -1) while a popup is open
    Point mouse;      // the mouse itself, for the popups
    PopupState popup;
};

void draw_header(Canvas& canvas, const ControlsFrame& frame);
// One knob's cached face (everything but the pointer), in four layers:
// below the value arc (title, subtitle, shadows, track), the value arc, the
// body above it (cap, highlight, rim), and on top the inner arc and the
// value text. The first and third do not depend on the value.
void draw_knob_face(Canvas& canvas, const Fonts& fonts, const EditorLayout& layout, int knob, float value,
                    bool bypassed);
void draw_knob_under(Canvas& canvas, const Fonts& fonts, const EditorLayout& layout, int knob, bool bypassed);
void draw_knob_value_arc(Canvas& canvas, const EditorLayout& layout, int knob, float value, bool bypassed);
void draw_knob_body(Canvas& canvas, const EditorLayout& layout, int knob, bool bypassed);
void draw_knob_value_top(Canvas& canvas, const Fonts& fonts, const EditorLayout& layout, int knob, float value,
                         bool bypassed);
void draw_knob_pointer(Canvas& canvas, const EditorLayout& layout, int knob, float value, bool bypassed);
void draw_knob_separator(Canvas& canvas, const EditorLayout& layout, bool bypassed);
void draw_footer(Canvas& canvas, const ControlsFrame& frame);
void draw_zero_latency_switch(Canvas& canvas, const Fonts& fonts, const Rect& z, bool on, bool hovered);
void draw_preset_list(Canvas& canvas, const ControlsFrame& frame);

// Texts the editor shows.
std::string knob_value_text(int knob, float value);
std::string decibel_text(float db); // "+%.1f dB" above 0.05, 0.0 near zero
// The name the shell gives a preset; an index past the list names the first,
// as the selector shows a preset that is none of the list's.
std::string preset_name(const EditorSnapshot& snapshot, std::uint32_t preset);
extern const char* const knob_titles[knob_count];
extern const char* const knob_subtitles[knob_count];

}  // namespace zive::editor
