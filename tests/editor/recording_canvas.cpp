/*
 * Implements a drawing surface that rasterises nothing and turns drawing calls into journal
 * entries in the order they arrive. Drawing calls build a partial entry and hand it to one logging
 * function, which stamps the target number and current transform before appending it to the shared
 * journal. Offscreen surfaces wrap the same recorder and write to the same journal, so nested
 * drawing interleaves with the frame's own. Counters in the journal let a test make frame ends or
 * offscreen creation fail. Text gets a fixed-advance layout, so widths and hit tests do not depend
 * on installed fonts.
 */
#include "recording_canvas.h"

namespace zive::editor::testing {

namespace {

// Text measured as if every character were half the font size wide.
class FixedText final : public TextLayout {
public:
    FixedText(std::string text, float size, float spacing, float box_width, TextAlign align)
        : text_(std::move(text)), advance_(size * 0.5f + spacing) {
        int n = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter
        // such as "é" counts as one character.
        for (char c : text_) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
        count_ = n;
        width_ = advance_ * static_cast<float>(n);
        // Text wider than its box gets a negative left edge when centred or trailing: width 60 in
        // a box of 40 starts at -10 centred and at -20 trailing.
        left_ = align == TextAlign::leading ? 0.0f : align == TextAlign::trailing ? box_width - width_
                                                                                  : (box_width - width_) * 0.5f;
        height_ = size * 1.2f;
    }
    float width() const override { return width_; }
    Rect ink_bounds() const override { return {left_ + 1.0f, 2.0f, left_ + width_ - 1.0f, height_}; }
    // Only x matters, and the right edge is exclusive. Empty text has zero width, so it returns -1
    // before the division. The min keeps a point just inside the right edge on the last character
    // if the division rounds up. With advance 5 and left edge 0, x = 12 gives character 2.
    int character_at(Point p) const override {
        if (p.x < left_ || p.x >= left_ + width_) return -1;
        return std::min(count_ - 1, static_cast<int>((p.x - left_) / advance_));
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    float advance_;
    int count_ = 0;
    float width_ = 0.0f;
    float left_ = 0.0f;
    float height_ = 0.0f;
};

class RecordedBitmap final : public Bitmap {
public:
    RecordedBitmap(int w, int h) : w_(w), h_(h) {}
    int pixel_width() const override { return w_; }
    int pixel_height() const override { return h_; }

private:
    int w_;
    int h_;
};

// Holds a recorder and forwards to it, because the recorder itself implements the raster interface
// rather than the offscreen one. Its target number is above 0, so it allocates no pixels and its
// end_draw() never uses up a planned failure.
class RecordingOffscreen final : public OffscreenCanvas {
public:
    RecordingOffscreen(std::shared_ptr<Journal> journal, int w, int h, int target)
        : inner_(std::move(journal), w, h, target) {}
    int pixel_width() const override { return inner_.pixel_width(); }
    int pixel_height() const override { return inner_.pixel_height(); }
    void begin_draw() override { inner_.begin_draw(); }
    bool end_draw() override { return inner_.end_draw(); }
    void clear(Colour c) override { inner_.clear(c); }
    void set_transform(const Transform& t) override { inner_.set_transform(t); }
    Transform transform() const override { return inner_.transform(); }
    void fill_rect(const Rect& r, const Brush& b) override { inner_.fill_rect(r, b); }
    void fill_rounded_rect(const Rect& r, float x, float y, const Brush& b) override { inner_.fill_rounded_rect(r, x, y, b); }
    void stroke_rounded_rect(const Rect& r, float x, float y, const Brush& b, StrokeStyle s) override {
        inner_.stroke_rounded_rect(r, x, y, b, s);
    }
    void fill_ellipse(Point c, float rx, float ry, const Brush& b) override { inner_.fill_ellipse(c, rx, ry, b); }
    void draw_line(Point a, Point b, const Brush& brush, StrokeStyle s) override { inner_.draw_line(a, b, brush, s); }
    void fill_path(const Path& p, const Brush& b) override { inner_.fill_path(p, b); }
    void stroke_path(const Path& p, const Brush& b, StrokeStyle s) override { inner_.stroke_path(p, b, s); }
    void push_clip(const Rect& r) override { inner_.push_clip(r); }
    void push_clip(const Path& p) override { inner_.push_clip(p); }
    void pop_clip() override { inner_.pop_clip(); }
    void push_layer(float o) override { inner_.push_layer(o); }
    void pop_layer() override { inner_.pop_layer(); }
    bool has_font_family(std::string_view f) override { return inner_.has_font_family(f); }
    std::unique_ptr<TextLayout> create_text(std::string_view t, const TextStyle& s, float w, float h,
                                            std::span<const TextColourRun> r) override {
        return inner_.create_text(t, s, w, h, r);
    }
    void draw_text(const TextLayout& l, Point o, Colour c) override { inner_.draw_text(l, o, c); }
    std::unique_ptr<OffscreenCanvas> create_offscreen(int w, int h) override { return inner_.create_offscreen(w, h); }
    std::unique_ptr<Bitmap> create_bitmap(int w, int h) override { return inner_.create_bitmap(w, h); }
    bool upload(Bitmap& b, const std::uint32_t* p, int s) override { return inner_.upload(b, p, s); }
    void draw_bitmap(const Bitmap& b, const Rect& d, float o, Interpolation i) override { inner_.draw_bitmap(b, d, o, i); }
    std::unique_ptr<Bitmap> take_bitmap() override {
        // Only the size is carried over, and nothing is logged for the hand-over.
        return std::make_unique<RecordedBitmap>(inner_.pixel_width(), inner_.pixel_height());
    }

private:
    RecordingCanvas inner_;
};

// A gradient is represented by its first stop, so it must have at least one. Callers log the brush
// kind beside the colour, which lets a test tell the two cases apart.
Colour colour_of(const Brush& b) { return b.kind == Brush::Kind::solid ? b.colour : b.stops[0].colour; }

}  // namespace

// Only the frame's canvas gets a pixel buffer, zero-filled and never drawn into. The factors are
// widened before multiplying so that a large size does not overflow int.
RecordingCanvas::RecordingCanvas(std::shared_ptr<Journal> journal, int width, int height, int target)
    : journal_(std::move(journal)), width_(width), height_(height), target_(target),
      pixels_(target == 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0u) {}

// Overwrites the target, which is why callers can pass 0 there. The transform is copied at the
// time of the call, so later changes do not alter earlier entries.
void RecordingCanvas::log(DrawCall call) {
    call.target = target_;
    call.transform = transform_;
    journal_->calls.push_back(std::move(call));
}

void RecordingCanvas::begin_draw() {
    // Reset before logging, so a transform left over from the previous frame does not reach the
    // begin entry.
    transform_ = {};
    log({DrawCall::Op::begin});
}

bool RecordingCanvas::end_draw() {
    // Logged before the failure check, so a failed frame still has its end entry. With
    // fail_next_end at 2, the next two frame ends return false and the third succeeds.
    log({DrawCall::Op::end});
    if (target_ == 0 && journal_->fail_next_end > 0) {
        --journal_->fail_next_end;
        return false;
    }
    return true;
}

void RecordingCanvas::clear(Colour c) { log({DrawCall::Op::clear, 0, c}); }

void RecordingCanvas::fill_rect(const Rect& r, const Brush& b) {
    log({DrawCall::Op::fill_rect, 0, colour_of(b), b.kind, r});
}
void RecordingCanvas::fill_rounded_rect(const Rect& r, float, float, const Brush& b) {
    log({DrawCall::Op::fill_rounded_rect, 0, colour_of(b), b.kind, r});
}
void RecordingCanvas::stroke_rounded_rect(const Rect& r, float, float, const Brush& b, StrokeStyle s) {
    log({DrawCall::Op::stroke_rounded_rect, 0, colour_of(b), b.kind, r, s.width});
}
void RecordingCanvas::fill_ellipse(Point c, float rx, float ry, const Brush& b) {
    // Stored as the bounding box: centre (10, 20) with radii 3 and 4 becomes (7, 16, 13, 24).
    log({DrawCall::Op::fill_ellipse, 0, colour_of(b), b.kind, {c.x - rx, c.y - ry, c.x + rx, c.y + ry}});
}
void RecordingCanvas::draw_line(Point a, Point b, const Brush& brush, StrokeStyle s) {
    // End points keep their drawing order, so right may be less than left.
    log({DrawCall::Op::line, 0, colour_of(brush), brush.kind, {a.x, a.y, b.x, b.y}, s.width});
}
void RecordingCanvas::fill_path(const Path&, const Brush& b) { log({DrawCall::Op::fill_path, 0, colour_of(b), b.kind}); }
void RecordingCanvas::stroke_path(const Path& p, const Brush& b, StrokeStyle s) {
    Rect box{};
    if (!p.points().empty()) {
        // First and last points, not the path's bounds; an empty path leaves a zero rectangle.
        box = {p.points().front().x, p.points().front().y, p.points().back().x, p.points().back().y};
    }
    log({DrawCall::Op::stroke_path, 0, colour_of(b), b.kind, box, s.width});
}
void RecordingCanvas::push_clip(const Rect& r) { log({DrawCall::Op::push_clip, 0, {}, Brush::Kind::solid, r}); }
void RecordingCanvas::push_clip(const Path&) { log({DrawCall::Op::push_clip}); }
void RecordingCanvas::pop_clip() { log({DrawCall::Op::pop_clip}); }
void RecordingCanvas::push_layer(float) { log({DrawCall::Op::push_layer}); }
void RecordingCanvas::pop_layer() { log({DrawCall::Op::pop_layer}); }

bool RecordingCanvas::has_font_family(std::string_view family) {
    for (const std::string& f : families) {
        if (f == family) return true;
    }
    return false;
}

std::unique_ptr<TextLayout> RecordingCanvas::create_text(std::string_view utf8, const TextStyle& style, float box_width,
                                                         float, std::span<const TextColourRun>) {
    return std::make_unique<FixedText>(std::string(utf8), style.size, style.letter_spacing, box_width, style.align);
}

void RecordingCanvas::draw_text(const TextLayout& layout, Point origin, Colour colour) {
    // The cast is unchecked, so the layout must come from this double's create_text(). The logged
    // rectangle starts at the origin without the alignment offset and has zero height.
    const auto& t = static_cast<const FixedText&>(layout);
    DrawCall call{DrawCall::Op::text, 0, colour, Brush::Kind::solid, {origin.x, origin.y, origin.x + t.width(), origin.y}};
    call.text = t.text();
    log(std::move(call));
}

std::unique_ptr<OffscreenCanvas> RecordingCanvas::create_offscreen(int width, int height) {
    // A refusal consumes one count, logs nothing and uses no target number.
    if (journal_->refuse_offscreen > 0) {
        --journal_->refuse_offscreen;
        return nullptr;
    }
    // The counter lives in the journal, so numbers stay unique even when an offscreen canvas makes
    // another. The entry below is logged under the creator's target, not the new one.
    const int target = ++journal_->offscreen_count;
    log({DrawCall::Op::offscreen_made, 0, {}, Brush::Kind::solid,
         {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)}});
    return std::make_unique<RecordingOffscreen>(journal_, width, height, target);
}

std::unique_ptr<Bitmap> RecordingCanvas::create_bitmap(int width, int height) {
    return std::make_unique<RecordedBitmap>(width, height);
}

bool RecordingCanvas::upload(Bitmap&, const std::uint32_t*, int) {
    log({DrawCall::Op::upload});
    return true;
}

void RecordingCanvas::draw_bitmap(const Bitmap&, const Rect& dest, float opacity, Interpolation) {
    // The opacity travels as the fourth component of a white colour, so 0.5 is logged as {1, 1, 1,
    // 0.5}.
    log({DrawCall::Op::bitmap, 0, {1, 1, 1, opacity}, Brush::Kind::solid, dest});
}

}  // namespace zive::editor::testing
