/*
 * Draws on Cairo image surfaces, with a second route for common shapes. Many draw calls first
 * offer themselves to a routine that writes pixels straight into the surface's memory; when it
 * returns false, the shape goes through the cairo_t. The direct routes see neither Cairo's clip
 * nor its groups, so the canvas keeps its own transform, clip boxes and layer list, which must
 * change together with Cairo's. They flush the surface before touching its memory and mark it
 * dirty after. An offscreen surface postpones its clearing, so settle() has to run before drawing
 * that leaves old pixels in place.
 */
#include "cairo_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "shape_raster.h"
#include "cairo_text.h"
#include "gradient_painter.h"
#include "pixel_pool.h"
#include "raster.h"

namespace zive::editor::cairo {

namespace {

// Owns one reference to its surface, released in the destructor, which is why copying is deleted.
// The opaque flag is a promise by whoever sets it: draw_bitmap acts on it by copying instead of
// blending, so a wrong true would put translucent pixels in place of what lies below.
class CairoBitmap final : public Bitmap {
public:
    explicit CairoBitmap(cairo_surface_t* surface, bool opaque = false) : surface_(surface), opaque_(opaque) {}
    ~CairoBitmap() override { cairo_surface_destroy(surface_); }
    CairoBitmap(const CairoBitmap&) = delete;
    CairoBitmap& operator=(const CairoBitmap&) = delete;
    int pixel_width() const override { return cairo_image_surface_get_width(surface_); }
    int pixel_height() const override { return cairo_image_surface_get_height(surface_); }
    cairo_surface_t* surface() const { return surface_; }
    // Every pixel fully opaque: drawing it replaces what is below.
    bool opaque() const { return opaque_; }
    void set_opaque(bool opaque) { opaque_ = opaque; }

private:
    cairo_surface_t* surface_;
    bool opaque_;
};

// ANDs the pixels of a row together, so the top byte stays 0xFF only if each alpha is 0xFF; one
// alpha of 0x80 leaves at most 0x80 and ends the scan after that row. A surface with no pixels
// counts as opaque.
bool all_opaque(cairo_surface_t* s) {
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y) {
        // Cairo's stride is in bytes and may exceed four times the width, so the row is found by
        // bytes before the cast.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint32_t alpha = 0xFF000000u;
        for (int x = 0; x < w; ++x) alpha &= row[x];
        if (alpha != 0xFF000000u) return false;
    }
    return true;
}

// Verbs and points are separate lists: i walks the points as each verb takes its share, one for a
// move or line, three for a curve, none for a close. Cairo applies the transform in force as
// points are added, so it has to be set before this call.
void append_path(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    const std::span<const Point> pts = path.points();
    std::size_t i = 0;
    for (Path::Verb v : path.verbs()) {
        switch (v) {
        case Path::Verb::move_to: cairo_move_to(cr, pts[i].x, pts[i].y); i += 1; break;
        case Path::Verb::line_to: cairo_line_to(cr, pts[i].x, pts[i].y); i += 1; break;
        case Path::Verb::cubic_to:
            cairo_curve_to(cr, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
            i += 3;
            break;
        case Path::Verb::close: cairo_close_path(cr); break;
        }
    }
}

// Sets the brush as the source; false when it paints nothing at all.
bool set_source(cairo_t* cr, const Brush& b) {
    if (b.kind == Brush::Kind::solid) {
        cairo_set_source_rgba(cr, b.colour.r, b.colour.g, b.colour.b, b.colour.a);
        return true;
    }
    cairo_pattern_t* p = nullptr;
    if (b.kind == Brush::Kind::linear) {
        p = cairo_pattern_create_linear(b.start.x, b.start.y, b.end.x, b.end.y);
    } else {
        // A radius of zero would make the inverse scale below a division by zero, so the brush
        // counts as painting nothing. Returning before the pattern exists leaves nothing to free.
        if (b.radius_x <= 0.0f || b.radius_y <= 0.0f) return false;
        // The ellipse is made from a unit circle. The pattern matrix takes user points to pattern
        // space, first moving the centre to the origin, then dividing by the radii: with centre x
        // 100 and radius_x 20, a point at x 110 level with the centre lands at 0.5, half way along
        // the stops.
        p = cairo_pattern_create_radial(0.0, 0.0, 0.0, 0.0, 0.0, 1.0);
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, 1.0 / b.radius_x, 1.0 / b.radius_y);
        cairo_matrix_translate(&m, -b.centre.x, -b.centre.y);
        cairo_pattern_set_matrix(p, &m);
    }
    for (const GradientStop& s : b.stop_span()) {
        cairo_pattern_add_color_stop_rgba(p, s.offset, s.colour.r, s.colour.g, s.colour.b, s.colour.a);
    }
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    // The context holds its own reference to the pattern now, so this one can go.
    cairo_pattern_destroy(p);
    return true;
}

// Each kind sets cap, join and dash, because the context keeps them from stroke to stroke: without
// the reset to no dash, a plain line after a dashed one would come out dashed.
void set_stroke(cairo_t* cr, StrokeStyle s) {
    cairo_set_line_width(cr, s.width);
    cairo_set_miter_limit(cr, 10.0);
    switch (s.kind) {
    case StrokeStyle::Kind::plain:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        break;
    case StrokeStyle::Kind::round:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        break;
    case StrokeStyle::Kind::dashed: {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        // Dash and gap grow with the line: a width of 1.5 gives 3 units on and 3 off, before the
        // transform scales them.
        const double dash[2] = {2.0 * s.width, 2.0 * s.width};
        cairo_set_dash(cr, dash, 2, 0.0);
        break;
    }
    }
}

// Base is the interface to fulfil, RasterCanvas or OffscreenCanvas, so both kinds share this code.
// The methods whose names end in _directly return true once the shape is dealt with, even when
// nothing of it was visible, and false to have the caller take another route.
template <class Base>
class CairoCanvas : public Base {
public:
    // The canvas takes over the caller's reference to the surface. cairo_create adds one of its
    // own, which is why the destructor destroys both the context and the surface.
    explicit CairoCanvas(cairo_surface_t* surface) : surface_(surface), cr_(cairo_create(surface)) {}
    ~CairoCanvas() override {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    bool ok() const { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }

    int pixel_width() const override { return cairo_image_surface_get_width(surface_); }
    int pixel_height() const override { return cairo_image_surface_get_height(surface_); }

    // Undoes the clips an unfinished frame left open, then resets the clip, the covered areas and
    // the transform, so that a new frame does not inherit them. depth_ counts the saves made by
    // push_clip.
    void begin_draw() override {
        while (depth_ > 0) {
            cairo_restore(cr_);
            --depth_;
        }
        cairo_reset_clip(cr_);
        clips_.clear();
        covered_.clear();
        set_transform(Transform{});
        balanced_ = true;
    }
    // settle() runs first because a frame that drew nothing must still end with transparent
    // pixels. The flush brings Cairo's drawing into memory before anyone reads it. A clip or
    // covered area still open, or a pop without its push earlier in the frame, makes the result
    // false.
    bool end_draw() override {
        settle();
        if (depth_ != 0 || !covered_.empty()) balanced_ = false;
        cairo_surface_flush(surface_);
        return ok() && balanced_;
    }
    void clear(Colour c) override {
        // Under a clip or a layer the paint below does not reach the whole surface, so a postponed
        // clear has to happen now; otherwise it can be dropped.
        if (depth_ == 0 && layer_opacity_.empty()) {
            pending_clear_ = false; // every pixel is replaced
        } else {
            settle();
        }
        // Opaque for sure if the colour is opaque and either the whole surface takes it or the
        // surface was opaque already. A translucent colour ends the certainty, since the SOURCE
        // operator writes its alpha as it is.
        known_opaque_ = c.a >= 1.0f && (known_opaque_ || (depth_ == 0 && layer_opacity_.empty()));
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }

    // The direct routes calculate with transform_, Cairo with its own matrix; setting both here
    // keeps the two routes drawing in the same place.
    void set_transform(const Transform& t) override {
        transform_ = t;
        apply_transform();
    }
    Transform transform() const override { return transform_; }

    // Tries the narrower routes first: opaque gradients on whole pixels are copied, glows are
    // blended within their ellipse, other gradients row by row. All three turn a solid brush down,
    // which leaves it to Cairo. Each settles the surface itself once it accepts, so the call below
    // serves the Cairo route alone.
    void fill_rect(const Rect& r, const Brush& brush) override {
        if (fill_rect_directly(r, brush)) return;
        if (fill_glow_directly(r, brush)) return;
        if (blend_rect_directly(r, brush)) return;
        settle();
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        fill_current(brush);
    }
    // A box the direct route declines, such as one with a translucent brush or unequal corner
    // radii, is outlined in scratch_ and filled as a path. scratch_ is reused from call to call,
    // hence the clear.
    void fill_rounded_rect(const Rect& r, float rx, float ry, const Brush& brush) override {
        if (fill_box_directly(r, rx, ry, brush)) return;
        scratch_.clear();
        scratch_.rounded_rect(r, rx, ry);
        fill_path(scratch_, brush);
    }
    void stroke_rounded_rect(const Rect& r, float rx, float ry, const Brush& brush, StrokeStyle stroke) override {
        if (stroke_box_directly(r, rx, ry, brush, stroke)) return;
        scratch_.clear();
        scratch_.rounded_rect(r, rx, ry);
        stroke_path(scratch_, brush, stroke);
    }
    void fill_ellipse(Point c, float rx, float ry, const Brush& brush) override {
        if (rx <= 0.0f || ry <= 0.0f) return;
        // The ellipse is a circle on screen when both radii scale to the same length, here to
        // within a thousandth. It can then be filled as a band with a full sweep. Unequal radii
        // evened out by an unequal scale pass this test but are turned down by fill_band_directly,
        // which wants a uniform scale.
        if (std::fabs(rx * transform_.xx - ry * transform_.yy) <= 1e-3f * rx * transform_.xx) {
            ArcRaster::Band disc;
            disc.outer = rx;
            disc.sweep = 2.0f * std::numbers::pi_v<float>;
            // fill_band_directly leaves settling to its callers, since it may blend with what is
            // already there.
            settle();
            if (fill_band_directly(c, disc, brush)) return;
        }
        scratch_.clear();
        scratch_.ellipse(c, rx, ry);
        fill_path(scratch_, brush);
    }
    void draw_line(Point a, Point b, const Brush& brush, StrokeStyle stroke) override {
        settle();
        set_stroke(cr_, stroke);
        cairo_new_path(cr_);
        cairo_move_to(cr_, a.x, a.y);
        cairo_line_to(cr_, b.x, b.y);
        stroke_current(brush);
    }
    void fill_path(const Path& path, const Brush& brush) override {
        // This comes before fill_directly, which writes to the surface without settling it first.
        // stroke_path and stroke_directly share the same arrangement.
        settle();
        if (fill_directly(path, brush)) return;
        append_path(cr_, path);
        fill_current(brush);
    }
    void stroke_path(const Path& path, const Brush& brush, StrokeStyle stroke) override {
        settle();
        if (stroke_directly(path, brush, stroke)) return;
        set_stroke(cr_, stroke);
        append_path(cr_, path);
        stroke_current(brush);
    }

    void fill_arc(Point centre, float radius, float start_degrees, float sweep_degrees, StrokeStyle stroke,
                  const Brush& brush) override {
        // Dashes, widths of zero or less, values that are not finite and sweeps under a thousandth
        // of a degree go to the base class's arc instead. The rest become a band: a radius of 10
        // with a width of 4 gives an inner radius of 8 and an outer one of 12.
        if (stroke.kind != StrokeStyle::Kind::dashed && stroke.width > 0.0f && std::isfinite(stroke.width) &&
            std::isfinite(radius) && std::isfinite(start_degrees) && std::isfinite(sweep_degrees) &&
            std::fabs(sweep_degrees) >= 1e-3f) {
            constexpr float radians = std::numbers::pi_v<float> / 180.0f;
            const float h = 0.5f * stroke.width;
            ArcRaster::Band band;
            band.inner = std::max(radius - h, 0.0f);
            band.outer = radius + h;
            band.start = start_degrees * radians;
            // More than a full turn covers nothing new, so 400 degrees is cut to 360 and -400 to
            // -360; the sign keeps the arc's direction.
            band.sweep = std::clamp(sweep_degrees, -360.0f, 360.0f) * radians;
            band.round_caps = stroke.kind == StrokeStyle::Kind::round && radius >= h;
            settle();
            if (fill_band_directly(centre, band, brush)) return;
        }
        Base::fill_arc(centre, radius, start_degrees, sweep_degrees, stroke, brush);
    }

    // The disc is recorded in device pixels, so later changes of the transform do not move it. It
    // needs the same scale both ways to stay a circle. When it cannot be expressed, an entry in
    // its default state is pushed all the same, so that each pop_covered meets its own push.
    void push_covered(Point centre, float radius) override {
        Covered c;
        if (scale_translate() && std::fabs(transform_.xx - transform_.yy) <= 1e-4f * transform_.xx &&
            std::isfinite(radius) && within_reach(to_device(centre))) {
            const Point d = to_device(centre);
            c = {Covered::Kind::disc, d.x, d.y, radius * transform_.xx};
        }
        covered_.push_back(c);
    }
    void push_covered(const Rect& r) override {
        Covered c;
        const Point lo = to_device({r.left, r.top}), hi = to_device({r.right, r.bottom});
        if (scale_translate() && within_reach(lo) && within_reach(hi)) {
            c.kind = Covered::Kind::box;
            c.x0 = lo.x;
            c.y0 = lo.y;
            c.x1 = hi.x;
            c.y1 = hi.y;
        }
        covered_.push_back(c);
    }
    void pop_covered() override {
        if (covered_.empty()) {
            balanced_ = false;
            return;
        }
        covered_.pop_back();
    }

    // Both stacks gain one entry: clips_ for the direct routes and the cairo_save for Cairo.
    // Memory writes do not pass through Cairo's clip, so the box is all that confines them.
    void push_clip(const Rect& r) override {
        push_clip_box(r);
        cairo_save(cr_);
        ++depth_;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        cairo_clip(cr_);
    }
    void push_clip(const Path& path) override {
        // A path is not expressed as a box of whole pixels, so simple is false. That sends the
        // drawing under this clip, and under clips nested in it, to Cairo.
        clips_.push_back({false, 0, 0, 0, 0});
        cairo_save(cr_);
        ++depth_;
        append_path(cr_, path);
        cairo_clip(cr_);
    }
    void pop_clip() override {
        if (depth_ == 0) {
            balanced_ = false;
            return;
        }
        cairo_restore(cr_);
        --depth_;
        if (!clips_.empty()) clips_.pop_back();
        apply_transform(); // a transform set inside the clip outlives it
    }
    // cairo_push_group redirects the context to a temporary surface, while the direct routes would
    // still write to surface_, beneath the layer. A non-empty layer_opacity_ is what makes them
    // stand aside. The surface itself is settled first, as the layer will be blended over it.
    void push_layer(float opacity) override {
        settle();
        layer_opacity_.push_back(opacity);
        cairo_push_group(cr_);
    }
    void pop_layer() override {
        if (layer_opacity_.empty()) {
            balanced_ = false;
            return;
        }
        // The group is painted once as a whole with the layer's opacity, so overlapping shapes in
        // it fade as one picture and do not show through each other. Popping also brings back the
        // state from before the push, which is why the transform is set again below.
        cairo_pop_group_to_source(cr_);
        cairo_paint_with_alpha(cr_, layer_opacity_.back());
        layer_opacity_.pop_back();
        apply_transform();
    }

    bool has_font_family(std::string_view family) override { return cairo::has_font_family(family); }
    std::unique_ptr<TextLayout> create_text(std::string_view utf8, const TextStyle& style, float box_width,
                                            float box_height, std::span<const TextColourRun> runs) override {
        return cairo::create_text(utf8, style, box_width, box_height, runs);
    }
    void draw_text(const TextLayout& layout, Point origin, Colour colour) override {
        settle();
        cairo::draw_text(cr_, layout, origin, colour);
    }

    std::unique_ptr<OffscreenCanvas> create_offscreen(int width, int height) override;
    std::unique_ptr<Bitmap> create_bitmap(int width, int height) override {
        cairo_surface_t* s = new_surface(width, height);
        if (s == nullptr) return nullptr;
        return std::make_unique<CairoBitmap>(s);
    }
    // stride counts pixels, while Cairo's row length counts bytes. The source's size is not passed
    // in: it must hold at least as many rows and pixels per row as the bitmap. The flush and the
    // mark_dirty around the copy let Cairo know that its memory changes from outside.
    bool upload(Bitmap& bitmap, const std::uint32_t* pixels, int stride) override {
        auto* b = dynamic_cast<CairoBitmap*>(&bitmap);
        if (b == nullptr || pixels == nullptr) return false;
        cairo_surface_t* s = b->surface();
        cairo_surface_flush(s);
        const int w = cairo_image_surface_get_width(s);
        const int h = cairo_image_surface_get_height(s);
        const int bytes_per_row = cairo_image_surface_get_stride(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < h; ++y) {
            std::memcpy(data + static_cast<std::ptrdiff_t>(y) * bytes_per_row,
                        pixels + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(w) * 4u);
        }
        cairo_surface_mark_dirty(s);
        // The new pixels are not scanned, so the bitmap is taken as possibly translucent and will
        // be blended. A true left from earlier contents would make draw_bitmap copy it instead.
        b->set_opaque(false);
        return true;
    }
    void draw_bitmap(const Bitmap& bitmap, const Rect& dest, float opacity, Interpolation interpolation) override {
        const auto* b = dynamic_cast<const CairoBitmap*>(&bitmap);
        if (b == nullptr || dest.empty()) return;
        const double bw = b->pixel_width();
        const double bh = b->pixel_height();
        cairo_save(cr_);
        // A bitmap that lands pixel for pixel (the caches do) is placed in
        // device space on whole pixels, so the copy takes no resampling
        // path for a scale that is 1 only up to rounding.
        double x0 = dest.left, y0 = dest.top, x1 = dest.right, y1 = dest.bottom;
        cairo_user_to_device(cr_, &x0, &y0);
        cairo_user_to_device(cr_, &x1, &y1);
        const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 0.01; };
        bool replaces = false; // lands on every pixel of a surface not yet drawn on
        bool aligned = false;
        // Position and size must both be within a hundredth of a pixel of whole, with no rotation
        // or shear. A 200 pixel wide bitmap sent to 10.004..210.004 counts as aligned and lands at
        // 10; one sent to 10.3..210.3 takes the scaled branch.
        if (transform_.xy == 0.0f && transform_.yx == 0.0f && std::fabs(x1 - x0 - bw) < 0.01 &&
            std::fabs(y1 - y0 - bh) < 0.01 && whole(x0) && whole(y0)) {
            cairo_identity_matrix(cr_);
            cairo_translate(cr_, std::round(x0), std::round(y0));
            aligned = true;
            // The copy can stand in for a postponed clear when the bitmap has the surface's size,
            // starts at its corner, is drawn at full opacity and meets no clip or layer. This
            // saves writing each pixel twice.
            replaces = pending_clear_ && opacity >= 1.0f && std::round(x0) == 0.0 && std::round(y0) == 0.0 &&
                       b->pixel_width() == pixel_width() && b->pixel_height() == pixel_height() && depth_ == 0 &&
                       layer_opacity_.empty();
        } else {
            // Maps the bitmap's own pixels onto dest, so the source and the rectangle below can be
            // given in bitmap pixels in both branches.
            cairo_translate(cr_, dest.left, dest.top);
            cairo_scale(cr_, dest.width() / bw, dest.height() / bh);
        }
        cairo_set_source_surface(cr_, b->surface(), 0.0, 0.0);
        cairo_pattern_t* p = cairo_get_source(cr_);
        // On whole pixels every sample falls on a pixel centre, where both
        // filters give that pixel; the nearest one takes the plain copy path.
        cairo_pattern_set_filter(p, interpolation == Interpolation::linear && !aligned ? CAIRO_FILTER_BILINEAR
                                                                                       : CAIRO_FILTER_NEAREST);
        // Samples past the bitmap's edge repeat its border pixels; otherwise a scaled picture
        // would blend with transparency along its rim.
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, 0.0, 0.0, bw, bh);
        if (replaces) {
            // Over transparent pixels a copy is the same as blending.
            pending_clear_ = false;
            // With the old contents gone, the surface is exactly as opaque as the bitmap.
            // take_bitmap relies on this later to skip its scan.
            known_opaque_ = b->opaque();
            cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
            cairo_fill(cr_);
        } else if (opacity >= 1.0f) {
            settle();
            // An opaque picture replaces what is below: the same result as
            // blending, at the cost of a copy.
            if (b->opaque()) {
                cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
                cairo_fill(cr_);
            } else if (!(aligned && blend_bitmap_directly(*b, static_cast<int>(std::round(x0)),
                                                           static_cast<int>(std::round(y0))))) {
                cairo_fill(cr_);
            }
        } else {
            settle();
            // The padded source goes on without end and cairo_paint_with_alpha fills the whole
            // clip, so the clip has to be narrowed to the bitmap's rectangle first. The restore
            // below drops it again.
            cairo_clip(cr_);
            cairo_paint_with_alpha(cr_, opacity);
        }
        cairo_restore(cr_);
    }

protected:
    // An opaque gradient over a rectangle on whole device pixels, with no
    // clip or layer in the way, replaces the pixels it covers: written
    // straight into the surface, it skips the image and the copy.
    bool fill_rect_directly(const Rect& r, const Brush& brush) {
        // The checks come first and change nothing, so a false leaves the surface and its
        // postponed clear as they were for the next route.
        if (brush.kind == Brush::Kind::solid || brush.stop_count == 0 || depth_ != 0 || !layer_opacity_.empty()) {
            return false;
        }
        // Equal x at both ends means a vertical ramp. Those that come through to fill_current are
        // drawn with a Cairo pattern rather than the gradient table.
        if (brush.kind == Brush::Kind::linear && brush.start.x == brush.end.x) return false;
        if (brush.kind == Brush::Kind::radial && (brush.radius_x <= 0.0f || brush.radius_y <= 0.0f)) return false;
        if (transform_.xy != 0.0f || transform_.yx != 0.0f || transform_.xx <= 0.0f || transform_.yy <= 0.0f) return false;
        for (const GradientStop& stop : brush.stop_span()) {
            // A single translucent stop is enough to need blending, which this route does not do.
            if (stop.colour.a < 1.0f) return false;
        }
        const double fx0 = static_cast<double>(r.left) * transform_.xx + transform_.x0;
        const double fy0 = static_cast<double>(r.top) * transform_.yy + transform_.y0;
        const double fx1 = static_cast<double>(r.right) * transform_.xx + transform_.x0;
        const double fy1 = static_cast<double>(r.bottom) * transform_.yy + transform_.y0;
        const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-3; };
        // Each edge must lie within a thousandth of a pixel boundary. An edge at 10.5 would cover
        // half a pixel and need blending, so such a rectangle goes to the next route.
        if (!whole(fx0) || !whole(fy0) || !whole(fx1) || !whole(fy1)) return false;
        const int left = std::max(0, static_cast<int>(std::round(fx0)));
        const int top = std::max(0, static_cast<int>(std::round(fy0)));
        const int right = std::min(pixel_width(), static_cast<int>(std::round(fx1)));
        const int bottom = std::min(pixel_height(), static_cast<int>(std::round(fy1)));
        if (left == 0 && top == 0 && right == pixel_width() && bottom == pixel_height()) {
            pending_clear_ = false; // every pixel is replaced
        } else {
            settle();
        }
        if (right > left && bottom > top) {
            cairo_surface_flush(surface_);
            const int stride = cairo_image_surface_get_stride(surface_);
            unsigned char* data = cairo_image_surface_get_data(surface_) + static_cast<std::ptrdiff_t>(top) * stride +
                                  static_cast<std::ptrdiff_t>(left) * 4;
            const Covered* covered = covering();
            if (covered == nullptr) {
                gradient_.paint_into(data, stride, brush, transform_, left, top, right - left, bottom - top);
            } else {
                // The table is prepared once, sized by the rectangle's longer side, and shared by
                // the runs into which visible_parts cuts each row.
                gradient_.prepare(brush, std::max(right - left, bottom - top));
                for (int y = top; y < bottom; ++y) {
                    unsigned char* row = data + static_cast<std::ptrdiff_t>(y - top) * stride;
                    visible_parts(covered, y, left, right, [&](int a, int b) {
                        // row starts at column left, so a run from device column a lies a - left
                        // pixels in: with left 40 and a 55 that is 15 pixels, or 60 bytes.
                        gradient_.paint_prepared(row + static_cast<std::ptrdiff_t>(a - left) * 4, stride, brush,
                                                 transform_, a, y, b - a, 1);
                    });
                }
            }
            cairo_surface_mark_dirty_rectangle(surface_, left, top, right - left, bottom - top);
            if (left == 0 && top == 0 && right == pixel_width() && bottom == pixel_height()) known_opaque_ = true;
        }
        return true;
    }

    // A gradient over a rectangle, with at most a pixel-aligned clip: each
    // row painted from the table and blended over, the pixels its edges
    // cut through at the area they cover (a soft shadow's pieces).
    bool blend_rect_directly(const Rect& r, const Brush& brush) {
        if (brush.kind == Brush::Kind::solid || brush.stop_count == 0 || !layer_opacity_.empty() || !scale_translate()) {
            return false;
        }
        // A linear brush of no length has no direction to shade along, and a radial one needs two
        // positive radii to divide by.
        if (brush.kind == Brush::Kind::linear && brush.start.x == brush.end.x && brush.start.y == brush.end.y) return false;
        if (brush.kind == Brush::Kind::radial && !(brush.radius_x > 0.0f && brush.radius_y > 0.0f)) return false;
        if (brush.kind == Brush::Kind::linear && brush.start.x == brush.end.x && !one_colour(brush)) {
            return false; // Cairo's own vertical ramps blend their colours unpremultiplied
        }
        const ClipBox clip = current_clip();
        if (!clip.simple) return false;
        const Point lo = to_device({r.left, r.top}), hi = to_device({r.right, r.bottom});
        if (!within_reach(lo) || !within_reach(hi)) return false;
        // The rectangle's edges stay fractional, but the clip's and the surface's limits are
        // whole. An edge moved to one of those limits therefore no longer cuts a pixel and gets no
        // soft border there.
        const float fx0 = std::max(lo.x, static_cast<float>(std::max(clip.x0, 0)));
        const float fy0 = std::max(lo.y, static_cast<float>(std::max(clip.y0, 0)));
        const float fx1 = std::min(hi.x, static_cast<float>(std::min(clip.x1, pixel_width())));
        const float fy1 = std::min(hi.y, static_cast<float>(std::min(clip.y1, pixel_height())));
        settle();
        // Nothing lies inside the clip, which still counts as done: Cairo would find nothing to
        // draw either.
        if (!(fx1 > fx0 && fy1 > fy0)) return true;
        // Edges within a thousandth of a pixel boundary lie on it.
        const auto snap = [](float v) { return std::fabs(v - std::round(v)) < 1e-3f ? std::round(v) : v; };
        const float ex0 = snap(fx0), ey0 = snap(fy0), ex1 = snap(fx1), ey1 = snap(fy1);
        // With edges at 10.25 and 14.5 the columns touched are 10 to 14. Of these 11 to 13 are
        // whole, column 10 is covered by 0.75 and column 14 by 0.5.
        const int x0 = static_cast<int>(std::floor(ex0)), x1 = static_cast<int>(std::ceil(ex1));
        const int y0 = static_cast<int>(std::floor(ey0)), y1 = static_cast<int>(std::ceil(ey1));
        // Whole columns [wx0, wx1); those either side are cut by an edge.
        const int wx0 = static_cast<int>(std::ceil(ex0)), wx1 = std::max(wx0, static_cast<int>(std::floor(ex1)));
        gradient_.prepare(brush, std::max(x1 - x0, y1 - y0));
        cairo_surface_flush(surface_);
        unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        const RowKernels& kernels = row_kernels();
        const Covered* covered = covering();
        for (int y = y0; y < y1; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            // The part of row y that the rectangle covers, 1 for an inner row. It multiplies the
            // column's share, so a corner pixel cut in half both ways gets 0.25.
            const float vy = std::min(static_cast<float>(y + 1), ey1) - std::max(static_cast<float>(y), ey0);
            // A rectangle without one whole column is sent through cut() pixel by pixel, since
            // both of its sides may fall within the same pixel.
            const bool whole_row = vy >= 1.0f && wx1 > wx0;
            visible_parts(whole_row ? covered : nullptr, y, x0, x1, [&](int a, int b) {
                edge_.resize(static_cast<std::size_t>(b - a));
                // The run's colours go into edge_ first and are blended onto the row from there.
                // Index 0 of edge_ stands for device column a, which is why the reads below
                // subtract a.
                gradient_.paint_prepared(reinterpret_cast<unsigned char*>(edge_.data()), stride, brush, transform_, a, y,
                                         b - a, 1);
                const auto cut = [&](int x) {
                    const float vx = std::min(static_cast<float>(x + 1), ex1) - std::max(static_cast<float>(x), ex0);
                    // Coverage as 0..255, rounded: 0.75 gives 191 and 0.5 gives 128. A share that
                    // rounds to 0 leaves the pixel as it was.
                    const auto m = static_cast<std::uint32_t>(std::clamp(vx * vy, 0.0f, 1.0f) * 255.0f + 0.5f);
                    if (m != 0) row[x] = over_pixel(row[x], edge_[static_cast<std::size_t>(x - a)], m);
                };
                if (!whole_row) {
                    for (int x = a; x < b; ++x) cut(x);
                    return;
                }
                // Only the rectangle's first and last columns can be cut.
                const int from = std::max(a, wx0), to = std::min(b, wx1);
                if (a < from) cut(a);
                if (to < b) cut(to);
                if (to > from) kernels.over(row + from, edge_.data() + (from - a), to - from);
            });
        }
        cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    // Every stop of one colour (only the opacity changes): blending the
    // stops premultiplied or not gives the same ramp.
    static bool one_colour(const Brush& brush) {
        // The comparison is exact, so stops that differ slightly in colour count as different.
        // With no stops the result is true, and stops[0] is not read.
        const std::span<const GradientStop> stops = brush.stop_span();
        return std::all_of(stops.begin(), stops.end(), [&](const GradientStop& s) {
            return s.colour.r == stops[0].colour.r && s.colour.g == stops[0].colour.g && s.colour.b == stops[0].colour.b;
        });
    }

    // The clip as the direct routes know it. The bounds mean nothing while simple is false. While
    // it is true they may still be empty (x1 <= x0), as after two clips that do not overlap.
    struct ClipBox {
        bool simple; // whole device pixels [x0, x1) x [y0, y1)
        int x0, y0, x1, y1;
    };

    // Mirrored axes fail as well: the callers take a rectangle's left and top as its lesser device
    // coordinates and divide by the scale.
    bool scale_translate() const {
        return transform_.xy == 0.0f && transform_.yx == 0.0f && transform_.xx > 0.0f && transform_.yy > 0.0f;
    }

    // An entry is already the intersection with the clips outside it, so current_clip need look at
    // the last one alone: 10..50 pushed inside 30..80 stores 30..50. Once an entry is not simple,
    // those pushed on top of it are not either, whatever their own shape.
    void push_clip_box(const Rect& r) {
        ClipBox box = current_clip();
        const double fx0 = static_cast<double>(r.left) * transform_.xx + transform_.x0;
        const double fy0 = static_cast<double>(r.top) * transform_.yy + transform_.y0;
        const double fx1 = static_cast<double>(r.right) * transform_.xx + transform_.x0;
        const double fy1 = static_cast<double>(r.bottom) * transform_.yy + transform_.y0;
        const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-3; };
        if (!box.simple || !scale_translate() || !whole(fx0) || !whole(fy0) || !whole(fx1) || !whole(fy1)) {
            box.simple = false;
        } else {
            box.x0 = std::max(box.x0, static_cast<int>(std::round(fx0)));
            box.y0 = std::max(box.y0, static_cast<int>(std::round(fy0)));
            box.x1 = std::min(box.x1, static_cast<int>(std::round(fx1)));
            box.y1 = std::min(box.y1, static_cast<int>(std::round(fy1)));
        }
        clips_.push_back(box);
    }

    // With no clip pushed the whole surface is the box, so callers need no separate case for it.
    ClipBox current_clip() const {
        if (!clips_.empty()) return clips_.back();
        return {true, 0, 0, pixel_width(), pixel_height()};
    }

    // The strongest brush opacity for which stroke_directly still uses strokes_; above it
    // outlines_ takes over.
    static constexpr float max_alpha = 0.25f;

    // A radial brush as the rasterisers' shade over its colour table.
    PixelShade radial_shade(const Brush& brush, std::span<const std::uint32_t> table) const {
        // The shade holds the centre in device pixels and the number of table entries per pixel
        // away from it. With 256 entries and a device radius of 51, one pixel moves 5 entries and
        // the rim reaches the last one, 255.
        PixelShade shade;
        shade.kind = PixelShade::Kind::radial;
        shade.table = table;
        const float last = static_cast<float>(table.size() - 1);
        shade.ux = transform_.x0 + brush.centre.x * transform_.xx;
        shade.uy = transform_.y0 + brush.centre.y * transform_.yy;
        shade.sx = last / (brush.radius_x * transform_.xx);
        shade.sy = last / (brush.radius_y * transform_.yy);
        return shade;
    }

    // Device points this far out (or not numbers) stay with Cairo's own path.
    static bool within_reach(Point p) {
        // The limit keeps the later floor and ceil results well inside the range of an int, which
        // a coordinate such as 1e12 would leave. The comparisons are also false for a NaN.
        constexpr float far = 1.0e5f;
        return std::fabs(p.x) < far && std::fabs(p.y) < far;
    }

    struct PixelBox {
        int x0, y0, x1, y1;
    };
    // The pixels a device box from lo to hi touches, `grow` more each way,
    // inside the clip and the surface.
    PixelBox pixel_box(Point lo, Point hi, const ClipBox& clip, int grow) const {
        // A box from 10.2 to 20.7 with grow 1 gives x0 9 and x1 22, the second being one past the
        // last column. Outside the clip x1 comes out at or below x0.
        return {std::max({0, clip.x0, static_cast<int>(std::floor(lo.x)) - grow}),
                std::max({0, clip.y0, static_cast<int>(std::floor(lo.y)) - grow}),
                std::min({pixel_width(), clip.x1, static_cast<int>(std::ceil(hi.x)) + grow}),
                std::min({pixel_height(), clip.y1, static_cast<int>(std::ceil(hi.y)) + grow})};
    }

    // Under a scale and a translation only.
    Point to_device(Point p) const { return {p.x * transform_.xx + transform_.x0, p.y * transform_.yy + transform_.y0}; }
    // Far outside any surface (or not numbers): Cairo's own path copes.
    bool near_enough(std::span<const Point> points) const {
        constexpr float far = 1.0e6f;
        return std::all_of(points.begin(), points.end(), [this](Point p) {
            const Point d = to_device(p);
            return std::fabs(d.x) < far && std::fabs(d.y) < far;
        });
    }

    // The path's lines in device space into segments_; false for a path
    // with curves or too far out. A fill's figures are all closed, a
    // stroke's only where the path closes them.
    bool device_segments(const Path& path, bool fill) {
        segments_.clear();
        const std::span<const Point> pts = path.points();
        if (!near_enough(pts)) return false;
        std::size_t i = 0;
        Point start{}, current{};
        bool open = false;
        // For a fill, a closing edge is added where the figure's end differs from its start, since
        // an edge of no length bounds nothing. For a stroke the joining segment is added while the
        // figure is open.
        const auto close_figure = [&] {
            if (fill ? current.x != start.x || current.y != start.y : open) {
                segments_.push_back({current.x, current.y, start.x, start.y});
            }
        };
        for (Path::Verb v : path.verbs()) {
            switch (v) {
            case Path::Verb::move_to:
                // A fill closes the figure it leaves, as an outline with a gap bounds no area. A
                // stroke leaves it open, or a line would appear that the path does not have.
                if (fill) close_figure();
                start = current = to_device(pts[i++]);
                open = true;
                break;
            case Path::Verb::line_to: {
                const Point p = to_device(pts[i++]);
                // After a close, current is the closed figure's start point; a line that follows
                // without a move begins a new figure there.
                if (!open) {
                    start = current;
                    open = true;
                }
                segments_.push_back({current.x, current.y, p.x, p.y});
                current = p;
                break;
            }
            // Segments gathered so far stay behind in segments_, but the caller gives up this
            // route on false and the next call clears them.
            case Path::Verb::cubic_to: return false;
            case Path::Verb::close:
                close_figure();
                current = start;
                open = false;
                break;
            }
        }
        // The last figure has no move after it that would have closed it.
        if (fill) close_figure();
        return true;
    }

    // A round solid stroke of a long polyline under a uniform scale, with at
    // most a pixel-aligned clip, rasterised here (see StrokeRaster).
    bool stroke_directly(const Path& path, const Brush& brush, StrokeStyle stroke) {
        constexpr std::size_t min_segments = 32; // short strokes stay with Cairo
        // The verb count stands in for the number of segments. The scale has to be the same both
        // ways, to a thousandth, because the rasterisers take a single half width for all
        // directions.
        if (brush.kind != Brush::Kind::solid || stroke.kind != StrokeStyle::Kind::round || !layer_opacity_.empty() ||
            path.verbs().size() < min_segments || !scale_translate() ||
            std::fabs(transform_.xx - transform_.yy) > 1e-3f * transform_.xx) {
            return false;
        }
        const ClipBox clip = current_clip();
        if (!clip.simple) return false;
        if (!device_segments(path, false)) return false;
        const std::array<std::uint32_t, 4> argb = premultiplied_bytes(brush.colour);
        const int x0 = std::max(0, clip.x0), y0 = std::max(0, clip.y0);
        const int x1 = std::min(pixel_width(), clip.x1), y1 = std::min(pixel_height(), clip.y1);
        cairo_surface_flush(surface_);
        unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        // Half the width in device pixels: a stroke 3 units wide at scale 2 gives 3.
        const float r = stroke.width * 0.5f * transform_.xx;
        // Where two parts of the path run within a pixel of each other (a
        // quiet trace's two edges) the coverage is that of their union,
        // which the nearest part alone does not give. Faint strokes (the
        // glows) barely show it; stronger ones take the union's.
        if (brush.colour.a > max_alpha) {
            outlines_.stroke(data, stride, segments_, r, argb, x0, y0, x1, y1);
        } else {
            strokes_.stroke(data, stride, segments_, r, argb, x0, y0, x1, y1);
        }
        if (x1 > x0 && y1 > y0) cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    // Returns a, r, g, b with each colour multiplied by alpha, as Cairo's ARGB32 pixels hold them.
    // The value passes through 16 bits: 1.0 becomes 65535 and then 255, 0.5 becomes 32767 and then
    // 127. Red 1 at alpha 0.5 thus gives 127 for both.
    static std::array<std::uint32_t, 4> premultiplied_bytes(const Colour& c) {
        const auto byte = [](double v) {
            return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * (65536.0 - 1e-5)) >> 8;
        };
        return {byte(c.a), byte(static_cast<double>(c.r) * c.a), byte(static_cast<double>(c.g) * c.a),
                byte(static_cast<double>(c.b) * c.a)};
    }

    // A band of a circle (user units, `centre` and the band's radii) under a
    // uniform scale and a translation, with at most a pixel-aligned clip,
    // rasterised here (see ArcRaster).
    bool fill_band_directly(Point centre, ArcRaster::Band band, const Brush& brush) {
        if (!layer_opacity_.empty() || !scale_translate() ||
            std::fabs(transform_.xx - transform_.yy) > 1e-4f * transform_.xx) {
            return false;
        }
        const ClipBox clip = current_clip();
        if (!clip.simple) return false;
        const Point c = to_device(centre);
        const float k = transform_.xx;
        // band is passed by value, so placing and scaling it in device pixels does not change the
        // caller's copy.
        band.cx = c.x;
        band.cy = c.y;
        band.inner *= k;
        band.outer *= k;
        if (!within_reach(c) || !(band.outer < 1.0e5f)) return false;
        const int x0 = std::max(0, clip.x0), y0 = std::max(0, clip.y0);
        const int x1 = std::min(pixel_width(), clip.x1), y1 = std::min(pixel_height(), clip.y1);
        float bx0, by0, bx1, by1;
        // The bounds serve to size the gradient table by the longer visible side of the band. A
        // band outside the clip gives a negative extent, which is raised to 1 where it is used.
        ArcRaster::bounds(band, bx0, by0, bx1, by1);
        // A gradient's table as fine as for Cairo's fill of the band's outline.
        const int extent = std::max(std::min(x1, static_cast<int>(std::ceil(bx1))) - std::max(x0, static_cast<int>(std::floor(bx0))),
                                    std::min(y1, static_cast<int>(std::ceil(by1))) - std::max(y0, static_cast<int>(std::floor(by0))));
        ArcRaster::Shade shade;
        if (brush.kind == Brush::Kind::solid) {
            const std::array<std::uint32_t, 4> argb = premultiplied_bytes(brush.colour);
            shade.colour = argb[0] << 24 | argb[1] << 16 | argb[2] << 8 | argb[3];
        } else {
            if (brush.stop_count == 0) return false;
            const Transform& t = transform_;
            if (brush.kind == Brush::Kind::linear) {
                // ix and iy are table entries per device pixel and i0 is the entry at the device
                // origin, from projecting the point onto the brush's line. For a line from x 0 to
                // 100 at scale 2, with no offset and 256 entries, ix is 100 / (10000 * 2) * 255 =
                // 1.275, so device x 200 reaches entry 255.
                const float dx = brush.end.x - brush.start.x;
                const float dy = brush.end.y - brush.start.y;
                const float n = dx * dx + dy * dy;
                if (!(n > 0.0f)) return false;
                shade.table = gradient_.table(brush, std::max(extent, 1));
                const float last = static_cast<float>(shade.table.size() - 1);
                shade.kind = ArcRaster::Shade::Kind::linear;
                shade.ix = dx / (n * t.xx) * last;
                shade.iy = dy / (n * t.yy) * last;
                shade.i0 = ((-t.x0 / t.xx - brush.start.x) * dx + (-t.y0 / t.yy - brush.start.y) * dy) / n * last;
            } else {
                if (!(brush.radius_x > 0.0f && brush.radius_y > 0.0f)) return false;
                shade = radial_shade(brush, gradient_.table(brush, std::max(extent, 1)));
            }
        }
        // This comes after the brush checks, so a brush this route cannot shade still goes to
        // Cairo; one it can shade but that lies outside the clip is finished.
        if (x1 <= x0 || y1 <= y0) return true;
        cairo_surface_flush(surface_);
        ArcRaster::fill(cairo_image_surface_get_data(surface_), cairo_image_surface_get_stride(surface_), band, shade, x0,
                        y0, x1, y1, covering());
        cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    // An opaque fill of a rounded rectangle with round corners under a
    // uniform scale and a translation, with at most a pixel-aligned clip:
    // its inside is painted straight into the surface and only the pixels
    // round its outline are blended (see BoxRaster).
    bool fill_box_directly(const Rect& r, float rx, float ry, const Brush& brush) {
        if (!layer_opacity_.empty() || !scale_translate() ||
            std::fabs(transform_.xx - transform_.yy) > 1e-4f * transform_.xx || !(r.width() > 0.0f) ||
            !(r.height() > 0.0f)) {
            return false;
        }
        if (brush.kind == Brush::Kind::solid) {
            // A translucent brush would need the inside blended as well, so it is left to the path
            // fill.
            if (brush.colour.a < 1.0f) return false;
        } else {
            if (brush.stop_count == 0) return false;
            for (const GradientStop& stop : brush.stop_span()) {
                if (stop.colour.a < 1.0f) return false;
            }
            if (brush.kind == Brush::Kind::linear && brush.start.x == brush.end.x && brush.start.y == brush.end.y) {
                return false;
            }
            if (brush.kind == Brush::Kind::radial && !(brush.radius_x > 0.0f && brush.radius_y > 0.0f)) return false;
        }
        if (!std::isfinite(rx) || !std::isfinite(ry)) return false;
        // Radii are cut to half the side they run along. A radius of 20 both ways on a box 30 wide
        // and 100 high becomes 15 by 20, and the next line then declines it, since BoxRaster is
        // given one radius for both directions.
        const float cx = std::clamp(rx, 0.0f, r.width() * 0.5f), cy = std::clamp(ry, 0.0f, r.height() * 0.5f);
        if (std::fabs(cx - cy) > 1e-4f * std::max(cx, 1.0f)) return false;
        const ClipBox clip = current_clip();
        if (!clip.simple) return false;
        const Point lo = to_device({r.left, r.top}), hi = to_device({r.right, r.bottom});
        if (!within_reach(lo) || !within_reach(hi)) return false;
        const BoxRaster box(lo.x, lo.y, hi.x, hi.y, cx * transform_.xx);
        const auto [x0, y0, x1, y1] = pixel_box(lo, hi, clip, 1);
        // Nothing below declines any more, so the postponed clear can be carried out now; the
        // blended outline needs real pixels beneath it.
        settle();
        if (x1 <= x0 || y1 <= y0) return true;
        std::uint32_t solid = 0;
        if (brush.kind == Brush::Kind::solid) {
            const std::array<std::uint32_t, 4> argb = premultiplied_bytes(brush.colour);
            solid = argb[0] << 24 | argb[1] << 16 | argb[2] << 8 | argb[3];
        } else {
            // The table Cairo's fill of the outline's box would use.
            const PixelBox outline = pixel_box(lo, hi, clip, 0);
            gradient_.prepare(brush, std::max(outline.x1 - outline.x0, outline.y1 - outline.y0));
        }
        cairo_surface_flush(surface_);
        unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        // A radial brush's inside is looked up per pixel: its runs of one
        // colour are short against the lanes' pace.
        PixelShade radial;
        if (brush.kind == Brush::Kind::radial) radial = radial_shade(brush, gradient_.prepared_table());
        const RowKernels& kernels = row_kernels();
        // Writes the brush's colours for columns [from, to) of row y. out stands for column from,
        // whether it points into the surface or at the start of edge_, so the inside and the
        // outline get their colours in the same way.
        const auto paint = [&](std::uint32_t* out, int from, int to, int y) {
            if (brush.kind == Brush::Kind::solid) {
                std::fill(out, out + (to - from), solid);
            } else if (brush.kind == Brush::Kind::radial) {
                kernels.radial_copy(out, from, to, y, radial);
            } else {
                gradient_.paint_prepared(reinterpret_cast<unsigned char*>(out), stride, brush, transform_, from, y,
                                         to - from, 1);
            }
        };
        for (int y = y0; y < y1; ++y) {
            // The row splits into [o0, i0), [i0, i1) and [i1, o1): outline, inside, outline. A row
            // in which the box has no part is skipped.
            int o0, i0, i1, o1;
            if (!box.row(y, o0, i0, i1, o1)) continue;
            o0 = std::max(o0, x0);
            o1 = std::min(o1, x1);
            i0 = std::clamp(i0, o0, o1);
            i1 = std::clamp(i1, i0, o1);
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            // The inside is fully covered by an opaque brush, so its pixels are overwritten with
            // no look at what was there.
            if (i1 > i0) paint(row + i0, i0, i1, y);
            for (const auto& [from, to] : {std::pair{o0, i0}, std::pair{i1, o1}}) {
                if (to <= from) continue;
                edge_.resize(static_cast<std::size_t>(to - from));
                paint(edge_.data(), from, to, y);
                for (int x = from; x < to; ++x) {
                    // Here the colour held in edge_ is blended by the share of the pixel that the
                    // box covers. A share that rounds to 0 keeps the pixel below.
                    const auto m = static_cast<std::uint32_t>(std::min(box.coverage(x, y), 1.0f) * 255.0f + 0.5f);
                    if (m != 0) row[x] = over_pixel(row[x], edge_[static_cast<std::size_t>(x - from)], m);
                }
            }
        }
        cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    // A picture landing pixel for pixel at (x, y), blended wholly over the
    // surface inside a pixel-aligned clip (the compositor's arithmetic, its
    // transparent and opaque runs passed over or copied).
    bool blend_bitmap_directly(const CairoBitmap& b, int x, int y) {
        const ClipBox clip = current_clip();
        if (!clip.simple || !layer_opacity_.empty()) return false;
        // The visible part is where the picture, the clip and the surface overlap. A 100 pixel
        // wide picture placed at x -20 shows on surface columns 0 to 79, read from its own column
        // 20 on, which is the x0 - x below.
        const int x0 = std::max({x, clip.x0, 0}), y0 = std::max({y, clip.y0, 0});
        const int x1 = std::min({x + b.pixel_width(), clip.x1, pixel_width()});
        const int y1 = std::min({y + b.pixel_height(), clip.y1, pixel_height()});
        if (x1 <= x0 || y1 <= y0) return true;
        // Either surface may have Cairo drawing that has not reached its memory yet, so both are
        // flushed before the pointers are used.
        cairo_surface_flush(b.surface());
        cairo_surface_flush(surface_);
        const unsigned char* src = cairo_image_surface_get_data(b.surface());
        const int src_stride = cairo_image_surface_get_stride(b.surface());
        unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        const RowKernels& kernels = row_kernels();
        for (int row = y0; row < y1; ++row) {
            kernels.over(reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride) + x0,
                         reinterpret_cast<const std::uint32_t*>(src + static_cast<std::ptrdiff_t>(row - y) * src_stride) +
                             (x0 - x),
                         x1 - x0);
        }
        cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    // A solid stroke of a rounded rectangle with round corners (or square
    // ones) under a uniform scale, with at most a pixel-aligned clip: the
    // band between the outline's offsets by half the width either way.
    bool stroke_box_directly(const Rect& r, float rx, float ry, const Brush& brush, StrokeStyle stroke) {
        if (stroke.kind == StrokeStyle::Kind::dashed || !(stroke.width > 0.0f) || !std::isfinite(stroke.width) ||
            brush.kind != Brush::Kind::solid || !layer_opacity_.empty() || !scale_translate() ||
            std::fabs(transform_.xx - transform_.yy) > 1e-4f * transform_.xx || !(r.width() > 0.0f) ||
            !(r.height() > 0.0f) || !std::isfinite(rx) || !std::isfinite(ry)) {
            return false;
        }
        const float cx = std::clamp(rx, 0.0f, r.width() * 0.5f), cy = std::clamp(ry, 0.0f, r.height() * 0.5f);
        if (std::fabs(cx - cy) > 1e-4f * std::max(cx, 1.0f)) return false;
        const ClipBox clip = current_clip();
        if (!clip.simple) return false;
        // The stroke lies half inside and half outside the outline. At scale 1, a box from 10 to
        // 110 with corner radius 8 and a stroke 4 wide gives h 2, an outer box from 8 to 112 with
        // radius 10 and an inner one from 12 to 108 with radius 6.
        const float h = 0.5f * stroke.width * transform_.xx;
        const Point lo = to_device({r.left, r.top}), hi = to_device({r.right, r.bottom});
        if (!within_reach(lo) || !within_reach(hi) || !(h < 1.0e4f)) return false;
        const float radius = cx * transform_.xx;
        // Square corners' round joins stay with Cairo.
        if (radius == 0.0f && stroke.kind == StrokeStyle::Kind::round) return false;
        // Outside, a round corner's offset is a circle (a square corner's a
        // miter); inside, a circle while the corner is wider than the half
        // width, else a square corner.
        const BoxRaster outer(lo.x - h, lo.y - h, hi.x + h, hi.y + h, radius > 0.0f ? radius + h : 0.0f);
        // When the stroke is as wide as the box, its two sides meet and no hole is left, so the
        // outer box is blended whole. The inner box built below then has touching or crossed edges
        // and is not passed on.
        const bool holed = hi.x - lo.x > 2.0f * h && hi.y - lo.y > 2.0f * h;
        const BoxRaster inner(lo.x + h, lo.y + h, hi.x - h, hi.y - h, std::max(radius - h, 0.0f));
        // The box is taken from the outer edges, as the stroke reaches h beyond the rectangle
        // itself.
        const auto [x0, y0, x1, y1] = pixel_box({lo.x - h, lo.y - h}, {hi.x + h, hi.y + h}, clip, 1);
        settle();
        if (x1 <= x0 || y1 <= y0) return true;
        const std::array<std::uint32_t, 4> argb = premultiplied_bytes(brush.colour);
        cairo_surface_flush(surface_);
        BoxRaster::blend_band(cairo_image_surface_get_data(surface_), cairo_image_surface_get_stride(surface_), outer,
                              holed ? &inner : nullptr, argb[0] << 24 | argb[1] << 16 | argb[2] << 8 | argb[3], x0,
                              y0, x1, y1);
        cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    // A rectangle holding the whole ellipse of a radial brush that ends
    // transparent (a glow): only the ellipse shows, so it is blended there
    // with no edge to trace (see ArcRaster::fill_radial).
    bool fill_glow_directly(const Rect& r, const Brush& brush) {
        // Past its radius a radial brush goes on with its last stop, so a transparent last stop
        // means that nothing shows outside the ellipse. That is why the opacity of this one stop
        // decides.
        if (brush.kind != Brush::Kind::radial || brush.stop_count == 0 || !(brush.radius_x > 0.0f) ||
            !(brush.radius_y > 0.0f) || !std::isfinite(brush.radius_x) || !std::isfinite(brush.radius_y) ||
            !std::isfinite(brush.centre.x) || !std::isfinite(brush.centre.y) || brush.stops[static_cast<std::size_t>(brush.stop_count - 1)].colour.a > 0.0f ||
            !layer_opacity_.empty() || !scale_translate()) {
            return false;
        }
        // The rectangle's own edges are not drawn on this route, so none of them may cut the
        // ellipse: with centre x 50 and radius_x 40, the rectangle must start at 10 or less and
        // end at 90 or more.
        if (r.left > brush.centre.x - brush.radius_x || r.right < brush.centre.x + brush.radius_x ||
            r.top > brush.centre.y - brush.radius_y || r.bottom < brush.centre.y + brush.radius_y) {
            return false;
        }
        const ClipBox clip = current_clip();
        if (!clip.simple) return false;
        const Point lo = to_device({r.left, r.top}), hi = to_device({r.right, r.bottom});
        if (!within_reach(lo) || !within_reach(hi)) return false;
        // The box and table Cairo's fill of the rectangle would use.
        const auto [x0, y0, x1, y1] = pixel_box(lo, hi, clip, 0);
        settle();
        if (x1 <= x0 || y1 <= y0) return true;
        const PixelShade shade = radial_shade(brush, gradient_.table(brush, std::max(x1 - x0, y1 - y0)));
        cairo_surface_flush(surface_);
        ArcRaster::fill_radial(cairo_image_surface_get_data(surface_), cairo_image_surface_get_stride(surface_), shade,
                               x0, y0, x1, y1, covering());
        cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    // A solid fill of a long polygon under a scale and a translation, with
    // at most a pixel-aligned clip, rasterised here (see FillRaster).
    bool fill_directly(const Path& path, const Brush& brush) {
        constexpr std::size_t min_edges = 32; // small shapes stay with Cairo
        if (brush.kind != Brush::Kind::solid || !layer_opacity_.empty() || path.verbs().size() < min_edges ||
            !scale_translate()) {
            return false;
        }
        const ClipBox clip = current_clip();
        if (!clip.simple) return false;
        // Passing true closes the open figures, which a fill needs and a stroke must not have.
        if (!device_segments(path, true)) return false;
        const int x0 = std::max(0, clip.x0), y0 = std::max(0, clip.y0);
        const int x1 = std::min(pixel_width(), clip.x1), y1 = std::min(pixel_height(), clip.y1);
        if (x1 <= x0 || y1 <= y0) return true;
        cairo_surface_flush(surface_);
        // The rasteriser can decline as well, and fill_path then builds the same shape for Cairo.
        if (!fills_.fill(cairo_image_surface_get_data(surface_), cairo_image_surface_get_stride(surface_), segments_,
                         premultiplied_bytes(brush.colour), x0, y0, x1, y1)) {
            return false;
        }
        cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    // Fills the current path with the brush.
    void fill_current(const Brush& brush) {
        const bool vertical = brush.kind == Brush::Kind::linear && brush.start.x == brush.end.x;
        // This local test lets mirrored axes through, unlike the member function of the same name,
        // which it hides here.
        const bool scale_translate = transform_.xy == 0.0f && transform_.yx == 0.0f && transform_.xx != 0.0f &&
                                     transform_.yy != 0.0f;
        // Solid colours, vertical ramps, rotated or sheared transforms and brushes without stops
        // are given to Cairo as its source. Other gradients are painted by gradient_ into an
        // image, the same painter the direct routes use, and the image becomes the source.
        if (brush.kind == Brush::Kind::solid || vertical || !scale_translate || brush.stop_count == 0) {
            if (set_source(cr_, brush)) cairo_fill(cr_);
            // cairo_fill clears the path itself, but a brush that paints nothing skips it, and the
            // leftover path must not join the next shape.
            cairo_new_path(cr_);
            return;
        }
        if (brush.kind == Brush::Kind::radial && (brush.radius_x <= 0.0f || brush.radius_y <= 0.0f)) {
            cairo_new_path(cr_);
            return;
        }
        // The path is kept in device space; fill it there with the image
        // placed on whole pixels.
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        double x1, y1, x2, y2;
        // Under the identity matrix both sets of extents come out in device pixels. The image is
        // painted just for the box where the shape, the clip and the surface meet, which keeps a
        // large shape under a small clip cheap.
        cairo_fill_extents(cr_, &x1, &y1, &x2, &y2);
        double cx1, cy1, cx2, cy2;
        cairo_clip_extents(cr_, &cx1, &cy1, &cx2, &cy2);
        const int left = std::max({0, static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(cx1))});
        const int top = std::max({0, static_cast<int>(std::floor(y1)), static_cast<int>(std::floor(cy1))});
        const int right = std::min({pixel_width(), static_cast<int>(std::ceil(x2)), static_cast<int>(std::ceil(cx2))});
        const int bottom = std::min({pixel_height(), static_cast<int>(std::ceil(y2)), static_cast<int>(std::ceil(cy2))});
        if (right > left && bottom > top) {
            cairo_surface_t* image = gradient_.paint(brush, transform_, left, top, right - left, bottom - top);
            if (image != nullptr) {
                cairo_set_source_surface(cr_, image, left, top);
                bool opaque = true;
                for (const GradientStop& stop : brush.stop_span()) opaque = opaque && stop.colour.a >= 1.0f;
                // An opaque fill replaces what is below; anti-aliased edges still blend.
                if (opaque) cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
                cairo_fill(cr_);
            }
        }
        // Brings back the transform and the blending operator; the path is not part of the saved
        // state, so it is cleared separately.
        cairo_restore(cr_);
        cairo_new_path(cr_);
    }

    void stroke_current(const Brush& brush) {
        if (set_source(cr_, brush)) cairo_stroke(cr_);
        cairo_new_path(cr_);
    }

    void apply_transform() {
        cairo_matrix_t m;
        // cairo_matrix_init takes its numbers column by column: xx, yx, xy, yy and then the
        // offset. Swapping the middle two would turn rotations the wrong way and go unnoticed
        // under a plain scale.
        cairo_matrix_init(&m, transform_.xx, transform_.yx, transform_.xy, transform_.yy, transform_.x0,
                          transform_.y0);
        cairo_set_matrix(cr_, &m);
    }

    cairo_surface_t* surface_;
    cairo_t* cr_;
    Transform transform_{};
    // The number of clips open on Cairo's side. It rises and falls with clips_, and zero means
    // that nothing confines the drawing.
    int depth_ = 0;
    bool balanced_ = true;
    std::vector<float> layer_opacity_;
    Path scratch_;
    GradientPainter gradient_;
    std::vector<ClipBox> clips_;
    std::vector<Covered> covered_;
    // Looks at the innermost area alone: one of kind none hides a usable area outside it, which
    // costs some extra painting. The pointer goes into covered_, so it must not be kept across a
    // push or a pop.
    const Covered* covering() const {
        return covered_.empty() || covered_.back().kind == Covered::Kind::none ? nullptr : &covered_.back();
    }
    // Every pixel opaque for sure: an opaque fill covered the surface, and
    // nothing since (everything blends over or replaces with opaque) can
    // make one less so.
    bool known_opaque_ = false;
    // An offscreen surface starts transparent; its memory is only cleared
    // once something is drawn that does not replace every pixel anyway.
    bool pending_clear_ = false;

    // Carries out the postponed clear once; later calls return at the first test. It has to run
    // before a step that blends with the surface or leaves part of it untouched, because the
    // memory has not been cleared until then. Zero bytes are transparent pixels in premultiplied
    // ARGB.
    void settle() {
        if (!pending_clear_) return;
        pending_clear_ = false;
        cairo_surface_flush(surface_);
        std::memset(cairo_image_surface_get_data(surface_), 0,
                    static_cast<std::size_t>(cairo_image_surface_get_stride(surface_)) *
                        static_cast<std::size_t>(pixel_height()));
        cairo_surface_mark_dirty(surface_);
    }
    // A member rather than a local, so that the buffer's memory is reused from one path to the
    // next.
    std::vector<StrokeRaster::Segment> segments_;
    std::vector<std::uint32_t> edge_; // a row's outline pixels before they are blended
    StrokeRaster strokes_;
    OutlineRaster outlines_;
    FillRaster fills_;
};

class CairoRaster final : public CairoCanvas<RasterCanvas> {
public:
    using CairoCanvas::CairoCanvas;
    const std::uint32_t* pixels() const override {
        // To be read after end_draw, whose flush brings Cairo's drawing into this memory.
        return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
    }
    // Cairo counts a row in bytes, this interface in pixels of four bytes.
    int stride() const override { return cairo_image_surface_get_stride(surface_) / 4; }
};

class CairoOffscreen final : public CairoCanvas<OffscreenCanvas> {
public:
    using CairoCanvas::CairoCanvas;
    // Must come before the first drawing on the canvas, as a settle() after that would wipe what
    // was drawn.
    void defer_clear() { pending_clear_ = true; }
    // The bitmap shares the canvas's surface through an added reference and is no copy. It
    // therefore outlives the canvas, but anything drawn on the canvas afterwards would show in it.
    // settle() makes sure that an untouched canvas gives a transparent picture.
    std::unique_ptr<Bitmap> take_bitmap() override {
        if (!ok()) return nullptr;
        settle();
        cairo_surface_flush(surface_);
        // known_opaque_ spares the scan. Where it is false the pixels are examined once here, so
        // that later draws of an opaque picture can copy instead of blend.
        return std::make_unique<CairoBitmap>(cairo_surface_reference(surface_), known_opaque_ || all_opaque(surface_));
    }
};

// Defined down here because it needs CairoOffscreen complete. Once the canvas exists it owns the
// surface, so the early return on a failed context frees both. defer_clear() then leaves the
// clearing to settle().
template <class Base>
std::unique_ptr<OffscreenCanvas> CairoCanvas<Base>::create_offscreen(int width, int height) {
    cairo_surface_t* s = new_surface(width, height, false);
    if (s == nullptr) return nullptr;
    auto canvas = std::make_unique<CairoOffscreen>(s);
    if (!canvas->ok()) return nullptr;
    canvas->defer_clear();
    return canvas;
}

}  // namespace

// Returns null when the surface or its context cannot be made. No clear is postponed on this kind
// of canvas, so settle() does nothing on it.
std::unique_ptr<RasterCanvas> create_canvas(int width, int height) {
    cairo_surface_t* s = new_surface(width, height);
    if (s == nullptr) return nullptr;
    auto canvas = std::make_unique<CairoRaster>(s);
    if (!canvas->ok()) return nullptr;
    return canvas;
}

// stride counts pixels, not bytes. The picture is copied row by row into a Cairo surface because
// the two may differ in row length. Null pixels, an empty size or a surface that cannot be made
// give false before the path is touched.
bool write_png(const std::uint32_t* pixels, int width, int height, int stride, const std::string& path) {
    if (pixels == nullptr || width <= 0 || height <= 0) return false;
    cairo_surface_t* s = new_surface(width, height);
    if (s == nullptr) return false;
    const int bytes_per_row = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < height; ++y) {
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * bytes_per_row,
                    pixels + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4u);
    }
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace zive::editor::cairo
