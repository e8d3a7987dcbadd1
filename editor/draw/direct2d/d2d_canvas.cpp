/*
 * Draws the editor's shapes, text, bitmaps, clips and layers with Direct2D, on a device context or
 * into offscreen bitmaps. DcCanvas::create makes the factories and stroke styles that a canvas
 * shares with its offscreen canvases; bind then supplies the render target, and a frame runs from
 * begin_draw to end_draw. Drawing calls turn a Brush into a Direct2D brush just before use, and do
 * nothing when there is no target or a resource can't be made. Clips and layers are recorded on a
 * stack, so that a frame can be unwound and reported as unbalanced. When a frame fails on the
 * device context the target is dropped, and bind has to be called again before more is drawn.
 */
#include "d2d_canvas.h"

#include <d2d1.h>
#include <d2derr.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "d2d_text.h"

namespace zive::editor::direct2d {

namespace {

// What a canvas and the offscreen canvases made from it share: the
// factories and the stroke styles, none of them tied to a render target.
struct Shared {
    // Released in reverse: stroke styles, DirectWrite, Direct2D.
    ComPtr<ID2D1Factory> factory;
    std::unique_ptr<TextSystem> text;
    ComPtr<ID2D1StrokeStyle> round;
    ComPtr<ID2D1StrokeStyle> dashed;
    // Direct2D takes gradient stops with straight alpha. An implementation
    // that blends them as if premultiplied (Wine's) is found out on the
    // first render target and given premultiplied stops instead.
    bool stops_checked = false;
    // Set by check_gradient_stops on the first bind and read in brush_for; being shared, the
    // answer also holds for the offscreen canvases.
    bool premultiply_stops = false;
};

D2D1_COLOR_F colour_of(Colour c) { return {c.r, c.g, c.b, c.a}; }
D2D1_POINT_2F point_of(Point p) { return {p.x, p.y}; }
D2D1_RECT_F rect_of(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
// Direct2D multiplies row vectors, so x' = x * _11 + y * _21 + _31. That is why xy goes to _21 and
// yx to _12: the off-diagonal terms change places.
D2D1_MATRIX_3X2_F matrix_of(const Transform& t) {
    D2D1_MATRIX_3X2_F m;
    m._11 = t.xx;
    m._12 = t.yx;
    m._21 = t.xy;
    m._22 = t.yy;
    m._31 = t.x0;
    m._32 = t.y0;
    return m;
}

// For bitmaps and offscreen targets, which keep their alpha; the device context's target ignores
// alpha instead.
constexpr D2D1_PIXEL_FORMAT premultiplied{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};

// The one Bitmap kind this backend accepts: upload and draw_bitmap find it by dynamic_cast and
// refuse others. The size is the one asked for at creation, in pixels.
class D2DBitmap final : public Bitmap {
public:
    D2DBitmap(ComPtr<ID2D1Bitmap> bitmap, int w, int h) : bitmap_(std::move(bitmap)), w_(w), h_(h) {}
    int pixel_width() const override { return w_; }
    int pixel_height() const override { return h_; }
    ID2D1Bitmap* get() const { return bitmap_.Get(); }

private:
    ComPtr<ID2D1Bitmap> bitmap_;
    int w_;
    int h_;
};

// Replays the path into a geometry sink. The verbs carry no points of their own: a move or line
// takes one from the list, a cubic three, a close none, so `i` must advance by just that much.
// Null on failure.
ComPtr<ID2D1PathGeometry> make_geometry(ID2D1Factory* factory, const Path& path) {
    ComPtr<ID2D1PathGeometry> geometry;
    if (FAILED(factory->CreatePathGeometry(geometry.GetAddressOf()))) return nullptr;
    ComPtr<ID2D1GeometrySink> sink;
    if (FAILED(geometry->Open(sink.GetAddressOf()))) return nullptr;
    sink->SetFillMode(D2D1_FILL_MODE_WINDING);
    const std::span<const Point> pts = path.points();
    std::size_t i = 0;
    bool in_figure = false;
    Point start{};
    Point current{};
    // A sink takes segments only inside a figure. A path that starts with a line gets a figure
    // from (0, 0), and a segment after a close gets one from where `current` was left.
    const auto begin_if_needed = [&] {
        if (!in_figure) {
            sink->BeginFigure(point_of(current), D2D1_FIGURE_BEGIN_FILLED);
            start = current;
            in_figure = true;
        }
    };
    for (Path::Verb v : path.verbs()) {
        switch (v) {
        case Path::Verb::move_to:
            if (in_figure) sink->EndFigure(D2D1_FIGURE_END_OPEN);
            in_figure = false;
            current = pts[i++];
            begin_if_needed();
            break;
        case Path::Verb::line_to:
            begin_if_needed();
            current = pts[i++];
            sink->AddLine(point_of(current));
            break;
        case Path::Verb::cubic_to:
            begin_if_needed();
            sink->AddBezier({point_of(pts[i]), point_of(pts[i + 1]), point_of(pts[i + 2])});
            current = pts[i + 2];
            i += 3;
            break;
        case Path::Verb::close:
            if (in_figure) sink->EndFigure(D2D1_FIGURE_END_CLOSED);
            in_figure = false;
            // After a close the pen is back at the figure's start: move (2, 2), line (9, 2),
            // close, line (5, 5) draws the last line from (2, 2).
            current = start;
            break;
        }
    }
    // Close fails while a figure is open, so the last one is ended first.
    if (in_figure) sink->EndFigure(D2D1_FIGURE_END_OPEN);
    // Adding segments returns no status; an error in any of them shows up here.
    if (FAILED(sink->Close())) return nullptr;
    return geometry;
}

// Drawing on one render target; the DC canvas and the offscreen canvases
// differ only in where the target comes from and how a frame ends.
template <class Base>
class TargetCanvas : public Base {
public:
    explicit TargetCanvas(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    int pixel_width() const override { return width_; }
    int pixel_height() const override { return height_; }

    // The bookkeeping is reset before the test for a target, since pushes and pops are recorded
    // without one too.
    void begin_draw() override {
        stack_.clear();
        layers_.clear();
        balanced_ = true;
        if (rt_ == nullptr) return;
        rt_->BeginDraw();
        // Greyscale smoothing also works on targets with alpha, where ClearType would need an
        // opaque background.
        rt_->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
        // The target keeps its transform from one frame to the next, so each frame starts again
        // from the identity.
        set_transform(Transform{});
    }
    // Pops what was left pushed, ends the frame; the HRESULT of EndDraw.
    HRESULT finish_frame() {
        if (rt_ == nullptr) return D2DERR_WRONG_STATE;
        // EndDraw fails if a clip or layer is still pushed. The leftovers are popped so that the
        // frame can finish, but end_draw still returns false for it.
        if (!stack_.empty()) balanced_ = false;
        while (!stack_.empty()) pop(stack_.back());
        // Direct2D's drawing calls return nothing; an error from any of them during the frame
        // comes out here.
        return rt_->EndDraw();
    }
    void clear(Colour c) override {
        if (rt_ != nullptr) rt_->Clear(colour_of(c));
    }

    void set_transform(const Transform& t) override {
        // Kept even without a target, so transform() gives back what was last set.
        transform_ = t;
        if (rt_ != nullptr) rt_->SetTransform(matrix_of(t));
    }
    Transform transform() const override { return transform_; }

    void fill_rect(const Rect& r, const Brush& brush) override {
        // Owns a gradient brush until the call is over; for a solid brush it stays null. brush_for
        // returns null without a target, so rt_ needs no test of its own here or in the other
        // shape calls.
        ComPtr<ID2D1Brush> keep;
        if (ID2D1Brush* b = brush_for(brush, keep)) rt_->FillRectangle(rect_of(r), b);
    }
    void fill_rounded_rect(const Rect& r, float rx, float ry, const Brush& brush) override {
        ComPtr<ID2D1Brush> keep;
        if (ID2D1Brush* b = brush_for(brush, keep)) rt_->FillRoundedRectangle({rect_of(r), rx, ry}, b);
    }
    void stroke_rounded_rect(const Rect& r, float rx, float ry, const Brush& brush, StrokeStyle stroke) override {
        ComPtr<ID2D1Brush> keep;
        if (ID2D1Brush* b = brush_for(brush, keep)) {
            rt_->DrawRoundedRectangle({rect_of(r), rx, ry}, b, stroke.width, style_for(stroke));
        }
    }
    void fill_ellipse(Point c, float rx, float ry, const Brush& brush) override {
        if (rx <= 0.0f || ry <= 0.0f) return;
        ComPtr<ID2D1Brush> keep;
        if (ID2D1Brush* b = brush_for(brush, keep)) rt_->FillEllipse({point_of(c), rx, ry}, b);
    }
    void draw_line(Point a, Point b, const Brush& brush, StrokeStyle stroke) override {
        ComPtr<ID2D1Brush> keep;
        if (ID2D1Brush* br = brush_for(brush, keep)) {
            rt_->DrawLine(point_of(a), point_of(b), br, stroke.width, style_for(stroke));
        }
    }
    void fill_path(const Path& path, const Brush& brush) override {
        if (rt_ == nullptr || path.empty()) return;
        // Geometry is made anew on each call. It comes from the factory, not the target, so losing
        // the target doesn't affect how it is built.
        ComPtr<ID2D1PathGeometry> g = make_geometry(shared_->factory.Get(), path);
        ComPtr<ID2D1Brush> keep;
        ID2D1Brush* b = brush_for(brush, keep);
        if (g != nullptr && b != nullptr) rt_->FillGeometry(g.Get(), b);
    }
    void stroke_path(const Path& path, const Brush& brush, StrokeStyle stroke) override {
        if (rt_ == nullptr || path.empty()) return;
        ComPtr<ID2D1PathGeometry> g = make_geometry(shared_->factory.Get(), path);
        ComPtr<ID2D1Brush> keep;
        ID2D1Brush* b = brush_for(brush, keep);
        if (g != nullptr && b != nullptr) rt_->DrawGeometry(g.Get(), b, stroke.width, style_for(stroke));
    }

    void push_clip(const Rect& r) override {
        // Recorded with or without a target, so that the matching pop finds its entry. Under a
        // rotating transform Direct2D clips to the bounding box of the turned rectangle, not to
        // the rectangle itself.
        stack_.push_back(Pushed::clip);
        if (rt_ != nullptr) rt_->PushAxisAlignedClip(rect_of(r), D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
    }
    // A clip of any shape is a layer with the shape as its geometric mask.
    void push_clip(const Path& path) override {
        ComPtr<ID2D1PathGeometry> g;
        if (rt_ != nullptr && !path.empty()) g = make_geometry(shared_->factory.Get(), path);
        push_layer_with(g.Get(), 1.0f);
    }
    void pop_clip() override { pop_top(); }
    void push_layer(float opacity) override { push_layer_with(nullptr, std::clamp(opacity, 0.0f, 1.0f)); }
    void pop_layer() override { pop_top(); }

    bool has_font_family(std::string_view family) override { return shared_->text->has_family(family); }
    std::unique_ptr<TextLayout> create_text(std::string_view utf8, const TextStyle& style, float box_width,
                                            float box_height, std::span<const TextColourRun> runs) override {
        return shared_->text->create_text(utf8, style, box_width, box_height, runs);
    }
    void draw_text(const TextLayout& layout, Point origin, Colour colour) override {
        const auto* text = dynamic_cast<const DWriteText*>(&layout);
        // solid() is called for its effect as well: it makes solid_, which is used directly below.
        if (text == nullptr || rt_ == nullptr || solid() == nullptr) return;
        // Coloured characters carry their own brush as drawing effect for
        // this one draw.
        std::vector<ComPtr<ID2D1SolidColorBrush>> run_brushes;
        for (const DWriteText::Run& run : text->runs()) {
            ComPtr<ID2D1SolidColorBrush> b;
            // A run whose brush can't be made is drawn in the layout's main colour.
            if (FAILED(rt_->CreateSolidColorBrush(colour_of(run.colour), b.GetAddressOf()))) continue;
            text->layout()->SetDrawingEffect(b.Get(), run.range);
            run_brushes.push_back(std::move(b));
        }
        // The drawing effects take precedence over this brush, so it colours just the characters
        // outside the runs.
        solid_->SetColor(colour_of(colour));
        rt_->DrawTextLayout(point_of(origin), text->layout(), solid_.Get(), D2D1_DRAW_TEXT_OPTIONS_NONE);
        // The effects stay on the layout, while the brushes belong to this target; left in place,
        // they would be used the next time the layout is drawn, perhaps on another target.
        for (const DWriteText::Run& run : text->runs()) text->layout()->SetDrawingEffect(nullptr, run.range);
    }

    std::unique_ptr<OffscreenCanvas> create_offscreen(int w, int h) override;
    std::unique_ptr<Bitmap> create_bitmap(int w, int h) override {
        if (rt_ == nullptr || w <= 0 || h <= 0) return nullptr;
        ComPtr<ID2D1Bitmap> b;
        // At 96 dpi one unit is one pixel. No pixels are passed at creation, so upload has to fill
        // the bitmap before it shows anything meaningful.
        const D2D1_BITMAP_PROPERTIES props{premultiplied, 96.0f, 96.0f};
        if (FAILED(rt_->CreateBitmap({static_cast<UINT32>(w), static_cast<UINT32>(h)}, nullptr, 0, &props,
                                     b.GetAddressOf()))) {
            return nullptr;
        }
        return std::make_unique<D2DBitmap>(std::move(b), w, h);
    }
    bool upload(Bitmap& bitmap, const std::uint32_t* pixels, int stride) override {
        auto* b = dynamic_cast<D2DBitmap*>(&bitmap);
        if (b == nullptr || pixels == nullptr || stride < b->pixel_width()) return false;
        // `stride` counts pixels and Direct2D wants bytes: 100 pixels make 400. The null rectangle
        // means the whole bitmap, so `pixels` must hold pixel_height() rows.
        return SUCCEEDED(b->get()->CopyFromMemory(nullptr, pixels, static_cast<UINT32>(stride) * 4u));
    }
    void draw_bitmap(const Bitmap& bitmap, const Rect& dest, float opacity, Interpolation interpolation) override {
        const auto* b = dynamic_cast<const D2DBitmap*>(&bitmap);
        if (b == nullptr || rt_ == nullptr || dest.empty()) return;
        rt_->DrawBitmap(b->get(), rect_of(dest), std::clamp(opacity, 0.0f, 1.0f),
                        interpolation == Interpolation::linear ? D2D1_BITMAP_INTERPOLATION_MODE_LINEAR
                                                               : D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR,
                        nullptr);
    }

protected:
    // Direct2D has a separate pop call for each kind, so the stack remembers which one an entry
    // needs.
    enum class Pushed : std::uint8_t { clip, layer };

    // The target of the frames from now on; drops what belonged to the old one.
    void set_target(ID2D1RenderTarget* rt, int w, int h) {
        // Borrowed: the derived class's target_ owns it and must outlive its use here.
        rt_ = rt;
        width_ = w;
        height_ = h;
        // The brush was made on the old target. The stacks are emptied without popping, so this
        // must not be called in the middle of a frame.
        solid_.Reset();
        stack_.clear();
        layers_.clear();
    }

    ID2D1SolidColorBrush* solid() {
        // Made on first use for each target. Black is just a starting value, as callers set the
        // colour before drawing; if creation fails the result is null and they draw nothing.
        if (solid_ == nullptr && rt_ != nullptr) rt_->CreateSolidColorBrush({0, 0, 0, 1}, solid_.GetAddressOf());
        return solid_.Get();
    }

    // The pointer returned is borrowed: a solid brush from solid_, which the next call may
    // recolour, or a gradient from `keep`, which must live until the drawing call is done. Null
    // means draw nothing: no target, no stops, a radial radius of zero or less, or a failed
    // creation.
    ID2D1Brush* brush_for(const Brush& b, ComPtr<ID2D1Brush>& keep) {
        if (rt_ == nullptr) return nullptr;
        if (b.kind == Brush::Kind::solid) {
            ID2D1SolidColorBrush* s = solid();
            if (s != nullptr) s->SetColor(colour_of(b.colour));
            return s;
        }
        // The loop below doesn't count against this size; it relies on stop_span() giving at most
        // max_stops.
        D2D1_GRADIENT_STOP stops[Brush::max_stops];
        UINT32 n = 0;
        for (const GradientStop& s : b.stop_span()) {
            D2D1_COLOR_F c = colour_of(s.colour);
            // White at alpha 0.25 becomes 0.25 in each channel. Alpha itself is left alone.
            if (shared_->premultiply_stops) {
                c.r *= c.a;
                c.g *= c.a;
                c.b *= c.a;
            }
            stops[n++] = {s.offset, c};
        }
        if (n == 0) return nullptr;
        ComPtr<ID2D1GradientStopCollection> collection;
        // Clamping carries the first and last stops' colours on beyond the gradient's ends.
        if (FAILED(rt_->CreateGradientStopCollection(stops, n, D2D1_GAMMA_2_2, D2D1_EXTEND_MODE_CLAMP,
                                                     collection.GetAddressOf()))) {
            return nullptr;
        }
        if (b.kind == Brush::Kind::linear) {
            ComPtr<ID2D1LinearGradientBrush> lb;
            if (FAILED(rt_->CreateLinearGradientBrush({point_of(b.start), point_of(b.end)}, collection.Get(),
                                                      lb.GetAddressOf()))) {
                return nullptr;
            }
            keep = lb;
        } else {
            if (b.radius_x <= 0.0f || b.radius_y <= 0.0f) return nullptr;
            ComPtr<ID2D1RadialGradientBrush> rb;
            // The zero offset puts the gradient's origin at the centre of the ellipse.
            if (FAILED(rt_->CreateRadialGradientBrush({point_of(b.centre), {0.0f, 0.0f}, b.radius_x, b.radius_y},
                                                      collection.Get(), rb.GetAddressOf()))) {
                return nullptr;
            }
            keep = rb;
        }
        return keep.Get();
    }

    ID2D1StrokeStyle* style_for(StrokeStyle s) const {
        switch (s.kind) {
        case StrokeStyle::Kind::round: return shared_->round.Get();
        case StrokeStyle::Kind::dashed: return shared_->dashed.Get();
        case StrokeStyle::Kind::plain: break;
        }
        return nullptr; // Direct2D's default: flat caps, miter joins, limit 10
    }

    void push_layer_with(ID2D1Geometry* mask, float opacity) {
        // An entry goes on both stacks whether or not the layer can be made, so that pop always
        // finds a slot to take off.
        stack_.push_back(Pushed::layer);
        ComPtr<ID2D1Layer> layer;
        if (rt_ != nullptr && SUCCEEDED(rt_->CreateLayer(nullptr, layer.GetAddressOf()))) {
            D2D1_LAYER_PARAMETERS p{};
            // Unbounded, so that only the mask limits what the layer shows.
            p.contentBounds = {-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX};
            p.geometricMask = mask;
            p.maskAntialiasMode = D2D1_ANTIALIAS_MODE_PER_PRIMITIVE;
            // Has to be set: the zeroed struct would hold a zero matrix, which collapses the mask
            // to a point.
            p.maskTransform = matrix_of(Transform{});
            p.opacity = opacity;
            p.opacityBrush = nullptr;
            p.layerOptions = D2D1_LAYER_OPTIONS_NONE;
            rt_->PushLayer(&p, layer.Get());
        }
        layers_.push_back(std::move(layer)); // null: nothing was pushed
    }

    // `what` is taken by value because callers pass stack_.back(), which the first line removes.
    // The caller makes sure the stack isn't empty.
    void pop(Pushed what) {
        stack_.pop_back();
        if (what == Pushed::clip) {
            if (rt_ != nullptr) rt_->PopAxisAlignedClip();
            return;
        }
        // PopLayer must match a PushLayer that took place; a null slot marks one that didn't.
        if (layers_.back() != nullptr) rt_->PopLayer();
        layers_.pop_back();
    }

    // Clips and layers nest as one stack; a pop takes whatever is on top.
    void pop_top() {
        // A pop too many is kept from Direct2D, where it would make the frame fail, and only marks
        // the frame as unbalanced.
        if (stack_.empty()) {
            balanced_ = false;
            return;
        }
        pop(stack_.back());
    }

    std::shared_ptr<Shared> shared_;
    ID2D1RenderTarget* rt_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    ComPtr<ID2D1SolidColorBrush> solid_;
    Transform transform_{};
    std::vector<Pushed> stack_;
    // One slot for each layer entry in stack_, in the same order.
    std::vector<ComPtr<ID2D1Layer>> layers_;
    // False after a pop too many or a push left over; begin_draw sets it back to true.
    bool balanced_ = true;
};

// A canvas on a bitmap of fixed size. It owns its target from construction on, so unlike the DC
// canvas it needs no bind before begin_draw.
class Offscreen final : public TargetCanvas<OffscreenCanvas> {
public:
    Offscreen(std::shared_ptr<Shared> shared, ComPtr<ID2D1BitmapRenderTarget> target, int w, int h)
        : TargetCanvas(std::move(shared)), target_(std::move(target)) {
        // Uses the member: the parameter `target` has been moved from by now.
        set_target(target_.Get(), w, h);
    }
    bool end_draw() override {
        const HRESULT hr = finish_frame();
        // An unbalanced frame counts as failed even if EndDraw succeeded, and take_bitmap then
        // gives nothing.
        ended_ = SUCCEEDED(hr) && balanced_;
        return ended_;
    }
    std::unique_ptr<Bitmap> take_bitmap() override {
        if (!ended_) return nullptr;
        ComPtr<ID2D1Bitmap> b;
        if (FAILED(target_->GetBitmap(b.GetAddressOf()))) return nullptr;
        return std::make_unique<D2DBitmap>(std::move(b), width_, height_);
    }

private:
    ComPtr<ID2D1BitmapRenderTarget> target_;
    bool ended_ = false;
};

template <class Base>
std::unique_ptr<OffscreenCanvas> TargetCanvas<Base>::create_offscreen(int w, int h) {
    if (rt_ == nullptr || w <= 0 || h <= 0) return nullptr;
    ComPtr<ID2D1BitmapRenderTarget> target;
    // The same numbers as units and as pixels, so a 200 by 100 canvas has one pixel to the unit.
    const D2D1_SIZE_F size{static_cast<float>(w), static_cast<float>(h)};
    const D2D1_SIZE_U pixels{static_cast<UINT32>(w), static_cast<UINT32>(h)};
    if (FAILED(rt_->CreateCompatibleRenderTarget(&size, &pixels, &premultiplied,
                                                 D2D1_COMPATIBLE_RENDER_TARGET_OPTIONS_NONE,
                                                 target.GetAddressOf()))) {
        return nullptr;
    }
    // Sharing ownership of the factories lets the offscreen canvas outlive the canvas that made
    // it.
    return std::make_unique<Offscreen>(shared_, std::move(target), w, h);
}

class DcCanvasImpl final : public TargetCanvas<DcCanvas> {
public:
    explicit DcCanvasImpl(std::shared_ptr<Shared> shared) : TargetCanvas(std::move(shared)) {}

    // Call before begin_draw. The target is made on the first bind and kept; it is tied to the
    // device context again only when the handle or size changes. On false there is either nothing
    // new bound or, after a failure in BindDC, no target left.
    bool bind(HDC dc, int w, int h) override {
        if (dc == nullptr || w <= 0 || h <= 0) return false;
        if (target_ == nullptr) {
            const D2D1_RENDER_TARGET_PROPERTIES props{
                D2D1_RENDER_TARGET_TYPE_DEFAULT,
                {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE},
                96.0f,
                96.0f,
                D2D1_RENDER_TARGET_USAGE_NONE,
                D2D1_FEATURE_LEVEL_DEFAULT};
            if (FAILED(shared_->factory->CreateDCRenderTarget(&props, target_.GetAddressOf()))) {
                target_.Reset();
                return false;
            }
            ++targets_made_;
            // Makes the comparison below fail, so that a new target is bound before its first use.
            bound_dc_ = nullptr;
        }
        if (bound_dc_ != dc || bound_w_ != w || bound_h_ != h) {
            const RECT r{0, 0, w, h};
            if (FAILED(target_->BindDC(dc, &r))) {
                // Starts clean: the next bind makes a new target and tries again.
                release_device_resources();
                return false;
            }
            bound_dc_ = dc;
            bound_w_ = w;
            bound_h_ = h;
        }
        // Needs a bound target, and clears the whole bound area to black, so it runs here, ahead
        // of the caller's frame.
        if (!shared_->stops_checked) check_gradient_stops(dc);
        set_target(target_.Get(), w, h);
        return true;
    }

    void release_device_resources() override {
        // Lets go of the brush and layers made on the target, and of the borrowed pointer, before
        // the target itself.
        set_target(nullptr, 0, 0);
        target_.Reset();
        bound_dc_ = nullptr;
        bound_w_ = 0;
        bound_h_ = 0;
    }

    int render_targets_made() const override { return targets_made_; }
    // Takes effect at the next end_draw, once.
    void fail_next_frame(HRESULT failure) override { injected_ = failure; }

    bool end_draw() override {
        HRESULT hr = finish_frame();
        // The frame has really been ended by now. A true failure is kept over the injected one,
        // which is used up either way.
        if (injected_ != S_OK) {
            if (SUCCEEDED(hr)) hr = injected_;
            injected_ = S_OK;
        }
        // A lost device (D2DERR_RECREATE_TARGET) or any other failure: the
        // target and everything made on it go; the next bind starts over.
        if (FAILED(hr)) {
            release_device_resources();
            return false;
        }
        return balanced_;
    }

private:
    // A gradient transparent at both stops, over black: a lit pixel means
    // the stops' alpha was not applied to their colour.
    void check_gradient_stops(HDC dc) {
        // Set before the test, so a test that fails isn't repeated; premultiply_stops then stays
        // false.
        shared_->stops_checked = true;
        const D2D1_GRADIENT_STOP stops[2] = {{0.0f, {1.0f, 1.0f, 1.0f, 0.0f}}, {1.0f, {1.0f, 1.0f, 1.0f, 0.0f}}};
        ComPtr<ID2D1GradientStopCollection> collection;
        ComPtr<ID2D1LinearGradientBrush> brush;
        target_->BeginDraw();
        target_->Clear({0.0f, 0.0f, 0.0f, 1.0f});
        if (SUCCEEDED(target_->CreateGradientStopCollection(stops, 2, D2D1_GAMMA_2_2, D2D1_EXTEND_MODE_CLAMP,
                                                            collection.GetAddressOf())) &&
            SUCCEEDED(target_->CreateLinearGradientBrush({{0.0f, 0.0f}, {1.0f, 0.0f}}, collection.Get(),
                                                         brush.GetAddressOf()))) {
            target_->FillRectangle({0.0f, 0.0f, 1.0f, 1.0f}, brush.Get());
        }
        if (SUCCEEDED(target_->EndDraw())) {
            // The target's pixels reach the device context at EndDraw, so they are read after it.
            // Straight alpha leaves black, red 0; stops taken as premultiplied add full white, red
            // 255. CLR_INVALID is tested first because its red byte is 255 too.
            const COLORREF seen = GetPixel(dc, 0, 0);
            shared_->premultiply_stops = seen != CLR_INVALID && GetRValue(seen) > 128;
        }
    }

    ComPtr<ID2D1DCRenderTarget> target_;
    // Compared with the next handle given to bind; the canvas doesn't own or release it.
    HDC bound_dc_ = nullptr;
    int bound_w_ = 0;
    int bound_h_ = 0;
    // Counts over the canvas's whole life: release_device_resources doesn't reset it.
    int targets_made_ = 0;
    HRESULT injected_ = S_OK;
};

}  // namespace

// Null if any of the shared parts can't be made. No render target exists yet, so the canvas draws
// nothing until bind succeeds.
std::unique_ptr<DcCanvas> DcCanvas::create() {
    auto shared = std::make_shared<Shared>();
    D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
    // A single-threaded factory does no locking, so this canvas and its offscreen canvases must be
    // used from one thread at a time.
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), &options,
                                 reinterpret_cast<void**>(shared->factory.GetAddressOf())))) {
        return nullptr;
    }
    shared->text = TextSystem::create();
    if (shared->text == nullptr) return nullptr;
    const D2D1_STROKE_STYLE_PROPERTIES round{D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND,
                                             D2D1_LINE_JOIN_ROUND, 10.0f, D2D1_DASH_STYLE_SOLID, 0.0f};
    // Dash lengths scale with the stroke: this style has dashes and gaps of twice the width, so a
    // width of 3 gives 6 on and 6 off. Flat caps keep the dashes from growing into the gaps.
    const D2D1_STROKE_STYLE_PROPERTIES dashed{D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_FLAT,
                                              D2D1_LINE_JOIN_MITER, 10.0f, D2D1_DASH_STYLE_DASH, 0.0f};
    if (FAILED(shared->factory->CreateStrokeStyle(&round, nullptr, 0, shared->round.GetAddressOf())) ||
        FAILED(shared->factory->CreateStrokeStyle(&dashed, nullptr, 0, shared->dashed.GetAddressOf()))) {
        return nullptr;
    }
    return std::make_unique<DcCanvasImpl>(std::move(shared));
}

}  // namespace zive::editor::direct2d
