// Text, glow, drop shadow, arcs and round buttons, used by every panel.
#include <array>

#include "paint.h"
#include "theme.h"

namespace zive::editor {

float draw_text(Canvas& canvas, const Fonts& fonts, std::string_view text, const Rect& box, const TextSpec& spec,
                std::unique_ptr<TextLayout>* keep) {
    const TextStyle style{spec.display_font ? std::string_view(fonts.display) : std::string_view(fonts.ui),
                          spec.size, spec.weight, spec.letter_spacing, spec.align};
    std::array<TextColourRun, 2> runs{};
    std::size_t run_count = 0;
    if (spec.display_font) {
        // Two letters of the product name stand out in the accent colour.
        std::size_t characters = 0;
        for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1u : 0u;
        for (int position : {2, 7}) {
            if (static_cast<std::size_t>(position) < characters) {
                runs[run_count++] = {position, 1, theme::accent.with_alpha(spec.colour.a)};
            }
        }
    }
    std::unique_ptr<TextLayout> layout =
        canvas.create_text(text, style, box.width(), box.height(), {runs.data(), run_count});
    if (layout == nullptr) return 0.0f;
    Point origin{box.left, box.top};
    if (spec.ink_align) {
        const Rect ink = layout->ink_bounds();
        if (spec.align == TextAlign::trailing) {
            origin.x += box.width() - ink.right;
        } else {
            origin.x -= ink.left;
        }
    }
    canvas.draw_text(*layout, origin, spec.colour);
    const float width = layout->width();
    if (keep != nullptr) *keep = std::move(layout);
    return width;
}

void draw_glow(Canvas& canvas, Point centre, float rx, float ry, Colour colour, float opacity) {
    // The gradient is transparent from the ellipse's edge on, so filling its
    // bounding box paints the same pixels without tracing the ellipse.
    canvas.fill_rect({centre.x - rx, centre.y - ry, centre.x + rx, centre.y + ry},
                        Brush::radial(centre, rx, ry,
                                      {{0.0f, colour.with_alpha(opacity)},
                                       {0.42f, colour.with_alpha(0.48f * opacity)},
                                       {0.75f, colour.with_alpha(0.12f * opacity)},
                                       {1.0f, colour.with_alpha(0.0f)}}));
}

void draw_drop_shadow(Canvas& canvas, const Rect& r, float radius, float total_opacity, int layers) {
    const float n = static_cast<float>(layers);
    const float sum = n * (n + 1.0f) * 0.5f;
    for (int k = layers; k >= 1; --k) {
        const float kf = static_cast<float>(k);
        const Rect layer{r.left - kf, r.top - 0.6f * kf + 3.0f, r.right + kf, r.bottom + 1.15f * kf + 3.0f};
        canvas.fill_rounded_rect(layer, radius + kf, radius + kf,
                                 Brush::solid(rgb(0, 0, 0, (n + 1.0f - kf) * total_opacity / sum)));
    }
}

void stroke_arc(Canvas& canvas, Point centre, float radius, float start_degrees, float sweep_degrees,
                const Brush& brush, StrokeStyle stroke) {
    canvas.fill_arc(centre, radius, start_degrees, sweep_degrees, stroke, brush);
}

Path arc_band(Point centre, float radius, float start_degrees, float sweep_degrees, StrokeStyle stroke) {
    // The outline of a stroked circular arc: the offset of a circle is a
    // circle, so the band between two arcs is the stroke exactly, with caps
    // built in (a backend that ignores cap styles still shows round ones),
    // and a fill costs far less than a wide stroke.
    Path p;
    const float h = stroke.width * 0.5f;
    const float end_degrees = start_degrees + sweep_degrees;
    const bool round = stroke.kind == StrokeStyle::Kind::round;
    const float turn = sweep_degrees < 0.0f ? -180.0f : 180.0f; // caps bulge past the ends either way round
    p.arc(centre, radius + h, start_degrees, sweep_degrees);
    if (round) {
        p.arc(point_on_circle(centre, radius, end_degrees), h, end_degrees, turn, true);
    }
    p.arc(centre, std::max(radius - h, 0.0f), end_degrees, -sweep_degrees, true);
    if (round) {
        p.arc(point_on_circle(centre, radius, start_degrees), h, start_degrees + 180.0f, turn, true);
    }
    p.close();
    return p;
}

void draw_round_button(Canvas& canvas, const Rect& r, bool hovered, Colour outline, bool active, bool alternate) {
    Colour a;
    Colour b;
    if (active) {
        draw_glow(canvas, r.centre(), 26.0f, 26.0f, alternate ? theme::alternate : theme::accent, 0.42f);
        a = alternate ? rgb(40, 86, 106) : rgb(61, 38, 32);
        b = alternate ? rgb(27, 57, 72) : rgb(38, 24, 22);
    } else {
        a = hovered ? rgb(48, 39, 36) : rgb(36, 37, 40);
        b = hovered ? rgb(33, 30, 29) : rgb(23, 24, 26);
    }
    const float radius = r.width() * 0.5f;
    canvas.fill_rounded_rect(r, radius, radius,
                             Brush::linear({r.left, r.top}, {r.right, r.bottom}, {{0.0f, a}, {1.0f, b}}));
    canvas.stroke_rounded_rect(r, radius, radius, Brush::solid(outline), StrokeStyle::plain(0.7f));
}

}  // namespace zive::editor
