// The drawing interface the editor core paints through.
//
// A backend implements it once over its own surfaces (a window's render
// target, an offscreen bitmap, a CPU image) and nothing else:
// - Coordinates are user units mapped to pixels by the current transform,
//   which starts as identity at begin_draw(). Colours are straight alpha.
// - Paths arrive as plain data (lines and cubics only): build the backend's
//   geometry from them per call and release it at once.
// - Brushes are values; make the backend's brush per call (or keep one solid
//   brush and recolour it). Gradients: stops in order, extend by clamping;
//   a radial gradient has an elliptical radius and no origin offset.
// - Strokes: `plain` is flat caps and miter joins (miter limit 10), `round`
//   round caps and joins, `dashed` flat caps with dashes and gaps of twice the
//   stroke width each.
// - push_clip / push_layer nest strictly with their pops. A clip rectangle is
//   in user units under the current transform (axis-aligned while the
//   transform is a scale and a translation).
// - Text: a layout is one line, never wrapped, aligned in its box
//   horizontally as asked and centred vertically. Letter spacing is added
//   after every character (trailing). Character indices count code points
//   of the UTF-8 text. Measurements are in the layout's own units (as if the
//   transform were identity), relative to the box's top-left corner.
// - Offscreen canvases: same interface, pixel sized, transform identity at
//   begin_draw(); after a successful end_draw() take_bitmap() hands over
//   the pixels as a bitmap this canvas (the one that made it) can draw.
// - Nothing here throws. A failure that a backend only learns at the end
//   (a lost device, a failed EndDraw) makes end_draw() return false; a
//   failed creation returns null.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "geometry.h"
#include "path.h"

namespace zive::editor {

struct GradientStop {
    float offset = 0.0f; // 0..1
    Colour colour;
};

struct Brush {
    enum class Kind : std::uint8_t { solid, linear, radial };
    static constexpr int max_stops = 32;

    Kind kind = Kind::solid;
    Colour colour;      // solid
    Point start, end;   // linear: the gradient axis
    Point centre;       // radial
    float radius_x = 0.0f;
    float radius_y = 0.0f;
    std::array<GradientStop, max_stops> stops{};
    int stop_count = 0;

    static Brush solid(Colour c) {
        Brush b;
        b.colour = c;
        return b;
    }
    static Brush linear(Point from, Point to, std::initializer_list<GradientStop> list) {
        Brush b;
        b.kind = Kind::linear;
        b.start = from;
        b.end = to;
        b.set_stops(list);
        return b;
    }
    static Brush radial(Point c, float rx, float ry, std::initializer_list<GradientStop> list) {
        Brush b;
        b.kind = Kind::radial;
        b.centre = c;
        b.radius_x = rx;
        b.radius_y = ry;
        b.set_stops(list);
        return b;
    }
    void set_stops(std::initializer_list<GradientStop> list) {
        stop_count = 0;
        for (const GradientStop& s : list) {
            if (stop_count == max_stops) break;
            stops[static_cast<std::size_t>(stop_count++)] = s;
        }
    }
    std::span<const GradientStop> stop_span() const {
        return {stops.data(), static_cast<std::size_t>(stop_count)};
    }
};

struct StrokeStyle {
    enum class Kind : std::uint8_t { plain, round, dashed };
    float width = 1.0f;
    Kind kind = Kind::plain;

    static StrokeStyle plain(float w) { return {w, Kind::plain}; }
    static StrokeStyle round(float w) { return {w, Kind::round}; }
    static StrokeStyle dashed(float w) { return {w, Kind::dashed}; }
};

enum class TextAlign : std::uint8_t { leading, trailing, centre };

struct TextStyle {
    std::string_view family; // must stay valid while the layout is made
    float size = 12.0f;      // font size (em) in user units
    int weight = 400;        // 100..950
    float letter_spacing = 0.0f;
    TextAlign align = TextAlign::leading;
};

// Characters [first, first + count) drawn in their own colour.
struct TextColourRun {
    int first = 0;
    int count = 0;
    Colour colour;
};

class TextLayout {
public:
    virtual ~TextLayout() = default;
    // Advance width of the line, trailing letter spacing included.
    virtual float width() const = 0;
    // Ink extent relative to the box's top-left corner.
    virtual Rect ink_bounds() const = 0;
    // Index of the character whose cell holds p (box coordinates), or -1
    // when p is outside the line's cells.
    virtual int character_at(Point p) const = 0;
};

class Bitmap {
public:
    virtual ~Bitmap() = default;
    virtual int pixel_width() const = 0;
    virtual int pixel_height() const = 0;
};

enum class Interpolation : std::uint8_t { linear, nearest };

class OffscreenCanvas;

class Canvas {
public:
    virtual ~Canvas() = default;

    // Size of the surface in pixels.
    virtual int pixel_width() const = 0;
    virtual int pixel_height() const = 0;

    virtual void begin_draw() = 0;
    virtual bool end_draw() = 0;
    virtual void clear(Colour c) = 0;

    virtual void set_transform(const Transform& t) = 0;
    virtual Transform transform() const = 0;

    virtual void fill_rect(const Rect& r, const Brush& brush) = 0;
    virtual void fill_rounded_rect(const Rect& r, float radius_x, float radius_y, const Brush& brush) = 0;
    virtual void stroke_rounded_rect(const Rect& r, float radius_x, float radius_y, const Brush& brush,
                                     StrokeStyle stroke) = 0;
    virtual void fill_ellipse(Point centre, float radius_x, float radius_y, const Brush& brush) = 0;
    virtual void draw_line(Point from, Point to, const Brush& brush, StrokeStyle stroke) = 0;
    virtual void fill_path(const Path& path, const Brush& brush) = 0;
    virtual void stroke_path(const Path& path, const Brush& brush, StrokeStyle stroke) = 0;
    // The band a circular arc's stroke covers (angles in degrees clockwise
    // from twelve o'clock, caps as the style says), filled with the brush.
    // By default the fill of its outline path; a backend that can draw the
    // band from its radius and angles directly may.
    virtual void fill_arc(Point centre, float radius, float start_degrees, float sweep_degrees, StrokeStyle stroke,
                          const Brush& brush);

    // Until the matching pop_covered, the caller promises that wherever
    // this canvas's picture is shown, an opaque fill of the region (user
    // units: the disc of `radius` round `centre`, or the rectangle) is
    // drawn over it afterwards: a backend may skip drawing inside. One that
    // ignores the promise draws the same picture.
    virtual void push_covered(Point centre, float radius) {
        (void)centre;
        (void)radius;
    }
    virtual void push_covered(const Rect& r) { (void)r; }
    virtual void pop_covered() {}

    virtual void push_clip(const Rect& r) = 0;
    virtual void push_clip(const Path& path) = 0;
    virtual void pop_clip() = 0;
    // Everything drawn until pop_layer() is composited at this opacity.
    virtual void push_layer(float opacity) = 0;
    virtual void pop_layer() = 0;

    virtual bool has_font_family(std::string_view family) = 0;
    virtual std::unique_ptr<TextLayout> create_text(std::string_view utf8, const TextStyle& style,
                                                    float box_width, float box_height,
                                                    std::span<const TextColourRun> runs = {}) = 0;
    // Draws a layout with its box's top-left corner at `origin`; characters
    // outside the layout's colour runs take `colour`.
    virtual void draw_text(const TextLayout& layout, Point origin, Colour colour) = 0;

    // An offscreen surface of the given pixel size whose bitmap this canvas
    // can draw; null on failure.
    virtual std::unique_ptr<OffscreenCanvas> create_offscreen(int pixel_width, int pixel_height) = 0;
    // A bitmap for pixels uploaded from the CPU; null on failure.
    virtual std::unique_ptr<Bitmap> create_bitmap(int pixel_width, int pixel_height) = 0;
    // Rows of premultiplied B8G8R8A8 pixels (byte order B, G, R, A), the
    // bitmap's size, `stride` pixels apart.
    virtual bool upload(Bitmap& bitmap, const std::uint32_t* pixels, int stride) = 0;
    virtual void draw_bitmap(const Bitmap& bitmap, const Rect& dest, float opacity,
                             Interpolation interpolation) = 0;
};

class OffscreenCanvas : public Canvas {
public:
    // After a successful end_draw(): the pixels as a bitmap; null on failure.
    virtual std::unique_ptr<Bitmap> take_bitmap() = 0;
};

// A canvas over CPU memory the platform can read back (the headless
// platform's frames; a window's back buffer where the backend draws into
// memory). Premultiplied B8G8R8A8, `stride()` pixels per row.
class RasterCanvas : public Canvas {
public:
    virtual const std::uint32_t* pixels() const = 0;
    virtual int stride() const = 0;
};

}  // namespace zive::editor
