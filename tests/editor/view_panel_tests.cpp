// The view panel's contents, the context menu and the about panel, seen
// through the recording canvas; the about panel's links through the
// headless platform's record of opened addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "paint.h"
#include "popups.h"
#include "product/descriptor.h"
#include "theme.h"
#include "view_panel.h"

namespace zive::editor::testing {
namespace {

using Op = DrawCall::Op;

// These masks are combined per case. The enabled and mode bits are joined in lumora because the
// tests treat them separately: the mode bit decides whether a spectrogram is expected, and the
// enabled bit decides whether a second round button is.
constexpr std::uint32_t collapsed = EDITOR_FLAG_SCOPE_COLLAPSED;
constexpr std::uint32_t lumora = EDITOR_FLAG_LUMORA_ENABLED | EDITOR_FLAG_LUMORA_MODE;
constexpr std::uint32_t wwc = EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED;

// Compares within a tolerance so that float rounding does not fail a match. Alpha counts too, so
// the same red, green and blue at 0.72 and at 1.0 are different colours.
bool same_colour(Colour a, Colour b) {
    return std::abs(a.r - b.r) < 1e-3f && std::abs(a.g - b.g) < 1e-3f && std::abs(a.b - b.b) < 1e-3f &&
           std::abs(a.a - b.a) < 1e-3f;
}

// Starts from the fake shell's default state and fills in data for both the waveform and the
// spectrogram, so a test can switch between the two modes by changing flags alone. The output
// trace at 0.5 is wider than the input trace at 0.3, which keeps the two distinct.
EditorSnapshot base_snapshot() {
    FakeShell shell;
    EditorSnapshot s = shell.state;
    for (int k = 0; k < NATIVE_EDITOR_SCOPE_COLUMNS; ++k) {
        s.out_max[k] = 0.5f;
        s.out_min[k] = -0.5f;
        s.in_max[k] = 0.3f;
        s.in_min[k] = -0.3f;
    }
    s.waveform_has_data = 1;
    s.waveform_active = 1;
    for (int i = 0; i < NATIVE_EDITOR_LUMORA_BANDS; ++i) s.bands[i] = {0.0f, -12.0f, 0.0f};
    // Marks the snapshot as carrying a new spectrogram frame. Tests that need a later draw without
    // fresh data set this back to 0 themselves.
    s.lumora_valid = 1;
    s.lumora_has_data = 1;
    return s;
}

// One panel drawn at 800 x 560 pixels (or 800 x 408 collapsed) with the
// traces fully present.
struct PanelDrawing {
    // Shared with the canvas, which lives for one draw only. Calls from several draws pile up
    // here, so a test that counts a second frame has to clear the journal first.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // Kept between draws, so a picture received in one draw is still there to be reused or faded
    // in the next.
    ViewPanelState state;

    // The default hover point lies outside the panel, so nothing is highlighted unless a test
    // passes a point.
    void draw(const EditorSnapshot& s, Point hover = {-1.0f, -1.0f}) {
        const EditorLayout l = make_layout(s);
        RecordingCanvas canvas(journal, 800, l.collapsed ? 408 : 560);
        const Fonts fonts{"Open Sans", "Open Sans"};
        // Set before each draw so the traces appear at full strength, instead of depending on how
        // far a fade has run.
        state.trace_glow = 1.0f;
        canvas.begin_draw();
        // Maps design units to pixels. The recorded rectangles stay in design units, which is why
        // tests can compare them with layout rectangles directly.
        canvas.set_transform(Transform::scale(800.0f / design_width, (l.collapsed ? 408.0f : 560.0f) / l.height));
        draw_view_panel(canvas, state, {s, l, fonts, hover, true});
        canvas.end_draw();
    }
    // Keeps the journal's order, so comparing the result with a list checks the order of drawing
    // as well as the words.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const DrawCall& c : journal->of(Op::text)) out.push_back(c.text);
        return out;
    }
    // Returns null when the text was not drawn. The pointer refers into the journal's own list, so
    // don't hold it across another draw or a clear.
    const DrawCall* text(const std::string& t) const {
        const int i = journal->index_of_text(t);
        return i < 0 ? nullptr : &journal->calls[static_cast<std::size_t>(i)];
    }
    int count(Op op) const { return static_cast<int>(journal->of(op).size()); }
};

struct ContentCase {
    const char* name;
    std::uint32_t flags;
    bool content;              // traces or the picture drawn, clipped to the panel
    std::vector<std::string> texts;
};

TEST(ViewPanel, ContentAndTextsByMode) {
    const std::vector<std::string> in_out{"IN", "0.0 dB", "OUT", "0.0 dB"};
    // Builds an expected list as head, then the four input and output texts, then tail. The
    // collapsed cases pass no tail because the control row is not drawn there.
    const auto with = [&in_out](std::vector<std::string> head, std::vector<std::string> tail = {}) {
        head.insert(head.end(), in_out.begin(), in_out.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<std::string> grid{"20", "50", "100", "200", "500", "1K", "2K", "5K", "10K", "20K",
                                        "L -12", "C", "R +12"};
    // The expected order for the expanded spectrogram: frequency labels, pan labels, title, input
    // and output, then the control row. A change in drawing order fails the comparison even if the
    // same texts appear.
    std::vector<std::string> lumora_expanded{"20", "50", "100", "200", "500", "1K", "2K", "5K", "10K", "20K",
                                             "L -12", "C", "R +12", "LUMORA"};
    lumora_expanded.insert(lumora_expanded.end(), in_out.begin(), in_out.end());
    // The literal is split after the plus-minus sign because a hex escape takes in every hex digit
    // that follows. Unsplit, the 12 would become part of the escape.
    for (const char* t : {"FOCUS", "\xC2\xB1" "12 dB", "FADE", "FAST", "BLUR", "OFF", "COLOR", "POWER"}) {
        lumora_expanded.push_back(t);
    }
    const ContentCase cases[] = {
        {"collapsed without waveform-when-collapsed: dot, title, IN/OUT only", collapsed, false, with({"WAVEFORM"})},
        {"collapsed spectrogram without waveform-when-collapsed", collapsed | lumora, false, with({"LUMORA"})},
        {"collapsed with waveform-when-collapsed: the traces, no control row", collapsed | wwc, true,
         with({"WAVEFORM"})},
        {"collapsed spectrogram with waveform-when-collapsed: picture, no overlay", collapsed | wwc | lumora, true,
         with({"LUMORA"})},
        {"expanded waveform", 0, true, with({"WAVEFORM"}, {"AMPLITUDE", "1.0x", "FREE", "1/1"})},
        {"expanded spectrogram", lumora, true, lumora_expanded},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditorSnapshot s = base_snapshot();
        s.flags = c.flags;
        // A new drawing for each case starts with an empty journal and a fresh panel state, so no
        // picture or count carries over from the case before.
        PanelDrawing d;
        d.draw(s);
        EXPECT_EQ(d.texts(), c.texts);
        const bool spectrogram = (c.flags & EDITOR_FLAG_LUMORA_MODE) != 0;
        // Content must be clipped exactly once and the clip released again. An unmatched push
        // would leave later drawing cut to the panel.
        EXPECT_EQ(d.count(Op::push_clip), c.content ? 1 : 0);
        EXPECT_EQ(d.count(Op::pop_clip), c.content ? 1 : 0);
        EXPECT_EQ(d.count(Op::bitmap), c.content && spectrogram ? 1 : 0);
        // Compares two truth values, so it works both ways: with content there must be at least
        // two filled paths, and without content fewer than two.
        if (!spectrogram) EXPECT_EQ(d.count(Op::fill_path) >= 2, c.content) << "the two traces' fills";
        // The status dot: the accent with its glow while expanded, grey without.
        const bool is_collapsed = (c.flags & collapsed) != 0;
        std::vector<DrawCall> dots;
        for (const DrawCall& e : d.journal->of(Op::fill_ellipse)) {
            // Picks out the status dot by its width of 6.9 design units, which leaves out ellipses
            // of other sizes such as its glow.
            if (std::abs(e.rect.right - e.rect.left - 6.9f) < 0.01f) dots.push_back(e);
        }
        // Must stop the test on failure, since the next line reads the first element.
        ASSERT_EQ(dots.size(), 1u);
        EXPECT_TRUE(same_colour(dots[0].colour, is_collapsed ? rgb(98, 93, 89) : theme::accent));
        if (is_collapsed) {
            EXPECT_EQ(d.count(Op::stroke_rounded_rect), 0) << "no round buttons";
        }
    }
}

struct TextCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything. They can still
    // use the namespace-level flag constants.
    void (*change)(EditorSnapshot&);
    Point hover;
    std::string text;
    Colour colour;
};

TEST(ViewPanel, ValueTextsAndTheirColours) {
    const Colour bright = theme::text_bright;
    const Colour accent = theme::accent;
    // Hover points in the table come from the unchanged snapshot's layout, while draw lays out the
    // changed one again. A case must therefore not move the control it hovers over.
    const EditorLayout l = make_layout(base_snapshot());
    const Point nowhere{-1.0f, -1.0f};
    // The pairs pin down thresholds. An output of -59.8 is still a number while -59.9 is shown as
    // minus infinity; an input of 0.04 rounds to 0.0 without a sign while 0.06 becomes +0.1. A bar
    // value of 3.0, equally far from 2 and 4, shows as 4/1.
    const TextCase cases[] = {
        {"output -59.9 dB shows minus infinity", [](EditorSnapshot& s) { s.output_level_db = -59.9f; }, nowhere,
         "-\xE2\x88\x9E dB", bright},
        {"output -59.8 dB", [](EditorSnapshot& s) { s.output_level_db = -59.8f; }, nowhere, "-59.8 dB", bright},
        {"input 0.04 dB shows 0.0", [](EditorSnapshot& s) { s.input_gain_db = 0.04f; }, nowhere, "0.0 dB", bright},
        {"input 0.06 dB shows +0.1", [](EditorSnapshot& s) { s.input_gain_db = 0.06f; }, nowhere, "+0.1 dB", bright},
        {"input hovered", [](EditorSnapshot& s) { s.input_gain_db = 6.0f; }, l.input_gain_box.centre(), "+6.0 dB",
         accent},
        {"bar 0.7 shows 1/2", [](EditorSnapshot& s) { s.bar_mult = 0.7f; }, nowhere, "1/2", bright},
        {"bar 3.0 shows 4/1, hovered", [](EditorSnapshot& s) { s.bar_mult = 3.0f; }, l.bar_length.centre(), "4/1",
         accent},
        {"sync on in the accent colour", [](EditorSnapshot& s) { s.flags |= EDITOR_FLAG_SYNC_BAR; }, nowhere, "SYNC",
         accent},
        {"amplitude", [](EditorSnapshot& s) { s.scope_zoom = 2.5f; }, nowhere, "2.5x", bright},
        {"focus 18 hovered",
         [](EditorSnapshot& s) {
             s.flags |= lumora;
             // Index 1 stands for 18 dB, and the later axis case shows index 3 giving 36. The
             // index selects the range; it is not a value in dB.
             s.lumora_focus_idx = 1;
         },
         l.lumora_focus.centre(), "\xC2\xB1" "18 dB", accent},
        {"fade LONG", [](EditorSnapshot& s) { s.flags |= lumora, s.lumora_fade_idx = 2; }, nowhere, "LONG", bright},
        {"blur ON", [](EditorSnapshot& s) { s.flags |= lumora | EDITOR_FLAG_LUMORA_BLUR; }, nowhere, "ON", bright},
        {"colour FREQ", [](EditorSnapshot& s) { s.flags |= lumora, s.lumora_color_idx = 2; }, nowhere, "FREQ", bright},
        {"axis labels follow the focus", [](EditorSnapshot& s) { s.flags |= lumora, s.lumora_focus_idx = 3; },
         nowhere, "R +36", rgb(220, 214, 208, 0.72f)},
        {"title hovered", [](EditorSnapshot&) {}, l.view_title.centre(), "WAVEFORM", bright},
        {"title not hovered", [](EditorSnapshot&) {}, nowhere, "WAVEFORM", rgb(170, 163, 157)},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditorSnapshot s = base_snapshot();
        c.change(s);
        PanelDrawing d;
        d.draw(s, c.hover);
        const DrawCall* t = d.text(c.text);
        // Guards the dereference below. A failure here ends the whole test, so the remaining cases
        // do not run; the scoped trace names the one that failed.
        ASSERT_NE(t, nullptr) << "not drawn";
        EXPECT_TRUE(same_colour(t->colour, c.colour));
    }
}

TEST(ViewPanel, TheSpectrogramIsDrawnOverThePanelDimmedWhenBypassed) {
    for (const bool bypassed : {false, true}) {
        EditorSnapshot s = base_snapshot();
        s.flags = lumora;
        s.bypass = bypassed ? 1.0f : 0.0f;
        PanelDrawing d;
        d.draw(s);
        const std::vector<DrawCall> bitmaps = d.journal->of(Op::bitmap);
        ASSERT_EQ(bitmaps.size(), 1u);
        // Bypass dims the picture through the alpha it is drawn with, so the uploaded pixels need
        // not change.
        EXPECT_FLOAT_EQ(bitmaps[0].colour.a, bypassed ? 0.72f : 1.0f);
        EXPECT_EQ(bitmaps[0].rect, make_layout(s).view_panel);
        EXPECT_EQ(d.count(Op::upload), 1);
        // A second frame without a new step uploads nothing.
        d.journal->clear();
        // The second draw uses the same panel state with no new frame and with hold set. The
        // picture must still be drawn, but from what was uploaded before.
        s.lumora_valid = 0;
        s.flags |= EDITOR_FLAG_LUMORA_HOLD;
        d.draw(s);
        EXPECT_EQ(d.count(Op::upload), 0);
        EXPECT_EQ(d.count(Op::bitmap), 1);
    }
}

TEST(ViewPanel, TheLumoraButtonOnlyWhileEnabledAndTheFreezeButtonAlways) {
    // The cast gives the braced list a single element type, which the loop needs to deduce it. The
    // middle value has the feature enabled without its mode, showing that the button depends on
    // the enabled bit.
    for (const std::uint32_t flags : {0u, static_cast<std::uint32_t>(EDITOR_FLAG_LUMORA_ENABLED), lumora}) {
        EditorSnapshot s = base_snapshot();
        s.flags = flags;
        PanelDrawing d;
        d.draw(s);
        // Round buttons are the outlines whose radii are half their width.
        int buttons = 0;
        // An exact comparison works because the width is recorded in design units, before scaling
        // to pixels.
        for (const DrawCall& c : d.journal->of(Op::stroke_rounded_rect)) buttons += c.rect.width() == 32.0f ? 1 : 0;
        EXPECT_EQ(buttons, (flags & EDITOR_FLAG_LUMORA_ENABLED) ? 2 : 1) << flags;
    }
}

TEST(ViewPanel, AFadingPictureNeedsUpdatesUntilItsThirtySixthStep) {
    EditorSnapshot s = base_snapshot();
    s.flags = lumora;
    PanelDrawing d;
    d.draw(s); // a new frame
    // From here no new frame arrives and hold is not set, so each draw moves the fade on by one
    // step.
    s.lumora_valid = 0;
    int steps = 0;
    // The limit of 100 keeps a picture that never finishes fading from hanging the test; the count
    // check below then fails instead.
    while (view_update_needed(s, d.state, 0.0f, 0.0f) && steps < 100) {
        d.draw(s);
        ++steps;
    }
    EXPECT_EQ(steps, 36);
    EXPECT_TRUE(d.state.lumora.content_box().empty());
}

// The context menu, opened by a right-click on an editor whose shell has
// `flags` and `ui_scale`.
struct MenuCase {
    const char* name;
    float ui_scale;
    std::uint32_t flags;
    Point anchor;
    // The expected rectangle in design units, 284 wide and 478 high in each case.
    Rect menu;
    // Labels in row order, as the test collects them from the top row down.
    std::vector<std::string> ticked;
};

TEST(ContextMenu, PlacementAndTickedRows) {
    // Expanded, the window is 1100 by 770 and the menu stays 8 units inside it. The anchor (1000,
    // 700) is pulled back to 1100 - 8 - 284 = 808 and 770 - 8 - 478 = 284, and (2, 2) is pushed to
    // (8, 8). Collapsed, the height is 561, so the top is (561 - 478) / 2 = 41.5 whatever the
    // anchor's height.
    const MenuCase cases[] = {
        {"right-click at (1000, 700) expanded opens at (808, 284)", 1.0f, 0, {1000, 700}, {808, 284, 1092, 762},
         {"100% (Default)"}},
        {"collapsed, a high anchor: centred vertically", 1.0f, collapsed, {500, 20}, {500, 41.5f, 784, 519.5f},
         {"100% (Default)", "Collapsed Mode"}},
        {"collapsed, a low anchor: centred vertically", 1.0f, collapsed, {500, 500}, {500, 41.5f, 784, 519.5f},
         {"100% (Default)", "Collapsed Mode"}},
        {"a stored 0.86 ticks no size row", 0.86f, 0, {300, 150}, {300, 150, 584, 628}, {}},
        {"115 % and the switches", 1.15f,
         EDITOR_FLAG_WAVEFORM_HOLD | EDITOR_FLAG_LUMORA_ENABLED | EDITOR_FLAG_LUMORA_HOLD | wwc, {2, 2},
         {8, 8, 292, 486}, {"115% (Large)", "Waveform when Collapsed", "Waveform Hold", "Lumora", "Lumora Hold"}},
        {"130 %", 1.3f, 0, {300, 150}, {300, 150, 584, 628}, {"130% (XL)"}},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The state is set before the editor opens, so the first layout already has the case's
        // size and flags.
        h.shell.state.ui_scale = c.ui_scale;
        h.shell.state.flags = c.flags;
        h.open();
        h.model().right_release(h.client(c.anchor), 1000);
        // Drops what was recorded while opening, so the checks below see just the frame with the
        // menu in it.
        h.journal->clear();
        h.editor->present();
        ASSERT_EQ(h.model().popup(), PopupState::context_menu);
        bool filled = false;
        for (const DrawCall& f : h.journal->of(Op::fill_rounded_rect, 0)) {
            const bool at = std::abs(f.rect.left - c.menu.left) < 0.01f && std::abs(f.rect.top - c.menu.top) < 0.01f &&
                            std::abs(f.rect.right - c.menu.right) < 0.01f &&
                            std::abs(f.rect.bottom - c.menu.bottom) < 0.01f;
            // Place and colour must match on the same call; another rounded rectangle that fits
            // one of them is not enough.
            filled = filled || (at && same_colour(f.colour, theme::list_fill));
        }
        EXPECT_TRUE(filled) << "the menu's fill at its place";
        std::vector<std::string> ticked;
        int ticks = 0;
        const std::vector<DrawCall> texts = h.journal->of(Op::text, 0);
        for (int row = 0; row < context_menu_rows; ++row) {
            const DrawCall* label = nullptr;
            // There is no break, so if a label were drawn more than once the last one drawn would
            // be used.
            for (const DrawCall& t : texts) {
                if (t.text == context_menu_label(row)) label = &t;
            }
            ASSERT_NE(label, nullptr) << context_menu_label(row);
            // A ticked row is recognised by its accent-coloured label. The check marks are counted
            // separately below, so a label and its mark can't disagree in number unnoticed.
            if (same_colour(label->colour, theme::accent)) {
                ticked.push_back(label->text);
            } else {
                EXPECT_TRUE(same_colour(label->colour, theme::list_text)) << label->text;
            }
        }
        for (const DrawCall& t : texts) {
            if (t.text == "\xE2\x9C\x93") {
                ++ticks;
                EXPECT_TRUE(same_colour(t.colour, theme::accent));
            }
        }
        EXPECT_EQ(ticked, c.ticked);
        EXPECT_EQ(ticks, static_cast<int>(c.ticked.size()));
    }
}

TEST(ContextMenu, TheRowUnderTheMouseIsHighlightedAndWhite) {
    Harness h;
    h.open();
    h.model().right_release(h.client({300, 150}), 1000);
    // Works out the row from the same anchor as the right-click, so the mouse lands on the row as
    // it was really placed. Row index 6 is the one labelled Waveform Hold, looked up by text
    // below.
    const Rect row = context_menu_row(context_menu_rect(h.model().layout(), {300, 150}), 6);
    h.model().mouse_move(h.client(row.centre()), 0, 1010);
    h.journal->clear();
    h.editor->present();
    bool highlighted = false;
    for (const DrawCall& f : h.journal->of(Op::fill_rounded_rect, 0)) {
        // The top edge is enough to tell the rows apart, and the hover colour tells the highlight
        // from other fills.
        highlighted = highlighted || (std::abs(f.rect.top - row.top) < 0.01f && same_colour(f.colour, theme::row_hover));
    }
    EXPECT_TRUE(highlighted);
    const int i = h.journal->index_of_text("Waveform Hold");
    ASSERT_GE(i, 0);
    EXPECT_TRUE(same_colour(h.journal->calls[static_cast<std::size_t>(i)].colour, rgb(255, 255, 255)));
}

// The about panel open and drawn once (its credits line exists from then on).
struct AboutOpen : Harness {
    // The panel's top edge in design units, which tests add to positions measured from the panel.
    float top = 0.0f;
    AboutOpen() {
        open();
        // A press and release at this point in the header opens the panel. The same point lies
        // outside the panel once it is open, so a later click there closes it.
        model().left_press(client({100, 37}), 0, false, 1000);
        model().left_release(client({100, 37}), 1005);
        journal->clear();
        editor->present();
        // The panel is 366 units high and centred: in a window 770 high its top is (770 - 366) / 2
        // = 202.
        top = (model().layout().height - 366.0f) * 0.5f;
    }
    // Sends a full click, with the release 5 after the press at the same point. Points are in
    // design units and are converted to client pixels here.
    void click(Point p, std::uint64_t t) {
        model().left_press(client(p), 0, false, t);
        model().left_release(client(p), t + 5);
    }
};

TEST(AboutPanel, DimsTheWindowAndShowsTheShellsTexts) {
    AboutOpen h;
    ASSERT_EQ(h.model().popup(), PopupState::about_panel);
    const std::vector<DrawCall> fills = h.journal->of(Op::fill_rect, 0);
    bool dimmed = false;
    for (const DrawCall& f : fills) {
        // Black at 0.48 alpha has to cover the full design area, not just the part around the
        // panel.
        dimmed = dimmed || (f.rect == Rect{0, 0, 1100, 770} && same_colour(f.colour, rgb(0, 0, 0, 0.48f)));
    }
    EXPECT_TRUE(dimmed);
    // The panel is drawn over the knobs and the footer.
    EXPECT_GT(h.journal->index_of_text("UI version - " + std::string(zive::descriptor::version) + " beta"),
              h.journal->index_of_text("EFFECT ACTIVE"));
    for (const char* t : {"ABOUT THIS PLUGIN", "VORLIX", "ProCo RAT emulation beta 0.1", "Original DSP Core", "Quenfield",
                          "UI Design and Programming", "Marrowby, Ada Second", "maker.test \xC2\xB7 Project and credits",
                          "\xC3\x97"}) {
        EXPECT_GE(h.journal->index_of_text(t), 0) << t;
    }
}

struct LinkCase {
    const char* name;
    Point at; // y relative to the panel's top
    std::vector<std::string> opened;
    PopupState after;
};

TEST(AboutPanel, LinksOpenTheConfiguredAddresses) {
    // The recording canvas's text is 6 units a character at size 12: the
    // names "Marrowby, Ada Second" (20 characters) end at 720, so they start
    // at 600, the comma covers 648..654 and its blank 654..660.
    const LinkCase cases[] = {
        {"the link line opens the product page", {550, 335}, {FakeShell::product_url}, PopupState::about_panel},
        {"the first name", {610, 254}, {FakeShell::first_credit_url}, PopupState::about_panel},
        {"the second name", {700, 254}, {FakeShell::second_credit_url}, PopupState::about_panel},
        {"the comma does nothing", {651, 254}, {}, PopupState::about_panel},
        {"the blank after it does nothing", {657, 254}, {}, PopupState::about_panel},
        {"left of the names does nothing", {590, 254}, {}, PopupState::about_panel},
        {"the credit label does nothing", {400, 254}, {}, PopupState::about_panel},
        {"outside the panel closes it", {100, 37}, {}, PopupState::none},
        {"the close box closes it", {756, 20}, {}, PopupState::none},
    };
    // With 6 units a character from 600, x = 610 falls on character 1, 700 on 16, 651 on the comma
    // at 8 and 657 on the blank at 9.
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        AboutOpen h;
        // Clears what opening the panel logged, so the last check speaks for this click alone.
        h.shell.clear_log();
        // A y of 37 marks the one case given in window coordinates. Others are offset by the
        // panel's top, so 254 becomes 202 + 254 = 456. A new case at 37 below the panel's top
        // would be misread.
        const float y = c.at.y == 37.0f ? c.at.y : h.top + c.at.y;
        h.click({c.at.x, y}, 2000);
        EXPECT_EQ(h.editor->opened_urls(), c.opened);
        EXPECT_EQ(h.model().popup(), c.after);
        // Links go through the platform's record of opened addresses, and closing the panel is the
        // editor's own affair, so the shell receives no action either way.
        EXPECT_TRUE(h.shell.actions.empty());
    }
}

TEST(AboutPanel, AnUnconfiguredAddressOpensNothing) {
    AboutOpen h;
    h.shell.state.about_product_url[0] = '\0';
    // The address changes after the editor has opened, so a tick runs before the click to let the
    // editor pick it up.
    h.editor->tick(1500);
    h.click({550, h.top + 335}, 2000);
    EXPECT_TRUE(h.editor->opened_urls().empty());
}

TEST(AboutPanel, CreditNamesByCharacter) {
    const std::string names = "Marrowby, Ada Second";
    // The first name covers characters 0 to 7, the comma and blank are 8 and 9, and the second
    // name, including its inner blank, covers 10 to 19. Both ends of each range are checked, and
    // so are -1 and 20, just outside the text.
    EXPECT_EQ(about_credit_at(names, 0), ControlId::about_credit_first);
    EXPECT_EQ(about_credit_at(names, 7), ControlId::about_credit_first);
    EXPECT_EQ(about_credit_at(names, 8), ControlId::none);
    EXPECT_EQ(about_credit_at(names, 9), ControlId::none);
    EXPECT_EQ(about_credit_at(names, 10), ControlId::about_credit_second);
    EXPECT_EQ(about_credit_at(names, 19), ControlId::about_credit_second);
    EXPECT_EQ(about_credit_at(names, 20), ControlId::none);
    EXPECT_EQ(about_credit_at(names, -1), ControlId::none);
}

}  // namespace
}  // namespace zive::editor::testing
