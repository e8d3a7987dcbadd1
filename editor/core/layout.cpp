/*
 * Computes the rectangles of the editor's controls from a snapshot's flags, then answers pointer
 * questions against them. make_layout builds a plain value; hit_test turns a design-space point
 * into a control id, and cursor_for and parameter_of classify that id by its numeric value. A
 * layout carries the collapsed and mode flags it was built with, while hit_test reads further
 * flags from the snapshot, so both should come from the same state.
 */
#include "layout.h"

#include "popups.h"

namespace zive::editor {

namespace {
constexpr std::array<float, knob_count> knob_centres{155.5f, 416.7f, 678.0f, 940.3f};
constexpr float knob_square_half = 98.0f;
constexpr float preset_row_top = 70.0f;
constexpr float preset_row_height = 43.5f;
}  // namespace

// The index is not checked: i must lie in 0 to knob_count - 1.
Rect EditorLayout::knob_square(int i) const {
    const float x = knob_x[static_cast<std::size_t>(i)];
    return {x - knob_square_half, knob_centre_y - knob_square_half, x + knob_square_half,
            knob_centre_y + knob_square_half};
}

// Row tops count from preset_row_top, not from preset_list.top, so moving the list vertically
// means changing both. Row 0 spans 70 to 113.5 and row 1 starts at 113.5, leaving no gap between
// rows.
Rect EditorLayout::preset_row(int i) const {
    const float top = preset_row_top + preset_row_height * static_cast<float>(i);
    return {preset_list.left + 6.0f, top, preset_list.left + 214.0f, top + preset_row_height};
}

EditorLayout make_layout(const EditorSnapshot& s) {
    EditorLayout l;
    l.collapsed = (s.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0;
    l.lumora_mode = (s.flags & EDITOR_FLAG_LUMORA_MODE) != 0;
    l.height = l.collapsed ? design_height_collapsed : design_height_expanded;
    // The knob heights and the footer are chained from here. Expanded, the title sits at 423.25,
    // the centre at 542.125 and the value at 661.75; collapsed, they are 194.25, 313.125 and
    // 432.75.
    l.knob_title_y = (l.collapsed ? 197.0f : 426.0f) - 2.75f;
    l.knob_centre_y = l.knob_title_y + 118.875f;
    l.knob_value_y = l.knob_centre_y + 119.625f;
    l.footer_y = l.height - 25.375f;
    l.knob_x = knob_centres;
    l.view_panel = {29.0f, 98.0f, 1071.0f, 98.0f + (l.collapsed ? 57.0f : 280.0f)};
    l.title_area = {29.0f, 16.0f, 183.0f, 58.0f};
    l.preset_selector = {782.5f, 16.0f, 1002.5f, 58.0f};
    l.bypass_button = {1028.5f, 16.0f, 1070.5f, 58.0f};
    l.preset_list = {782.5f, 64.0f, 1002.5f, 294.0f};
    l.view_title = {49.0f, 112.0f, 49.0f + (l.lumora_mode ? 85.0f : 115.0f), 140.0f};
    l.input_gain_box = {798.0f, 112.0f, 903.0f, 140.0f};
    // Everything below is tied to the panel's bottom edge, 378 expanded or 155 collapsed. The
    // rectangles of both modes are filled in even when collapsed, so a caller must check the flags
    // before using them.
    const float b = l.view_panel.bottom;
    l.freeze_button = {1017.0f, b - 49.0f, 1049.0f, b - 17.0f};
    l.lumora_button = {977.0f, b - 49.0f, 1009.0f, b - 17.0f};
    l.control_row = {l.view_panel.left, b - 48.0f, l.view_panel.right, b - 16.0f};
    const float rt = l.control_row.top;
    const float rb = l.control_row.bottom;
    l.amplitude = {149.0f, rt, 191.0f, rb};
    l.sync_switch = {214.0f, rt, 264.0f, rb};
    l.bar_length = {269.0f, rt, 301.0f, rb};
    l.lumora_focus = {50.0f, rt, 170.0f, rb};
    l.lumora_fade = {197.0f, rt, 289.0f, rb};
    l.lumora_blur = {316.0f, rt, 395.0f, rb};
    l.lumora_colour = {423.0f, rt, 535.0f, rb};
    l.zero_latency = {474.0f, l.footer_y - 12.0f, 626.0f, l.footer_y + 12.0f};
    l.resize_grip = {1080.0f, l.height - 20.0f, 1100.0f, l.height};
    return l;
}

namespace {

ControlId about_panel_hit(const EditorLayout& l, Point p) {
    // The panel is 456 x 366, centred vertically; outside it or on its close
    // box a click closes it.
    const Rect panel = about_panel_rect(l);
    const float top = panel.top;
    const Rect close_box{742.0f, top + 6.0f, 771.0f, top + 34.0f};
    const Rect link{441.0f, top + 322.0f, 659.0f, top + 348.0f};
    if (!panel.contains(p) || close_box.contains(p)) return ControlId::about_close;
    if (link.contains(p)) return ControlId::about_link;
    return ControlId::none;
}

}  // namespace

ControlId hit_test(const EditorLayout& l, const EditorSnapshot& s, PopupState popup, Point p) {
    // Tested first because the panel covers other controls, which must not react through it. The
    // other popups are not looked at here; their rows have no ids.
    if (popup == PopupState::about_panel) return about_panel_hit(l, p);
    if (l.resize_grip.contains(p)) return ControlId::resize_grip;
    if (l.title_area.contains(p)) return ControlId::title_area;
    if (l.preset_selector.contains(p)) return ControlId::preset_selector;
    if (l.bypass_button.contains(p)) return ControlId::bypass_button;
    for (int i = 0; i < knob_count; ++i) {
        // Relies on the four knob ids being 1 to 4 in the order of knob_x.
        if (l.knob_square(i).contains(p)) return static_cast<ControlId>(1 + i);
    }
    if (l.zero_latency.contains(p)) return ControlId::zero_latency;
    // The title and the gain box lie inside the view panel, so they must be tested before it; this
    // also keeps them reachable while it is collapsed.
    if (l.view_title.contains(p)) return ControlId::view_title;
    if (l.input_gain_box.contains(p)) return ControlId::input_gain_box;
    if (l.view_panel.contains(p)) {
        // Returns before the control row is tested, since its rectangles still overlap the short
        // panel.
        if (l.collapsed) {
            if (l.lumora_mode) return ControlId::none;
            return (s.flags & EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED) ? ControlId::time_zoom : ControlId::none;
        }
        if (l.freeze_button.contains(p)) return ControlId::freeze_button;
        if ((s.flags & EDITOR_FLAG_LUMORA_ENABLED) && l.lumora_button.contains(p)) return ControlId::lumora_button;
        // The two modes share the same strip: x = 160 is inside both lumora_focus and amplitude,
        // so the mode has to decide.
        if (l.lumora_mode) {
            if (l.lumora_focus.contains(p)) return ControlId::lumora_focus;
            if (l.lumora_fade.contains(p)) return ControlId::lumora_fade;
            if (l.lumora_blur.contains(p)) return ControlId::lumora_blur;
            if (l.lumora_colour.contains(p)) return ControlId::lumora_colour;
            return ControlId::none;
        }
        if (l.amplitude.contains(p)) return ControlId::amplitude;
        if (l.sync_switch.contains(p)) return ControlId::sync_switch;
        if (l.bar_length.contains(p)) return ControlId::bar_length;
        return ControlId::time_zoom;
    }
    return ControlId::none;
}

Cursor cursor_for(ControlId c, PopupState popup) {
    const auto id = static_cast<int>(c);
    // Ids 1 to 8 are the knobs, the gain box, amplitude, time zoom and bar length; renumbering
    // ControlId changes this range and the one in parameter_of.
    if (id >= 1 && id <= 8) return Cursor::resize_vertical;
    if (c == ControlId::resize_grip) return Cursor::resize_diagonal;
    if (c == ControlId::none) {
        return (popup == PopupState::preset_list || popup == PopupState::context_menu) ? Cursor::hand
                                                                                        : Cursor::arrow;
    }
    return Cursor::hand;
}

int parameter_of(ControlId c) {
    const auto id = static_cast<int>(c);
    if (id >= 1 && id <= 5) return id - 1;
    if (c == ControlId::bypass_button) return EDITOR_PARAM_BYPASS;
    return -1;
}

}  // namespace zive::editor
