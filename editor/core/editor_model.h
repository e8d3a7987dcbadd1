// The editor without a window: what a platform drives.
//
// A platform owns one EditorModel per window and
// - gives it its services (mouse capture, leave tracking, repaint, window
//   size, visibility) through PlatformServices;
// - turns its input into the calls below, positions in client pixels and
//   the time in milliseconds of a monotonic clock (GetTickCount64 on
//   Windows), so that every rule can be driven by a test without sleeping;
// - calls tick() every 15 ms, and paints at once when the tick left
//   needs_render() set (the tick has already asked for a paint through
//   PlatformServices::invalidate);
// - paints with paint() into a canvas of its drawing backend when
//   needs_render() says so or its back buffer has another size, and on a
//   failed paint shows RGB(23, 23, 25) and drops its render target (the
//   model has already dropped its device bitmaps and stays dirty);
// - calls shutdown() when the window goes away, before the model is
//   destroyed, so that open gestures end while the action callback may
//   still be called.
// Everything here runs on the window's thread ([main-thread]).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "canvas.h"
#include "layout.h"
#include "native_editor.h"
#include "view_panel.h"

namespace zive::editor {

class PlatformServices {
public:
    virtual ~PlatformServices() = default;
    virtual void capture_mouse() = 0;
    virtual void release_mouse() = 0;
    // Deliver one mouse_leave() when the pointer next leaves the client area.
    virtual void track_mouse_leave() = 0;
    // Paint when convenient (invalidate without erasing).
    virtual void invalidate() = 0;
    // Paint before returning (RedrawWindow with RDW_INVALIDATE |
    // RDW_UPDATENOW | RDW_NOERASE).
    virtual void redraw_now() = 0;
    // Give the window this client size in pixels; the model's dirty flag is
    // already set. A platform that keeps a back buffer may render at the new
    // size first (paint()) to fill what the window gives up. False on failure.
    virtual bool set_client_size(int width, int height) = 0;
    virtual bool window_visible() const = 0;
    // Open a web address in the user's browser.
    virtual void open_url(std::string_view url) = 0;
};

// Font families chosen once from what the drawing backend has.
struct Fonts {
    std::string ui;      // "Segoe UI", where missing "Open Sans"
    std::string display; // "Inter" when present, else the ui family
};
Fonts resolve_fonts(Canvas& canvas);

// The rectangle a knob's cached face covers at pixel scale (sx, sy), its
// edges on whole pixels.
Rect knob_cache_rect(const EditorLayout& layout, int knob, float sx, float sy);

class EditorModel {
public:
    EditorModel(const EditorCallbacks& callbacks, void* user_data, float host_scale);
    ~EditorModel();
    EditorModel(const EditorModel&) = delete;
    EditorModel& operator=(const EditorModel&) = delete;

    // Null detaches (resizing then fails as without a window).
    void attach(PlatformServices* platform);
    // The snapshot call at creation (want_analysis 0), before the window exists.
    void read_first_snapshot();
    // The client size the window has now (at creation, or after the host
    // resized the window itself). Mouse positions map through it.
    void set_client_size(int width, int height);

    // Input, positions in client pixels.
    void mouse_move(Point client, float screen_x, std::uint64_t now_ms);
    void mouse_leave();
    void left_press(Point client, float screen_x, bool double_click, std::uint64_t now_ms);
    void left_release(Point client, std::uint64_t now_ms);
    void right_release(Point client, std::uint64_t now_ms);
    // Wheel position already converted to client pixels; delta in 1/120 notches.
    void wheel(Point client, int delta, std::uint64_t now_ms);
    // A context menu asked for from the keyboard.
    void keyboard_context_menu(std::uint64_t now_ms);
    // The platform took the mouse away (cancel mode, capture lost).
    void cancel_mode(std::uint64_t now_ms);
    // The window is going away: cancel the drag and end every open gesture,
    // pending values first. No snapshot call follows.
    void shutdown(std::uint64_t now_ms);
    Cursor cursor_at(Point client) const;
    // The control at a design point: the layout's hit test, with the about
    // panel's credited names found in the credits line the last frame drew.
    ControlId hit(Point design) const;

    // The 15 ms tick.
    void tick(std::uint64_t now_ms);
    // A host scale message (width and height before host scale). True when
    // the window changed size.
    bool host_scale_message(std::uint32_t width, std::uint32_t height, float host_scale);
    // Resize to width x height (pixels before host scale) at host scale k.
    bool resize(int width, int height, float host_scale);

    // The target keeps its pixels from one paint to the next (a back buffer
    // that is only drawn by paint()): a frame that differs from the last one
    // only in knob values then redraws just those knobs. Off by default.
    void set_retained_target(bool retained) {
        retained_target_ = retained;
        painted_valid_ = false;
    }

    bool needs_render() const { return dirty_; }
    void mark_dirty() { dirty_ = true; }
    // Composes one frame of width x height pixels into target (begin_draw
    // to end_draw). False when the frame failed; the device bitmaps are then
    // released and the model stays dirty.
    bool paint(Canvas& target, int width, int height);
    // The pixels the last successful paint() changed: the whole frame, or
    // the knobs it redrew alone (left, top inclusive; right, bottom not).
    Rect painted_area() const { return painted_area_; }
    // Drops everything that belongs to a render target (cached bitmaps).
    void release_device_resources();

    // State, for platforms and tests.
    const EditorSnapshot& snapshot() const { return snapshot_; }
    EditorLayout layout() const { return make_layout(snapshot_); }
    int client_width() const { return client_width_; }
    int client_height() const { return client_height_; }
    float host_scale() const { return host_scale_; }
    PopupState popup() const { return popup_; }
    Point context_menu_anchor() const { return menu_anchor_; }
    ControlId dragged_control() const { return dragged_; }
    bool gesture_open(int parameter) const;
    Point hover() const { return hover_; }
    // Client pixels to design units.
    Point to_design(Point client) const;
    // The window size the snapshot asks for, before host scale.
    int wanted_width() const;
    int wanted_height() const;

private:
    struct ParameterState {
        bool open = false;
        bool pending = false;
        float pending_value = 0.0f;
        std::uint64_t gesture_end_at = 0;  // 0 = none
        std::uint64_t display_hold_until = 0;
        float last_sent = 0.0f;
    };
    struct KnobCache {
        std::unique_ptr<Bitmap> bitmap; // the face at `value`
        float value = 0.0f;
        // The face's layers that do not depend on the value.
        std::unique_ptr<Bitmap> under;
        std::unique_ptr<Bitmap> body;
        bool value_drawn = false; // a face was made before at this size
        void reset() {
            bitmap.reset();
            under.reset();
            body.reset();
            value_drawn = false;
        }
    };

    void call_snapshot(bool want_analysis);
    void send(EditorAction kind, std::uint32_t index, float value);
    float shown_value(int parameter) const;
    void set_shown_value(int parameter, float value);

    void begin_gesture(int p);
    void send_value(int p, float value, std::uint64_t now);
    void end_gesture(int p, std::uint64_t now);
    void one_shot(int p, float value, std::uint64_t now);
    void send_pending(int p, std::uint64_t now);

    void action_step(EditorAction kind, std::uint32_t index, float value, bool save);
    void step_control(ControlId control, int n, std::uint64_t now);
    void click_control(ControlId control, std::uint64_t now);
    void drag_move(Point design, float screen_x, std::uint64_t now);
    void end_drag(std::uint64_t now);
    void cancel_drag(std::uint64_t now);
    void preset_list_click(Point design, std::uint64_t now);
    void context_menu_click(Point design, std::uint64_t now);
    void open_context_menu(Point design);
    void open_url(const std::string& url);
    void changed(); // dirty + invalidate
    bool resize_to_snapshot();

    void compose(Canvas& canvas, int width, int height, const Rect* damage);
    bool knob_only_damage(const Canvas& target, int width, int height, ControlId hovered, Rect& damage) const;
    bool view_only_damage(const Canvas& target, int width, int height, ControlId hovered, Rect& damage) const;
    void remember_painted(const Canvas& target, int width, int height, ControlId hovered);
    void ensure_background(Canvas& canvas, const EditorLayout& layout, int width, int height);
    void ensure_knob(Canvas& canvas, const EditorLayout& layout, int knob, float sx, float sy);

    EditorCallbacks callbacks_{};
    void* user_data_ = nullptr;
    PlatformServices* platform_ = nullptr;
    EditorSnapshot snapshot_{};
    float host_scale_ = 1.0f;
    int client_width_ = 0;
    int client_height_ = 0;
    bool dirty_ = true;
    bool shut_down_ = false;

    // Interaction.
    Point hover_{-1.0f, -1.0f};
    bool tracking_leave_ = false;
    PopupState popup_ = PopupState::none;
    Point menu_anchor_{};
    ControlId pressed_ = ControlId::none;
    ControlId dragged_ = ControlId::none;
    Point drag_start_{};
    float drag_start_value_ = 0.0f;
    float drag_start_screen_x_ = 0.0f;
    float pixels_per_scale_ = 1.0f;
    int wheel_accumulator_ = 0;
    ControlId wheel_control_ = ControlId::none;
    std::array<ParameterState, EDITOR_PARAM_COUNT> params_{};

    // Frame state and caches.
    ViewPanelState view_;
    bool view_dirty_ = true;
    bool fonts_resolved_ = false;
    Fonts fonts_;
    std::unique_ptr<Bitmap> background_;
    int background_width_ = 0;
    int background_height_ = 0;
    bool background_collapsed_ = false;
    bool knobs_bypassed_ = false;
    std::array<KnobCache, knob_count> knobs_{};
    // The about panel's credits line as last drawn, for its hit test.
    std::unique_ptr<TextLayout> about_credits_;

    // What the last good frame showed, for redrawing only what changed.
    bool retained_target_ = false;
    bool painted_valid_ = false;
    const Canvas* painted_target_ = nullptr;
    int painted_width_ = 0;
    int painted_height_ = 0;
    ControlId painted_hover_ = ControlId::none;
    PopupState painted_popup_ = PopupState::none;
    EditorSnapshot painted_{};
    Rect painted_area_{};
};

}  // namespace zive::editor
