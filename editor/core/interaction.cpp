// Mouse handling: presses, drags, releases, the wheel, the preset list and
// the context menu's choices, all turned into action calls.
#include <algorithm>
#include <array>
#include <cmath>

#include "editor_model.h"
#include "popups.h"

namespace zive::editor {

namespace {

// Turns mouse and wheel input into parameter changes and action calls. Positions are first mapped
// to design units and hit-tested. Parameter controls only store a pending value inside a gesture,
// to be sent later, while view controls send their action at once through action_step(), which
// reads the snapshot back and resizes the window if needed. A press records the control, moves are
// measured from the press point, and the release ends the drag or counts as a click. Popups see a
// press before the controls do.
constexpr std::array<float, 5> bar_table{0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
// Wheel steps have no release to end their gesture, so each one sets a new deadline: steps at 1000
// and 1050 ms leave it at 1130.
constexpr std::uint64_t gesture_end_ms = 80;

// Nearest entry of bar_table on a log scale: 0.25 gives -2 + 2 = 0, 1 gives 2, 4 gives 4, and 3
// gives log2 1.58, rounded to 2, so 4. Clamping first keeps zero and negative input away from
// log2.
int bar_index(float bar_mult) {
    const long i = std::lround(std::log2(std::clamp(bar_mult, 0.25f, 4.0f))) + 2;
    return static_cast<int>(std::clamp(i, 0L, 4L));
}

int control_number(ControlId c) { return static_cast<int>(c); }
// Relies on the numbering of ControlId: 1 to 5 must stay the controls that parameter_of() can turn
// into a parameter.
bool is_parameter_drag(ControlId c) { return control_number(c) >= 1 && control_number(c) <= 5; }
// These drags open no gesture; they act at once and save the view defaults when they end.
bool is_view_drag(ControlId c) {
    return c == ControlId::amplitude || c == ControlId::time_zoom || c == ControlId::bar_length ||
           c == ControlId::resize_grip;
}
float off_on(bool on) { return on ? 0.0f : 1.0f; } // the value that toggles `on`
// The % of a negative number is negative in C++, hence the second step: wrap(-1, 4) is (-1 + 4) %
// 4 = 3.
int wrap(int v, int n) { return ((v % n) + n) % n; }

}  // namespace

// A size below 2 counts as 1, so a window without a size does not divide by zero. The design
// height follows the collapsed flag, so the same pixel maps elsewhere once the panel folds.
Point EditorModel::to_design(Point client) const {
    const float w = client_width_ < 2 ? 1.0f : static_cast<float>(client_width_);
    const float h = client_height_ < 2 ? 1.0f : static_cast<float>(client_height_);
    const float design_h = (snapshot_.flags & EDITOR_FLAG_SCOPE_COLLAPSED) ? design_height_collapsed
                                                                           : design_height_expanded;
    return {client.x * design_width / w, client.y * design_h / h};
}

// The text lookup runs only for the about panel, where the plain hit test found nothing. Until the
// credits have been drawn there is no layout to ask and the answer stays none.
ControlId EditorModel::hit(Point design) const {
    const EditorLayout l = layout();
    const ControlId c = hit_test(l, snapshot_, popup_, design);
    if (popup_ != PopupState::about_panel || c != ControlId::none || about_credits_ == nullptr) return c;
    const Rect names = about_credit_names_rect(l);
    if (!names.contains(design)) return c;
    const int character = about_credits_->character_at({design.x - names.left, design.y - names.top});
    return about_credit_at(about_credit_names(snapshot_), character);
}

Cursor EditorModel::cursor_at(Point client) const { return cursor_for(hit(to_design(client)), popup_); }

// Sends the action, then reads the snapshot, so the model shows what the other side made of the
// value and not what was asked for. Drags pass save as false, because cancel_drag() saves once at
// their end.
void EditorModel::action_step(EditorAction kind, std::uint32_t index, float value, bool save) {
    const float scale_before = snapshot_.ui_scale;
    const std::uint32_t collapsed_before = snapshot_.flags & EDITOR_FLAG_SCOPE_COLLAPSED;
    send(kind, index, value);
    call_snapshot(false);
    // Decided by what changed in the snapshot, not by the kind of action. An action that leaves
    // scale and collapse as they were only asks for a repaint.
    if (snapshot_.ui_scale != scale_before ||
        (snapshot_.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != collapsed_before) {
        resize_to_snapshot();
        send(EDITOR_ACTION_REQUEST_RESIZE, 0, 0.0f);
        dirty_ = true;
        if (platform_ != nullptr) platform_->redraw_now();
    } else {
        changed();
    }
    if (save) send(EDITOR_ACTION_SAVE_VIEW_DEFAULTS, 0, 0.0f);
}

void EditorModel::mouse_move(Point client, float screen_x, std::uint64_t now) {
    // Leave tracking is good for one leave, so it is requested on the first move and again only
    // after mouse_leave().
    if (!tracking_leave_) {
        tracking_leave_ = true;
        if (platform_ != nullptr) platform_->track_mouse_leave();
    }
    hover_ = to_design(client);
    if (dragged_ != ControlId::none) {
        drag_move(hover_, screen_x, now);
        // A parameter drag has only stored a pending value here, so no repaint is asked for.
        if (is_parameter_drag(dragged_)) return;
    }
    changed();
}

void EditorModel::drag_move(Point design, float screen_x, std::uint64_t) {
    // Upward is positive, since y grows downward. The distance is taken from the press point on
    // every move, so rounding does not add up and going back restores the start value.
    const float dy = drag_start_.y - design.y;
    if (is_parameter_drag(dragged_)) {
        ParameterState& s = params_[static_cast<std::size_t>(parameter_of(dragged_))];
        // Twenty units up add 3.0 to the input gain; 110 units up add 0.5 to a knob. A later move
        // overwrites a value that has not been sent yet.
        s.pending_value = dragged_ == ControlId::input_gain_box ? drag_start_value_ + dy * 0.15f
                                                                 : drag_start_value_ + dy / 220.0f;
        s.pending = true;
        return;
    }
    switch (dragged_) {
    case ControlId::amplitude:
        // Snaps to tenths: from 1.0, seven units up give 1.175, rounded to 1.2.
        action_step(EDITOR_ACTION_SCOPE_ZOOM, 0, std::round((drag_start_value_ + dy * 0.025f) * 10.0f) / 10.0f,
                    false);
        break;
    case ControlId::time_zoom:
        action_step(EDITOR_ACTION_TIME_ZOOM, 0, drag_start_value_ + dy * 0.015f, false);
        break;
    case ControlId::bar_length:
        // Up to four units of movement send nothing, so a slightly shaky press keeps the length.
        // Beyond that a table step takes 16 units: from index 2, twenty units up give 3.25, so
        // index 3 and a length of 2.
        if (std::fabs(dy) > 4.0f) {
            const long i = std::clamp(std::lround(drag_start_value_ + dy / 16.0f), 0L, 4L);
            action_step(EDITOR_ACTION_BAR_MULT, 0, bar_table[static_cast<std::size_t>(i)], false);
        }
        break;
    case ControlId::resize_grip:
        // Uses the screen position because the window changes size during the drag, and client
        // positions would map differently with each step.
        action_step(EDITOR_ACTION_UI_SCALE, 0,
                    drag_start_value_ + (screen_x - drag_start_screen_x_) / pixels_per_scale_, false);
        break;
    default: break;
    }
}

void EditorModel::mouse_leave() {
    // A point outside the design area, so nothing counts as hovered.
    hover_ = {-1.0f, -1.0f};
    tracking_leave_ = false;
    changed();
}

// The preset list and the context menu act on the press and use it up: no capture, no pressed
// control, so the release that follows clicks nothing. The about panel goes through the normal hit
// test and reacts on release.
void EditorModel::left_press(Point client, float screen_x, bool double_click, std::uint64_t now) {
    hover_ = to_design(client);
    if (popup_ == PopupState::preset_list) {
        preset_list_click(hover_, now);
        return;
    }
    if (popup_ == PopupState::context_menu) {
        context_menu_click(hover_, now);
        return;
    }
    const ControlId c = hit(hover_);
    if (c == ControlId::none) return;

    // A double click resets the control to its default and returns before pressed_ is set, so its
    // release is no click. The view controls also save the result.
    if (double_click) {
        switch (c) {
        case ControlId::distortion_knob:
        case ControlId::filter_knob:
        case ControlId::input_gain_box: one_shot(parameter_of(c), 0.0f, now); return;
        case ControlId::volume_knob:
        case ControlId::dry_wet_knob: one_shot(parameter_of(c), 1.0f, now); return;
        case ControlId::amplitude: action_step(EDITOR_ACTION_SCOPE_ZOOM, 0, 1.0f, true); return;
        case ControlId::time_zoom: action_step(EDITOR_ACTION_TIME_ZOOM, 0, 1.0f, true); return;
        case ControlId::bar_length: action_step(EDITOR_ACTION_BAR_MULT, 0, 1.0f, true); return;
        // The grip has no reset; returning here also keeps the second press from starting a
        // resize.
        case ControlId::resize_grip: return;
        default: break; // pressed as a single click
        }
    }

    pressed_ = c;
    // With the mouse captured, the release arrives even when it happens outside the window.
    if (platform_ != nullptr) platform_->capture_mouse();
    if (is_parameter_drag(c)) {
        const int p = parameter_of(c);
        dragged_ = c;
        drag_start_ = hover_;
        // A value still waiting, for example from the wheel, goes out before the start value is
        // read, so the drag continues from it.
        send_pending(p, now);
        drag_start_value_ = shown_value(p);
        begin_gesture(p);
        return;
    }
    // Other controls leave dragged_ at none and act in left_release(), if the mouse is still on
    // them.
    if (!is_view_drag(c)) return;
    dragged_ = c;
    drag_start_ = hover_;
    switch (c) {
    case ControlId::amplitude: drag_start_value_ = snapshot_.scope_zoom; break;
    case ControlId::time_zoom: drag_start_value_ = snapshot_.time_zoom; break;
    case ControlId::bar_length: drag_start_value_ = static_cast<float>(bar_index(snapshot_.bar_mult)); break;
    default:
        drag_start_value_ = snapshot_.ui_scale;
        drag_start_screen_x_ = screen_x;
        // Pixels of mouse travel for a scale change of 1.0: at host scale 1.5 that is 1200, so 120
        // pixels add 0.1.
        pixels_per_scale_ = host_scale_ * 800.0f;
        break;
    }
}

// The drag state is cleared before the capture is released, so a cancel_mode() caused by the
// release finds nothing left to end.
void EditorModel::end_drag(std::uint64_t now) {
    cancel_drag(now);
    if (platform_ != nullptr) platform_->release_mouse();
}

// Harmless without a drag: pressed_ is cleared and nothing is sent. A parameter drag closes its
// gesture, a view drag saves the defaults once for the whole movement.
void EditorModel::cancel_drag(std::uint64_t now) {
    const ControlId d = dragged_;
    pressed_ = ControlId::none;
    dragged_ = ControlId::none;
    if (is_parameter_drag(d)) {
        end_gesture(parameter_of(d), now);
        changed();
    } else if (is_view_drag(d)) {
        send(EDITOR_ACTION_SAVE_VIEW_DEFAULTS, 0, 0.0f);
    }
}

void EditorModel::left_release(Point client, std::uint64_t now) {
    const Point design = to_design(client);
    const ControlId c = hit(design);
    // Must be worked out before end_drag(), which clears both fields. Press and release have to
    // hit the same control.
    const bool click = dragged_ == ControlId::none && pressed_ != ControlId::none && pressed_ == c;
    // Takes in the release position before the gesture ends. View drags are left out, as there is
    // no screen position here for the resize grip.
    if (is_parameter_drag(dragged_)) drag_move(design, 0.0f, now);
    end_drag(now);
    if (click) click_control(c, now);
}

void EditorModel::right_release(Point client, std::uint64_t now) {
    if (popup_ == PopupState::about_panel) return;
    end_drag(now);
    open_context_menu(to_design(client));
}

void EditorModel::keyboard_context_menu(std::uint64_t now) {
    if (popup_ == PopupState::about_panel) return;
    cancel_drag(now);
    if (platform_ != nullptr) platform_->release_mouse();
    // There is no pointer position to use, so the menu opens at a fixed design point.
    open_context_menu({410.0f, 155.0f});
}

void EditorModel::open_url(const std::string& url) {
    // An unconfigured link opens nothing rather than an empty address.
    if (platform_ != nullptr && !url.empty()) platform_->open_url(url);
}

void EditorModel::open_context_menu(Point design) {
    popup_ = PopupState::context_menu;
    // Kept because the menu's rectangle is computed from it again for the click.
    menu_anchor_ = design;
    changed();
}

// The capture is already gone, so unlike end_drag() this does not release it.
void EditorModel::cancel_mode(std::uint64_t now) { cancel_drag(now); }

// Goes through every parameter, not just the dragged one: wheel steps and presets leave gestures
// open for a tick that may no longer come. A second call does nothing.
void EditorModel::shutdown(std::uint64_t now) {
    if (shut_down_) return;
    cancel_drag(now);
    for (int p = 0; p < EDITOR_PARAM_COUNT; ++p) end_gesture(p, now);
    shut_down_ = true;
}

void EditorModel::wheel(Point client, int delta, std::uint64_t now) {
    if (popup_ != PopupState::none) return;
    const ControlId c = hit_test(layout(), snapshot_, popup_, to_design(client));
    // Parts of a notch gathered over one control must not move the next one.
    if (c != wheel_control_) {
        wheel_accumulator_ = 0;
        wheel_control_ = c;
    }
    wheel_accumulator_ += delta;
    if (is_parameter_drag(c)) {
        // Division truncates toward zero, so both directions behave alike: 300 gives two notches
        // and keeps 60, -300 gives -2 and keeps -60.
        const int n = wheel_accumulator_ / 120;
        wheel_accumulator_ -= n * 120;
        if (n != 0) step_control(c, n, now);
        return;
    }
    // One notch at a time, because each step starts from the snapshot that the previous one
    // refreshed.
    while (std::abs(wheel_accumulator_) >= 120) {
        const int sign = wheel_accumulator_ > 0 ? 1 : -1;
        step_control(c, sign, now);
        wheel_accumulator_ -= sign * 120;
    }
}

void EditorModel::step_control(ControlId c, int n, std::uint64_t now) {
    if (is_parameter_drag(c)) {
        const int p = parameter_of(c);
        ParameterState& s = params_[static_cast<std::size_t>(p)];
        begin_gesture(p);
        // Starting from the pending value lets notches add up before anything is sent: from 0.5,
        // two single notches give 0.515 and then 0.53.
        const float base = s.pending ? s.pending_value : shown_value(p);
        float v = base + static_cast<float>(n) * (c == ControlId::input_gain_box ? 0.5f : 0.015f);
        // The gain snaps to tenths and stops at its limits: 23.8 plus one notch is 24.3, held at
        // 24.
        v = p == EDITOR_PARAM_INPUT_GAIN ? std::clamp(std::round(v * 10.0f) / 10.0f, -12.0f, 24.0f)
                                         : std::clamp(v, 0.0f, 1.0f);
        s.pending_value = v;
        s.pending = true;
        s.gesture_end_at = now + gesture_end_ms;
        return;
    }
    const std::uint32_t flags = snapshot_.flags;
    switch (c) {
    case ControlId::amplitude:
        action_step(EDITOR_ACTION_SCOPE_ZOOM, 0,
                    std::round((static_cast<float>(n) * 0.1f + snapshot_.scope_zoom) * 10.0f) / 10.0f, true);
        break;
    case ControlId::time_zoom:
        // Steps by a factor, so a notch feels alike at any zoom; 1.15 times 0.87 is about 1.0005,
        // so up and down nearly cancel out.
        action_step(EDITOR_ACTION_TIME_ZOOM, 0, snapshot_.time_zoom * (n <= 0 ? 0.87f : 1.15f), true);
        break;
    case ControlId::bar_length: {
        // Stops at both ends of the table, while the lumora choices below wrap around: focus 0
        // stepped down becomes 3.
        const int i = std::clamp(bar_index(snapshot_.bar_mult) + n, 0, 4);
        action_step(EDITOR_ACTION_BAR_MULT, 0, bar_table[static_cast<std::size_t>(i)], true);
        break;
    }
    case ControlId::lumora_focus:
        action_step(EDITOR_ACTION_LUMORA_FOCUS,
                    static_cast<std::uint32_t>(wrap(static_cast<int>(snapshot_.lumora_focus_idx) + n, 4)), 0.0f,
                    true);
        break;
    case ControlId::lumora_fade:
        action_step(EDITOR_ACTION_LUMORA_FADE,
                    static_cast<std::uint32_t>(wrap(static_cast<int>(snapshot_.lumora_fade_idx) + n, 3)), 0.0f,
                    true);
        break;
    case ControlId::lumora_blur:
        // With two states the direction does not matter; each notch toggles.
        action_step(EDITOR_ACTION_LUMORA_BLUR, 0, off_on((flags & EDITOR_FLAG_LUMORA_BLUR) != 0), true);
        break;
    case ControlId::lumora_colour:
        action_step(EDITOR_ACTION_LUMORA_COLOR,
                    static_cast<std::uint32_t>(wrap(static_cast<int>(snapshot_.lumora_color_idx) + n, 3)), 0.0f,
                    true);
        break;
    default: break;
    }
}

void EditorModel::click_control(ControlId c, std::uint64_t now) {
    const std::uint32_t flags = snapshot_.flags;
    switch (c) {
    case ControlId::sync_switch:
        action_step(EDITOR_ACTION_SYNC_BAR, 0, off_on((flags & EDITOR_FLAG_SYNC_BAR) != 0), true);
        break;
    case ControlId::freeze_button:
        action_step(EDITOR_ACTION_FROZEN, 0, off_on((flags & EDITOR_FLAG_FROZEN) != 0), true);
        break;
    case ControlId::lumora_button:
        action_step(EDITOR_ACTION_LUMORA_MODE, 0, off_on((flags & EDITOR_FLAG_LUMORA_MODE) != 0), true);
        break;
    case ControlId::lumora_focus:
    case ControlId::lumora_fade:
    case ControlId::lumora_blur:
    // A click on these equals one notch up.
    case ControlId::lumora_colour: step_control(c, 1, now); break;
    case ControlId::view_title:
        action_step(EDITOR_ACTION_SCOPE_COLLAPSED, 0, off_on((flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0), true);
        break;
    case ControlId::zero_latency:
        // Not saved with the view defaults, unlike the other switches here.
        action_step(EDITOR_ACTION_ZERO_LATENCY, 0, off_on((flags & EDITOR_FLAG_ZERO_LATENCY) != 0), false);
        break;
    // Bypass is a parameter, so it goes through a gesture of its own and not through
    // action_step().
    case ControlId::bypass_button: one_shot(EDITOR_PARAM_BYPASS, snapshot_.bypass != 0.0f ? 0.0f : 1.0f, now); break;
    case ControlId::preset_selector: popup_ = PopupState::preset_list; break;
    case ControlId::title_area: popup_ = PopupState::about_panel; break;
    case ControlId::about_close: popup_ = PopupState::none; break;
    case ControlId::about_link: open_url(snapshot_text(snapshot_.about_product_url)); break;
    case ControlId::about_credit_first: open_url(snapshot_text(snapshot_.about_first_credit_url)); break;
    case ControlId::about_credit_second: open_url(snapshot_text(snapshot_.about_second_credit_url)); break;
    default: break;
    }
    // Needed for the cases that only change popup_, which would otherwise ask for no repaint.
    changed();
}

void EditorModel::preset_list_click(Point design, std::uint64_t now) {
    // Closed first, so a press outside the rows just dismisses the list.
    popup_ = PopupState::none;
    const EditorLayout l = layout();
    for (int i = 0; i < preset_count; ++i) {
        if (!l.preset_row(i).contains(design)) continue;
        if (design.x >= preset_star_x) {
            send(EDITOR_ACTION_SET_DEFAULT_PRESET, static_cast<std::uint32_t>(i), 0.0f);
            // The star only marks the default preset; the list stays open to show it.
            popup_ = PopupState::preset_list;
        } else {
            // Gestures still open are ended before the preset is applied, so a pending value from
            // before cannot overwrite the preset and no gesture is begun twice.
            for (int p = 0; p < EDITOR_PARAM_DRY_WET + 1; ++p) end_gesture(p, now);
            send(EDITOR_ACTION_APPLY_PRESET, static_cast<std::uint32_t>(i), 0.0f);
            // The shell has begun these four; the ticks end them.
            for (int p = 0; p < EDITOR_PARAM_DRY_WET + 1; ++p) {
                // Set by hand because begin_gesture() would announce a second beginning.
                params_[static_cast<std::size_t>(p)].open = true;
                params_[static_cast<std::size_t>(p)].gesture_end_at = now + gesture_end_ms;
            }
        }
        call_snapshot(false);
        break;
    }
    changed();
}

void EditorModel::context_menu_click(Point design, std::uint64_t) {
    // Closed before the action runs, because action_step() may repaint at once and the menu must
    // be gone by then.
    popup_ = PopupState::none;
    // Rebuilt from the stored anchor, so the rows tested here follow the place where the menu was
    // opened.
    const Rect menu = context_menu_rect(layout(), menu_anchor_);
    const std::uint32_t flags = snapshot_.flags;
    for (int i = 0; i < context_menu_rows; ++i) {
        if (!context_menu_row(menu, i).contains(design)) continue;
        switch (i) {
        case 0:
        case 1:
        case 2:
        case 3: action_step(EDITOR_ACTION_UI_SCALE, 0, context_menu_scales[i], true); break;
        case 4:
            action_step(EDITOR_ACTION_SCOPE_COLLAPSED, 0, off_on((flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0), true);
            break;
        case 5:
            action_step(EDITOR_ACTION_WAVEFORM_WHEN_COLLAPSED, 0,
                        off_on((flags & EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED) != 0), true);
            break;
        case 6:
            action_step(EDITOR_ACTION_WAVEFORM_HOLD, 0, off_on((flags & EDITOR_FLAG_WAVEFORM_HOLD) != 0), true);
            break;
        case 7:
            action_step(EDITOR_ACTION_LUMORA_ENABLED, 0, off_on((flags & EDITOR_FLAG_LUMORA_ENABLED) != 0), true);
            break;
        case 8:
            action_step(EDITOR_ACTION_LUMORA_HOLD, 0, off_on((flags & EDITOR_FLAG_LUMORA_HOLD) != 0), true);
            break;
        // The last row replaces the menu with the about panel, overriding the close above.
        default: popup_ = PopupState::about_panel; break;
        }
        break;
    }
    changed();
}

}  // namespace zive::editor
