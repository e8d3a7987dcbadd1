#include "cairo_canvas.h"

#include <cairo.h>

#include <cstring>
#include <vector>

#include "cairo_text.h"

namespace zive::editor::cairo {

namespace {

class CairoBitmap final : public Bitmap {
public:
    explicit CairoBitmap(cairo_surface_t* surface) : surface_(surface) {}
    ~CairoBitmap() override { cairo_surface_destroy(surface_); }
    CairoBitmap(const CairoBitmap&) = delete;
    CairoBitmap& operator=(const CairoBitmap&) = delete;
    int pixel_width() const override { return cairo_image_surface_get_width(surface_); }
    int pixel_height() const override { return cairo_image_surface_get_height(surface_); }
    cairo_surface_t* surface() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

cairo_surface_t* new_surface(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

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
        if (b.radius_x <= 0.0f || b.radius_y <= 0.0f) return false;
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
    cairo_pattern_destroy(p);
    return true;
}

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
        const double dash[2] = {2.0 * s.width, 2.0 * s.width};
        cairo_set_dash(cr, dash, 2, 0.0);
        break;
    }
    }
}

template <class Base>
class CairoCanvas : public Base {
public:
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

    void begin_draw() override {
        while (depth_ > 0) {
            cairo_restore(cr_);
            --depth_;
        }
        cairo_reset_clip(cr_);
        set_transform(Transform{});
        balanced_ = true;
    }
    bool end_draw() override {
        if (depth_ != 0) balanced_ = false;
        cairo_surface_flush(surface_);
        return ok() && balanced_;
    }
    void clear(Colour c) override {
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }

    void set_transform(const Transform& t) override {
        transform_ = t;
        apply_transform();
    }
    Transform transform() const override { return transform_; }

    void fill_rect(const Rect& r, const Brush& brush) override {
        if (!set_source(cr_, brush)) return;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        cairo_fill(cr_);
    }
    void fill_rounded_rect(const Rect& r, float rx, float ry, const Brush& brush) override {
        scratch_.clear();
        scratch_.rounded_rect(r, rx, ry);
        fill_path(scratch_, brush);
    }
    void stroke_rounded_rect(const Rect& r, float rx, float ry, const Brush& brush, StrokeStyle stroke) override {
        scratch_.clear();
        scratch_.rounded_rect(r, rx, ry);
        stroke_path(scratch_, brush, stroke);
    }
    void fill_ellipse(Point c, float rx, float ry, const Brush& brush) override {
        if (rx <= 0.0f || ry <= 0.0f) return;
        scratch_.clear();
        scratch_.ellipse(c, rx, ry);
        fill_path(scratch_, brush);
    }
    void draw_line(Point a, Point b, const Brush& brush, StrokeStyle stroke) override {
        if (!set_source(cr_, brush)) return;
        set_stroke(cr_, stroke);
        cairo_new_path(cr_);
        cairo_move_to(cr_, a.x, a.y);
        cairo_line_to(cr_, b.x, b.y);
        cairo_stroke(cr_);
    }
    void fill_path(const Path& path, const Brush& brush) override {
        if (!set_source(cr_, brush)) return;
        append_path(cr_, path);
        cairo_fill(cr_);
    }
    void stroke_path(const Path& path, const Brush& brush, StrokeStyle stroke) override {
        if (!set_source(cr_, brush)) return;
        set_stroke(cr_, stroke);
        append_path(cr_, path);
        cairo_stroke(cr_);
    }

    void push_clip(const Rect& r) override {
        cairo_save(cr_);
        ++depth_;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        cairo_clip(cr_);
    }
    void push_clip(const Path& path) override {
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
        apply_transform(); // a transform set inside the clip outlives it
    }
    void push_layer(float opacity) override {
        layer_opacity_.push_back(opacity);
        cairo_push_group(cr_);
    }
    void pop_layer() override {
        if (layer_opacity_.empty()) {
            balanced_ = false;
            return;
        }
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
        cairo::draw_text(cr_, layout, origin, colour);
    }

    std::unique_ptr<OffscreenCanvas> create_offscreen(int width, int height) override;
    std::unique_ptr<Bitmap> create_bitmap(int width, int height) override {
        cairo_surface_t* s = new_surface(width, height);
        if (s == nullptr) return nullptr;
        return std::make_unique<CairoBitmap>(s);
    }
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
        return true;
    }
    void draw_bitmap(const Bitmap& bitmap, const Rect& dest, float opacity, Interpolation interpolation) override {
        const auto* b = dynamic_cast<const CairoBitmap*>(&bitmap);
        if (b == nullptr || dest.empty()) return;
        const double bw = b->pixel_width();
        const double bh = b->pixel_height();
        cairo_save(cr_);
        cairo_translate(cr_, dest.left, dest.top);
        cairo_scale(cr_, dest.width() / bw, dest.height() / bh);
        cairo_set_source_surface(cr_, b->surface(), 0.0, 0.0);
        cairo_pattern_t* p = cairo_get_source(cr_);
        cairo_pattern_set_filter(p, interpolation == Interpolation::linear ? CAIRO_FILTER_BILINEAR
                                                                            : CAIRO_FILTER_NEAREST);
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, 0.0, 0.0, bw, bh);
        if (opacity >= 1.0f) {
            cairo_fill(cr_);
        } else {
            cairo_clip(cr_);
            cairo_paint_with_alpha(cr_, opacity);
        }
        cairo_restore(cr_);
    }

protected:
    void apply_transform() {
        cairo_matrix_t m;
        cairo_matrix_init(&m, transform_.xx, transform_.yx, transform_.xy, transform_.yy, transform_.x0,
                          transform_.y0);
        cairo_set_matrix(cr_, &m);
    }

    cairo_surface_t* surface_;
    cairo_t* cr_;
    Transform transform_{};
    int depth_ = 0;
    bool balanced_ = true;
    std::vector<float> layer_opacity_;
    Path scratch_;
};

class CairoRaster final : public CairoCanvas<RasterCanvas> {
public:
    using CairoCanvas::CairoCanvas;
    const std::uint32_t* pixels() const override {
        return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
    }
    int stride() const override { return cairo_image_surface_get_stride(surface_) / 4; }
};

class CairoOffscreen final : public CairoCanvas<OffscreenCanvas> {
public:
    using CairoCanvas::CairoCanvas;
    std::unique_ptr<Bitmap> take_bitmap() override {
        if (!ok()) return nullptr;
        cairo_surface_flush(surface_);
        return std::make_unique<CairoBitmap>(cairo_surface_reference(surface_));
    }
};

template <class Base>
std::unique_ptr<OffscreenCanvas> CairoCanvas<Base>::create_offscreen(int width, int height) {
    cairo_surface_t* s = new_surface(width, height);
    if (s == nullptr) return nullptr;
    auto canvas = std::make_unique<CairoOffscreen>(s);
    if (!canvas->ok()) return nullptr;
    return canvas;
}

}  // namespace

std::unique_ptr<RasterCanvas> create_canvas(int width, int height) {
    cairo_surface_t* s = new_surface(width, height);
    if (s == nullptr) return nullptr;
    auto canvas = std::make_unique<CairoRaster>(s);
    if (!canvas->ok()) return nullptr;
    return canvas;
}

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
