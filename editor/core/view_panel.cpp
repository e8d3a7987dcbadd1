#include "view_panel.h"

#include <array>
#include <cmath>

#include "theme.h"

namespace zive::editor {

namespace {

// The shadows' layer less the part the opaque panel covers anyway (its
// rectangle without the rounded corners, kept 3 units inside its edge), on
// whole pixels so that the pieces meet without seams.
Path shadow_region(const Canvas& canvas, const Rect& p) {
    const Transform t = canvas.transform();
    const auto sx = [&t](float x) { return (std::round(x * t.xx + t.x0) - t.x0) / t.xx; };
    const auto sy = [&t](float y) { return (std::round(y * t.yy + t.y0) - t.y0) / t.yy; };
    const float l0 = sx(p.left - 23.0f), l1 = sx(p.left + 3.0f), l2 = sx(p.left + 17.0f);
    const float r0 = sx(p.right + 23.0f), r1 = sx(p.right - 3.0f), r2 = sx(p.right - 17.0f);
    const float t0 = sy(p.top - 23.0f), t1 = sy(p.top + 3.0f), t2 = sy(p.top + 17.0f);
    const float b0 = sy(p.bottom + 31.0f), b1 = sy(p.bottom - 3.0f), b2 = sy(p.bottom - 17.0f);
    Path region;
    for (const Rect& r : {Rect{l0, t0, r0, t1}, Rect{l0, b1, r0, b0}, Rect{l0, t1, l1, b1}, Rect{r1, t1, r0, b1},
                          Rect{l1, t1, l2, t2}, Rect{r2, t1, r1, t2}, Rect{l1, b2, l2, b1}, Rect{r2, b2, r1, b1}}) {
        region.rect(r);
    }
    return region;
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
    const Rect core{p.left + inset + 17.0f, p.top + drop + 17.0f, p.right - inset - 17.0f, p.bottom + drop - 17.0f};
    float through[50]; // what rectangles i..24 let through, at [i + 24]
    through[49] = 1.0f;
    for (int i = 48; i >= 0; --i) through[i] = through[i + 1] * std::pow(1.0f - strength, weights[i] / weight_sum);
    const float step = spread / 16.0f;
    const float reach = 24.0f * step + 17.0f + step * 0.5f; // beyond the last rectangle's edge
    // The profile: at the edge of rectangle i (distance 17 + i * step) the
    // opacity is midway between the two sides, as anti-aliasing shows it.
    std::array<GradientStop, Brush::max_stops> stops{};
    int count = 0;
    // Rectangles whose corner radius would be clipped at 0 lie under the panel.
    const int first = std::max(-24, static_cast<int>(std::ceil(-17.0f / step)));
    const int stride = (24 - first + 1 + (Brush::max_stops - 3)) / (Brush::max_stops - 2);
    const auto opacity_at_edge = [&](int i) {
        return 1.0f - 0.5f * (through[i + 24] + (i < 24 ? through[i + 25] : 1.0f));
    };
    stops[static_cast<std::size_t>(count++)] = {0.0f, rgb(0, 0, 0, 1.0f - through[first + 24])};
    for (int i = first; i <= 24; i += stride) {
        const float rho = 17.0f + static_cast<float>(i) * step;
        if (rho <= 0.0f) continue;
        stops[static_cast<std::size_t>(count++)] = {rho / reach, rgb(0, 0, 0, opacity_at_edge(i))};
    }
    stops[static_cast<std::size_t>(count++)] = {1.0f, rgb(0, 0, 0, 0.0f)};
    const auto with_stops = [&](Brush b) {
        b.stop_count = count;
        b.stops = stops;
        return b;
    };
    const Transform t = canvas.transform();
    const auto snap_x = [&t](float x) { return (std::round(x * t.xx + t.x0) - t.x0) / t.xx; };
    const auto snap_y = [&t](float y) { return (std::round(y * t.yy + t.y0) - t.y0) / t.yy; };
    const float x0 = snap_x(core.left), x1 = snap_x(core.right), y0 = snap_y(core.top), y1 = snap_y(core.bottom);
    const float ox0 = core.left - reach, ox1 = core.right + reach, oy0 = core.top - reach, oy1 = core.bottom + reach;
    canvas.fill_rect({x0, oy0, x1, y0}, with_stops(Brush::linear({0, core.top}, {0, oy0}, {})));
    canvas.fill_rect({x0, y1, x1, oy1}, with_stops(Brush::linear({0, core.bottom}, {0, oy1}, {})));
    canvas.fill_rect({ox0, y0, x0, y1}, with_stops(Brush::linear({core.left, 0}, {ox0, 0}, {})));
    canvas.fill_rect({x1, y0, ox1, y1}, with_stops(Brush::linear({core.right, 0}, {ox1, 0}, {})));
    const Point corners[4] = {{core.left, core.top}, {core.right, core.top}, {core.left, core.bottom},
                              {core.right, core.bottom}};
    const Rect boxes[4] = {{ox0, oy0, x0, y0}, {x1, oy0, ox1, y0}, {ox0, y1, x0, oy1}, {x1, y1, ox1, oy1}};
    for (int k = 0; k < 4; ++k) canvas.fill_rect(boxes[k], with_stops(Brush::radial(corners[k], reach, reach, {})));
}

}  // namespace

void draw_panel_frame(Canvas& canvas, const Rect& panel) {
    // Two soft shadows of 49 rounded rectangles each, weighted by a Gaussian.
    const bool scale_translate = canvas.transform().xy == 0.0f && canvas.transform().yx == 0.0f;
    if (scale_translate) {
        canvas.push_clip(shadow_region(canvas, panel));
    } else {
        canvas.push_clip(Rect{panel.left - 23.0f, panel.top - 23.0f, panel.right + 23.0f, panel.bottom + 31.0f});
    }
    struct Shadow {
        float drop, spread, strength, inset;
    };
    float weights[49];
    float weight_sum = 0.0f;
    for (int i = -24; i <= 24; ++i) {
        const float z = static_cast<float>(i) / 8.0f;
        weights[i + 24] = std::exp(-z * z * 0.5f);
        weight_sum += weights[i + 24];
    }
    for (const Shadow s : {Shadow{8.0f, 15.0f, 0.2f, 6.0f}, Shadow{3.0f, 8.0f, 1.0f / 3.0f, 4.0f}}) {
        draw_shadow(canvas, panel, s.drop, s.spread, s.strength, s.inset, weights, weight_sum);
    }
    canvas.pop_clip();

    canvas.fill_rounded_rect(panel, 17.0f, 17.0f,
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
    canvas.push_clip(outline);
    const Brush grid = Brush::solid(rgb(255, 255, 255, 0.035f));
    for (float x = panel.left + 40.0f; x < panel.right; x += 40.0f) {
        canvas.draw_line({x, panel.top}, {x, panel.bottom}, grid, StrokeStyle::plain(0.72f));
    }
    for (float y = panel.top + 40.0f; y < panel.bottom; y += 40.0f) {
        canvas.draw_line({panel.left, y}, {panel.right, y}, grid, StrokeStyle::plain(0.72f));
    }
    canvas.pop_clip();
    canvas.stroke_rounded_rect(panel, 17.0f, 17.0f, Brush::solid(rgb(107, 104, 107)), StrokeStyle::plain(1.05f));
    canvas.stroke_rounded_rect(panel.inflated(-1.0f, -1.0f), 16.0f, 16.0f, Brush::solid(rgb(255, 255, 255, 0.045f)),
                               StrokeStyle::plain(0.75f));
}

// The panel's contents (traces, spectrogram, title, IN/OUT block, control
// row and round buttons) are drawn here once they exist; the panel frame in
// the cached background already shows where they go.
void draw_view_panel(Canvas&, ViewPanelState&, const ViewPanelFrame&) {}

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
        return !frozen && (s.lumora_valid != 0 ||
                           ((s.flags & EDITOR_FLAG_LUMORA_HOLD) == 0 && state.lumora_fade_steps < 36));
    }
    return (!frozen && s.waveform_active != 0) || glow != previous_glow;
}

}  // namespace zive::editor
