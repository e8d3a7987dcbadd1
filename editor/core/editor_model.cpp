/*
 * Keeps the editor's copy of the host's snapshot in step with user edits, the window size and the
 * painted picture. Edits go to the host as gestures through callbacks and show in the copy at
 * once. Each tick flushes waiting edits, fetches a new snapshot, restores values the host has not
 * caught up with, adjusts the window and invalidates it if something visible changed. paint() then
 * compares the state with what it last painted to choose between a partial and a whole frame.
 * dirty_ and view_dirty_ stay set from the change until a paint succeeds.
 */
#include "editor_model.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace zive::editor {

namespace {

// The fields a frame depends on end where the scope columns begin.
constexpr std::size_t shown_fields_bytes = offsetof(EditorSnapshot, in_min);

// How long a one-shot edit's gesture stays open before a tick may close it.
constexpr float gesture_end_ms = 80.0f;
// How long a sent value outranks a differing one from the host's snapshot.
constexpr std::uint64_t display_hold_ms = 250;

bool collapsed(const EditorSnapshot& s) { return (s.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0; }

}  // namespace

EditorModel::EditorModel(const EditorCallbacks& callbacks, void* user_data, float host_scale)
    : callbacks_(callbacks), user_data_(user_data), host_scale_(host_scale) {}

EditorModel::~EditorModel() = default;

void EditorModel::attach(PlatformServices* platform) { platform_ = platform; }

void EditorModel::read_first_snapshot() { call_snapshot(false); }

// Records a size without asking the platform for it. A new size voids the remembered picture, so
// the next paint covers the whole frame.
void EditorModel::set_client_size(int width, int height) {
    if (width != client_width_ || height != client_height_) {
        dirty_ = true;
        painted_valid_ = false;
    }
    client_width_ = width;
    client_height_ = height;
}

// With no callback, or after shutdown, the previous snapshot simply stays in place.
void EditorModel::call_snapshot(bool want_analysis) {
    if (shut_down_ || callbacks_.snapshot == nullptr) return;
    callbacks_.snapshot(user_data_, &snapshot_, want_analysis ? 1 : 0);
}

void EditorModel::send(EditorAction kind, std::uint32_t index, float value) {
    if (callbacks_.action != nullptr) callbacks_.action(user_data_, kind, index, value);
}

float EditorModel::shown_value(int p) const {
    switch (p) {
    case EDITOR_PARAM_DISTORTION: return snapshot_.distortion;
    case EDITOR_PARAM_FILTER: return snapshot_.filter;
    case EDITOR_PARAM_VOLUME: return snapshot_.volume;
    case EDITOR_PARAM_DRY_WET: return snapshot_.dry_wet;
    case EDITOR_PARAM_INPUT_GAIN: return snapshot_.input_gain_db;
    default: return snapshot_.bypass;
    }
}

void EditorModel::set_shown_value(int p, float v) {
    switch (p) {
    case EDITOR_PARAM_DISTORTION: snapshot_.distortion = v; break;
    case EDITOR_PARAM_FILTER: snapshot_.filter = v; break;
    case EDITOR_PARAM_VOLUME: snapshot_.volume = v; break;
    case EDITOR_PARAM_DRY_WET: snapshot_.dry_wet = v; break;
    case EDITOR_PARAM_INPUT_GAIN: snapshot_.input_gain_db = v; break;
    default: snapshot_.bypass = v; break;
    }
}

// Checks the range first, so an index such as -1 for no parameter is answered with false.
bool EditorModel::gesture_open(int p) const {
    return p >= 0 && p < EDITOR_PARAM_COUNT && params_[static_cast<std::size_t>(p)].open;
}

// Repeated calls send one begin only. Clearing the deadline keeps an earlier one-shot's scheduled
// end from closing a gesture that has just been taken up again.
void EditorModel::begin_gesture(int p) {
    ParameterState& s = params_[static_cast<std::size_t>(p)];
    if (!s.open) {
        s.open = true;
        send(EDITOR_ACTION_BEGIN_GESTURE, static_cast<std::uint32_t>(p), 0.0f);
    }
    s.gesture_end_at = 0;
}

// Input gain snaps to tenths within -12 to 24, the others clamp to 0 to 1. 3.14 becomes 3.1, and
// if 3.1 is already shown, nothing is sent and no hold starts. Otherwise the shown copy changes at
// once, so the next call compares against the value just sent.
void EditorModel::send_value(int p, float value, std::uint64_t now) {
    float v;
    if (p == EDITOR_PARAM_INPUT_GAIN) {
        v = std::clamp(std::round(value * 10.0f) / 10.0f, -12.0f, 24.0f);
    } else {
        v = std::clamp(value, 0.0f, 1.0f);
    }
    if (v == shown_value(p)) return;
    ParameterState& s = params_[static_cast<std::size_t>(p)];
    send(EDITOR_ACTION_SET_PARAMETER, static_cast<std::uint32_t>(p), v);
    set_shown_value(p, v);
    s.last_sent = v;
    s.display_hold_until = now + display_hold_ms;
}

// One slot per parameter holds the waiting value, so a newer one replaces it and the host gets
// just the last. The flag is cleared even when send_value finds nothing new to send.
void EditorModel::send_pending(int p, std::uint64_t now) {
    ParameterState& s = params_[static_cast<std::size_t>(p)];
    if (!s.pending) return;
    s.pending = false;
    send_value(p, s.pending_value, now);
}

void EditorModel::end_gesture(int p, std::uint64_t now) {
    ParameterState& s = params_[static_cast<std::size_t>(p)];
    if (s.open) {
        // The waiting value must go out before the end message, or the host would receive it
        // outside the gesture.
        send_pending(p, now);
        send(EDITOR_ACTION_END_GESTURE, static_cast<std::uint32_t>(p), 0.0f);
    }
    s.open = false;
    s.gesture_end_at = 0;
}

// A complete edit without a drag. An older waiting value is dropped so that a later tick cannot
// send it over this one. The deadline is set last because begin_gesture clears it: at now = 1000
// the first tick at 1080 or later ends the gesture.
void EditorModel::one_shot(int p, float value, std::uint64_t now) {
    ParameterState& s = params_[static_cast<std::size_t>(p)];
    begin_gesture(p);
    s.pending = false;
    send_value(p, value, now);
    s.gesture_end_at = now + static_cast<std::uint64_t>(gesture_end_ms);
    changed();
}

void EditorModel::changed() {
    dirty_ = true;
    if (platform_ != nullptr) platform_->invalidate();
}

// Size before the host scale, which resize() applies. At ui_scale 1.5 the window is 1200 wide and
// 840 high, or 612 high with the scope collapsed.
int EditorModel::wanted_width() const { return static_cast<int>(std::lround(800.0f * snapshot_.ui_scale)); }

int EditorModel::wanted_height() const {
    return static_cast<int>(std::lround((collapsed(snapshot_) ? 408.0f : 560.0f) * snapshot_.ui_scale));
}

// Returns true only when the platform accepted a different size. The negated comparison also
// rejects NaN. The new scale is kept even if the size turns out unchanged, and
// resize_to_snapshot() reuses it.
bool EditorModel::resize(int width, int height, float host_scale) {
    if (platform_ == nullptr || !(host_scale > 0.0f) || !std::isfinite(host_scale)) return false;
    host_scale_ = host_scale;
    const long w = std::lround(static_cast<float>(width) * host_scale);
    const long h = std::lround(static_cast<float>(height) * host_scale);
    if (w < 1 || h < 1) return false;
    if (w == client_width_ && h == client_height_) return false;
    dirty_ = true;
    if (!platform_->set_client_size(static_cast<int>(w), static_cast<int>(h))) return false;
    // Stored only after success: a refused size still differs from the client size, so the next
    // tick asks again.
    client_width_ = static_cast<int>(w);
    client_height_ = static_cast<int>(h);
    return true;
}

bool EditorModel::resize_to_snapshot() { return resize(wanted_width(), wanted_height(), host_scale_); }

bool EditorModel::host_scale_message(std::uint32_t width, std::uint32_t height, float host_scale) {
    // Only the low 16 bits of each dimension count.
    const bool changed_size = resize(static_cast<int>(width & 0xFFFFu), static_cast<int>(height & 0xFFFFu),
                                     host_scale);
    if (changed_size && platform_ != nullptr) platform_->redraw_now();
    return changed_size;
}

// The order matters: edits go out before the snapshot is fetched, so the host can already reflect
// them, and the comparison with the old fields comes after held values are restored.
void EditorModel::tick(std::uint64_t now) {
    EditorSnapshot before;
    std::memcpy(&before, &snapshot_, shown_fields_bytes);

    for (int p = 0; p < EDITOR_PARAM_COUNT; ++p) {
        ParameterState& s = params_[static_cast<std::size_t>(p)];
        send_pending(p, now);
        // A deadline that passes while the parameter is being dragged is left standing, so the
        // gesture stays open until a later tick or an explicit end.
        if (s.gesture_end_at != 0 && now >= s.gesture_end_at && parameter_of(dragged_) != p) {
            end_gesture(p, now);
        }
    }

    // Analysis is requested only while there is a visible window to show it.
    call_snapshot(platform_ != nullptr && platform_->window_visible());

    for (int p = 0; p < EDITOR_PARAM_COUNT; ++p) {
        ParameterState& s = params_[static_cast<std::size_t>(p)];
        if (s.display_hold_until == 0) continue;
        // The fetched snapshot may still carry the value from before the edit, which would make
        // the control jump back. A value sent at 1000 is put back over a differing one until 1250;
        // the hold ends sooner once the two agree within 1e-4.
        if (now < s.display_hold_until && std::fabs(shown_value(p) - s.last_sent) > 1e-4f) {
            set_shown_value(p, s.last_sent);
        } else {
            s.display_hold_until = 0;
        }
    }

    const bool resized = resize_to_snapshot();
    // Compared with the snapshot from before this tick, so the host gets one resize request per
    // change, whether or not the platform took the new size above.
    const bool settings_changed =
        snapshot_.ui_scale != before.ui_scale || collapsed(snapshot_) != collapsed(before);
    if (settings_changed) send(EDITOR_ACTION_REQUEST_RESIZE, 0, 0.0f);
    if ((resized || settings_changed) && platform_ != nullptr) {
        dirty_ = true;
        platform_->redraw_now();
    }

    const float previous_glow = view_.trace_glow;
    const float glow = next_trace_glow(snapshot_, previous_glow);
    const bool view_needed = view_update_needed(snapshot_, view_, previous_glow, glow);
    // Only ever set here, not cleared, so view changes from several ticks survive until a paint
    // has shown them.
    if (view_needed) view_dirty_ = true;
    view_.trace_glow = glow;

    // Scope columns lie outside the compared bytes and count only through view_needed. While
    // dirty_ is still set from an earlier tick, the window is invalidated again.
    if (!dirty_ && !view_needed && std::memcmp(&before, &snapshot_, shown_fields_bytes) == 0) return;
    changed();
}

bool EditorModel::paint(Canvas& target, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    // An open popup suppresses hover highlights on the controls beneath it.
    const ControlId hovered =
        popup_ == PopupState::none ? hit_test(layout(), snapshot_, popup_, hover_) : ControlId::none;
    Rect damage;
    // The first test needs view_dirty_ clear and the second needs it set, so at most one succeeds.
    // If a knob and the view both changed, the whole frame is drawn.
    const bool partial = knob_only_damage(target, width, height, hovered, damage) ||
                         view_only_damage(target, width, height, hovered, damage);
    compose(target, width, height, partial ? &damage : nullptr);
    if (!target.end_draw()) {
        // Resources are dropped and the frame stays dirty, so a later tick invalidates again and
        // the next paint rebuilds everything.
        release_device_resources();
        dirty_ = true;
        return false;
    }
    remember_painted(target, width, height, hovered);
    const EditorLayout l = layout();
    const float sx = static_cast<float>(width) / design_width;
    const float sy = static_cast<float>(height) / l.height;
    // Damage is in layout units and the painted area in pixels: at a scale of 1.5 an edge at 20
    // lands on 30.
    painted_area_ = partial ? Rect{std::round(damage.left * sx), std::round(damage.top * sy),
                                   std::round(damage.right * sx), std::round(damage.bottom * sy)}
                            : Rect{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    view_dirty_ = false;
    dirty_ = false;
    return true;
}

void EditorModel::remember_painted(const Canvas& target, int width, int height, ControlId hovered) {
    // A partial frame relies on the rest of the last picture still being in the target, so without
    // retained_target_ every paint is a whole one.
    painted_valid_ = retained_target_;
    painted_target_ = &target;
    painted_width_ = width;
    painted_height_ = height;
    painted_hover_ = hovered;
    painted_popup_ = popup_;
    std::memcpy(&painted_, &snapshot_, shown_fields_bytes);
}

bool EditorModel::knob_only_damage(const Canvas& target, int width, int height, ControlId hovered,
                                   Rect& damage) const {
    // Everything a frame shows outside the knobs depends on the snapshot's
    // other fields, the popup, the view's animation and what the mouse is
    // over (every hover highlight belongs to one control).
    if (!painted_valid_ || &target != painted_target_ || width != painted_width_ || height != painted_height_ ||
        view_dirty_ || popup_ != PopupState::none || painted_popup_ != PopupState::none ||
        hovered != painted_hover_) {
        return false;
    }
    EditorSnapshot now;
    EditorSnapshot before;
    std::memcpy(&now, &snapshot_, shown_fields_bytes);
    std::memcpy(&before, &painted_, shown_fields_bytes);
    const std::array<float, knob_count> now_values{now.distortion, now.filter, now.volume, now.dry_wet};
    const std::array<float, knob_count> before_values{before.distortion, before.filter, before.volume, before.dry_wet};
    // With the four knob values zeroed on both sides, any remaining difference, such as input gain
    // or bypass, calls for a whole frame.
    now.distortion = now.filter = now.volume = now.dry_wet = 0.0f;
    before.distortion = before.filter = before.volume = before.dry_wet = 0.0f;
    if (std::memcmp(&now, &before, shown_fields_bytes) != 0) return false;
    const EditorLayout l = layout();
    const float sx = static_cast<float>(width) / design_width;
    const float sy = static_cast<float>(height) / l.height;
    bool any = false;
    for (int i = 0; i < knob_count; ++i) {
        if (now_values[static_cast<std::size_t>(i)] == before_values[static_cast<std::size_t>(i)]) continue;
        const Rect r = knob_cache_rect(l, i, sx, sy);
        // Grows one rectangle round all changed knobs, including whatever lies between them.
        damage = any ? Rect{std::min(damage.left, r.left), std::min(damage.top, r.top), std::max(damage.right, r.right),
                            std::max(damage.bottom, r.bottom)}
                     : r;
        any = true;
    }
    // False when no knob moved, so a repaint with nothing changed draws the whole frame.
    return any;
}

bool EditorModel::view_only_damage(const Canvas& target, int width, int height, ControlId hovered,
                                   Rect& damage) const {
    // A tick that brings the view new data (or moves its fade) and nothing
    // else changes only what the panel clips its content to; everything
    // else in the frame, the panel's own texts and controls included, is
    // drawn from what has not changed.
    if (!painted_valid_ || &target != painted_target_ || width != painted_width_ || height != painted_height_ ||
        !view_dirty_ || popup_ != PopupState::none || painted_popup_ != PopupState::none ||
        hovered != painted_hover_ || std::memcmp(&snapshot_, &painted_, shown_fields_bytes) != 0) {
        return false;
    }
    const EditorLayout l = layout();
    const float sx = static_cast<float>(width) / design_width;
    const float sy = static_cast<float>(height) / l.height;
    // At a scale of 1.5 a left edge at 10.5 is pixel 15.75, which goes down to 15 and back to 10
    // units. A right edge at 100.5 is 150.75 and goes up to 151. Pixels the panel covers partly
    // are thus redrawn in full.
    const Rect& p = l.view_panel;
    // Out to whole pixels.
    damage = {std::floor(p.left * sx) / sx, std::floor(p.top * sy) / sy, std::ceil(p.right * sx) / sx,
              std::ceil(p.bottom * sy) / sy};
    return true;
}

void EditorModel::release_device_resources() {
    // Forgetting the painted picture makes the next paint a whole frame, since the old target's
    // contents can no longer be built on.
    painted_valid_ = false;
    view_.release_device_resources();
    background_.reset();
    for (KnobCache& k : knobs_) k.reset();
}

}  // namespace zive::editor
