// The fixed parts of the editor: background, header, knobs, footer, the
// zero-latency switch, the resize grip and the preset list.
#include <array>
#include <cmath>

#include "paint.h"
#include "theme.h"

namespace zive::editor {

namespace {

// The bypass value is a float, and any non-zero value counts as bypassed.
bool bypassed_in(const EditorSnapshot& s) { return s.bypass != 0.0f; }

Brush solid(Colour c) { return Brush::solid(c); }

}  // namespace

// Depends on nothing but the height, so a cached copy stays valid until the layout collapses or
// expands.
void draw_window_background(Canvas& canvas, float h) {
    // The last two stops share a colour, so the gradient changes only over the first 82% of its
    // diagonal axis.
    canvas.fill_rect({0.0f, 0.0f, design_width, h},
                     Brush::linear({0.0f, 0.0f}, {880.0f, h},
                                   {{0.0f, rgb(32, 33, 35)}, {0.82f, rgb(23, 23, 25)}, {1.0f, rgb(23, 23, 25)}}));
    canvas.fill_rect({0.0f, 0.0f, design_width, 1.0f}, solid(rgb(255, 255, 255, 0.065f)));
    canvas.draw_line({0.0f, 73.0f}, {design_width, 73.0f}, solid(rgb(69, 70, 74)), StrokeStyle::plain(0.9f));
}

void draw_header(Canvas& canvas, const ControlsFrame& f) {
    const EditorLayout& l = f.layout;
    const bool bypassed = bypassed_in(f.snapshot);

    const bool title_hovered = l.title_area.contains(f.hover);
    Rect title = l.title_area;
    // Shifts a copy, so the clickable area stays as laid out. With ink alignment the lettering
    // starts at 29.75, the same left edge as the footer's text.
    title.left += 0.75f;
    draw_text(canvas, f.fonts, "VORLIX", title,
              {23.0f, title_hovered ? theme::title_hover : theme::text_bright, 4.0f, 650, TextAlign::leading, true,
               true});
    canvas.draw_line({199.0f, 29.0f}, {199.0f, 45.0f}, solid(rgb(102, 97, 99)), StrokeStyle::plain(0.9f));
    draw_text(canvas, f.fonts, "GUITAR DISTORTION", {208.0f, 20.0f, 473.0f, 54.0f},
              {12.0f, theme::text_dim, 5.0f, 400, TextAlign::leading});

    // Preset selector.
    const Rect& sel = l.preset_selector;
    // An open list has to be tested separately: hover is (-1, -1) while a popup is open, so the
    // selector would otherwise lose its highlight just when its list is showing.
    const bool highlighted = sel.contains(f.hover) || f.popup == PopupState::preset_list;
    const Colour top = highlighted ? rgb(48, 39, 36) : rgb(26, 26, 28);
    const Colour bottom = highlighted ? rgb(33, 30, 29) : rgb(26, 26, 28);
    canvas.fill_rounded_rect(sel, 22.0f, 22.0f,
                             Brush::linear({sel.left, sel.top}, {sel.left, sel.bottom}, {{0.0f, top}, {1.0f, bottom}}));
    // Highlight takes precedence over bypass here, whereas the text and the chevron follow bypass
    // alone.
    const Colour outline = highlighted ? rgb(208, 137, 105) : bypassed ? rgb(80, 80, 84) : rgb(108, 105, 109);
    canvas.stroke_rounded_rect(sel, 22.0f, 22.0f, solid(outline), StrokeStyle::plain(1.0f));
    const std::uint32_t preset = f.snapshot.preset_index;
    draw_text(canvas, f.fonts, preset_name(f.snapshot, preset),
              {799.5f, 16.0f, 976.5f, 58.0f},
              {16.0f, bypassed ? theme::bypassed_text : rgb(230, 224, 218), 0.0f, 400, TextAlign::leading});
    Path chevron;
    chevron.move_to({976.5f, 34.0f});
    chevron.line_to({981.5f, 39.0f});
    chevron.line_to({986.5f, 34.0f});
    canvas.stroke_path(chevron, solid(bypassed ? theme::bypassed_text : theme::text_dim), StrokeStyle::round(1.4f));

    // Bypass button with its power symbol.
    const Rect& bb = l.bypass_button;
    const bool bypass_hovered = bb.contains(f.hover);
    draw_round_button(canvas, bb, bypass_hovered,
                      bypassed ? rgb(76, 76, 80) : bypass_hovered ? rgb(196, 123, 92) : rgb(144, 97, 77), false, false);
    const Point c = bb.centre();
    const Colour symbol = bypassed ? theme::bypassed_text : bypass_hovered ? theme::title_hover : theme::accent;
    // The arc runs from 42 to 318 degrees, leaving an 84 degree gap centred on twelve o'clock for
    // the vertical stroke that follows.
    stroke_arc(canvas, c, 7.0f, 42.0f, 276.0f, solid(symbol), StrokeStyle::round(1.6f));
    canvas.draw_line({c.x, c.y - 8.0f}, c, solid(symbol), StrokeStyle::round(1.6f));
}

namespace {

// Holds the knob's centre and the opacity factor d, which is 1 when active and
// theme::bypassed_opacity when bypassed. The layer routines multiply their alphas by d, so a
// bypassed knob fades as a whole.
struct KnobGeometry {
    float x, k, d;
    Point centre;
    // Members are initialised in declaration order, and centre is built from x and k, so it must
    // stay declared after them.
    KnobGeometry(const EditorLayout& l, int knob, bool bypassed)
        : x(l.knob_x[static_cast<std::size_t>(knob)]), k(l.knob_centre_y),
          d(bypassed ? theme::bypassed_opacity : 1.0f), centre{x, k} {}
};

// While the cap is opaque (not bypassed) nothing under its inside is
// ever seen: the canvas may skip it.
class CapCovers {
public:
    // A faded cap lets the layers below show through, so with d below 1 nothing is pushed and the
    // pointer stays null, which also tells the destructor not to pop.
    CapCovers(Canvas& canvas, const KnobGeometry& g) : canvas_(g.d >= 1.0f ? &canvas : nullptr) {
        if (canvas_ != nullptr) canvas_->push_covered(g.centre, theme::knob_cap_radius);
    }
    ~CapCovers() {
        if (canvas_ != nullptr) canvas_->pop_covered();
    }
    // A copy would pop the same covered region a second time.
    CapCovers(const CapCovers&) = delete;
    CapCovers& operator=(const CapCovers&) = delete;

private:
    // Not owned; the canvas must outlive the guard.
    Canvas* canvas_;
};

}  // namespace

void draw_knob_under(Canvas& canvas, const Fonts& fonts, const EditorLayout& l, int knob, bool bypassed) {
    const KnobGeometry g(l, knob, bypassed);
    // The text boxes are 218 wide around the knob's centre. The value text ends at knob_value_y +
    // 15 and the subtitle starts at + 16, so the two never share a line.
    draw_text(canvas, fonts, knob_titles[knob],
              {g.x - 109.0f, l.knob_title_y - 16.0f, g.x + 109.0f, l.knob_title_y + 10.0f},
              {16.0f, rgb(232, 226, 220, g.d), 3.6f, 600, TextAlign::centre});
    // The subtitle overlaps nothing else of the face, so it goes with the
    // parts below the arcs.
    draw_text(canvas, fonts, knob_subtitles[knob],
              {g.x - 109.0f, l.knob_value_y + 16.0f, g.x + 109.0f, l.knob_value_y + 40.0f},
              {12.0f, rgb(139, 129, 121, g.d), 3.0f, 400, TextAlign::centre});
    // Stays in force to the end of the function, so both shadows and the track may be skipped
    // under the cap.
    const CapCovers covers(canvas, g);
    // Both shadows are centred below the knob, by 25 and 13 units, so the darkness gathers under
    // it as if lit from above.
    draw_glow(canvas, {g.x, g.k + 25.0f}, 111.0f, 98.0f, rgb(0, 0, 0), 0.85f * g.d);
    draw_glow(canvas, {g.x, g.k + 13.0f}, 83.0f, 82.0f, rgb(0, 0, 0), 0.9f * g.d);
    stroke_arc(canvas, g.centre, theme::knob_track_radius, theme::knob_start_degrees, theme::knob_sweep_degrees,
               solid(rgb(80, 80, 86, g.d)), StrokeStyle::round(5.5f));
}

// Draws the lit part of the track up to the value. A sweep under half a degree would be too short
// to read as an arc, so a glowing dot marks the start of the track instead.
void draw_knob_value_arc(Canvas& canvas, const EditorLayout& l, int knob, float v, bool bypassed) {
    const KnobGeometry g(l, knob, bypassed);
    const float d = g.d;
    const float x = g.x;
    const float k = g.k;
    const Point centre = g.centre;
    v = std::clamp(v, 0.0f, 1.0f);
    const float sweep = theme::knob_sweep_degrees * v;
    const CapCovers covers(canvas, g);
    if (sweep >= 0.5f) {
        // Seven halo strokes of one colour, widest first, composite to one
        // band whose opacity steps up towards the arc, 1 - (1 - a1)(1 - a2)...;
        // drawn as that one band with a radial brush it is the same picture
        // for a seventh of the work.
        static constexpr float halo_widths[] = {50.0f, 41.0f, 33.0f, 26.0f, 19.0f, 13.0f, 9.5f};
        static constexpr float halo_alphas[] = {0.015f, 0.024f, 0.038f, 0.05f, 0.072f, 0.105f, 0.19f};
        constexpr float r = theme::knob_track_radius;
        // 25 is half the widest halo stroke, which puts that stroke's outer edge at gradient
        // position 1. The width of 50 passed to fill_arc must match too, so changing
        // halo_widths[0] means changing all three.
        constexpr float outer = r + 25.0f;
        std::array<float, 8> cumulative{}; // opacity inside the first i layers
        float through = 1.0f;
        // Multiplies what each layer lets through. Unbypassed, the first gives 1 - 0.985 = 0.015,
        // the second 1 - 0.985 * 0.976 = 0.039, and all seven together about 0.41 next to the arc.
        for (std::size_t i = 0; i < 7; ++i) {
            through *= 1.0f - d * halo_alphas[i];
            cumulative[i + 1] = 1.0f - through;
        }
        // Starts with no stops; the loops below append 28 of them (7 widths, two edges, two stops
        // per edge), and the brush's stop array must have room for that many.
        Brush halo = Brush::radial(centre, outer, outer, {});
        const auto add = [&](float radius, float alpha) {
            halo.stops[static_cast<std::size_t>(halo.stop_count++)] = {radius / outer, theme::accent.with_alpha(alpha)};
        };
        // Two stops at one radius make a hard step, as a stroke's edge would. Widths shrink with
        // i, so r - width / 2 grows and the stops come out in rising order, from r - 25 to r -
        // 4.75.
        for (std::size_t i = 0; i < 7; ++i) { // inner edges, outside in
            add(r - halo_widths[i] * 0.5f, cumulative[i]);
            add(r - halo_widths[i] * 0.5f, cumulative[i + 1]);
        }
        // Runs backwards so the radii keep rising, from r + 4.75 to r + 25, and each step drops
        // the opacity by one layer until it reaches 0. The condition tests i before decrementing
        // it, which lets an unsigned index count down through 0.
        for (std::size_t i = 7; i-- > 0;) { // outer edges, inside out
            add(r + halo_widths[i] * 0.5f, cumulative[i + 1]);
            add(r + halo_widths[i] * 0.5f, cumulative[i]);
        }
        canvas.fill_arc(centre, r, theme::knob_start_degrees, sweep, StrokeStyle::plain(50.0f), halo);
        // Same radius as the grey track but 6.5 wide against its 5.5, so the lit part hides the
        // track beneath it.
        stroke_arc(canvas, centre, theme::knob_track_radius, theme::knob_start_degrees, sweep,
                   Brush::linear({x, k - 76.0f}, {x, k + 76.0f},
                                 {{0.0f, rgb(255, 161, 128, d)},
                                  {0.55f, rgb(255, 144, 107, d)},
                                  {1.0f, rgb(235, 130, 94, 0.88f * d)}}),
                   StrokeStyle::round(6.5f));
    } else {
        const Point start = point_on_circle(centre, theme::knob_track_radius, theme::knob_start_degrees);
        draw_glow(canvas, start, 12.0f, 12.0f, theme::accent, 0.45f * d);
        canvas.fill_ellipse(start, 2.95f, 2.95f, solid(rgb(255, 154, 119, 0.95f * d)));
    }
}

void draw_knob_body(Canvas& canvas, const EditorLayout& l, int knob, bool bypassed) {
    // The inner scope ends the cover before the cap is painted; were it still active, the canvas
    // could skip the cap itself. The shadow disc sits 1.5 lower than the cap, so with an opaque
    // cap just a thin crescent shows along the bottom.
    const KnobGeometry g(l, knob, bypassed);
    {
        const CapCovers covers(canvas, g);
        canvas.fill_ellipse({g.x, g.k + 1.5f}, theme::knob_cap_radius, theme::knob_cap_radius,
                            solid(rgb(0, 0, 0, 0.48f * g.d)));
    }
    canvas.fill_ellipse(g.centre, theme::knob_cap_radius, theme::knob_cap_radius,
                        Brush::linear({g.x, g.k - 65.0f}, {g.x, g.k + 65.0f},
                                      {{0.0f, rgb(44, 45, 49, g.d)},
                                       {0.48f, rgb(34, 35, 39, g.d)},
                                       {1.0f, rgb(21, 22, 25, g.d)}}));
    draw_glow(canvas, {g.x - 20.0f, g.k - 42.0f}, 53.0f, 48.0f, rgb(239, 238, 235), 0.054f * g.d);
    // Runs from -47 to +47 degrees, symmetric about twelve o'clock, so only the upper edge of the
    // cap catches light.
    stroke_arc(canvas, g.centre, 65.3f, -47.0f, 94.0f, solid(rgb(255, 255, 255, 0.18f * g.d)),
               StrokeStyle::plain(0.65f));
}

// Paints on top of the finished cap, so it must run after draw_knob_body and declares no covered
// region.
void draw_knob_value_top(Canvas& canvas, const Fonts& fonts, const EditorLayout& l, int knob, float v, bool bypassed) {
    const KnobGeometry g(l, knob, bypassed);
    v = std::clamp(v, 0.0f, 1.0f);
    const float sweep = theme::knob_sweep_degrees * v;
    if (sweep >= 0.5f) {
        // Strength grows with the value and fades in over the first 14% of travel, so the inner
        // arc does not pop up at once. At v = 0.07 it is 0.211 * 0.5 = 0.105, at v = 0.5 it is
        // 0.4, and at v = 1 it is 0.62, each times d.
        const float s = std::min(0.44f * v + 0.18f, 0.62f) * std::min(v / 0.14f, 1.0f) * g.d;
        // The wide faint stroke and the narrow stronger one overlap, giving a soft edge with a
        // brighter middle.
        for (const auto& [width, factor] : {std::pair{7.0f, 0.065f}, std::pair{3.0f, 0.1f}}) {
            stroke_arc(canvas, g.centre, 63.0f, theme::knob_start_degrees, sweep,
                       Brush::linear({g.x, g.k - 63.0f}, {g.x, g.k + 63.0f},
                                     {{0.0f, theme::accent.with_alpha(factor * s)},
                                      {0.55f, theme::accent.with_alpha(0.68f * factor * s)},
                                      {1.0f, theme::accent.with_alpha(0.3f * factor * s)}}),
                       StrokeStyle::plain(width));
        }
    }
    // The first and last knobs show their value in the accent colour, the middle two in the plain
    // text colour.
    const bool accent_value = knob == 0 || knob == 3;
    draw_text(canvas, fonts, knob_value_text(knob, v),
              {g.x - 109.0f, l.knob_value_y - 14.0f, g.x + 109.0f, l.knob_value_y + 15.0f},
              {19.0f, (accent_value ? theme::accent : theme::text_bright).with_alpha(g.d), 0.3f, 500,
               TextAlign::centre});
}

// The order matters: the cap has to hide the shadows and the inner side of the halo, and the inner
// arc has to lie on the cap. Pass the same bypassed value to each layer, since it decides both the
// fading and whether the area under the cap may be skipped.
void draw_knob_face(Canvas& canvas, const Fonts& fonts, const EditorLayout& l, int knob, float v, bool bypassed) {
    draw_knob_under(canvas, fonts, l, knob, bypassed);
    draw_knob_value_arc(canvas, l, knob, v, bypassed);
    draw_knob_body(canvas, l, knob, bypassed);
    draw_knob_value_top(canvas, fonts, l, knob, v, bypassed);
}

// Uses the same clamped linear mapping as the value arc, so the pointer aims at the arc's end: v =
// 0.5 points half the sweep past the start. It is not part of the face and must be drawn over it.
void draw_knob_pointer(Canvas& canvas, const EditorLayout& l, int knob, float v, bool bypassed) {
    const Point centre{l.knob_x[static_cast<std::size_t>(knob)], l.knob_centre_y};
    const float angle = theme::knob_sweep_degrees * std::clamp(v, 0.0f, 1.0f) + theme::knob_start_degrees;
    canvas.draw_line(point_on_circle(centre, theme::knob_pointer_inner, angle),
                     point_on_circle(centre, theme::knob_pointer_outer, angle),
                     solid(rgb(243, 238, 232, bypassed ? theme::bypassed_opacity : 1.0f)), StrokeStyle::round(4.0f));
}

// x = 809 is about midway between the third and fourth knob centres, 678 and 940.3. The bypassed
// opacity is a literal here, so changing theme::bypassed_opacity does not affect this line.
void draw_knob_separator(Canvas& canvas, const EditorLayout& l, bool bypassed) {
    canvas.draw_line({809.0f, l.knob_title_y + 3.0f}, {809.0f, l.knob_title_y + 223.0f},
                     solid(rgb(106, 102, 107, bypassed ? 0.342f : 0.9f)), StrokeStyle::plain(1.0f));
}

void draw_zero_latency_switch(Canvas& canvas, const Fonts& fonts, const Rect& z, bool on, bool hovered) {
    const float cy = z.centre().y;
    canvas.fill_rounded_rect(z, 5.0f, 5.0f,
                             Brush::radial({z.left + 13.0f, cy}, 0.92f * z.width(), 1.1f * z.height(),
                                           {{0.0f, on ? rgb(73, 49, 40) : rgb(48, 63, 55)},
                                            {1.0f, hovered ? rgb(38, 39, 41) : rgb(24, 27, 26)}}));
    const Colour outline = on ? (hovered ? rgb(196, 123, 92) : rgb(128, 88, 71))
                              : (hovered ? rgb(117, 145, 126) : rgb(83, 107, 92));
    canvas.stroke_rounded_rect(z, 5.0f, 5.0f, solid(outline), StrokeStyle::plain(1.0f));
    const Colour label = on ? theme::accent : theme::cpu_save;
    // The box starts 11 units in from the left, which moves the centred label 5.5 to the right and
    // makes room for the light.
    const float w = draw_text(canvas, fonts, on ? "ZERO LATENCY" : "CPU SAVE", {z.left + 11.0f, z.top, z.right, z.bottom},
                              {12.0f, label, 3.0f, 400, TextAlign::centre});
    // Placed from the measured width, so the light keeps its distance for either label. With w =
    // 100 the text begins 44.5 left of the switch's centre and the light sits at 53, a gap of 8.5
    // whatever the width.
    const Point light{z.centre().x - (w + 6.0f) * 0.5f, cy};
    draw_glow(canvas, light, 8.0f, 8.0f, label, hovered ? 0.64f : 0.42f);
    canvas.fill_ellipse(light, 2.5f, 2.5f, solid(label));
}

void draw_footer(Canvas& canvas, const ControlsFrame& f) {
    const EditorLayout& l = f.layout;
    const float y = l.footer_y;
    const bool bypassed = bypassed_in(f.snapshot);
    // Ink alignment makes the letters themselves meet the margins, 29.75 on the left and 1070.25
    // on the right.
    const TextSpec footer_text{12.0f, theme::text_dim, 5.0f, 400, TextAlign::leading, false, true};

    const float w1 = draw_text(canvas, f.fonts, "PROCO RAT CIRCUIT", {29.75f, y - 13.0f, 264.75f, y + 13.0f}, footer_text);
    TextSpec status_text = footer_text;
    status_text.align = TextAlign::trailing;
    const float right = 1071.0f - 0.75f;
    const float w2 = draw_text(canvas, f.fonts, bypassed ? "EFFECT BYPASSED" : "EFFECT ACTIVE",
                               {right - 273.0f, y - 13.0f, right, y + 13.0f}, status_text);
    // Centre of the status dot, 11 units left of the measured status text, so it moves when the
    // wording changes. A width of 140 would put it at 919.25.
    const float s = right - w2 - 11.0f;

    const auto connector = [&](float x0, float x1) {
        // Text wide enough to reach the switch leaves no room, and the line is then left out
        // rather than drawn backwards.
        if (x1 <= x0) return;
        canvas.draw_line({x0, y}, {x1, y},
                         Brush::linear({x0, y}, {x1, y},
                                       {{0.0f, rgb(91, 85, 83, 0.85f)},
                                        {0.5f, rgb(119, 112, 120, 0.85f)},
                                        {1.0f, rgb(91, 85, 83, 0.85f)}}),
                         StrokeStyle::plain(1.0f));
    };
    // 458 and 642 stand 16 units clear of the zero-latency switch, which spans 474 to 626; moving
    // the switch in make_layout means changing them as well.
    connector(29.75f + w1 + 16.0f, 458.0f);
    connector(642.0f, s - 16.0f);

    draw_zero_latency_switch(canvas, f.fonts, l.zero_latency, (f.snapshot.flags & EDITOR_FLAG_ZERO_LATENCY) != 0,
                             l.zero_latency.contains(f.hover));

    // The glow goes down before the dot so that it surrounds the dot instead of tinting it.
    if (!bypassed) draw_glow(canvas, {s, y}, 8.0f, 8.0f, theme::status_green, 0.34f);
    canvas.fill_ellipse({s, y}, 3.13f, 3.13f, solid(bypassed ? theme::bypassed_text : theme::status_green));

    const float grip_alpha = l.resize_grip.contains(f.hover) ? 0.95f : 0.52f;
    // Three parallel 45 degree strokes ending at x = 1093. Each rises as far as it runs: 13, 8.7
    // and 4.4 units.
    for (int i = 0; i < 3; ++i) {
        const float x0 = 1080.0f + 4.3f * static_cast<float>(i);
        canvas.draw_line({x0, l.height - 8.0f}, {1093.0f, l.height - 8.0f - (1093.0f - x0)},
                         solid(rgb(145, 142, 139, grip_alpha)), StrokeStyle::round(1.35f));
    }
}

// Has to be painted after the parts it overlaps. Row geometry comes from preset_row, so the
// highlight matches the area a click picks.
void draw_preset_list(Canvas& canvas, const ControlsFrame& f) {
    const Rect& p = f.layout.preset_list;
    draw_drop_shadow(canvas, p, 12.0f, 0.43f, 15);
    canvas.fill_rounded_rect(p, 12.0f, 12.0f, solid(theme::list_fill));
    canvas.stroke_rounded_rect(p, 12.0f, 12.0f, solid(rgb(105, 103, 107)), StrokeStyle::plain(0.9f));
    for (int i = 0; i < preset_count; ++i) {
        const Rect row = f.layout.preset_row(i);
        // Reads mouse rather than hover, because hover is (-1, -1) while this list is open.
        const bool hovered = row.contains(f.mouse);
        if (hovered) canvas.fill_rounded_rect(row, 7.0f, 7.0f, solid(theme::row_hover));
        // An index past the list marks no row as current, even though the selector then shows the
        // first preset's name.
        const bool current = f.snapshot.preset_index == static_cast<std::uint32_t>(i);
        const Colour text = current ? theme::accent : hovered ? rgb(255, 255, 255) : theme::list_text;
        draw_text(canvas, f.fonts, preset_name(f.snapshot, static_cast<std::uint32_t>(i)),
                  {p.left + 18.0f, row.top, p.left + 198.0f, row.bottom}, {16.0f, text, 0.0f, 400, TextAlign::leading});
        const bool is_default = f.snapshot.default_preset_index == static_cast<std::uint32_t>(i);
        // The default row keeps its star at all times; any other row shows one only under the
        // mouse, as an offer to make it the default.
        if (hovered || is_default) {
            // The mouse position matters only for a hovered row that is not the default: its star
            // brightens once the mouse reaches the column where a click would set it.
            const bool bright = is_default || f.mouse.x >= preset_star_x;
            draw_text(canvas, f.fonts, is_default ? "\xE2\x98\x85" : "\xE2\x98\x86",
                      {preset_star_x, row.top, preset_star_x + 34.0f, row.bottom},
                      {17.0f, bright ? rgb(221, 221, 221) : rgb(136, 136, 136), 0.0f, 500, TextAlign::leading});
        }
    }
}

}  // namespace zive::editor
