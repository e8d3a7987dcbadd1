// The context menu and the about panel.
#include <algorithm>
#include <cmath>

#include "paint.h"
#include "popups.h"
#include "theme.h"

namespace zive::editor {

namespace {

// Rows decide the height: the heading takes 37, ten rows of 40 take 400 and the two gaps take 28,
// so the last row ends at 465 and 13 remain below it. Adding a row or a gap means changing this
// height and the clamp in context_menu_rect as well.
constexpr float menu_width = 284.0f;
constexpr float menu_height = 478.0f;
constexpr float about_width = 456.0f;
constexpr float about_height = 366.0f;
// The panel spans x 322 to 778, centred on 550. The credits, rules and close box use fixed x
// positions that match this span, so moving the panel sideways means moving them too.
constexpr float about_left = 322.0f;

constexpr const char* menu_labels[context_menu_rows] = {
    "85% (Compact)",  "100% (Default)",          "115% (Large)",  "130% (XL)", "Collapsed Mode",
    "Waveform when Collapsed", "Waveform Hold", "Lumora",        "Lumora Hold", "About VORLIX"};

// The credits line's first name and what separates it from the second.
constexpr std::string_view first_credit_name = "Marrowby";
constexpr std::string_view credit_separator = ", ";

Brush solid(Colour c) { return Brush::solid(c); }

}  // namespace

Rect context_menu_rect(const EditorLayout& l, Point anchor) {
    // At the limit of 808 the menu's right edge lies at 808 + 284 = 1092.
    const float left = std::clamp(anchor.x, 8.0f, 808.0f);
    // The limit is the menu's height plus a margin of 8: in a window 700 high, an anchor at y 600
    // gives top 214 and bottom 692. std::clamp needs its lower bound not to exceed the upper one,
    // so the expanded layout must be at least 494 high. The collapsed branch ignores anchor.y and
    // has no such limit.
    const float top = l.collapsed ? (l.height - menu_height) * 0.5f : std::clamp(anchor.y, 8.0f, l.height - 486.0f);
    return {left, top, left + menu_width, top + menu_height};
}

Rect context_menu_row(const Rect& m, int i) {
    // Each gap shifts its own row and those after it. Row 3 ends at 197 and row 4 starts at 37 +
    // 160 + 14 = 211; row 9 starts at 37 + 360 + 28 = 425.
    const float top = m.top + 37.0f + 40.0f * static_cast<float>(i) + (i >= 4 ? 14.0f : 0.0f) + (i >= 9 ? 14.0f : 0.0f);
    return {m.left + 11.0f, top, m.left + 273.0f, top + 40.0f};
}

// An out-of-range row gives the first or last label, so the array is not read past its ends.
const char* context_menu_label(int row) { return menu_labels[std::clamp(row, 0, context_menu_rows - 1)]; }

bool context_menu_ticked(const EditorSnapshot& s, int row) {
    // The tolerance absorbs float rounding, and because the scales lie 0.15 apart, no two of these
    // rows can be ticked together. A scale such as 0.92 ticks none of them.
    if (row >= 0 && row < 4) return std::fabs(s.ui_scale - context_menu_scales[row]) < 0.006f;
    switch (row) {
    case 4: return (s.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0;
    case 5: return (s.flags & EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED) != 0;
    case 6: return (s.flags & EDITOR_FLAG_WAVEFORM_HOLD) != 0;
    case 7: return (s.flags & EDITOR_FLAG_LUMORA_ENABLED) != 0;
    case 8: return (s.flags & EDITOR_FLAG_LUMORA_HOLD) != 0;
    // The last row opens no state to show, so it is never ticked, and neither is a row out of
    // range.
    default: return false;
    }
}

Rect about_panel_rect(const EditorLayout& l) {
    const float top = (l.height - about_height) * 0.5f;
    return {about_left, top, about_left + about_width, top + about_height};
}

Rect about_credit_names_rect(const EditorLayout& l) {
    const float top = about_panel_rect(l).top;
    return {570.0f, top + 242.0f, 720.0f, top + 266.0f};
}

// about_credit_at relies on this order, first name, separator, second name. An empty second name
// leaves the separator at the end.
std::string about_credit_names(const EditorSnapshot& s) {
    return std::string(first_credit_name) + std::string(credit_separator) + snapshot_text(s.about_second_credit_name);
}

ControlId about_credit_at(const std::string& names, int character) {
    // Character indices count code points; the first name and the
    // separator are plain ASCII, so they are byte positions too.
    const int comma = static_cast<int>(first_credit_name.size());
    // With a first name of 8 characters and a separator of 2, indices 0 to 7 give the first
    // credit, 8 and 9 give none, and the second credit starts at 10.
    if (character < 0) return ControlId::none;
    if (character < comma) return ControlId::about_credit_first;
    if (character < comma + static_cast<int>(credit_separator.size())) return ControlId::none;
    int characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so an accented letter
    // stored in two bytes counts once. Comparing with the byte length instead would accept indices
    // past the end of the text.
    for (char c : names) characters += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
    return character < characters ? ControlId::about_credit_second : ControlId::none;
}

void draw_context_menu_popup(Canvas& canvas, const ControlsFrame& f, Point anchor) {
    const Rect m = context_menu_rect(f.layout, anchor);
    draw_drop_shadow(canvas, m, 16.0f, 0.5f, 15);
    canvas.fill_rounded_rect(m, 16.0f, 16.0f, solid(theme::list_fill));
    canvas.stroke_rounded_rect(m, 16.0f, 16.0f, solid(rgb(85, 85, 85)), StrokeStyle::plain(1.35f));
    draw_text(canvas, f.fonts, "UI SCALE", {m.left + 22.0f, m.top + 8.0f, m.left + 242.0f, m.top + 38.0f},
              {14.0f, rgb(145, 142, 139), 3.0f, 400});
    for (int i = 0; i < context_menu_rows; ++i) {
        const Rect row = context_menu_row(m, i);
        // The line runs through the middle of the 14 high gap above this row.
        if (i == 4 || i == 9) {
            canvas.draw_line({m.left + 14.0f, row.top - 7.0f}, {m.right - 14.0f, row.top - 7.0f},
                             solid(rgb(58, 59, 63)), StrokeStyle::plain(1.0f));
        }
        const bool hovered = row.contains(f.mouse);
        // Painted before the tick and the label, which would otherwise be covered.
        if (hovered) canvas.fill_rounded_rect(row, 7.0f, 7.0f, solid(theme::row_hover));
        const bool ticked = context_menu_ticked(f.snapshot, i);
        // A ticked row keeps the accent colour even under the mouse; only its background then
        // shows the hover.
        const Colour text = ticked ? theme::accent : hovered ? rgb(255, 255, 255) : theme::list_text;
        if (ticked) {
            draw_text(canvas, f.fonts, "\xE2\x9C\x93", {m.left + 22.0f, row.top, m.left + 52.0f, row.bottom},
                      {18.0f, text, 0.0f, 400});
        }
        // The switches and sizes start at x 50 to leave a column for the tick. The last row has no
        // tick and is centred across the row instead.
        if (i < 9) {
            draw_text(canvas, f.fonts, menu_labels[i], {m.left + 50.0f, row.top, m.left + 278.0f, row.bottom},
                      {17.0f, text, 0.0f, 400});
        } else {
            draw_text(canvas, f.fonts, menu_labels[i], row, {17.0f, text, 0.0f, 400, TextAlign::centre});
        }
    }
}

void draw_about_popup(Canvas& canvas, const ControlsFrame& f, std::unique_ptr<TextLayout>* credits) {
    const EditorLayout& l = f.layout;
    // Dims what is already on the canvas, so the panel has to be painted after the rest of the
    // frame.
    canvas.fill_rect({0.0f, 0.0f, design_width, l.height}, solid(rgb(0, 0, 0, 0.48f)));
    const Rect p = about_panel_rect(l);
    const float t = p.top;
    draw_drop_shadow(canvas, p, 15.0f, 0.58f, 15);
    canvas.fill_rounded_rect(p, 15.0f, 15.0f,
                             Brush::linear({p.left, p.top}, {p.right, p.bottom},
                                           {{0.0f, rgb(32, 33, 38)}, {1.0f, rgb(23, 24, 29)}}));
    canvas.stroke_rounded_rect(p, 15.0f, 15.0f, solid(rgb(85, 84, 90)), StrokeStyle::plain(0.7f));

    const Rect close_box{742.0f, t + 6.0f, 771.0f, t + 34.0f};
    draw_text(canvas, f.fonts, "\xC3\x97", close_box,
              {23.0f, close_box.contains(f.mouse) ? theme::accent : rgb(170, 163, 157), 0.0f, 500, TextAlign::centre});

    // Centred rows across the panel less 26 on each side, 26 high.
    const auto centred = [&](std::string_view text, float offset, TextSpec spec, float height = 26.0f) {
        // The spec is taken by value, so this override does not reach the caller's copy.
        spec.align = TextAlign::centre;
        draw_text(canvas, f.fonts, text, {p.left + 26.0f, t + offset, p.right - 26.0f, t + offset + height}, spec);
    };
    centred("ABOUT THIS PLUGIN", 32.0f, {12.0f, rgb(153, 148, 154), 5.0f, 400});
    TextSpec product{23.0f, theme::text_bright, 4.0f, 650};
    // The display font also makes draw_text colour the characters at indices 2 and 7. This
    // six-letter name has only the first of them.
    product.display_font = true;
    centred("VORLIX", 62.0f, product, 29.0f);
    centred("ProCo RAT emulation beta 0.1", 100.0f, {12.0f, rgb(170, 165, 173), 4.0f, 400});
    centred("Distortion pedal emulation based", 137.0f, {13.0f, rgb(198, 193, 200), 0.0f, 400});
    centred("on the classic 1984 circuit.", 158.0f, {13.0f, rgb(198, 193, 200), 0.0f, 400});

    const Brush rule = solid(rgb(255, 255, 255, 0.13f));
    canvas.draw_line({380.0f, t + 203.0f}, {720.0f, t + 203.0f}, rule, StrokeStyle::plain(0.75f));
    canvas.draw_line({380.0f, t + 280.0f}, {720.0f, t + 280.0f}, rule, StrokeStyle::plain(0.75f));

    const TextSpec credit_label{12.0f, rgb(153, 148, 154), 0.0f, 400};
    draw_text(canvas, f.fonts, "Original DSP Core", {380.0f, t + 217.0f, 720.0f, t + 241.0f}, credit_label);
    // Shares its box with the label at the left; trailing alignment ends the name at x 720, where
    // the rules end.
    draw_text(canvas, f.fonts, "Quenfield", {380.0f, t + 217.0f, 720.0f, t + 241.0f},
              {12.0f, theme::text_bright, 0.0f, 500, TextAlign::trailing});
    draw_text(canvas, f.fonts, "UI Design and Programming", {380.0f, t + 242.0f, 720.0f, t + 266.0f}, credit_label);
    const std::string names = about_credit_names(f.snapshot);
    // Drawing in the shared rectangle with the shared string keeps the kept layout in step with
    // the hit test. If no layout can be created, draw_text returns early and leaves the previous
    // one in `credits`.
    draw_text(canvas, f.fonts, names, about_credit_names_rect(l),
              {12.0f, rgb(255, 171, 134), 0.0f, 500, TextAlign::trailing}, credits);

    centred("UI version - " + snapshot_text(f.snapshot.version) + " beta", 293.0f,
            {12.0f, rgb(170, 165, 173), 4.0f, 400});
    draw_text(canvas, f.fonts, snapshot_text(f.snapshot.about_web_address) + " \xC2\xB7 Project and credits",
              {441.0f, t + 322.0f, 659.0f, t + 348.0f}, {12.0f, rgb(255, 171, 134), 0.0f, 400, TextAlign::centre});
}

}  // namespace zive::editor
