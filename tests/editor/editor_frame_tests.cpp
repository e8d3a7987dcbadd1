// The tick, the frame's order and its caches, seen through the recording
// canvas; and the texts the controls show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "harness.h"
#include "paint.h"
#include "theme.h"

namespace zive::editor::testing {
namespace {

using Op = DrawCall::Op;

// Checks when the editor draws and what it draws, without a window or real pixels. A test changes
// the fake shell's state or sends mouse input, then calls tick or present, and the editor draws on
// a canvas that logs its calls in a journal. Target 0 in the journal is the frame itself and other
// targets are offscreen surfaces; -1 here counts them all. Tests clear the journal just before the
// step they measure, and pass times in by hand so that nothing depends on a real clock.
int count(const Journal& j, Op op, int target = -1) { return static_cast<int>(j.of(op, target).size()); }

// Draws one frame first, so the caches are filled and later counts show only what a change costs.
// The logs are cleared but the editor's own counters are not: frames_rendered stands at 1 when a
// test begins.
struct Opened : Harness {
    Opened() {
        open();
        editor->present();
        shell.clear_log();
        journal->clear();
    }
};

TEST(Tick, AChangeOnlyInTheScopeColumnsRendersNothing) {
    Opened h;
    const int frames = h.editor->frames_rendered();
    h.editor->tick(1000);
    EXPECT_EQ(h.editor->frames_rendered(), frames) << "an unchanged tick";
    // The columns and bands are left out of the comparison that decides whether a tick renders, so
    // changing them alone must not even begin a frame.
    h.shell.state.in_min[7] = -0.4f;
    h.shell.state.out_max[200] = 0.9f;
    h.shell.state.bands[3].level_db = -20.0f;
    h.editor->tick(1015);
    EXPECT_EQ(h.editor->frames_rendered(), frames) << "scope columns and bands only";
    EXPECT_TRUE(h.journal->calls.empty());
    h.shell.state.output_level_db = -3.0f; // a field before the columns
    h.editor->tick(1030);
    EXPECT_EQ(h.editor->frames_rendered(), frames + 1);
}

TEST(Tick, AWaveformThatIsActiveRendersEveryTickAndFadesOutWhenSilent) {
    Opened h;
    h.shell.state.waveform_has_data = 1;
    h.shell.state.waveform_active = 1;
    const int frames = h.editor->frames_rendered();
    h.editor->tick(1000);
    h.editor->tick(1015);
    EXPECT_EQ(h.editor->frames_rendered(), frames + 2); // the columns move although no field did
    h.shell.state.waveform_active = 0;
    int fading = 0;
    // Runs 132 ticks, far more than the fade needs, so the total also proves that rendering stops
    // once it is over. 0.86^30 is about 0.0108 and 0.86^31 about 0.0093, which is where the limit
    // of 0.01 is crossed.
    for (std::uint64_t t = 1030; t < 3000; t += 15) {
        const int before = h.editor->frames_rendered();
        h.editor->tick(t);
        fading += h.editor->frames_rendered() - before;
    }
    // 1 * 0.86^n drops to 0.01 or below after 31 ticks, the next gives 0.
    EXPECT_EQ(fading, 32);
}

TEST(Tick, AHostSideScaleChangeResizesAndAsksTheHostToFollow) {
    Opened h;
    ASSERT_EQ(h.model().client_width(), 800);
    h.shell.state.ui_scale = 1.15f;
    h.editor->tick(1000);
    // 800 * 1.15 = 920 and 560 * 1.15 = 644. The frame must have this size after the same tick,
    // not one tick later.
    EXPECT_EQ(h.model().client_width(), 920);
    EXPECT_EQ(h.model().client_height(), 644);
    EXPECT_EQ(h.shell.of_kind(EDITOR_ACTION_REQUEST_RESIZE).size(), 1u);
    EXPECT_EQ(h.editor->frame().width, 920);
    EXPECT_EQ(h.editor->frame().height, 644);
    h.editor->tick(1015);
    EXPECT_EQ(h.shell.of_kind(EDITOR_ACTION_REQUEST_RESIZE).size(), 1u) << "only when a setting changed";
}

TEST(Tick, CollapsingGives408TimesTheScale) {
    struct Case {
        float ui_scale;
        float host_scale;
        int width, height;
    };
    // The collapsed design is 561 high on a width of 1100, and 561 * 800 / 1100 = 408. Each scale
    // is rounded in turn: 408 * 1.3 = 530.4 gives 530, and 530 * 1.5 = 795, where one product of
    // all three would give 796.
    for (const Case c : {Case{1.0f, 1.0f, 800, 408}, Case{1.15f, 1.0f, 920, 469}, Case{1.3f, 1.5f, 1560, 795}}) {
        Harness h;
        h.shell.state.ui_scale = c.ui_scale;
        h.open(c.host_scale);
        h.shell.set_flag(EDITOR_FLAG_SCOPE_COLLAPSED, true);
        h.editor->tick(1000);
        EXPECT_EQ(h.model().client_width(), c.width) << c.ui_scale << " x " << c.host_scale;
        EXPECT_EQ(h.model().client_height(), c.height) << c.ui_scale << " x " << c.host_scale;
        EXPECT_EQ(h.model().layout().height, 561.0f);
        // The UI scale was set before opening and so is no change; collapsing accounts for the
        // single request.
        EXPECT_EQ(h.shell.of_kind(EDITOR_ACTION_REQUEST_RESIZE).size(), 1u);
    }
}

TEST(Tick, AHostScaleMessageOf1Point5Gives1200x840) {
    Opened h;
    // The result tells whether anything changed: the first call resizes to 1200 x 840, and the
    // same call again returns false.
    EXPECT_TRUE(h.model().host_scale_message(800, 560, 1.5f));
    EXPECT_EQ(h.model().client_width(), 1200);
    EXPECT_EQ(h.model().client_height(), 840);
    EXPECT_EQ(h.editor->frame().width, 1200); // redrawn at once
    EXPECT_FALSE(h.model().host_scale_message(800, 560, 1.5f)) << "the same size again changes nothing";
    // A refused scale must leave the earlier 1.5 in force. NaN needs its own case because every
    // ordered comparison with it is false, so a plain test for "zero or less" would let it pass.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_FALSE(h.model().host_scale_message(800, 560, bad)) << bad;
        EXPECT_EQ(h.model().client_width(), 1200);
        EXPECT_EQ(h.model().host_scale(), 1.5f);
    }
    EXPECT_FALSE(h.model().host_scale_message(0, 560, 1.0f)) << "a zero size";
    EXPECT_TRUE(h.shell.of_kind(EDITOR_ACTION_REQUEST_RESIZE).empty()) << "the host asked; it need not be asked";
}

TEST(Frame, AFailedFrameShowsTheWindowColourAndTheNextPaintStartsAfresh) {
    Opened h;
    h.journal->fail_next_end = 1;
    // Nothing has changed since the first frame, so the editor is marked dirty to make present
    // draw and meet the failure.
    h.model().mark_dirty();
    const headless::Frame& failed = h.editor->present();
    ASSERT_EQ(h.editor->frames_failed(), 1);
    ASSERT_EQ(failed.width, 800);
    EXPECT_TRUE(std::all_of(failed.pixels.begin(), failed.pixels.end(),
                            [](std::uint32_t p) { return p == headless::failed_frame_pixel; }));
    EXPECT_TRUE(h.model().needs_render()) << "a failed frame leaves the editor dirty";

    h.journal->clear();
    // Read after the clear and compared as a difference, so the check holds whether or not
    // clearing resets the counter.
    const int made = h.journal->offscreen_count;
    h.editor->tick(1000); // the next tick paints again
    // The first frame and this one; the failed frame is not counted as rendered.
    EXPECT_EQ(h.editor->frames_rendered(), 2);
    EXPECT_EQ(h.journal->offscreen_count - made, 1 + 4) << "background and four knob faces rendered again";
    EXPECT_EQ(h.editor->canvases_made(), 2) << "the render target went with the failed frame";
}

TEST(Frame, DrawsInTheFixedOrder) {
    Opened h;
    h.shell.state.preset_index = 2;
    // Lets the editor take in the new preset before the click, so that the list opens with that
    // row as the current one.
    h.editor->tick(990);
    h.model().left_press(h.client({890, 37}), 0, false, 1000);
    h.model().left_release(h.client({890, 37}), 1005); // the preset list opens
    h.journal->clear();
    h.model().mark_dirty();
    h.editor->present();
    const auto& calls = h.journal->calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().op, Op::begin);
    // The opaque cached background covers the whole frame first; nothing
    // is cleared under it.
    ASSERT_EQ(calls[1].op, Op::bitmap);
    EXPECT_EQ(calls[1].rect, (Rect{0, 0, 1100, 770}));

    std::vector<int> bitmaps;
    int separator = -1;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Drawing into the caches is logged in the same journal, so only calls on the frame itself
        // count towards the order.
        if (calls[i].target != 0) continue;
        if (calls[i].op == Op::bitmap) bitmaps.push_back(static_cast<int>(i));
        // Rectangles are logged in design units, before the transform, so the separator can be
        // found by its exact x at any scale.
        if (calls[i].op == Op::line && calls[i].rect.left == 809.0f) separator = static_cast<int>(i);
    }
    ASSERT_EQ(bitmaps.size(), 5u) << "background and four knobs from their caches";
    EXPECT_EQ(calls[static_cast<std::size_t>(bitmaps[0])].rect, (Rect{0, 0, 1100, 770}));
    EXPECT_LT(bitmaps[0], separator);
    EXPECT_LT(separator, bitmaps[1]);
    const int title = h.journal->index_of_text("VORLIX");
    const int footer = h.journal->index_of_text("PROCO RAT CIRCUIT");
    int list_row = -1;
    // Starts at the footer because the selector shows the current preset's name too, earlier in
    // the frame. The max keeps a footer that was not found, -1, from becoming a huge index.
    for (std::size_t i = static_cast<std::size_t>(std::max(footer, 0)); i < calls.size(); ++i) {
        if (calls[i].op == Op::text && calls[i].text == "Crunch") list_row = static_cast<int>(i);
    }
    EXPECT_LT(bitmaps[4], title);
    EXPECT_LT(title, footer);
    // Fatal, because the next line uses list_row as an index.
    ASSERT_GT(list_row, footer) << "the popup comes last";
    EXPECT_EQ(calls[static_cast<std::size_t>(list_row)].colour, theme::accent) << "the current preset's row";
    EXPECT_EQ(calls.back().op, Op::end);
}

TEST(Frame, DraggingOneKnobRendersOnlyThatKnobsFaceOverItsFixedLayers) {
    Opened h;
    EditorModel& m = h.model();
    m.left_press(h.client({416.625f, 541.75f}), 0, false, 1000);
    // Moving up with the button held changes the value, so the cached face no longer fits and is
    // made again at the next tick.
    m.mouse_move(h.client({416.625f, 520.0f}), 0, 1005);
    h.editor->tick(1010);
    EXPECT_EQ(count(*h.journal, Op::offscreen_made), 3) << "the face and, once it moves, its two fixed layers";
    // The new caches are the Filter knob's: centre 416.7 +- 125, snapped out.
    for (const DrawCall& made : h.journal->of(Op::offscreen_made)) {
        // In pixels the edges are 541.7 * 800 / 1100 = 393.96, rounded up to 394, and 291.7 * 800
        // / 1100 = 212.1, rounded down to 212, so each surface is 182 wide.
        EXPECT_EQ(made.rect.right, std::ceil(541.7f * 800.0f / 1100.0f) - std::floor(291.7f * 800.0f / 1100.0f));
    }
    h.journal->clear();
    m.mouse_move(h.client({416.625f, 500.0f}), 0, 1015);
    h.editor->tick(1020);
    EXPECT_EQ(count(*h.journal, Op::offscreen_made), 1) << "only the face, over the cached layers";
    EXPECT_EQ(count(*h.journal, Op::bitmap, 0), 2) << "the background under the clip and the moving knob only";
    h.journal->clear();
    // The button is still down, but a held knob that does not move costs no frame.
    h.editor->tick(1025); // nothing moved
    EXPECT_TRUE(h.journal->calls.empty());
}

// New scope columns and nothing else: the frame is clipped to the view
// panel (out to whole pixels) and draws the cached background under it and
// the panel, no knob; a knob's value moved in the same tick, or the mouse
// onto another control, brings the whole frame back.
TEST(Frame, ATickWithOnlyNewScopeColumnsDrawsOnlyTheViewPanel) {
    Opened h;
    EditorModel& m = h.model();
    h.shell.state.waveform_has_data = 1;
    h.shell.state.waveform_active = 1;
    // The two waveform fields change here, which calls for a full frame. It is drawn and cleared
    // away so that the next tick has only new columns to show.
    h.editor->tick(1000);
    h.journal->clear();
    h.editor->tick(1015);
    const Rect panel = m.layout().view_panel;
    const std::vector<DrawCall> clips = h.journal->of(Op::push_clip, 0);
    ASSERT_FALSE(clips.empty());
    // The first clip on the frame is the damaged area, and it is in design units. Multiplying by
    // sx and sy takes its edges to client pixels, where they must be whole numbers.
    const Rect damage = clips.front().rect;
    const float sx = static_cast<float>(m.client_width()) / 1100.0f;
    const float sy = static_cast<float>(m.client_height()) / m.layout().height;
    for (const float edge : {damage.left * sx, damage.top * sy, damage.right * sx, damage.bottom * sy}) {
        EXPECT_NEAR(edge, std::round(edge), 1e-3f) << "on whole pixels";
    }
    EXPECT_LE(damage.left, panel.left);
    EXPECT_LE(damage.top, panel.top);
    EXPECT_GE(damage.right, panel.right);
    EXPECT_GE(damage.bottom, panel.bottom);
    // One client pixel is 1 / sy design units, here 770 / 560 = 1.375. Rounding out may add less
    // than that at an edge; more would mean painting too much.
    EXPECT_LT(damage.bottom - panel.bottom, 1.0f / sy);
    EXPECT_LT(panel.top - damage.top, 1.0f / sy);
    EXPECT_EQ(count(*h.journal, Op::bitmap, 0), 1) << "the background under the clip, no knob";
    EXPECT_GE(count(*h.journal, Op::stroke_path, 0), 2) << "the traces";

    const struct {
        const char* name;
        std::function<void()> change;
    } others[] = {
        {"a knob's value", [&] { h.shell.state.filter = 0.9f; }},
        {"the mouse onto a knob", [&] { m.mouse_move(h.client({416.625f, 541.75f}), 0, 1020); }},
    };
    std::uint64_t now = 1030;
    // The waveform stays active throughout, so each of these ticks would draw only the panel if
    // the extra change were missed. The second case runs with the first one's filter value already
    // taken in.
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        other.change();
        h.journal->clear();
        h.editor->tick(now);
        now += 15;
        EXPECT_EQ(count(*h.journal, Op::bitmap, 0), 5) << "the background and the four knobs";
        // painted_area is in client pixels, unlike the clip above, and must cover the whole client
        // area again.
        EXPECT_EQ(m.painted_area(), (Rect{0.0f, 0.0f, static_cast<float>(m.client_width()),
                                          static_cast<float>(m.client_height())}));
    }
}

TEST(Frame, BypassRedrawsTheFourKnobCachesOnceAndTheResizeAllFive) {
    Opened h;
    h.shell.state.bypass = 1.0f;
    h.editor->tick(1000);
    // One surface for each face and none for fixed layers, which are made only when a knob moves.
    EXPECT_EQ(count(*h.journal, Op::offscreen_made), 4) << "four faces, each drawn whole";
    h.journal->clear();
    h.model().mark_dirty();
    h.editor->present();
    EXPECT_EQ(count(*h.journal, Op::offscreen_made), 0);
    h.model().host_scale_message(800, 560, 1.25f);
    // The journal was not cleared after the count of 0, so all five surfaces come from the resize:
    // caches are held at pixel size and cannot serve another scale.
    EXPECT_EQ(count(*h.journal, Op::offscreen_made), 1 + 4);
}

TEST(Frame, WithoutOffscreenSurfacesEverythingIsDrawnDirectly) {
    Opened h;
    h.journal->refuse_offscreen = 100;
    // The caches from the first frame would otherwise still serve, and the refusal would never be
    // met.
    h.model().release_device_resources();
    h.model().mark_dirty();
    h.editor->present();
    EXPECT_EQ(count(*h.journal, Op::bitmap), 0);
    ASSERT_GE(h.journal->calls.size(), 2u);
    // Without a cached background to cover the frame, it has to be cleared to the window colour
    // right after it begins.
    EXPECT_EQ(h.journal->calls[1].op, Op::clear);
    EXPECT_EQ(h.journal->calls[1].colour, theme::window_fill);
    EXPECT_GE(h.journal->index_of_text("DISTORTION"), 0) << "knob faces drawn into the frame";
    EXPECT_EQ(h.editor->frames_rendered(), 2);
}

TEST(Frame, AFrameIsScaledOntoTheClientArea) {
    Harness h;
    h.shell.state.ui_scale = 1.3f;
    h.open(1.5f);
    h.editor->present();
    const DrawCall first_line = h.journal->of(Op::line, 0).front();
    // The client is 800 * 1.3 * 1.5 = 1560 wide and 560 * 1.3 * 1.5 = 1092 high. Each axis has its
    // own factor, client size over design size.
    EXPECT_FLOAT_EQ(first_line.transform.xx, 1560.0f / 1100.0f);
    EXPECT_FLOAT_EQ(first_line.transform.yy, 1092.0f / 770.0f);
}

TEST(KnobFace, ZeroDrawsTheStartDotAndNoValueArc) {
    for (float v : {0.0f, 0.5f}) {
        auto journal = std::make_shared<Journal>();
        RecordingCanvas canvas(journal, 100, 100);
        const Fonts fonts = resolve_fonts(canvas);
        EditorSnapshot s{};
        // Draws a single face straight onto a recording canvas, with no editor, caches or tick
        // involved.
        draw_knob_face(canvas, fonts, make_layout(s), 0, v, false);
        const auto fills = journal->of(Op::fill_path);
        const bool accent_arc = std::any_of(fills.begin(), fills.end(), [](const DrawCall& c) {
            return c.brush == Brush::Kind::radial && c.colour.r == theme::accent.r; // the halo
        });
        const auto dots = journal->of(Op::fill_ellipse);
        // The dot is known by its colour and its width of 5.9. The width is a difference of two
        // floats, so it is compared with a small tolerance.
        const bool start_dot = std::any_of(dots.begin(), dots.end(), [](const DrawCall& c) {
            return c.colour == rgb(255, 154, 119, 0.95f) && std::fabs(c.rect.width() - 5.9f) < 1e-4f;
        });
        EXPECT_EQ(accent_arc, v > 0.0f) << v;
        EXPECT_EQ(start_dot, v == 0.0f) << v;
    }
}

TEST(KnobFace, BypassDimsTheFaceTo038) {
    auto journal = std::make_shared<Journal>();
    RecordingCanvas canvas(journal, 100, 100);
    const Fonts fonts = resolve_fonts(canvas);
    EditorSnapshot s{};
    draw_knob_face(canvas, fonts, make_layout(s), 1, 0.5f, true);
    const auto texts = journal->of(Op::text);
    ASSERT_FALSE(texts.empty());
    // The dimming shows in the alpha of the recorded colours, for the text as for the track below.
    EXPECT_FLOAT_EQ(texts.front().colour.a, 0.38f) << texts.front().text;
    const auto track = journal->of(Op::fill_path).front();
    EXPECT_EQ(track.colour, rgb(80, 80, 86, 0.38f));
}

TEST(Texts, KnobValues) {
    struct Case {
        int knob;
        float value;
        const char* text;
    };
    // Knobs 0 and 3 read as percentages, knob 1 as a frequency that falls as the value rises, and
    // knob 2 as decibels. The escaped bytes are the infinity sign in UTF-8, used at 0 and for
    // values just above it.
    const Case cases[] = {
        {0, 0.0f, "0%"},      {0, 0.5f, "50%"},        {3, 1.0f, "100%"},       {1, 0.0f, "20.0 kHz"},
        {1, 1.0f, "400 Hz"},  {2, 1.0f, "0.0 dB"},     {2, 0.5f, "-15.0 dB"},   {2, 0.0f, "-\xE2\x88\x9E dB"},
        {2, 0.0005f, "-\xE2\x88\x9E dB"},              {2, 0.99f, "0.0 dB"},
    };
    for (const Case& c : cases) EXPECT_EQ(knob_value_text(c.knob, c.value), c.text) << c.knob << " " << c.value;
    EXPECT_EQ(decibel_text(-12.0f), "-12.0 dB");
    // The sign goes with the rounded figure: 0.06 rounds to 0.1 and gets a plus, while 0.04 rounds
    // to 0.0 and gets none.
    EXPECT_EQ(decibel_text(0.06f), "+0.1 dB");
    EXPECT_EQ(decibel_text(0.04f), "0.0 dB");
}

TEST(Texts, AnUnknownPresetShowsDefaultAndHighlightsNoRow) {
    Opened h;
    h.shell.state.preset_index = EDITOR_NO_PRESET;
    h.editor->tick(1000);
    h.model().left_press(h.client({890, 37}), 0, false, 1010);
    h.model().left_release(h.client({890, 37}), 1015);
    h.journal->clear();
    h.model().mark_dirty();
    h.editor->present();
    const auto texts = h.journal->of(Op::text, 0);
    int defaults = 0;
    for (const DrawCall& t : texts) {
        if (t.text == "Default") ++defaults;
        for (const char* name : FakeShell::preset_names) {
            if (t.text == name) {
                EXPECT_NE(t.colour, theme::accent) << name;
            }
        }
    }
    // The unknown index must fall back to a shown name without being taken for a chosen row, so
    // the names are checked for the accent colour as well.
    EXPECT_EQ(defaults, 2) << "in the selector and as the list's first row";
}

TEST(Texts, TheSelectorAndTheListShowTheNamesTheShellGives) {
    Opened h;
    // None of these is a name the fake shell starts with, so a built-in list would be noticed.
    // They include two-byte characters and a name of 63 bytes, 64 with its terminating zero.
    const char* const names[preset_count] = {"First", "Second one", "Third \xC3\xA9t\xC3\xA9", "Fourth",
                                             "A fifth name of sixty-three bytes, the longest a field holds!!!"};
    for (int i = 0; i < preset_count; ++i) FakeShell::put(h.shell.state.preset_names[i], names[i]);
    h.shell.state.preset_index = 2;
    h.editor->tick(1000);
    h.model().left_press(h.client({890, 37}), 0, false, 1010);
    h.model().left_release(h.client({890, 37}), 1015);
    h.journal->clear();
    h.model().mark_dirty();
    h.editor->present();
    std::vector<std::string> shown;
    for (const DrawCall& t : h.journal->of(Op::text, 0))
        for (const char* name : names)
            if (t.text == name) shown.push_back(t.text);
    // Six entries for five names: the current preset, index 2, appears once in the selector and
    // once in its row.
    const std::vector<std::string> expected = {names[2], names[0], names[1], names[2], names[3], names[4]};
    EXPECT_EQ(shown, expected) << "the selector, then the list's rows in order";
    for (const DrawCall& t : h.journal->of(Op::text, 0))
        for (const char* name : FakeShell::preset_names) EXPECT_NE(t.text, name) << "no name of the editor's own";
}

TEST(Fonts, TheDisplayFontFallsBackToTheUiFamily) {
    auto journal = std::make_shared<Journal>();
    RecordingCanvas canvas(journal, 10, 10);
    canvas.families = {"Segoe UI", "Inter"};
    // With both families present, Segoe UI is taken for the controls and Inter for display.
    EXPECT_EQ(resolve_fonts(canvas).ui, "Segoe UI");
    EXPECT_EQ(resolve_fonts(canvas).display, "Inter");
    canvas.families = {"Open Sans"};
    EXPECT_EQ(resolve_fonts(canvas).ui, "Open Sans");
    EXPECT_EQ(resolve_fonts(canvas).display, "Open Sans");
    canvas.families = {};
    // With no known family at all a name is still given, so text styles never get an empty one.
    EXPECT_EQ(resolve_fonts(canvas).display, "Segoe UI");
}

TEST(Create, BadInputGivesNullWithNothingLeftBehind) {
    FakeShell shell;
    const EditorCallbacks callbacks = shell.callbacks();
    // The parent is only an address here, so any variable will do as one that is not null.
    int parent = 0;
    int factories_called = 0;
    auto factory = [&](int w, int h) -> std::unique_ptr<RasterCanvas> {
        ++factories_called;
        return std::make_unique<RecordingCanvas>(std::make_shared<Journal>(), w, h);
    };
    EXPECT_EQ(headless::HeadlessEditor::create(nullptr, 800, 560, 1.0f, &shell, &callbacks, factory), nullptr);
    EXPECT_EQ(headless::HeadlessEditor::create(&parent, 0, 560, 1.0f, &shell, &callbacks, factory), nullptr);
    EXPECT_EQ(headless::HeadlessEditor::create(&parent, 800, 0, 1.0f, &shell, &callbacks, factory), nullptr);
    EXPECT_EQ(headless::HeadlessEditor::create(&parent, 800, 560, 0.0f, &shell, &callbacks, factory), nullptr);
    EXPECT_EQ(headless::HeadlessEditor::create(&parent, 800, 560, -1.0f, &shell, &callbacks, factory), nullptr);
    EXPECT_EQ(headless::HeadlessEditor::create(&parent, 800, 560, 1.0f, &shell, nullptr, factory), nullptr);
    // Bad arguments are refused before a canvas is asked for.
    EXPECT_EQ(factories_called, 0);
    EXPECT_EQ(headless::HeadlessEditor::create(&parent, 800, 560, 1.0f, &shell, &callbacks,
                                               [](int, int) { return std::unique_ptr<RasterCanvas>(); }),
              nullptr);
    // Even when the factory gives no canvas, the shell has not been called yet: no snapshot was
    // taken and no action sent. A successful create takes exactly one snapshot.
    EXPECT_EQ(shell.snapshot_calls, 0);
    EXPECT_TRUE(shell.actions.empty());
    auto editor = headless::HeadlessEditor::create(&parent, 800, 560, 1.0f, &shell, &callbacks, factory);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(shell.snapshot_calls, 1);
}

}  // namespace
}  // namespace zive::editor::testing
