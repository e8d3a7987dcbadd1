// A canvas double that draws nothing and logs every call, so a test can see
// what a frame draws, in which order and colour, without pixels. Offscreen
// canvases it makes log into the same journal under their own target number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "canvas.h"

namespace zive::editor::testing {

struct DrawCall {
    enum class Op {
        begin,
        end,
        clear,
        fill_rect,
        fill_rounded_rect,
        stroke_rounded_rect,
        fill_ellipse,
        line,
        fill_path,
        stroke_path,
        push_clip,
        pop_clip,
        push_layer,
        pop_layer,
        text,
        bitmap,
        offscreen_made,
        upload
    };
    Op op;
    int target = 0;       // 0 the frame's canvas, 1.. offscreen canvases in order made
    Colour colour{};      // solid brush colour, or text colour, or clear colour
    Brush::Kind brush = Brush::Kind::solid;
    Rect rect{};          // rectangle, ellipse box, line end points (left, top) -> (right, bottom), bitmap dest
    float width = 0.0f;   // stroke width
    std::string text;     // drawn text
    Transform transform{};
};

struct Journal {
    std::vector<DrawCall> calls;
    int offscreen_count = 0;
    int fail_next_end = 0; // so many end_draw() calls of the frame's canvas fail
    int refuse_offscreen = 0;
    void clear() { calls.clear(); }
    std::vector<DrawCall> of(DrawCall::Op op, int target = -1) const {
        std::vector<DrawCall> out;
        for (const DrawCall& c : calls) {
            if (c.op == op && (target < 0 || c.target == target)) out.push_back(c);
        }
        return out;
    }
    // Index of the first call drawing `text` on the frame's canvas, -1 if none.
    int index_of_text(const std::string& text, int target = 0) const {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].op == DrawCall::Op::text && calls[i].text == text && calls[i].target == target) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

class RecordingCanvas : public RasterCanvas {
public:
    RecordingCanvas(std::shared_ptr<Journal> journal, int width, int height, int target = 0);
    const std::shared_ptr<Journal>& journal() const { return journal_; }

    int pixel_width() const override { return width_; }
    int pixel_height() const override { return height_; }
    void begin_draw() override;
    bool end_draw() override;
    void clear(Colour c) override;
    void set_transform(const Transform& t) override { transform_ = t; }
    Transform transform() const override { return transform_; }
    void fill_rect(const Rect& r, const Brush& b) override;
    void fill_rounded_rect(const Rect& r, float, float, const Brush& b) override;
    void stroke_rounded_rect(const Rect& r, float, float, const Brush& b, StrokeStyle s) override;
    void fill_ellipse(Point c, float rx, float ry, const Brush& b) override;
    void draw_line(Point a, Point b, const Brush& brush, StrokeStyle s) override;
    void fill_path(const Path& p, const Brush& b) override;
    void stroke_path(const Path& p, const Brush& b, StrokeStyle s) override;
    void push_clip(const Rect& r) override;
    void push_clip(const Path& p) override;
    void pop_clip() override;
    void push_layer(float opacity) override;
    void pop_layer() override;
    bool has_font_family(std::string_view family) override;
    std::unique_ptr<TextLayout> create_text(std::string_view utf8, const TextStyle& style, float box_width,
                                            float box_height, std::span<const TextColourRun> runs) override;
    void draw_text(const TextLayout& layout, Point origin, Colour colour) override;
    std::unique_ptr<OffscreenCanvas> create_offscreen(int width, int height) override;
    std::unique_ptr<Bitmap> create_bitmap(int width, int height) override;
    bool upload(Bitmap& bitmap, const std::uint32_t* pixels, int stride) override;
    void draw_bitmap(const Bitmap& bitmap, const Rect& dest, float opacity, Interpolation) override;
    const std::uint32_t* pixels() const override { return pixels_.data(); }
    int stride() const override { return width_; }

    // Families the double claims to have.
    std::vector<std::string> families{"Open Sans", "Inter"};

protected:
    void log(DrawCall call);

    std::shared_ptr<Journal> journal_;
    int width_;
    int height_;
    int target_;
    Transform transform_{};
    std::vector<std::uint32_t> pixels_;
};

}  // namespace zive::editor::testing
