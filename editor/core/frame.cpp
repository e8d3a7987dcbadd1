// Frame composition with the background and knob caches.
#include <cmath>

#include "editor_model.h"
#include "paint.h"
#include "popups.h"
#include "theme.h"

namespace zive::editor {

// Builds one frame from cached pieces. compose() draws, from back to front, the window background,
// the view panel, the four knobs, the header, the footer and at last an open popup. The background
// and the knob faces are rendered offscreen and kept as bitmaps; where a bitmap can't be made, the
// same content is drawn straight into the target. The ensure functions only fill empty or outdated
// slots, so compose() must drop bitmaps of another size, collapse state or bypass state before it
// calls them.
Fonts resolve_fonts(Canvas& canvas) {
    Fonts f;
    // Open Sans is taken only when it is present and Segoe UI is not; with neither, the name stays
    // Segoe UI.
    f.ui = canvas.has_font_family("Segoe UI") || !canvas.has_font_family("Open Sans") ? "Segoe UI" : "Open Sans";
    f.display = canvas.has_font_family("Inter") ? "Inter" : f.ui;
    return f;
}

namespace {

bool is_bypassed(const EditorSnapshot& s) { return s.bypass != 0.0f; }

float knob_value(const EditorSnapshot& s, int knob) {
    const float v = knob == 0 ? s.distortion : knob == 1 ? s.filter : knob == 2 ? s.volume : s.dry_wet;
    return std::clamp(v, 0.0f, 1.0f);
}

// Shared by the cached and the direct path, so both give the same picture. The covered area is
// popped before the panel frame, which paints inside it.
void draw_background_content(Canvas& canvas, const EditorLayout& layout) {
    // The panel's opaque fill hides the window's background between its
    // rounded corners' rows.
    const Rect& p = layout.view_panel;
    canvas.push_covered(Rect{p.left, p.top + theme::panel_corner_radius, p.right, p.bottom - theme::panel_corner_radius});
    draw_window_background(canvas, layout.height);
    canvas.pop_covered();
    draw_panel_frame(canvas, layout.view_panel);
}

}  // namespace

// A failure leaves background_ null: compose() then draws the content directly, and the next frame
// tries again.
void EditorModel::ensure_background(Canvas& canvas, const EditorLayout& layout, int width, int height) {
    if (background_ != nullptr) return;
    std::unique_ptr<OffscreenCanvas> off = canvas.create_offscreen(width, height);
    if (off == nullptr) return;
    off->begin_draw();
    off->set_transform(Transform::scale(static_cast<float>(width) / design_width,
                                        static_cast<float>(height) / layout.height));
    draw_background_content(*off, layout);
    if (off->end_draw()) background_ = off->take_bitmap();
}

namespace {

struct KnobBox {
    Rect design;  // the cached rectangle, snapped outward to whole pixels
    int px0, py0, pw, ph;
};

// Floor and ceil move the edges outward to whole pixels, so the bitmap is never smaller than the
// face. At sx 1.5 a left edge at 33.5 gives 50.25, px0 becomes 50 and the design edge 33.33.
// Converting the pixel edges back to design units makes the bitmap land on exact target pixels.
KnobBox knob_box(const EditorLayout& l, int knob, float sx, float sy) {
    const float x = l.knob_x[static_cast<std::size_t>(knob)];
    const int px0 = static_cast<int>(std::floor((x - theme::knob_cache_half_width) * sx));
    const int px1 = static_cast<int>(std::ceil((x + theme::knob_cache_half_width) * sx));
    const int py0 = static_cast<int>(std::floor((l.knob_title_y - theme::knob_cache_above_title) * sy));
    const int py1 = static_cast<int>(std::ceil((l.knob_value_y + theme::knob_cache_below_value) * sy));
    return {{static_cast<float>(px0) / sx, static_cast<float>(py0) / sy, static_cast<float>(px1) / sx,
             static_cast<float>(py1) / sy},
            px0, py0, px1 - px0, py1 - py0};
}

}  // namespace

Rect knob_cache_rect(const EditorLayout& layout, int knob, float sx, float sy) {
    return knob_box(layout, knob, sx, sy).design;
}

// Only the value is compared here. Size, collapse and bypass are not, so their changes must reset
// the cache before this runs.
void EditorModel::ensure_knob(Canvas& canvas, const EditorLayout& layout, int knob, float sx, float sy) {
    KnobCache& cache = knobs_[static_cast<std::size_t>(knob)];
    const float v = knob_value(snapshot_, knob);
    if (cache.bitmap != nullptr && cache.value == v) return;
    // Dropped before rendering, so that a failure below leaves no bitmap with the old value;
    // compose() then draws the face directly.
    cache.bitmap.reset();
    const KnobBox box = knob_box(layout, knob, sx, sy);
    // Design units to bitmap pixels: scale, then subtract the box's origin. With sx 1.5 and px0
    // 50, design x 40 lands on pixel 10.
    const Transform to_box{sx, 0.0f, 0.0f, sy, -static_cast<float>(box.px0), -static_cast<float>(box.py0)};
    const bool bypassed = is_bypassed(snapshot_);
    // The layers that stay while the value moves are rendered once the knob
    // moves (a face drawn for the first time is drawn whole).
    const bool moving = cache.value_drawn;
    // Fills a layer at most once until the cache is reset. If it fails, the slot stays null and
    // the face below draws that layer itself.
    const auto layer = [&](std::unique_ptr<Bitmap>& into, auto draw) {
        if (into != nullptr || !moving) return;
        std::unique_ptr<OffscreenCanvas> off = canvas.create_offscreen(box.pw, box.ph);
        if (off == nullptr) return;
        off->begin_draw();
        off->set_transform(to_box);
        draw(*off);
        if (off->end_draw()) into = off->take_bitmap();
    };
    layer(cache.under, [&](Canvas& c) { draw_knob_under(c, fonts_, layout, knob, bypassed); });
    layer(cache.body, [&](Canvas& c) { draw_knob_body(c, layout, knob, bypassed); });

    std::unique_ptr<OffscreenCanvas> off = canvas.create_offscreen(box.pw, box.ph);
    if (off == nullptr) return;
    off->begin_draw();
    off->set_transform(to_box);
    if (cache.under != nullptr) {
        // The box covers the bitmap's pixels one to one under to_box, so nearest copies them
        // unchanged.
        off->draw_bitmap(*cache.under, box.design, 1.0f, Interpolation::nearest);
    } else {
        draw_knob_under(*off, fonts_, layout, knob, bypassed);
    }
    // The arc lies over the under layer and beneath the body, which is why the fixed parts are two
    // bitmaps and not one.
    draw_knob_value_arc(*off, layout, knob, v, bypassed);
    if (cache.body != nullptr) {
        off->draw_bitmap(*cache.body, box.design, 1.0f, Interpolation::nearest);
    } else {
        draw_knob_body(*off, layout, knob, bypassed);
    }
    draw_knob_value_top(*off, fonts_, layout, knob, v, bypassed);
    if (!off->end_draw()) return;
    cache.bitmap = off->take_bitmap();
    cache.value = v;
    // Set only after a good render; from then on a change of value builds the two fixed layers.
    cache.value_drawn = true;
}

// Calls begin_draw() but not end_draw(), which is left to the caller. A null damage means the
// whole frame.
void EditorModel::compose(Canvas& canvas, int width, int height, const Rect* damage) {
    if (!fonts_resolved_) {
        fonts_ = resolve_fonts(canvas);
        fonts_resolved_ = true;
    }
    const EditorLayout layout = make_layout(snapshot_);
    const float sx = static_cast<float>(width) / design_width;
    const float sy = static_cast<float>(height) / layout.height;
    const Transform design_to_pixels = Transform::scale(sx, sy);
    // With a damaged rectangle (whole pixels) only what meets it is drawn;
    // the rest of the target still shows the last frame.
    const auto meets = [damage](float top, float bottom) {
        // Edges that only touch do not meet: damage from 100 to 200 skips the header's band from 0
        // to 74.
        return damage == nullptr || (damage->top < bottom && top < damage->bottom);
    };

    canvas.begin_draw();
    canvas.set_transform(design_to_pixels);
    if (damage != nullptr) canvas.push_clip(*damage);

    // An open popup hides the pointer from the view panel beneath it; the header, footer and popup
    // frame gets both positions.
    const Point hover = popup_ == PopupState::none ? hover_ : Point{-1.0f, -1.0f};
    const bool bypassed = is_bypassed(snapshot_);

    // Knob boxes and their bitmaps depend on the scale and the layout, so they go together with
    // the background.
    if (width != background_width_ || height != background_height_ || layout.collapsed != background_collapsed_) {
        background_.reset();
        for (KnobCache& k : knobs_) k.reset();
        background_width_ = width;
        background_height_ = height;
        background_collapsed_ = layout.collapsed;
    }
    ensure_background(canvas, layout, width, height);
    canvas.set_transform(design_to_pixels);
    // The cached background is opaque and covers the frame: clearing under
    // it would not change a pixel.
    if (background_ == nullptr) canvas.clear(theme::window_fill);
    const Rect whole{0.0f, 0.0f, design_width, layout.height};
    if (background_ != nullptr) {
        canvas.draw_bitmap(*background_, whole, 1.0f, Interpolation::linear);
    } else {
        draw_background_content(canvas, layout);
    }

    if (meets(layout.view_panel.top, layout.view_panel.bottom + 31.0f)) {
        draw_view_panel(canvas, view_, {snapshot_, layout, fonts_, hover, view_dirty_});
    }

    draw_knob_separator(canvas, layout, bypassed);
    // Faces are rendered for one bypass state and ensure_knob() would not notice the flip, so all
    // of them are dropped before the loop.
    if (bypassed != knobs_bypassed_) {
        for (KnobCache& k : knobs_) k.reset();
        knobs_bypassed_ = bypassed;
    }
    for (int i = 0; i < knob_count; ++i) {
        const KnobBox box = knob_box(layout, i, sx, sy);
        // Knobs outside the damage are skipped before ensure_knob(), so no bitmap is rendered for
        // a face that would be clipped away.
        if (damage != nullptr && (box.design.right <= damage->left || damage->right <= box.design.left ||
                                  box.design.bottom <= damage->top || damage->bottom <= box.design.top)) {
            continue;
        }
        ensure_knob(canvas, layout, i, sx, sy);
        canvas.set_transform(design_to_pixels);
        const KnobCache& cache = knobs_[static_cast<std::size_t>(i)];
        if (cache.bitmap != nullptr) {
            canvas.draw_bitmap(*cache.bitmap, box.design, 1.0f, Interpolation::linear);
        } else {
            draw_knob_face(canvas, fonts_, layout, i, knob_value(snapshot_, i), bypassed);
        }
        // The pointer is not part of the cached face and is drawn over it on both paths.
        draw_knob_pointer(canvas, layout, i, knob_value(snapshot_, i), bypassed);
    }

    const ControlsFrame frame{snapshot_, layout, fonts_, hover, hover_, popup_};
    if (meets(0.0f, 74.0f)) draw_header(canvas, frame);
    if (meets(layout.footer_y - 13.0f, layout.height)) draw_footer(canvas, frame);
    switch (popup_) {
    case PopupState::preset_list: draw_preset_list(canvas, frame); break;
    case PopupState::context_menu: draw_context_menu_popup(canvas, frame, menu_anchor_); break;
    // The popup receives the slot for its credits layout, which EditorModel::hit() later uses to
    // find the name under the mouse.
    case PopupState::about_panel: draw_about_popup(canvas, frame, &about_credits_); break;
    case PopupState::none: break;
    }
    if (damage != nullptr) canvas.pop_clip();
}

}  // namespace zive::editor
