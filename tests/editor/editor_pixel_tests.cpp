// Frames drawn by the Cairo backend through the headless platform, held to
// the shared probe table; each state's picture is kept as a PNG in the build
// tree for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cairo_canvas.h"
#include "fake_shell.h"
#include "headless_editor.h"
#include "pixel_probes.h"

namespace zive::editor::testing {
namespace {

std::string file_name(const std::string& state) {
    std::string out;
    for (char c : state) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out + ".png";
}

probes::Rgb straight(std::uint32_t p) {
    const int a = static_cast<int>(p >> 24);
    const auto channel = [a](std::uint32_t v) {
        return a == 0 ? 0 : std::min(255, static_cast<int>((v & 0xFFu) * 255u / static_cast<std::uint32_t>(a)));
    };
    return {channel(p >> 16), channel(p >> 8), channel(p)};
}

struct Rendered {
    FakeShell shell;
    int parent = 0;
    std::unique_ptr<headless::HeadlessEditor> editor;

    explicit Rendered(const probes::ProbeState& state) {
        state.setup(shell.state);
        const bool collapsed = (shell.state.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0;
        const EditorCallbacks callbacks = shell.callbacks();
        editor = headless::HeadlessEditor::create(
            &parent, static_cast<std::uint32_t>(std::lround(800.0f * state.ui_scale)),
            static_cast<std::uint32_t>(std::lround((collapsed ? 408.0f : 560.0f) * state.ui_scale)), state.host_scale,
            &shell, &callbacks, [](int w, int h) { return cairo::create_canvas(w, h); });
        if (editor != nullptr && state.open_preset_list) {
            EditorModel& m = editor->model();
            const Point selector{890.0f * static_cast<float>(m.client_width()) / 1100.0f,
                                 37.0f * static_cast<float>(m.client_height()) / m.layout().height};
            m.left_press(selector, 0, false, 1000);
            m.left_release(selector, 1005);
        }
        if (editor != nullptr && state.drive) state.drive(editor->model(), shell.state);
    }
};

}  // namespace
}  // namespace zive::editor::testing

namespace zive::editor::probes {
void PrintTo(const ProbeState& s, std::ostream* os) { *os << s.name; }
}  // namespace zive::editor::probes

namespace zive::editor::testing {
namespace {

class PixelProbes : public ::testing::TestWithParam<probes::ProbeState> {};

TEST_P(PixelProbes, HoldOnTheCairoBackend) {
    const probes::ProbeState& state = GetParam();
    Rendered r(state);
    ASSERT_NE(r.editor, nullptr);
    const headless::Frame& frame = r.editor->present();
    ASSERT_EQ(r.editor->frames_failed(), 0);
    const float design_h = r.editor->model().layout().height;
    EXPECT_EQ(frame.width, static_cast<int>(std::lround(std::lround(800.0f * state.ui_scale) * state.host_scale)));

    std::filesystem::create_directories(ZIVE_EDITOR_ARTEFACTS);
    const std::string png = std::string(ZIVE_EDITOR_ARTEFACTS) + "/" + file_name(state.name);
    EXPECT_TRUE(cairo::write_png(frame.pixels.data(), frame.width, frame.height, frame.width, png)) << png;

    const probes::PixelReader read = [&frame](int x, int y) { return straight(frame.at(x, y)); };
    for (const probes::Probe& p : state.probes) {
        const std::string problem = probes::check_probe(p, frame.width, frame.height, design_h, read);
        EXPECT_TRUE(problem.empty()) << state.name << ": " << p.name << ": " << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(States, PixelProbes, ::testing::ValuesIn(probes::probe_states()),
                         [](const ::testing::TestParamInfo<probes::ProbeState>& p) {
                             std::string name = file_name(p.param.name);
                             return name.substr(0, name.size() - 4);
                         });

// The probes themselves must see a difference: a frame without the value
// arcs fails the probes of lit arcs.
TEST(PixelProbesCheck, ALitArcProbeFailsOnAnUnlitKnob) {
    probes::ProbeState lit;
    for (const probes::ProbeState& s : probes::probe_states()) {
        if (s.name == "knobs at 1") lit = s;
    }
    ASSERT_FALSE(lit.probes.empty());
    probes::ProbeState unlit = lit;
    unlit.setup = [](EditorSnapshot& snap) { snap.distortion = snap.filter = snap.volume = snap.dry_wet = 0.0f; };
    Rendered r(unlit);
    const headless::Frame& frame = r.editor->present();
    const probes::PixelReader read = [&frame](int x, int y) { return straight(frame.at(x, y)); };
    int failing = 0;
    for (const probes::Probe& p : lit.probes) {
        if (!probes::check_probe(p, frame.width, frame.height, 770.0f, read).empty()) ++failing;
    }
    EXPECT_GE(failing, 8) << "the lit arcs' and pointers' probes";
}

TEST(CairoText, MeasuresLetterSpacingAfterEveryCharacter) {
    std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(64, 64);
    ASSERT_NE(canvas, nullptr);
    TextStyle style{"Open Sans", 12.0f, 400, 0.0f, TextAlign::leading};
    const float plain = canvas->create_text("ABCD", style, 200, 26)->width();
    style.letter_spacing = 5.0f;
    auto spaced = canvas->create_text("ABCD", style, 200, 26);
    EXPECT_NEAR(spaced->width(), plain + 4 * 5.0f, 0.05f);
    // The ink of the first character starts where it did without spacing.
    style.letter_spacing = 0.0f;
    EXPECT_NEAR(spaced->ink_bounds().left, canvas->create_text("ABCD", style, 200, 26)->ink_bounds().left, 0.05f);
}

TEST(CairoText, HitTestsCharactersOfASingleLine) {
    std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(64, 64);
    const TextStyle style{"Open Sans", 12.0f, 500, 0.0f, TextAlign::trailing};
    auto layout = canvas->create_text("Marrowby, Someone", style, 150, 24);
    const float w = layout->width();
    const float left = 150.0f - w;
    EXPECT_EQ(layout->character_at({left + 1.0f, 12.0f}), 0);
    EXPECT_EQ(layout->character_at({149.0f, 12.0f}), 16);
    EXPECT_EQ(layout->character_at({left - 2.0f, 12.0f}), -1);
    EXPECT_EQ(layout->character_at({left + 1.0f, 30.0f}), -1);
    // Walking right never goes back a character.
    int last = 0;
    for (float x = left + 0.5f; x < 150.0f; x += 0.5f) {
        const int c = layout->character_at({x, 12.0f});
        ASSERT_GE(c, last);
        last = c;
    }
}

TEST(CairoCanvas, OffscreenBitmapsAndUploadsDrawWhereAsked) {
    std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(40, 20);
    std::unique_ptr<OffscreenCanvas> off = canvas->create_offscreen(10, 10);
    ASSERT_NE(off, nullptr);
    off->begin_draw();
    off->clear(rgb(255, 0, 0));
    ASSERT_TRUE(off->end_draw());
    std::unique_ptr<Bitmap> red = off->take_bitmap();
    std::unique_ptr<Bitmap> blue = canvas->create_bitmap(2, 2);
    const std::uint32_t pixels[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
    ASSERT_TRUE(canvas->upload(*blue, pixels, 2));
    canvas->begin_draw();
    canvas->clear(rgb(0, 0, 0));
    canvas->draw_bitmap(*red, {0, 0, 20, 20}, 1.0f, Interpolation::nearest);
    canvas->draw_bitmap(*blue, {20, 0, 40, 20}, 0.5f, Interpolation::linear);
    ASSERT_TRUE(canvas->end_draw());
    const auto at = [&](int x, int y) { return canvas->pixels()[y * canvas->stride() + x]; };
    EXPECT_EQ(at(10, 10), 0xFFFF0000u);
    EXPECT_EQ(straight(at(30, 10)).b, 128);
    EXPECT_EQ(straight(at(30, 10)).r, 0);
}

// Surfaces' memory is reused while an editor draws, and handed back once no
// surface is left, so a closed editor leaves no frames in the host.
TEST(CairoCanvas, SurfaceMemoryIsKeptWhileDrawingAndFreedWhenAllAreGone) {
    ASSERT_EQ(cairo::pooled_pixel_bytes(), 0u) << "an earlier test left a surface";
    {
        std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(800, 560);
        ASSERT_NE(canvas, nullptr);
        for (int round = 0; round < 3; ++round) {
            std::unique_ptr<OffscreenCanvas> off = canvas->create_offscreen(300, 200);
            ASSERT_NE(off, nullptr);
            off->begin_draw();
            off->clear(rgb(10, 20, 30));
            ASSERT_TRUE(off->end_draw());
            std::unique_ptr<Bitmap> b = off->take_bitmap();
            ASSERT_NE(b, nullptr);
        }
        EXPECT_GE(cairo::pooled_pixel_bytes(), 300u * 200u * 4u) << "a released surface's memory is kept";
        EXPECT_LT(cairo::pooled_pixel_bytes(), 2u * 300u * 200u * 4u) << "and reused, not piled up";
    }
    EXPECT_EQ(cairo::pooled_pixel_bytes(), 0u);
}

// Long polylines (the traces) are stroked and filled by the canvas's own
// rasterisers, short ones by Cairo. The same shape drawn both ways, once as
// one segment and once cut into many collinear pieces, must show the same
// pixels, inside a pixel-aligned clip and not outside it.
struct ShapeCase {
    const char* name;
    Point from, to;
    float width;  // 0: the fill of a thin quadrilateral along the line
    float alpha;
    float scale;
};

TEST(CairoCanvas, LongPolylinesLookLikeTheirShortTwins) {
    const ShapeCase cases[] = {
        {"faint wide stroke, shallow", {6.0f, 20.0f}, {90.0f, 34.0f}, 13.0f, 0.16f, 0.72727f},
        {"faint stroke, steep", {40.0f, 4.0f}, {52.0f, 60.0f}, 5.5f, 0.085f, 1.41818f},
        {"faint stroke, level, scaled", {5.0f, 30.5f}, {95.0f, 30.5f}, 9.0f, 0.2f, 1.3f},
        {"fill of a slanted band", {8.0f, 10.0f}, {92.0f, 50.0f}, 0.0f, 0.6f, 0.72727f},
        {"fill of a steep band, scaled", {30.0f, 2.0f}, {60.0f, 58.0f}, 0.0f, 1.0f, 1.41818f},
    };
    constexpr int pieces = 40;
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = static_cast<int>(std::ceil(100.0f * c.scale));
        const int h = static_cast<int>(std::ceil(64.0f * c.scale));
        // The clip cuts the shape: on whole pixels, inside the surface.
        const Rect clip{0.0f, 0.0f, std::floor(70.0f * c.scale) / c.scale, static_cast<float>(h) / c.scale};
        const auto draw = [&](int n) {
            std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(w, h);
            canvas->begin_draw();
            canvas->clear(rgb(23, 24, 26));
            canvas->set_transform(Transform::scale(c.scale, c.scale));
            canvas->push_clip(clip);
            const Colour colour = rgb(255, 138, 99, c.alpha);
            Path p;
            const auto along = [&](float t) {
                return Point{c.from.x + (c.to.x - c.from.x) * t, c.from.y + (c.to.y - c.from.y) * t};
            };
            if (c.width > 0.0f) {
                p.move_to(c.from);
                for (int i = 1; i <= n; ++i) p.line_to(along(static_cast<float>(i) / static_cast<float>(n)));
                canvas->stroke_path(p, Brush::solid(colour), StrokeStyle::round(c.width));
            } else {
                // Out along one edge and back along the other, 3 units apart.
                p.move_to(c.from);
                for (int i = 1; i <= n; ++i) p.line_to(along(static_cast<float>(i) / static_cast<float>(n)));
                for (int i = n; i >= 0; --i) {
                    const Point q = along(static_cast<float>(i) / static_cast<float>(n));
                    p.line_to({q.x + 3.0f, q.y});
                }
                p.close();
                canvas->fill_path(p, Brush::solid(colour));
            }
            canvas->pop_clip();
            EXPECT_TRUE(canvas->end_draw());
            return std::vector<std::uint32_t>(canvas->pixels(), canvas->pixels() + canvas->stride() * h);
        };
        const std::vector<std::uint32_t> cairo_pixels = draw(1);
        const std::vector<std::uint32_t> own_pixels = draw(pieces);
        const int stride = static_cast<int>(cairo_pixels.size()) / h;
        int worst = 0;
        int lit = 0;
        bool outside_clip_untouched = true;
        const std::uint32_t fill = cairo_pixels[0];
        const int clip_right = static_cast<int>(std::lround(clip.right * c.scale));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint32_t a = cairo_pixels[static_cast<std::size_t>(y * stride + x)];
                const std::uint32_t b = own_pixels[static_cast<std::size_t>(y * stride + x)];
                for (int shift = 0; shift < 32; shift += 8) {
                    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFFu) -
                                                     static_cast<int>((b >> shift) & 0xFFu)));
                }
                if (b != fill) ++lit;
                if (x >= clip_right && b != fill) outside_clip_untouched = false;
            }
        }
        EXPECT_GT(lit, 50) << "the shape was drawn";
        EXPECT_TRUE(outside_clip_untouched);
        // Cairo samples coverage in 15 rows per pixel: up to 1/30 off the
        // exact area the canvas computes.
        EXPECT_LE(worst, 9) << "largest channel difference from Cairo's own";
        
    }
}

// Strong round strokes of long polylines take the coverage of the union of
// their pieces, where the path bends and where two parts of it run within a
// pixel of each other (a quiet trace's two edges), as Cairo draws them.
// Cairo's own picture of the same path is had by a clip off the pixel grid
// that cuts nothing.
struct OutlineCase {
    const char* name;
    float width;
    float alpha;
    float scale;
    std::vector<Point> points;
    bool closed;
};

std::vector<Point> zigzag(float x0, float y0, float step, float rise, int n) {
    std::vector<Point> p;
    for (int i = 0; i <= n; ++i) p.push_back({x0 + step * static_cast<float>(i), y0 + (i % 2 ? rise : 0.0f)});
    return p;
}

// A trace's figure: the maxima rightwards, the minima back, `gap` apart.
std::vector<Point> figure(float gap, float amplitude, float rate) {
    std::vector<Point> p;
    constexpr int n = 60;
    const auto y = [&](int k) { return 30.0f + amplitude * std::sin(rate * static_cast<float>(k)); };
    for (int k = 0; k < n; ++k) p.push_back({4.0f + 1.5f * static_cast<float>(k), y(k) - 0.5f * gap});
    for (int k = n - 1; k >= 0; --k) p.push_back({4.0f + 1.5f * static_cast<float>(k), y(k) + 0.5f * gap});
    return p;
}

// Two sines crossing each other: a figure whose edges swap over.
std::vector<Point> crossing() {
    std::vector<Point> p;
    constexpr int n = 60;
    for (int k = 0; k < n; ++k) p.push_back({4.0f + 1.5f * k, 30.0f + 6.0f * std::sin(0.2f * k)});
    for (int k = n - 1; k >= 0; --k) p.push_back({4.0f + 1.5f * k, 30.0f - 6.0f * std::sin(0.2f * k)});
    return p;
}

TEST(CairoCanvas, StrongLongStrokesLookAsCairoDrawsThem) {
    const OutlineCase cases[] = {
        {"zigzag, sharp bends", 1.15f, 1.0f, 1.0f, zigzag(6.0f, 20.0f, 2.0f, 9.0f, 40), false},
        {"zigzag, shallow bends, scaled", 0.85f, 1.0f, 1.3f, zigzag(4.0f, 30.0f, 2.7f, 1.3f, 32), false},
        {"quiet figure, edges 0.3 apart", 0.85f, 1.0f, 1.0f, figure(0.3f, 0.6f, 0.5f), true},
        {"quiet figure, edges 0.9 apart", 1.15f, 1.0f, 1.0f, figure(0.9f, 0.4f, 0.3f), true},
        {"quiet figure, bypassed, scaled", 1.15f, 0.72f, 1.41818f, figure(0.5f, 1.0f, 0.7f), true},
        {"steep figure", 1.15f, 1.0f, 0.72727f, figure(4.0f, 22.0f, 0.25f), true},
        {"edges crossing over", 0.85f, 1.0f, 1.0f, crossing(), true},
        {"quiet figure, scale 2.6", 0.85f, 1.0f, 2.6f, figure(0.05f, 0.3f, 0.2f), true},
        {"zigzag, shallow bends, scale 2.6", 1.15f, 1.0f, 2.6f, zigzag(4.0f, 30.0f, 2.7f, 0.3f, 32), false},
    };
    for (const OutlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.points.size(), 33u) << "long enough for the canvas's own raster";
        const int w = static_cast<int>(std::ceil(100.0f * c.scale));
        const int h = static_cast<int>(std::ceil(64.0f * c.scale));
        // The clip cuts the path on whole pixels.
        const Rect clip{0.0f, 0.0f, std::floor(60.0f * c.scale) / c.scale, static_cast<float>(h) / c.scale};
        const auto draw = [&](bool by_cairo) {
            std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(w, h);
            canvas->begin_draw();
            canvas->clear(rgb(23, 24, 26));
            canvas->set_transform(Transform::scale(c.scale, c.scale));
            canvas->push_clip(clip);
            if (by_cairo) canvas->push_clip(Rect{-0.25f, -0.25f, 200.25f, 100.25f});
            Path p;
            p.move_to(c.points[0]);
            for (std::size_t i = 1; i < c.points.size(); ++i) p.line_to(c.points[i]);
            if (c.closed) p.close();
            canvas->stroke_path(p, Brush::solid(rgb(255, 138, 99, c.alpha)), StrokeStyle::round(c.width));
            if (by_cairo) canvas->pop_clip();
            canvas->pop_clip();
            EXPECT_TRUE(canvas->end_draw());
            return std::vector<std::uint32_t>(canvas->pixels(), canvas->pixels() + canvas->stride() * h);
        };
        const std::vector<std::uint32_t> cairo_pixels = draw(true);
        const std::vector<std::uint32_t> own_pixels = draw(false);
        const int stride = static_cast<int>(cairo_pixels.size()) / h;
        const std::uint32_t ground = cairo_pixels[static_cast<std::size_t>((h - 1) * stride + w - 1)];
        const int clip_right = static_cast<int>(std::lround(clip.right * c.scale));
        int worst = 0;
        int lit = 0;
        bool outside_clip_untouched = true;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint32_t a = cairo_pixels[static_cast<std::size_t>(y * stride + x)];
                const std::uint32_t b = own_pixels[static_cast<std::size_t>(y * stride + x)];
                for (int shift = 0; shift < 32; shift += 8) {
                    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFFu) -
                                                     static_cast<int>((b >> shift) & 0xFFu)));
                }
                if (b != ground) ++lit;
                if (x >= clip_right && b != ground) outside_clip_untouched = false;
            }
        }
        EXPECT_GT(lit, 50) << "the path was drawn";
        EXPECT_TRUE(outside_clip_untouched);
        EXPECT_LE(worst, 9) << "largest channel difference from Cairo's own";
    }
}

TEST(CairoCanvas, UnbalancedClipsFailTheFrame) {
    std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(8, 8);
    canvas->begin_draw();
    canvas->push_clip(Rect{0, 0, 4, 4});
    EXPECT_FALSE(canvas->end_draw());
    canvas->begin_draw();
    EXPECT_TRUE(canvas->end_draw());
}

}  // namespace
}  // namespace zive::editor::testing

namespace zive::editor::testing {
namespace {

// A frame that only redraws the dragged knob shows the same pixels as one
// drawn whole.
TEST(PartialRedraw, AKnobDragGivesTheSamePixelsAsAFullFrame) {
    probes::ProbeState state;
    state.name = "drag";
    state.setup = [](EditorSnapshot& s) { s.filter = 0.3f; };
    Rendered dragged(state);
    dragged.editor->present();
    EditorModel& m = dragged.editor->model();
    const auto at = [&m](float x, float y) {
        return Point{x * static_cast<float>(m.client_width()) / 1100.0f, y * static_cast<float>(m.client_height()) / 770.0f};
    };
    m.left_press(at(416.625f, 541.75f), 0, false, 1000);
    m.mouse_move(at(416.625f, 497.75f), 0, 1005); // +0.2
    dragged.editor->tick(1010);
    m.mouse_move(at(416.625f, 475.75f), 0, 1020); // +0.3
    dragged.editor->tick(1025);
    const Rect area = m.painted_area();
    EXPECT_LT(area.width(), 200.0f) << "only the knob was redrawn";
    const headless::Frame& partial = dragged.editor->frame();

    state.setup = [&m](EditorSnapshot& s) { s.filter = m.snapshot().filter; };
    Rendered whole(state);
    whole.editor->model().mouse_move(at(416.625f, 475.75f), 0, 1000); // the same hover
    const headless::Frame& full = whole.editor->present();
    ASSERT_EQ(full.pixels.size(), partial.pixels.size());
    // The dragged face is composed from its cached layers, the fresh one
    // drawn whole: they agree up to the rounding of 8-bit layers.
    int worst = 0;
    for (std::size_t i = 0; i < full.pixels.size(); ++i) {
        for (int shift : {0, 8, 16, 24}) {
            worst = std::max(worst, std::abs(static_cast<int>((full.pixels[i] >> shift) & 0xFFu) -
                                             static_cast<int>((partial.pixels[i] >> shift) & 0xFFu)));
        }
    }
    EXPECT_LE(worst, 3);
}

// A tick that brings the waveform new columns and changes nothing else
// repaints the view panel's area alone, and the frame then shows what one
// drawn whole shows; anything else changed in the same tick repaints the
// whole frame.
struct ViewTickCase {
    const char* name;
    float host_scale;
    std::uint32_t flags;
    // Besides the new columns, in the same tick (nothing when null).
    std::function<void(EditorModel&, EditorSnapshot&)> also;
};

void scope_columns(EditorSnapshot& s, int f) {
    s.waveform_has_data = 1;
    s.waveform_active = 1;
    for (int k = 0; k < NATIVE_EDITOR_SCOPE_COLUMNS; ++k) {
        const float v = 0.7f * std::sin(0.09f * static_cast<float>(k + 5 * f));
        s.in_max[k] = 0.3f * v + 0.004f;
        s.in_min[k] = 0.3f * v - 0.004f;
        s.out_max[k] = v + 0.05f;
        s.out_min[k] = v - 0.05f;
    }
}

TEST(PartialRedraw, NewScopeColumnsRepaintOnlyTheViewPanel) {
    const auto design_point = [](EditorModel& m, float x, float y) {
        return Point{x * static_cast<float>(m.client_width()) / 1100.0f,
                     y * static_cast<float>(m.client_height()) / m.layout().height};
    };
    const ViewTickCase cases[] = {
        {"new columns", 1.0f, 0u, nullptr},
        {"new columns, host scale 1.5", 1.5f, 0u, nullptr},
        {"new columns, collapsed", 1.0f, EDITOR_FLAG_SCOPE_COLLAPSED | EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED, nullptr},
        {"and a knob's value", 1.0f, 0u, [](EditorModel&, EditorSnapshot& s) { s.filter = 0.8f; }},
        {"and bypass", 1.0f, 0u, [](EditorModel&, EditorSnapshot& s) { s.bypass = 1.0f; }},
        {"and the mouse onto a knob", 1.0f, 0u,
         [&](EditorModel& m, EditorSnapshot&) { m.mouse_move(design_point(m, 416.625f, 541.75f), 0, 1012); }},
        {"and the preset list opened", 1.0f, 0u,
         [&](EditorModel& m, EditorSnapshot&) {
             m.left_press(design_point(m, 890.0f, 37.0f), 0, false, 1011);
             m.left_release(design_point(m, 890.0f, 37.0f), 1012);
         }},
    };
    for (const ViewTickCase& c : cases) {
        SCOPED_TRACE(c.name);
        probes::ProbeState state;
        state.name = c.name;
        state.host_scale = c.host_scale;
        state.setup = [&c](EditorSnapshot& s) {
            s.flags |= c.flags;
            scope_columns(s, 0);
        };
        Rendered ticked(state);
        ASSERT_NE(ticked.editor, nullptr);
        ticked.editor->present();
        EditorModel& m = ticked.editor->model();
        const int frames = ticked.editor->frames_rendered();
        scope_columns(ticked.shell.state, 1);
        if (c.also) c.also(m, ticked.shell.state);
        ticked.editor->tick(1015);
        ASSERT_EQ(ticked.editor->frames_rendered(), frames + 1) << "the tick drew a frame";
        const Rect area = m.painted_area();
        const float sx = static_cast<float>(m.client_width()) / 1100.0f;
        const float sy = static_cast<float>(m.client_height()) / m.layout().height;
        const Rect panel = m.layout().view_panel;
        const Rect client{0.0f, 0.0f, static_cast<float>(m.client_width()), static_cast<float>(m.client_height())};
        if (c.also) {
            EXPECT_EQ(area, client) << "the whole frame";
            continue;
        }
        EXPECT_LE(area.left, panel.left * sx);
        EXPECT_LE(area.top, panel.top * sy);
        EXPECT_GE(area.right, panel.right * sx);
        EXPECT_GE(area.bottom, panel.bottom * sy);
        EXPECT_LE(area.height(), panel.height() * sy + 2.0f) << "the panel's area and no more";
        EXPECT_LE(area.width(), panel.width() * sx + 2.0f);

        // The same state drawn whole by an editor that has shown nothing else.
        probes::ProbeState fresh = state;
        const EditorSnapshot now = ticked.shell.state;
        fresh.setup = [&now](EditorSnapshot& s) { s = now; };
        Rendered whole(fresh);
        ASSERT_NE(whole.editor, nullptr);
        whole.editor->tick(1015); // the traces show from the first tick with data
        ASSERT_EQ(whole.editor->frames_rendered(), 1);
        const headless::Frame& full = whole.editor->frame();
        const headless::Frame& partial = ticked.editor->frame();
        ASSERT_EQ(full.pixels.size(), partial.pixels.size());
        int worst = 0;
        for (std::size_t i = 0; i < full.pixels.size(); ++i) {
            for (int shift : {0, 8, 16, 24}) {
                worst = std::max(worst, std::abs(static_cast<int>((full.pixels[i] >> shift) & 0xFFu) -
                                                 static_cast<int>((partial.pixels[i] >> shift) & 0xFFu)));
            }
        }
        EXPECT_EQ(worst, 0) << "the same pixels as a frame drawn whole";
    }
}

}  // namespace
}  // namespace zive::editor::testing

namespace zive::editor::testing {
namespace {

// A Cairo canvas that makes no offscreen surfaces, so the editor draws
// every cached layer straight into the frame.
class WithoutCaches final : public RasterCanvas {
public:
    WithoutCaches(int w, int h) : inner_(cairo::create_canvas(w, h)) {}
    int pixel_width() const override { return inner_->pixel_width(); }
    int pixel_height() const override { return inner_->pixel_height(); }
    void begin_draw() override { inner_->begin_draw(); }
    bool end_draw() override { return inner_->end_draw(); }
    void clear(Colour c) override { inner_->clear(c); }
    void set_transform(const Transform& t) override { inner_->set_transform(t); }
    Transform transform() const override { return inner_->transform(); }
    void fill_rect(const Rect& r, const Brush& b) override { inner_->fill_rect(r, b); }
    void fill_rounded_rect(const Rect& r, float x, float y, const Brush& b) override { inner_->fill_rounded_rect(r, x, y, b); }
    void stroke_rounded_rect(const Rect& r, float x, float y, const Brush& b, StrokeStyle s) override {
        inner_->stroke_rounded_rect(r, x, y, b, s);
    }
    void fill_ellipse(Point c, float rx, float ry, const Brush& b) override { inner_->fill_ellipse(c, rx, ry, b); }
    void draw_line(Point a, Point b, const Brush& brush, StrokeStyle s) override { inner_->draw_line(a, b, brush, s); }
    void fill_path(const Path& p, const Brush& b) override { inner_->fill_path(p, b); }
    void stroke_path(const Path& p, const Brush& b, StrokeStyle s) override { inner_->stroke_path(p, b, s); }
    void push_clip(const Rect& r) override { inner_->push_clip(r); }
    void push_clip(const Path& p) override { inner_->push_clip(p); }
    void pop_clip() override { inner_->pop_clip(); }
    void push_layer(float o) override { inner_->push_layer(o); }
    void pop_layer() override { inner_->pop_layer(); }
    bool has_font_family(std::string_view f) override { return inner_->has_font_family(f); }
    std::unique_ptr<TextLayout> create_text(std::string_view t, const TextStyle& s, float w, float h,
                                            std::span<const TextColourRun> r) override {
        return inner_->create_text(t, s, w, h, r);
    }
    void draw_text(const TextLayout& l, Point o, Colour c) override { inner_->draw_text(l, o, c); }
    std::unique_ptr<OffscreenCanvas> create_offscreen(int, int) override { return nullptr; }
    std::unique_ptr<Bitmap> create_bitmap(int w, int h) override { return inner_->create_bitmap(w, h); }
    bool upload(Bitmap& b, const std::uint32_t* p, int s) override { return inner_->upload(b, p, s); }
    void draw_bitmap(const Bitmap& b, const Rect& d, float o, Interpolation i) override { inner_->draw_bitmap(b, d, o, i); }
    const std::uint32_t* pixels() const override { return inner_->pixels(); }
    int stride() const override { return inner_->stride(); }

private:
    std::unique_ptr<RasterCanvas> inner_;
};

// The caches (background, knob faces and their fixed layers) show what
// drawing everything straight into the frame shows, up to the rounding of
// the intermediate 8-bit pixels.
TEST(Caches, ShowTheSamePictureAsDrawingDirectly) {
    for (float scale : {1.0f, 1.3f}) {
        FakeShell shell;
        shell.state.ui_scale = scale;
        shell.state.distortion = 0.3f;
        shell.state.volume = 0.0f;
        int parent = 0;
        const EditorCallbacks callbacks = shell.callbacks();
        const auto w = static_cast<std::uint32_t>(std::lround(800.0f * scale));
        const auto h = static_cast<std::uint32_t>(std::lround(560.0f * scale));
        auto cached = headless::HeadlessEditor::create(&parent, w, h, 1.0f, &shell, &callbacks,
                                                       [](int cw, int ch) { return cairo::create_canvas(cw, ch); });
        auto direct = headless::HeadlessEditor::create(
            &parent, w, h, 1.0f, &shell, &callbacks,
            [](int cw, int ch) { return std::make_unique<WithoutCaches>(cw, ch); });
        const headless::Frame& a = cached->present();
        const headless::Frame& b = direct->present();
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        int worst = 0;
        int off_by_more_than_one = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) {
            for (int shift : {0, 8, 16}) {
                const int d = std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xFFu) -
                                       static_cast<int>((b.pixels[i] >> shift) & 0xFFu));
                worst = std::max(worst, d);
                off_by_more_than_one += d > 1 ? 1 : 0;
            }
        }
        EXPECT_LE(worst, 3) << "scale " << scale;
        EXPECT_LT(off_by_more_than_one, static_cast<int>(a.pixels.size() / 200)) << "scale " << scale;
    }
}

}  // namespace
}  // namespace zive::editor::testing
