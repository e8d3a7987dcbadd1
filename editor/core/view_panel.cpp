/*
 * Draws the view panel: its shadowed frame, then the waveform traces or the spectrogram picture,
 * and the texts and buttons on top. The frame is a separate, opaque pass, so it has to be drawn
 * before draw_view_panel. That function draws the content under a clip, then the title, levels,
 * control row and buttons outside it. ViewPanelState lasts between frames: it holds the trace
 * glow, which scales the traces, and the spectrogram image, which a draw may advance. Two
 * functions at the end compute the next glow and tell whether the view needs another update.
 */
#include "view_panel.h"

#include <array>
#include <cmath>

#include "paint.h"
#include "theme.h"
#include "view_texts.h"

namespace zive::editor {

namespace {

// The shadows' layer, and the part of it the opaque panel covers anyway
// (its rectangle between the rounded corners' rows, kept 3 units inside
// its sides), on whole pixels.
struct ShadowLayer {
    Rect bounds, covered;
};
// Each coordinate goes to pixels, is rounded and comes back to design units: at scale 1.5 with no
// offset, 11 becomes 16.5, then 17, then 11.33. This needs non-zero scales and no rotation or
// shear, which draw_panel_frame checks first.
ShadowLayer shadow_layer(const Canvas& canvas, const Rect& p) {
    const Transform t = canvas.transform();
    const auto sx = [&t](float x) { return (std::round(x * t.xx + t.x0) - t.x0) / t.xx; };
    const auto sy = [&t](float y) { return (std::round(y * t.yy + t.y0) - t.y0) / t.yy; };
    // The bottom margin is larger because the shadows are dropped. The wider one ends 8 - 17 +
    // 39.97 = 30.97 below the panel, just inside the 31 allowed here, so a larger drop or spread
    // needs larger margins.
    return {{sx(p.left - 23.0f), sy(p.top - 23.0f), sx(p.right + 23.0f), sy(p.bottom + 31.0f)},
            {sx(p.left + 3.0f), sy(p.top + 17.0f), sx(p.right - 3.0f), sy(p.bottom - 17.0f)}};
}

// One panel shadow: 49 black rounded rectangles i = -24..24, each the one
// before grown by spread / 16 with its corner radius grown alike, at
// opacities 1 - (1 - strength)^w(i). Where the radius is not clipped at 0
// they are the offsets of one core rectangle, so a point's darkening only
// depends on its distance from that core: the rectangles that contain it
// are those whose offset reaches it. Drawn as that profile (linear
// gradients along the edges, radial ones round the corners) the picture is
// the same as the 49 fills; the smaller rectangles lie under the panel.
void draw_shadow(Canvas& canvas, const Rect& p, float drop, float spread, float strength, float inset,
                 const float (&weights)[49], float weight_sum) {
    // Rectangle 0 is the panel, dropped and inset, with corner radius 17. Taking 17 more off each
    // side leaves the core, so rectangle i's edge lies 17 + i * step away from it, round the
    // corners too.
    const Rect core{p.left + inset + 17.0f, p.top + drop + 17.0f, p.right - inset - 17.0f, p.bottom + drop - 17.0f};
    float through[50]; // what rectangles i..24 let through, at [i + 24]
    through[49] = 1.0f;
    // Built from the outermost rectangle inwards, since a point inside rectangle i is also inside
    // the larger ones. The exponents add up to 1, so through[0] is 1 - strength: a strength of 0.2
    // lets 0.8 through at the deepest point.
    for (int i = 48; i >= 0; --i) through[i] = through[i + 1] * std::pow(1.0f - strength, weights[i] / weight_sum);
    const float step = spread / 16.0f;
    // With spread 15 the step is 0.9375 and the reach 22.5 + 17 + 0.47 = 39.97.
    const float reach = 24.0f * step + 17.0f + step * 0.5f; // beyond the last rectangle's edge
    // The profile: at the edge of rectangle i (distance 17 + i * step) the
    // opacity is midway between the two sides, as anti-aliasing shows it.
    std::array<GradientStop, Brush::max_stops> stops{};
    int count = 0;
    // Rectangles whose corner radius would be clipped at 0 lie under the panel.
    const int first = std::max(-24, static_cast<int>(std::ceil(-17.0f / step)));
    // Division rounded up, so the edges taken fit into max_stops - 2 and leave one stop for the
    // core and one for the outer end. With spread 15, first is -18 and 43 edges share those stops;
    // with spread 8 it is -24 and there are 49.
    const int stride = (24 - first + 1 + (Brush::max_stops - 3)) / (Brush::max_stops - 2);
    const auto opacity_at_edge = [&](int i) {
        return 1.0f - 0.5f * (through[i + 24] + (i < 24 ? through[i + 25] : 1.0f));
    };
    // The opacity on the core itself, where every rectangle from first outwards overlaps.
    stops[static_cast<std::size_t>(count++)] = {0.0f, rgb(0, 0, 0, 1.0f - through[first + 24])};
    for (int i = first; i <= 24; i += stride) {
        const float rho = 17.0f + static_cast<float>(i) * step;
        // When 17 / step is a whole number the first edge falls on the core (step 1: first = -17,
        // rho = 0), and its stop would collide with the one already placed at 0.
        if (rho <= 0.0f) continue;
        stops[static_cast<std::size_t>(count++)] = {rho / reach, rgb(0, 0, 0, opacity_at_edge(i))};
    }
    // Clear from half a step beyond the last rectangle's edge.
    stops[static_cast<std::size_t>(count++)] = {1.0f, rgb(0, 0, 0, 0.0f)};
    // The brushes below are made with an empty stop list and get the shared profile here, so edges
    // and corners fade alike and meet without a visible change.
    const auto with_stops = [&](Brush b) {
        b.stop_count = count;
        b.stops = stops;
        return b;
    };
    const Transform t = canvas.transform();
    const auto snap_x = [&t](float x) { return (std::round(x * t.xx + t.x0) - t.x0) / t.xx; };
    const auto snap_y = [&t](float y) { return (std::round(y * t.yy + t.y0) - t.y0) / t.yy; };
    // The seams between the eight pieces lie on whole pixels, so neighbours neither overlap nor
    // leave a gap in a partly covered pixel. The gradients still start at the unrounded core, so
    // the rounding does not shift the shadow.
    const float x0 = snap_x(core.left), x1 = snap_x(core.right), y0 = snap_y(core.top), y1 = snap_y(core.bottom);
    const float ox0 = core.left - reach, ox1 = core.right + reach, oy0 = core.top - reach, oy1 = core.bottom + reach;
    // Four edge strips, each fading outwards from the core. The core's own rectangle is not
    // filled, because the panel painted afterwards hides it.
    canvas.fill_rect({x0, oy0, x1, y0}, with_stops(Brush::linear({0, core.top}, {0, oy0}, {})));
    canvas.fill_rect({x0, y1, x1, oy1}, with_stops(Brush::linear({0, core.bottom}, {0, oy1}, {})));
    canvas.fill_rect({ox0, y0, x0, y1}, with_stops(Brush::linear({core.left, 0}, {ox0, 0}, {})));
    canvas.fill_rect({x1, y0, ox1, y1}, with_stops(Brush::linear({core.right, 0}, {ox1, 0}, {})));
    const Point corners[4] = {{core.left, core.top}, {core.right, core.top}, {core.left, core.bottom},
                              {core.right, core.bottom}};
    const Rect boxes[4] = {{ox0, oy0, x0, y0}, {x1, oy0, ox1, y0}, {ox0, y1, x0, oy1}, {x1, y1, ox1, oy1}};
    // Each corner fades round the core's corner with the same reach as the strips, so opacities
    // agree along the shared sides.
    for (int k = 0; k < 4; ++k) canvas.fill_rect(boxes[k], with_stops(Brush::radial(corners[k], reach, reach, {})));
}

}  // namespace

// Paints from back to front: shadows, opaque fill, grid, outlines. The fill has to follow the
// shadows because it hides the middle they leave undrawn.
void draw_panel_frame(Canvas& canvas, const Rect& panel) {
    // Two soft shadows of 49 rounded rectangles each, weighted by a Gaussian.
    const bool scale_translate = canvas.transform().xy == 0.0f && canvas.transform().yx == 0.0f;
    // Rounding x and y separately works only while the transform doesn't mix them; otherwise the
    // same margins are used unrounded.
    const ShadowLayer layer = scale_translate
                                  ? shadow_layer(canvas, panel)
                                  : ShadowLayer{{panel.left - 23.0f, panel.top - 23.0f, panel.right + 23.0f, panel.bottom + 31.0f},
                                                {panel.left + 3.0f, panel.top + 17.0f, panel.right - 3.0f, panel.bottom - 17.0f}};
    canvas.push_clip(layer.bounds);
    // Pushed inside the clip, so it is popped before the clip below.
    canvas.push_covered(layer.covered);
    struct Shadow {
        // Drop moves the shadow down, spread / 16 is the growth per rectangle, strength is the
        // opacity of all 49 together, and inset narrows it at the sides.
        float drop, spread, strength, inset;
    };
    float weights[49];
    float weight_sum = 0.0f;
    for (int i = -24; i <= 24; ++i) {
        // The Gaussian's sigma is 8 rectangles, cut off at three sigma: the outermost weigh
        // exp(-4.5), about 0.011, against 1 in the middle. Both shadows share the weights, and
        // draw_shadow divides by their sum.
        const float z = static_cast<float>(i) / 8.0f;
        weights[i + 24] = std::exp(-z * z * 0.5f);
        weight_sum += weights[i + 24];
    }
    for (const Shadow s : {Shadow{8.0f, 15.0f, 0.2f, 6.0f}, Shadow{3.0f, 8.0f, 1.0f / 3.0f, 4.0f}}) {
        draw_shadow(canvas, panel, s.drop, s.spread, s.strength, s.inset, weights, weight_sum);
    }
    canvas.pop_covered();
    canvas.pop_clip();

    canvas.fill_rounded_rect(panel, theme::panel_corner_radius, theme::panel_corner_radius,
                             Brush::radial(panel.centre(), 0.65f * panel.width(), 0.84f * panel.height(),
                                           {{0.00f, rgb(37, 31, 29)},
                                            {0.15f, rgb(36, 31, 29)},
                                            {0.30f, rgb(34, 30, 28)},
                                            {0.45f, rgb(29, 27, 27)},
                                            {0.60f, rgb(26, 25, 26)},
                                            {0.80f, rgb(24, 24, 26)},
                                            {1.00f, rgb(23, 24, 26)}}));
    Path outline;
    outline.rounded_rect(panel, 17.0f, 17.0f);
    // Keeps grid lines that run close to a side from sticking out past the rounded corners.
    canvas.push_clip(outline);
    const Brush grid = Brush::solid(rgb(255, 255, 255, 0.035f));
    // Lines start one cell in and stop short of the far side: a panel 100 wide gets them at 40 and
    // 80.
    for (float x = panel.left + 40.0f; x < panel.right; x += 40.0f) {
        canvas.draw_line({x, panel.top}, {x, panel.bottom}, grid, StrokeStyle::plain(0.72f));
    }
    for (float y = panel.top + 40.0f; y < panel.bottom; y += 40.0f) {
        canvas.draw_line({panel.left, y}, {panel.right, y}, grid, StrokeStyle::plain(0.72f));
    }
    canvas.pop_clip();
    // Stroked after the clip is popped, as the clip would cut off the outer half of the line.
    canvas.stroke_rounded_rect(panel, 17.0f, 17.0f, Brush::solid(rgb(107, 104, 107)), StrokeStyle::plain(1.05f));
    // One unit further in with a radius of 16 instead of 17, so both outlines share their corner
    // centres.
    canvas.stroke_rounded_rect(panel.inflated(-1.0f, -1.0f), 16.0f, 16.0f, Brush::solid(rgb(255, 255, 255, 0.045f)),
                               StrokeStyle::plain(0.75f));
}

namespace {

constexpr Colour label_colour = rgb(170, 163, 157);
constexpr Colour separator_colour = rgb(145, 137, 132);
constexpr Colour idle_outline = rgb(75, 75, 78);
constexpr Colour hover_outline = rgb(196, 123, 92);
constexpr Colour icon_idle = rgb(200, 195, 189);

Brush solid(Colour c) { return Brush::solid(c); }

bool flag(const EditorSnapshot& s, std::uint32_t bit) { return (s.flags & bit) != 0; }

// "Label": spaced capitals, left-aligned in a box 150 x 26 centred on y.
void draw_label(Canvas& canvas, const Fonts& fonts, std::string_view text, float x, float y, Colour colour) {
    draw_text(canvas, fonts, text, {x, y - 13.0f, x + 150.0f, y + 13.0f}, {12.0f, colour, 3.0f, 400});
}

// "Value": left-aligned in a box 100 x 26 centred on y, bright or hovered.
void draw_value(Canvas& canvas, const Fonts& fonts, std::string_view text, float x, float y, bool hovered) {
    draw_text(canvas, fonts, text, {x, y - 13.0f, x + 100.0f, y + 13.0f},
              {12.0f, hovered ? theme::accent : theme::text_bright, 0.8f, 500});
}

void draw_separator(Canvas& canvas, float x, float y) {
    canvas.draw_line({x, y - 9.0f}, {x, y + 9.0f}, solid(separator_colour), StrokeStyle::plain(1.0f));
}

// Trace figure: maxima left to right, then minima right to left.
Path trace_figure(const Rect& plot, const float* maxima, const float* minima, float baseline, float scale) {
    Path figure;
    // Keeps the line one unit inside the plot. The clamp below needs lo <= hi, so the plot must be
    // at least 2 units high.
    const float lo = plot.top + 1.0f;
    const float hi = plot.bottom - 1.0f;
    const auto point = [&](int k, float v) {
        // Column 0 sits on the left edge and column 255 on the right. Another column count needs
        // this divisor changed, and the one in needs_rounded_clip with it.
        const float x = plot.left + plot.width() * static_cast<float>(k) / 255.0f;
        // Positive samples go up. With baseline 51 and scale 29.9, a sample of 1 lands at y =
        // 21.1, and anything above 1.5 stops at 6.15.
        const float y = baseline - scale * std::clamp(v, -1.5f, 1.5f);
        return Point{x, std::clamp(y, lo, hi)};
    };
    figure.move_to(point(0, maxima[0]));
    for (int k = 1; k < NATIVE_EDITOR_SCOPE_COLUMNS; ++k) figure.line_to(point(k, maxima[k]));
    // Walking back along the minima makes a closed band between the two curves: filling it shades
    // the signal's range, stroking it draws both edges.
    for (int k = NATIVE_EDITOR_SCOPE_COLUMNS - 1; k >= 0; --k) figure.line_to(point(k, minima[k]));
    figure.close();
    return figure;
}

void draw_snowflake(Canvas& canvas, Point centre, Colour colour) {
    for (int i = 0; i < 8; ++i) {
        const float a = 45.0f * static_cast<float>(i);
        // Each barb starts 3.7 out on the arm and ends beside the tip, about 5.8 out and 2.7 to
        // the side, so it leans outwards.
        const Point tip = point_on_circle(centre, 6.7f, a);
        canvas.draw_line(centre, tip, solid(colour), StrokeStyle::round(0.9f));
        const Point root = point_on_circle(centre, 3.7f, a);
        for (float turn : {109.0f, -109.0f}) {
            canvas.draw_line(root, point_on_circle(tip, 2.9f, a + turn), solid(colour), StrokeStyle::plain(0.8f));
        }
    }
}

void draw_lumora_icon(Canvas& canvas, Point left_centre, Colour colour) {
    // The rings are 7.1 wide but only 4 apart, so they interlock.
    for (float dx : {0.0f, 4.0f}) {
        Path ring;
        ring.ellipse({left_centre.x + dx, left_centre.y}, 3.55f, 3.55f);
        canvas.stroke_path(ring, solid(colour), StrokeStyle::plain(1.05f));
    }
}

// Everything is placed from the input gain box's left edge. It is drawn for the collapsed panel
// too, where the plots end 21 units before that edge.
void draw_in_out_block(Canvas& canvas, const ViewPanelFrame& f) {
    const EditorLayout& l = f.layout;
    const float y = l.view_panel.top + 27.0f;
    const float v = l.input_gain_box.left;
    // The two dashes are the legend for the traces: this is the input trace's colour, and the
    // accent one further on is the output's while not bypassed.
    canvas.draw_line({v, y}, {v + 14.0f, y}, solid(rgb(199, 192, 184)), StrokeStyle::plain(2.0f));
    const TextSpec label{12.0f, label_colour, 3.0f, 400};
    draw_text(canvas, f.fonts, "IN", {v + 21.0f, y - 12.0f, v + 54.0f, y + 12.0f}, label);
    const bool gain_hovered = l.input_gain_box.contains(f.hover);
    draw_text(canvas, f.fonts, decibel_text(f.snapshot.input_gain_db), {v + 44.0f, y - 12.0f, v + 98.0f, y + 12.0f},
              {12.0f, gain_hovered ? theme::accent : theme::text_bright, 0.8f, 500, TextAlign::trailing});
    canvas.draw_line({v + 117.0f, y - 9.0f}, {v + 117.0f, y + 9.0f}, solid(separator_colour),
                     StrokeStyle::plain(1.05f));
    canvas.draw_line({v + 135.0f, y}, {v + 149.0f, y}, solid(theme::accent), StrokeStyle::plain(2.0f));
    draw_text(canvas, f.fonts, "OUT", {v + 157.0f, y - 12.0f, v + 203.0f, y + 12.0f}, label);
    draw_text(canvas, f.fonts, output_level_text(f.snapshot.output_level_db),
              {v + 190.0f, y - 12.0f, v + 251.0f, y + 12.0f},
              {12.0f, theme::text_bright, 0.8f, 500, TextAlign::trailing});
}

// Shows one of two sets of controls on the same strip, level with the freeze button. Texts are
// placed by fixed offsets, but hovering is tested against the layout's rectangles, so moving a
// control means changing both.
void draw_control_row(Canvas& canvas, const ViewPanelFrame& f) {
    const EditorLayout& l = f.layout;
    const EditorSnapshot& s = f.snapshot;
    const float x = l.view_panel.left;
    const float y = l.freeze_button.top + 16.0f;
    if (l.lumora_mode) {
        // Indices beyond the last choice show the last one: a focus of 7 reads as 3.
        const int focus = static_cast<int>(std::min(s.lumora_focus_idx, 3u));
        draw_label(canvas, f.fonts, "FOCUS", x + 22.0f, y, label_colour);
        draw_value(canvas, f.fonts, lumora_focus_text(focus), x + 83.0f, y, l.lumora_focus.contains(f.hover));
        draw_separator(canvas, x + 155.0f, y);
        draw_label(canvas, f.fonts, "FADE", x + 170.0f, y, label_colour);
        draw_value(canvas, f.fonts, lumora_fade_name(static_cast<int>(std::min(s.lumora_fade_idx, 2u))), x + 218.0f,
                   y, l.lumora_fade.contains(f.hover));
        draw_separator(canvas, x + 273.0f, y);
        draw_label(canvas, f.fonts, "BLUR", x + 288.0f, y, label_colour);
        draw_value(canvas, f.fonts, flag(s, EDITOR_FLAG_LUMORA_BLUR) ? "ON" : "OFF", x + 336.0f, y,
                   l.lumora_blur.contains(f.hover));
        draw_separator(canvas, x + 380.0f, y);
        draw_label(canvas, f.fonts, "COLOR", x + 395.0f, y, label_colour);
        draw_value(canvas, f.fonts, lumora_colour_name(static_cast<int>(std::min(s.lumora_color_idx, 2u))),
                   x + 456.0f, y, l.lumora_colour.contains(f.hover));
        return;
    }
    draw_label(canvas, f.fonts, "AMPLITUDE", x + 22.0f, y, label_colour);
    draw_value(canvas, f.fonts, scope_zoom_text(s.scope_zoom), x + 120.0f, y, l.amplitude.contains(f.hover));
    draw_separator(canvas, x + 165.0f, y);
    const bool sync = flag(s, EDITOR_FLAG_SYNC_BAR);
    // The label itself names the state. Its synced colour takes precedence over the hover colour.
    draw_label(canvas, f.fonts, sync ? "SYNC" : "FREE", x + 184.0f, y,
               sync ? theme::accent : l.sync_switch.contains(f.hover) ? theme::text_bright : label_colour);
    draw_value(canvas, f.fonts, bar_label(s.bar_mult), x + 240.0f, y, l.bar_length.contains(f.hover));
}

void draw_buttons(Canvas& canvas, const ViewPanelFrame& f) {
    const EditorLayout& l = f.layout;
    const EditorSnapshot& s = f.snapshot;
    const float y = l.freeze_button.top + 16.0f;
    // Without this flag the freeze button stands alone. For both buttons the active colour wins
    // over hover, and hover over idle.
    if (flag(s, EDITOR_FLAG_LUMORA_ENABLED)) {
        const Rect& b = l.lumora_button;
        const bool shown = l.lumora_mode;
        const bool hovered = b.contains(f.hover);
        draw_round_button(canvas, b, hovered, shown ? theme::accent : hovered ? hover_outline : idle_outline, shown,
                          false);
        draw_lumora_icon(canvas, {b.left + 14.0f, y}, shown || hovered ? theme::title_hover : icon_idle);
    }
    const Rect& b = l.freeze_button;
    const bool frozen = flag(s, EDITOR_FLAG_FROZEN);
    const bool hovered = b.contains(f.hover);
    draw_round_button(canvas, b, hovered, frozen ? theme::alternate : hovered ? hover_outline : idle_outline, frozen,
                      true);
    draw_snowflake(canvas, {b.left + 16.0f, y},
                   frozen ? rgb(131, 223, 255) : hovered ? theme::title_hover : icon_idle);
}

struct GridLine {
    float hertz;
    const char* label; // null: no label
};
constexpr GridLine frequency_grid[] = {{20, "20"},    {30, nullptr}, {50, "50"},     {100, "100"},  {200, "200"},
                                       {300, nullptr}, {500, "500"}, {1000, "1K"},   {2000, "2K"},  {3000, nullptr},
                                       {5000, "5K"},  {10000, "10K"}, {20000, "20K"}};

// The panel's rectangle shrunk to whole pixels: a cheap clip for content
// that stays clear of the rounded corners.
Rect inner_pixels(const Canvas& canvas, const Rect& r) {
    const Transform t = canvas.transform();
    // Rounding inwards assumes that larger coordinates mean larger pixels, and the way back
    // divides by the scales, so a rotated, mirrored or zero transform keeps the rectangle as it
    // is.
    if (t.xy != 0.0f || t.yx != 0.0f || t.xx <= 0.0f || t.yy <= 0.0f) return r;
    // Left and top round up, right and bottom down, so partly covered pixels are dropped: at scale
    // 1.5 with no offset, a left of 3 becomes 4.5, then 5, then 3.33.
    return {(std::ceil(r.left * t.xx + t.x0) - t.x0) / t.xx, (std::ceil(r.top * t.yy + t.y0) - t.y0) / t.yy,
            (std::floor(r.right * t.xx + t.x0) - t.x0) / t.xx, (std::floor(r.bottom * t.yy + t.y0) - t.y0) / t.yy};
}

// Whether the content can reach the panel's rounded corners (radius 17):
// only the expanded waveform's traces can, at their first and last columns.
// Elsewhere a rectangle clips the same pixels far cheaper.
bool needs_rounded_clip(const EditorLayout& l, const EditorSnapshot& s, float presence) {
    // The factors below repeat those draw_waveform_traces and trace_figure use for the expanded
    // panel. Change them together, or a glow may be clipped square at a corner.
    if (l.collapsed || (s.flags & EDITOR_FLAG_LUMORA_MODE) != 0 || presence <= 0.005f) return false;
    const Rect& p = l.view_panel;
    const float h = p.height();
    const float baseline = p.top + h * 0.51f;
    const float scale = h * 0.26f * s.scope_zoom * 1.15f * presence;
    const float reach = 6.5f + 1.0f; // the widest glow's half width, and a margin
    // Columns within the corners' width, and one more for the segment that leaves them.
    const int edge_columns = static_cast<int>(std::ceil((17.0f + reach) / p.width() * 255.0f)) + 1;
    const float* traces[4] = {s.in_max, s.in_min, s.out_max, s.out_min};
    for (const float* t : traces) {
        for (int k = 0; k < NATIVE_EDITOR_SCOPE_COLUMNS; ++k) {
            // Skips the middle, whose columns can't reach a corner. For a panel 1000 wide,
            // edge_columns is ceil(6.25) + 1 = 8, so with 256 columns the test covers 0 to 7, then
            // 247 to 255.
            if (k == edge_columns) k = NATIVE_EDITOR_SCOPE_COLUMNS - 1 - edge_columns;
            const float y = std::clamp(baseline - scale * std::clamp(t[k], -1.5f, 1.5f), p.top + 1.0f, p.bottom - 1.0f);
            if (y - reach < p.top + 17.0f || y + reach > p.bottom - 17.0f) return true;
        }
    }
    return false;
}

}  // namespace

// One rectangle for both the dots and the overlay, so bands and grid lines agree. Expanded, it
// leaves 129.25 units of height for the rows above and below: a panel 300 high gets a plot of
// 170.75.
Rect lumora_plot_rect(const EditorLayout& l) {
    const Rect& p = l.view_panel;
    if (l.collapsed) return {p.left + 115.0f, p.top + 9.625f, l.input_gain_box.left - 21.0f, p.bottom - 9.625f};
    return {p.left + 71.5f, p.top + 60.5f, p.right - 27.5f, p.bottom - 68.75f};
}

// A logarithmic axis over three decades: 20 Hz at the left edge, 200 Hz at one third, 2 kHz at two
// thirds, 20 kHz at the right. Frequencies must be positive; those outside the range land outside
// the plot.
float lumora_frequency_x(const Rect& plot, float hertz) {
    return plot.left + std::log(hertz / 20.0f) / std::log(1000.0f) * plot.width();
}

// Presence scales height and opacity alike, so a trace that fades out also sinks to its baseline:
// at 0.5 it is half as high and half as opaque.
void draw_waveform_traces(Canvas& canvas, const Rect& plot, const EditorSnapshot& s, bool collapsed, float presence) {
    if (presence <= 0.005f) return;
    const float h = plot.height();
    const float baseline = plot.top + h * (collapsed ? 0.5f : 0.51f);
    const float scale = h * (collapsed ? 0.43f : 0.26f) * s.scope_zoom * 1.15f * presence;
    const bool bypassed = s.bypass != 0.0f;
    const float base_alpha = presence * (bypassed ? 0.72f : 1.0f);

    // The input goes first, so the output and its glow lie over it.
    const Path input = trace_figure(plot, s.in_max, s.in_min, baseline, scale);
    const Colour in_colour = rgb(199, 192, 184);
    canvas.fill_path(input, solid(in_colour.with_alpha(0.08f * base_alpha)));
    canvas.stroke_path(input, solid(in_colour.with_alpha(base_alpha)), StrokeStyle::round(0.85f));

    const Path output = trace_figure(plot, s.out_max, s.out_min, baseline, scale);
    const Colour out_colour = bypassed ? rgb(142, 137, 132) : theme::accent;
    canvas.fill_path(output, solid(out_colour.with_alpha(0.15f * base_alpha)));
    if (!bypassed) {
        // Wide, faint strokes under narrower, stronger ones build up a glow that brightens towards
        // the line. needs_rounded_clip counts on the widest being 13, 6.5 to each side.
        constexpr float widths[4] = {13.0f, 9.0f, 5.5f, 3.0f};
        constexpr float alphas[4] = {0.035f, 0.055f, 0.085f, 0.16f};
        for (int i = 0; i < 4; ++i) {
            canvas.stroke_path(output, solid(out_colour.with_alpha(alphas[i] * base_alpha)),
                               StrokeStyle::round(widths[i]));
        }
    }
    canvas.stroke_path(output, solid(out_colour.with_alpha(base_alpha)), StrokeStyle::round(1.15f));
}

// Takes a focus index already limited to the known range, as draw_view_panel does.
void draw_lumora_overlay(Canvas& canvas, const Fonts& fonts, const Rect& plot, int focus_index) {
    const TextSpec grid_label{12.5f, rgb(201, 194, 187, 0.64f), 0.0f, 400, TextAlign::centre};
    for (const GridLine& g : frequency_grid) {
        const float x = lumora_frequency_x(plot, g.hertz);
        // Exact comparison is fine here: the table holds whole numbers that a float represents
        // exactly.
        const bool decade = g.hertz == 100.0f || g.hertz == 1000.0f || g.hertz == 10000.0f;
        canvas.draw_line({x, plot.top}, {x, plot.bottom}, solid(rgb(255, 255, 255, decade ? 0.14f : 0.07f)),
                         StrokeStyle::plain(1.15f));
        if (g.label != nullptr) {
            draw_text(canvas, fonts, g.label, {x - 25.0f, plot.bottom + 1.0f, x + 25.0f, plot.bottom + 19.0f},
                      grid_label);
        }
    }
    const float middle = (plot.top + plot.bottom) * 0.5f;
    canvas.draw_line({plot.left, middle}, {plot.right, middle}, solid(theme::accent.with_alpha(0.32f)),
                     StrokeStyle::dashed(1.3f));
    canvas.stroke_rounded_rect(plot, 0.0f, 0.0f, solid(rgb(255, 255, 255, 0.12f)), StrokeStyle::plain(1.15f));
    const TextSpec side{12.5f, rgb(220, 214, 208, 0.72f), 0.0f, 400, TextAlign::trailing};
    // The side labels have a fixed x range, while the rest follows the plot, so moving the panel
    // sideways means moving them as well.
    draw_text(canvas, fonts, lumora_left_label(focus_index), {48.0f, plot.top - 1.0f, 90.0f, plot.top + 16.0f}, side);
    draw_text(canvas, fonts, "C", {48.0f, middle - 9.0f, 90.0f, middle + 9.0f},
              {12.5f, rgb(255, 171, 134, 0.86f), 0.0f, 400, TextAlign::trailing});
    draw_text(canvas, fonts, lumora_right_label(focus_index), {48.0f, plot.bottom - 17.0f, 90.0f, plot.bottom},
              side);
}

// Expects the frame to be painted already. It reads the trace glow but doesn't step it; the
// spectrogram image it both updates and draws.
void draw_view_panel(Canvas& canvas, ViewPanelState& state, const ViewPanelFrame& f) {
    const EditorLayout& l = f.layout;
    const EditorSnapshot& s = f.snapshot;
    const Rect& panel = l.view_panel;
    const bool spectrogram = flag(s, EDITOR_FLAG_LUMORA_MODE);

    // A collapsed panel shows content only if the snapshot asks for it; title and levels are drawn
    // either way.
    if (!l.collapsed || flag(s, EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED)) {
        if (needs_rounded_clip(l, s, state.trace_glow)) {
            Path outline;
            outline.rounded_rect(panel, 17.0f, 17.0f);
            canvas.push_clip(outline);
        } else {
            canvas.push_clip(inner_pixels(canvas, panel));
        }
        const float middle = (panel.top + panel.bottom) * 0.5f;
        if (!spectrogram) {
            Rect plot = panel;
            if (l.collapsed) {
                plot = {panel.left + 149.0f, panel.top + 5.0f, l.input_gain_box.left - 21.0f, panel.bottom - 5.0f};
                canvas.draw_line({plot.left, middle}, {plot.right, middle}, solid(rgb(170, 164, 156, 0.25f)),
                                 StrokeStyle::plain(1.0f));
            } else {
                if (flag(s, EDITOR_FLAG_SYNC_BAR)) {
                    for (int q = 1; q <= 3; ++q) {
                        // Quarter marks of the synced span, at 25, 50 and 75 percent of the width.
                        const float x = panel.left + panel.width() * static_cast<float>(q) * 0.25f;
                        canvas.draw_line({x, panel.top}, {x, panel.bottom}, solid(theme::accent.with_alpha(0.21f)),
                                         StrokeStyle::plain(1.25f));
                    }
                }
                canvas.draw_line({panel.left + 0.05f * panel.width(), middle},
                                 {panel.right - 0.05f * panel.width(), middle}, solid(rgb(170, 164, 156, 0.36f)),
                                 StrokeStyle::plain(1.0f));
            }
            draw_waveform_traces(canvas, plot, s, l.collapsed, state.trace_glow);
        } else {
            const Rect plot = lumora_plot_rect(l);
            const Transform t = canvas.transform();
            // Has to run before the draw, which shows what this leaves in the image. The picture
            // covers the whole panel and the bands go in the plot, so soft dots can spill past the
            // plot's edges.
            update_lumora_image(state.lumora, s, panel, plot, t.xx, t.yy, f.advance);
            draw_lumora_image(canvas, state.lumora, panel, s.bypass != 0.0f ? 0.72f : 1.0f);
            if (!l.collapsed) {
                draw_lumora_overlay(canvas, f.fonts, plot, static_cast<int>(std::min(s.lumora_focus_idx, 3u)));
            }
        }
        // Matches whichever of the two clips was pushed above.
        canvas.pop_clip();
    }

    const Point dot{l.view_title.left + 6.0f, panel.top + 27.0f};
    if (!l.collapsed) draw_glow(canvas, dot, 13.0f, 13.0f, theme::accent, 0.48f);
    canvas.fill_ellipse(dot, 3.45f, 3.45f, solid(l.collapsed ? rgb(98, 93, 89) : theme::accent));

    // The collapsed title is bright without hovering.
    const bool title_bright = l.collapsed || l.view_title.contains(f.hover);
    draw_text(canvas, f.fonts, spectrogram ? "LUMORA" : "WAVEFORM",
              {l.view_title.left + 18.0f, panel.top + 14.0f, l.view_title.left + 144.0f, panel.top + 40.0f},
              {12.0f, title_bright ? theme::text_bright : label_colour, 3.0f, 400});

    draw_in_out_block(canvas, f);

    if (l.collapsed) return;
    draw_control_row(canvas, f);
    draw_buttons(canvas, f);
}

// Jumps to 1 when there is data that is live or held, and otherwise shrinks by 0.86 per call: 1,
// 0.86, 0.74 and so on. After 31 steps it is about 0.009, below the limit, and the next call
// returns 0. In spectrogram mode it drops to 0 at once.
float next_trace_glow(const EditorSnapshot& s, float previous) {
    const bool held = (s.flags & (EDITOR_FLAG_FROZEN | EDITOR_FLAG_WAVEFORM_HOLD)) != 0;
    if (s.waveform_has_data != 0 && (s.waveform_active != 0 || held)) return 1.0f;
    if (previous > 0.01f && (s.flags & EDITOR_FLAG_LUMORA_MODE) == 0) return previous * 0.86f;
    return 0.0f;
}

bool view_update_needed(const EditorSnapshot& s, const ViewPanelState& state, float previous_glow, float glow) {
    const bool collapsed = (s.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0;
    if (collapsed && (s.flags & EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED) == 0) return false;
    const bool frozen = (s.flags & EDITOR_FLAG_FROZEN) != 0;
    if ((s.flags & EDITOR_FLAG_LUMORA_MODE) != 0) {
        // New bands always count unless frozen. Without them the picture goes on fading until its
        // last step, unless held. A fresh image starts at the full step count, so it asks for
        // nothing.
        return !frozen && (s.lumora_valid != 0 ||
                           ((s.flags & EDITOR_FLAG_LUMORA_HOLD) == 0 && state.lumora.fade_steps() < lumora_max_fade_steps));
    }
    // The glow is compared exactly because it settles on exactly 0 or 1. A changing glow asks for
    // an update even when frozen, so a fade can finish.
    return (!frozen && s.waveform_active != 0) || glow != previous_glow;
}

}  // namespace zive::editor
