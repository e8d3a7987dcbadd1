// Frames drawn by the Cairo backend through the headless platform, held to
// the shared probe table; each state's picture is kept as a PNG in the build
// tree for a person to look at.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cairo_canvas.h"
#include "fake_shell.h"
#include "gradient_painter.h"
#include "headless_editor.h"
#include "paint.h"
#include "pixel_probes.h"
#include "shape_raster.h"
#include "theme.h"

namespace zive::editor::testing {
namespace {

// Draws editor states, shapes and text into memory and judges the pixels. Rendered builds an
// editor over a fake shell for one probe state, and the probe, partial-redraw and cache tests read
// its frames. The canvas tests draw the same shape twice through ClippedPicture, once by the
// canvas's own rasterisers and once by Cairo, or set it against coverage sampled from the exact
// geometry. Tolerances follow from how each side samples or rounds, and most comparisons also
// count lit pixels, so that two empty pictures cannot pass.
std::string file_name(const std::string& state) {
    std::string out;
    for (char c : state) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out + ".png";
}

// Turns a premultiplied ARGB pixel into straight colour: 0x80400000 has alpha 128 and red 64,
// which gives 64 * 255 / 128 = 127. Alpha 0 has no colour to recover and yields black without
// dividing. The limit of 255 catches a channel that rounding left above its alpha.
probes::Rgb straight(std::uint32_t p) {
    const int a = static_cast<int>(p >> 24);
    const auto channel = [a](std::uint32_t v) {
        return a == 0 ? 0 : std::min(255, static_cast<int>((v & 0xFFu) * 255u / static_cast<std::uint32_t>(a)));
    };
    return {channel(p >> 16), channel(p >> 8), channel(p)};
}

// The shell is declared before the editor and so is destroyed after it. That order matters,
// because an editor that goes away may still send the ends of open gestures to the shell.
struct Rendered {
    FakeShell shell;
    int parent = 0;
    std::unique_ptr<headless::HeadlessEditor> editor;

    explicit Rendered(const probes::ProbeState& state) {
        // Changes the shell's state before the editor exists, so that the first frame already
        // shows it.
        state.setup(shell.state);
        const bool collapsed = (shell.state.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0;
        const EditorCallbacks callbacks = shell.callbacks();
        // The size handed in is in client pixels before the host's scale: a ui_scale of 1.3 gives
        // 1040 x 728, or 1040 x 530 when collapsed. The host's scale goes in separately and
        // enlarges the frame, not the client.
        editor = headless::HeadlessEditor::create(
            &parent, static_cast<std::uint32_t>(std::lround(800.0f * state.ui_scale)),
            static_cast<std::uint32_t>(std::lround((collapsed ? 408.0f : 560.0f) * state.ui_scale)), state.host_scale,
            &shell, &callbacks, [](int w, int h) { return cairo::create_canvas(w, h); });
        if (editor != nullptr && state.open_preset_list) {
            EditorModel& m = editor->model();
            // The selector's point in client pixels. The height divides by the layout's own
            // height, since a collapsed editor is 561 units high and not 770; at 800 x 560 the
            // point is about (647, 27).
            const Point selector{890.0f * static_cast<float>(m.client_width()) / 1100.0f,
                                 37.0f * static_cast<float>(m.client_height()) / m.layout().height};
            m.left_press(selector, 0, false, 1000);
            // The list opens on a complete click, so the press needs its release on the same
            // control.
            m.left_release(selector, 1005);
        }
        // Runs last, on an editor that is open and may already show the list, so a state can add
        // mouse moves or ticks of its own.
        if (editor != nullptr && state.drive) state.drive(editor->model(), shell.state);
    }
};

}  // namespace
}  // namespace zive::editor::testing

namespace zive::editor::probes {
// Stands in the type's own namespace because GoogleTest finds it by argument-dependent lookup; in
// the testing namespace it would not be seen.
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
    // Rounded in two steps, as the size comes about: first the client's width for the ui scale,
    // then the frame's for the host's scale. A single rounding of the whole product can differ by
    // a pixel.
    EXPECT_EQ(frame.width, static_cast<int>(std::lround(std::lround(800.0f * state.ui_scale) * state.host_scale)));

    // Does nothing when the directory is already there, so each state can call it.
    std::filesystem::create_directories(ZIVE_EDITOR_ARTEFACTS);
    const std::string png = std::string(ZIVE_EDITOR_ARTEFACTS) + "/" + file_name(state.name);
    // Written before the probes are checked, so the picture of a failing state is there to look
    // at. The frame's rows are packed, hence the width passed again as the stride.
    EXPECT_TRUE(cairo::write_png(frame.pixels.data(), frame.width, frame.height, frame.width, png)) << png;

    // The frame's pixels are premultiplied while probes speak of straight colours, so each read
    // passes through straight().
    const probes::PixelReader read = [&frame](int x, int y) { return straight(frame.at(x, y)); };
    for (const probes::Probe& p : state.probes) {
        // An empty string means that the probe holds; otherwise the text says what was found. The
        // loop goes on after a failure, so one run reports each failing probe of the state.
        const std::string problem = probes::check_probe(p, frame.width, frame.height, design_h, read);
        EXPECT_TRUE(problem.empty()) << state.name << ": " << p.name << ": " << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(States, PixelProbes, ::testing::ValuesIn(probes::probe_states()),
                         [](const ::testing::TestParamInfo<probes::ProbeState>& p) {
                             std::string name = file_name(p.param.name);
                             // Cuts off the four characters of ".png"; what is left has only
                             // letters, digits and underscores, as GoogleTest demands of a
                             // parameter's name.
                             return name.substr(0, name.size() - 4);
                         });

// The probes themselves must see a difference: a frame without the value
// arcs fails the probes of lit arcs.
TEST(PixelProbesCheck, ALitArcProbeFailsOnAnUnlitKnob) {
    probes::ProbeState lit;
    for (const probes::ProbeState& s : probes::probe_states()) {
        // The state is found by its name. If it were renamed in the shared table, lit would keep
        // no probes and the assertion below would stop the test, where the count of failures would
        // otherwise be misleading.
        if (s.name == "knobs at 1") lit = s;
    }
    ASSERT_FALSE(lit.probes.empty());
    probes::ProbeState unlit = lit;
    // Replaces the state's setup altogether: the four knobs at 0 are the difference, while the
    // probes applied below are still those of the knobs at 1.
    unlit.setup = [](EditorSnapshot& snap) { snap.distortion = snap.filter = snap.volume = snap.dry_wet = 0.0f; };
    Rendered r(unlit);
    const headless::Frame& frame = r.editor->present();
    const probes::PixelReader read = [&frame](int x, int y) { return straight(frame.at(x, y)); };
    int failing = 0;
    for (const probes::Probe& p : lit.probes) {
        // Here a probe that reports a problem is the good outcome. Probes of places that look
        // alike in both states may still hold, so a minimum of failures is asked for and not a
        // failure of each one.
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
    // Four characters give four gaps, 4 * 5 = 20 units: the spacing also follows the last
    // character, although nothing comes after it.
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
    // The text is aligned to the trailing edge of a box 150 wide, so its first character starts at
    // 150 minus the text's width.
    const float left = 150.0f - w;
    EXPECT_EQ(layout->character_at({left + 1.0f, 12.0f}), 0);
    // The string has 17 characters, so the last one has index 16.
    EXPECT_EQ(layout->character_at({149.0f, 12.0f}), 16);
    EXPECT_EQ(layout->character_at({left - 2.0f, 12.0f}), -1);
    // A point below the box's 24 units misses even though its x is over the first character: -1 is
    // the answer for a miss in either direction.
    EXPECT_EQ(layout->character_at({left + 1.0f, 30.0f}), -1);
    // Walking right never goes back a character.
    int last = 0;
    for (float x = left + 0.5f; x < 150.0f; x += 0.5f) {
        const int c = layout->character_at({x, 12.0f});
        // Starting at 0 also catches a miss in the middle of the text, since -1 would be smaller
        // than any earlier result.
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
    // The bitmap is taken only after end_draw has succeeded, when the red is certain to be in it.
    std::unique_ptr<Bitmap> red = off->take_bitmap();
    std::unique_ptr<Bitmap> blue = canvas->create_bitmap(2, 2);
    const std::uint32_t pixels[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
    // The last argument counts pixels from one row to the next, not bytes: 2 for a bitmap 2 wide.
    ASSERT_TRUE(canvas->upload(*blue, pixels, 2));
    canvas->begin_draw();
    canvas->clear(rgb(0, 0, 0));
    canvas->draw_bitmap(*red, {0, 0, 20, 20}, 1.0f, Interpolation::nearest);
    canvas->draw_bitmap(*blue, {20, 0, 40, 20}, 0.5f, Interpolation::linear);
    ASSERT_TRUE(canvas->end_draw());
    // Rows are stepped by the canvas's stride, which may be larger than its width.
    const auto at = [&](int x, int y) { return canvas->pixels()[y * canvas->stride() + x]; };
    EXPECT_EQ(at(10, 10), 0xFFFF0000u);
    // Full blue at an opacity of 0.5 over black: 255 * 0.5 = 127.5, rounded up to 128. The point
    // is the middle of the drawn area, away from the edges that linear filtering could soften.
    EXPECT_EQ(straight(at(30, 10)).b, 128);
    EXPECT_EQ(straight(at(30, 10)).r, 0);
}

// Surfaces' memory is reused while an editor draws, and handed back once no
// surface is left, so a closed editor leaves no frames in the host.
TEST(CairoCanvas, SurfaceMemoryIsKeptWhileDrawingAndFreedWhenAllAreGone) {
    // The pool is shared by the whole process, so the byte counts below mean something only when
    // no earlier test still holds a surface.
    ASSERT_EQ(cairo::pooled_pixel_bytes(), 0u) << "an earlier test left a surface";
    {
        std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(800, 560);
        ASSERT_NE(canvas, nullptr);
        for (int round = 0; round < 3; ++round) {
            // Each round lets go of its surface and its bitmap at the closing brace, so the next
            // round can take over their memory.
            std::unique_ptr<OffscreenCanvas> off = canvas->create_offscreen(300, 200);
            ASSERT_NE(off, nullptr);
            off->begin_draw();
            off->clear(rgb(10, 20, 30));
            ASSERT_TRUE(off->end_draw());
            std::unique_ptr<Bitmap> b = off->take_bitmap();
            ASSERT_NE(b, nullptr);
        }
        EXPECT_GE(cairo::pooled_pixel_bytes(), 300u * 200u * 4u) << "a released surface's memory is kept";
        // One 300 x 200 surface is 240000 bytes. Three rounds without reuse would leave 720000, so
        // staying below 480000 shows that one block served them. The live 800 x 560 canvas,
        // 1792000 bytes by itself, is evidently not counted.
        EXPECT_LT(cairo::pooled_pixel_bytes(), 2u * 300u * 200u * 4u) << "and reused, not piled up";
    }
    // The block above has closed, so the canvas, the last surface, is gone as well and the pool
    // must be empty.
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

// A canvas `units_wide` x `units_high` design units at `scale`, filled with
// the background, with a clip on whole pixels that ends `clip_at` units from
// the left: what `draw` leaves there, row after row.
struct ClippedPicture {
    // The clip's right edge is moved back to a whole pixel: at scale 0.72727 a clip at 70 units
    // falls on pixel 50.9 and becomes pixel 50, or 68.75 units. Pixels from clip_right on must
    // then stay exactly the ground colour, with no partly covered column in between. Members are
    // initialised in the order of their declaration, so scale, width and height must stay ahead of
    // clip, and clip ahead of clip_right.
    ClippedPicture(float s, float units_wide, float units_high, float clip_at)
        : scale(s), width(static_cast<int>(std::ceil(units_wide * s))),
          height(static_cast<int>(std::ceil(units_high * s))),
          clip{0.0f, 0.0f, std::floor(clip_at * s) / s, static_cast<float>(height) / s},
          clip_right(static_cast<int>(std::lround(clip.right * s))) {}

    float scale;
    int width, height;
    Rect clip;
    int clip_right;

    template <class Draw>
    std::vector<std::uint32_t> pixels(Colour background, Draw draw) const {
        std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(width, height);
        canvas->begin_draw();
        // Clears before the clip is set, so the part outside the clip holds the ground colour that
        // the comparisons expect there.
        canvas->clear(background);
        canvas->set_transform(Transform::scale(scale, scale));
        // The transform is already in force, so the clip is given in design units like the shapes
        // that draw adds.
        canvas->push_clip(clip);
        draw(*canvas);
        canvas->pop_clip();
        EXPECT_TRUE(canvas->end_draw());
        std::vector<std::uint32_t> out;
        for (int y = 0; y < height; ++y) {
            // Copies width pixels out of each row of stride pixels. The result is packed, and
            // callers index it as y * width + x.
            out.insert(out.end(), canvas->pixels() + y * canvas->stride(), canvas->pixels() + y * canvas->stride() + width);
        }
        return out;
    }
};

// 120 units square, the clip cutting off its right sixth.
struct ClippedSquare : ClippedPicture {
    // Both sides are 120 units, so width and height are the same number and size can stand for
    // either. The clip lies at 100 units, moved back to a whole pixel by the base.
    explicit ClippedSquare(float s) : ClippedPicture(s, 120.0f, 120.0f, 100.0f), size(width) {}
    int size;
};

// The canvas's own picture of a shape against Cairo's (rows of `stride`
// pixels): the largest channel difference, the pixels not of the ground
// colour, and whether the clip's outside stayed untouched.
struct AgainstCairo {
    int worst = 0;
    int lit = 0;
    bool outside_clip_untouched = true;
};
AgainstCairo against_cairo(const std::vector<std::uint32_t>& cairo_pixels, const std::vector<std::uint32_t>& own_pixels,
                           int w, int h, int clip_right, std::uint32_t ground) {
    AgainstCairo r;
    // Worked out from the vector's length, so the rows must be of equal length and both pictures
    // of the same size.
    const int stride = static_cast<int>(cairo_pixels.size()) / h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t a = cairo_pixels[static_cast<std::size_t>(y * stride + x)];
            const std::uint32_t b = own_pixels[static_cast<std::size_t>(y * stride + x)];
            // Compares the four channels, alpha included, so a surface that lost its opacity would
            // show as well.
            for (int shift = 0; shift < 32; shift += 8) {
                r.worst = std::max(r.worst, std::abs(static_cast<int>((a >> shift) & 0xFFu) -
                                                     static_cast<int>((b >> shift) & 0xFFu)));
            }
            // Counts the canvas's own picture, not Cairo's: a rasteriser that drew nothing gives 0
            // here, and the callers demand a minimum.
            if (b != ground) ++r.lit;
            if (x >= clip_right && b != ground) r.outside_clip_untouched = false;
        }
    }
    return r;
}

// Pixels `size` square of `ink` over `background` against the colours the
// true coverage gives (`coverage(x, y)`, 0..1; nothing right of the clip):
// the largest channel difference and where, the pixels lit, and whether the
// clip's outside stayed untouched.
struct AgainstTruth {
    int worst = 0, wx = 0, wy = 0, lit = 0;
    bool outside_clip_untouched = true;
};
template <class Coverage>
AgainstTruth against_true_coverage(const std::vector<std::uint32_t>& own, int size, int clip_right, Colour background,
                                   Colour ink, Coverage coverage) {
    // Takes pixel (0, 0) of the canvas's picture as the ground colour, so a shape under test must
    // not reach that corner. The ink's alpha is not used here: a caller with a translucent ink
    // multiplies it into the coverage it returns.
    AgainstTruth r;
    const auto channel = [](std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFFu); };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float c = x < clip_right ? coverage(x, y) : 0.0f;
            const std::uint32_t got = own[static_cast<std::size_t>(y * size + x)];
            // Listed blue, green, red, so that entry k matches the channel at bit 8 * k of the
            // pixel.
            const float want[3] = {ink.b * c + background.b * (1.0f - c), ink.g * c + background.g * (1.0f - c),
                                   ink.r * c + background.r * (1.0f - c)};
            for (int k = 0; k < 3; ++k) {
                const int diff = std::abs(channel(got, 8 * k) - static_cast<int>(std::lround(want[k] * 255.0f)));
                if (diff > r.worst) {
                    r.worst = diff;
                    // The position belongs to the first pixel with the largest difference, because
                    // only a strictly larger one replaces it. It goes into the failure message.
                    r.wx = x;
                    r.wy = y;
                }
            }
            if (got != own[0]) ++r.lit;
            if (x >= clip_right && got != own[0]) r.outside_clip_untouched = false;
        }
    }
    return r;
}

// A point against a rounded rectangle whose corner radius is `radius`
// (limited to half its sides): how far it lies past the straight sides'
// inner box along each axis, and its signed distance to the outline
// (negative inside).
struct RoundedRectPoint {
    float qx, qy, distance;
};
// The usual signed distance to a rounded box. For a rectangle 100 x 40 with radius 10, a point 5
// to the right of its right edge at mid-height has qx = 55 - 40 = 15 and qy = -10, so the distance
// is 15 + 0 - 10 = 5. At the centre qx = -40 and qy = -10 give 0 - 10 - 10 = -20, the way to the
// nearest side.
RoundedRectPoint against_rounded_rect(const Rect& r, float radius, float x, float y) {
    radius = std::min({radius, r.width() * 0.5f, r.height() * 0.5f});
    const float qx = std::fabs(x - r.centre().x) - (r.width() * 0.5f - radius);
    const float qy = std::fabs(y - r.centre().y) - (r.height() * 0.5f - radius);
    return {qx, qy, std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius};
}

// Of pixel (x, y)'s 16 x 16 samples, those `inside` (design units at `scale`).
template <class Inside>
int samples_inside(int x, int y, float scale, Inside inside) {
    int hits = 0;
    for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i) {
            // Samples sit at the middle of 16 x 16 cells, from 1/32 to 31/32 of a pixel, so none
            // lies on the pixel's own border. The sum runs from 0 to 256, and dividing it by 256
            // gives the coverage.
            hits += inside((static_cast<float>(x) + (static_cast<float>(i) + 0.5f) / 16.0f) / scale,
                           (static_cast<float>(y) + (static_cast<float>(j) + 0.5f) / 16.0f) / scale);
        }
    }
    return hits;
}

TEST(CairoCanvas, LongPolylinesLookLikeTheirShortTwins) {
    const ShapeCase cases[] = {
        {"faint wide stroke, shallow", {6.0f, 20.0f}, {90.0f, 34.0f}, 13.0f, 0.16f, 0.72727f},
        {"faint stroke, steep", {40.0f, 4.0f}, {52.0f, 60.0f}, 5.5f, 0.085f, 1.41818f},
        {"faint stroke, level, scaled", {5.0f, 30.5f}, {95.0f, 30.5f}, 9.0f, 0.2f, 1.3f},
        {"fill of a slanted band", {8.0f, 10.0f}, {92.0f, 50.0f}, 0.0f, 0.6f, 0.72727f},
        {"fill of a steep band, scaled", {30.0f, 2.0f}, {60.0f, 58.0f}, 0.0f, 1.0f, 1.41818f},
    };
    // Cut into 40 pieces, a path is long enough for the canvas's own rasterisers; the same path in
    // a single piece goes to Cairo.
    constexpr int pieces = 40;
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The clip cuts the shape: on whole pixels, inside the surface.
        const ClippedPicture picture(c.scale, 100.0f, 64.0f, 70.0f);
        const int w = picture.width, h = picture.height;
        const auto draw = [&](int n) {
            return picture.pixels(rgb(23, 24, 26), [&](Canvas& canvas) {
                const Colour colour = rgb(255, 138, 99, c.alpha);
                Path p;
                const auto along = [&](float t) {
                    // The points lie on one straight line, so cutting it finer changes the number
                    // of segments and not the shape.
                    return Point{c.from.x + (c.to.x - c.from.x) * t, c.from.y + (c.to.y - c.from.y) * t};
                };
                p.move_to(c.from);
                for (int i = 1; i <= n; ++i) p.line_to(along(static_cast<float>(i) / static_cast<float>(n)));
                if (c.width > 0.0f) {
                    canvas.stroke_path(p, Brush::solid(colour), StrokeStyle::round(c.width));
                } else {
                    // Out along one edge and back along the other, 3 units apart.
                    for (int i = n; i >= 0; --i) {
                        const Point q = along(static_cast<float>(i) / static_cast<float>(n));
                        // The offset is purely horizontal, so the band is 3 units wide along x and
                        // thinner across the line when the line is shallow.
                        p.line_to({q.x + 3.0f, q.y});
                    }
                    p.close();
                    canvas.fill_path(p, Brush::solid(colour));
                }
            });
        };
        const std::vector<std::uint32_t> cairo_pixels = draw(1);
        const std::vector<std::uint32_t> own_pixels = draw(pieces);
        // The top left pixel stands for the ground colour; it lies clear of these shapes.
        const AgainstCairo r = against_cairo(cairo_pixels, own_pixels, w, h, picture.clip_right, cairo_pixels[0]);
        EXPECT_GT(r.lit, 50) << "the shape was drawn";
        EXPECT_TRUE(r.outside_clip_untouched);
        // Cairo samples coverage in 15 rows per pixel: up to 1/30 off the
        // exact area the canvas computes.
        EXPECT_LE(r.worst, 9) << "largest channel difference from Cairo's own";
    }
}


// Arc bands and discs drawn from their radii and angles: the coverage is
// that of the true shape (found here by sampling 16 x 16 points per
// pixel), and a gradient's colours inside the band are those Cairo gives
// the fill of the band's outline.
TEST(CairoCanvas, ArcBandsCoverTheirShapeAndTakeTheBrushColours) {
    struct ArcCase {
        const char* name;
        float radius, start, sweep;
        StrokeStyle stroke;
        float scale;
    };
    const ArcCase cases[] = {
        {"round track", 46.0f, -135.0f, 270.0f, StrokeStyle::round(5.5f), 0.72727f},
        {"round value arc", 46.0f, -135.0f, 150.0f, StrokeStyle::round(6.5f), 1.41818f},
        {"wide band, flat ends", 46.0f, -135.0f, 200.0f, StrokeStyle::plain(50.0f), 0.72727f},
        {"narrow sweep, flat ends", 40.0f, 10.0f, 35.0f, StrokeStyle::plain(7.0f), 1.95f},
        {"hairline rim", 45.0f, -47.0f, 94.0f, StrokeStyle::plain(0.65f), 1.41818f},
        {"backwards sweep, round", 30.0f, 100.0f, -220.0f, StrokeStyle::round(3.0f), 1.3f},
        {"whole ring", 30.0f, 0.0f, 360.0f, StrokeStyle::plain(4.0f), 1.0f},
        {"tiny sweep, round", 40.0f, 0.0f, 0.6f, StrokeStyle::round(6.5f), 1.41818f},
        {"band reaching the centre", 10.0f, 30.0f, 120.0f, StrokeStyle::plain(24.0f), 1.0f},
        {"half a turn exactly", 35.0f, 90.0f, 180.0f, StrokeStyle::plain(6.0f), 1.41818f},
        {"all but a sliver, round", 35.0f, 10.0f, 359.5f, StrokeStyle::round(6.0f), 1.0f},
        {"start past a whole turn", 35.0f, 400.0f, 100.0f, StrokeStyle::round(5.0f), 0.85f},
        {"all but a sliver, flat ends", 35.0f, 10.0f, 358.0f, StrokeStyle::plain(6.0f), 1.3f},
        {"short sweep, flat ends", 40.0f, 0.0f, 4.0f, StrokeStyle::plain(6.0f), 1.41818f},
    };
    const Point c{60.0f, 60.0f};
    const Colour background = rgb(23, 24, 26);
    // The ink is translucent, so blending is tested together with coverage: a fully covered pixel
    // is 0.8 ink and 0.2 background.
    const Colour ink = rgb(255, 138, 99, 0.8f);
    const auto channel = [](std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFFu); };
    for (const ArcCase& a : cases) {
        SCOPED_TRACE(a.name);
        const ClippedSquare square{a.scale};
        const int size = square.size, clip_right = square.clip_right;
        const auto draw = [&](const Brush& brush, bool own) {
            return square.pixels(background, [&](Canvas& canvas) {
                if (own) {
                    canvas.fill_arc(c, a.radius, a.start, a.sweep, a.stroke, brush);
                } else {
                    // The qualified name switches off virtual dispatch, so the base class's
                    // fill_arc runs although the object is a Cairo canvas with its own version.
                    canvas.Canvas::fill_arc(c, a.radius, a.start, a.sweep, a.stroke, brush); // the outline's fill
                }
            });
        };

        // The true shape, in design units.
        const float h = 0.5f * a.stroke.width;
        // A band wider than twice its radius has no hole: radius 10 and width 24 give -2, taken as
        // 0, and an outer radius of 22.
        const float inner = std::max(a.radius - h, 0.0f), outer = a.radius + h;
        // Puts a backwards sweep into the same form as a forward one: start 100 and sweep -220
        // become lo = -120 and span = 220.
        const float lo = std::min(a.start, a.start + a.sweep), span = std::fabs(a.sweep);
        const bool round = a.stroke.kind == StrokeStyle::Kind::round;
        const Point ends[2] = {point_on_circle(c, a.radius, a.start), point_on_circle(c, a.radius, a.start + a.sweep)};
        const auto inside = [&](float x, float y) {
            const float dx = x - c.x, dy = y - c.y;
            const float rho = std::sqrt(dx * dx + dy * dy);
            // Angles start at twelve o'clock and grow clockwise, with y pointing down: a point
            // straight to the right has dx > 0 and dy = 0 and gives 90 degrees.
            const float angle = std::atan2(dx, -dy) * 180.0f / 3.14159265f;
            // How far past the band's start the angle lies, from 0 up to 360. Adding 720 keeps
            // fmod's argument positive even for the start at 400: an angle of 50 gives 50 - 400 +
            // 720 = 370, which is 10 degrees into the band.
            const float along = std::fmod(angle - lo + 720.0f, 360.0f);
            if (rho >= inner && rho <= outer && (span >= 360.0f || along <= span)) return true;
            if (!round) return false;
            for (const Point& e : ends) {
                // A round cap is a disc of half the stroke's width around the end of the middle
                // line. The half that overlaps the band was already accepted above, so nothing is
                // counted twice.
                if ((x - e.x) * (x - e.x) + (y - e.y) * (y - e.y) <= h * h) return true;
            }
            return false;
        };
        const std::vector<std::uint32_t> own = draw(Brush::solid(ink), true);
        std::unique_ptr<RasterCanvas> truth = cairo::create_canvas(size, size);
        int worst = 0, wx = 0, wy = 0, lit = 0;
        bool outside_clip_untouched = true;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Pixels clear of every edge by more than half a diagonal
                // are wholly in or out; the others are sampled.
                const float ux = (static_cast<float>(x) + 0.5f) / a.scale - c.x;
                const float uy = (static_cast<float>(y) + 0.5f) / a.scale - c.y;
                const float rho = std::sqrt(ux * ux + uy * uy);
                // Half a pixel's diagonal is 0.7071 pixels, rounded up and turned into design
                // units. An edge farther from the pixel's centre than this cannot cross the pixel.
                const float margin = 0.71f / a.scale;
                const float along = std::fmod(std::atan2(ux, -uy) * 180.0f / 3.14159265f - lo + 720.0f, 360.0f);
                // The same margin as an angle seen from the arc's centre: at scale 1 and 35 units
                // out it is asin(0.71 / 35), about 1.2 degrees. Closer to the centre than the
                // margin a pixel may meet any angle, so 360 sends it on to sampling.
                const float slack = rho > margin ? std::asin(std::min(1.0f, margin / rho)) * 180.0f / 3.14159265f : 360.0f;
                float near_end = 1e9f;
                for (const Point& e : ends) near_end = std::min(near_end, std::hypot(ux + c.x - e.x, uy + c.y - e.y));
                const bool caps_clear = !round || std::fabs(near_end - h) > margin;
                // -1 means not decided yet. The three quick answers below spare most pixels their
                // 256 samples, and a pixel that fits none of them is sampled.
                int hits = -1;
                // Round caps need no exception here: a disc of half the width around the middle
                // radius does not reach beyond the inner or the outer circle.
                if (rho < inner - margin || rho > outer + margin) {
                    hits = 0;
                } else if (rho > inner + margin && rho < outer - margin && caps_clear &&
                           (span >= 360.0f || (along > slack && along < span - slack))) {
                    hits = 256;
                } else if (span < 360.0f && caps_clear && along > span + slack && along < 360.0f - slack &&
                           (!round || near_end > h + margin)) {
                    hits = 0;
                }
                if (hits < 0) {
                    hits = 0;
                    for (int j = 0; j < 16; ++j) {
                        for (int i = 0; i < 16; ++i) {
                            hits += inside((static_cast<float>(x) + (static_cast<float>(i) + 0.5f) / 16.0f) / a.scale,
                                           (static_cast<float>(y) + (static_cast<float>(j) + 0.5f) / 16.0f) / a.scale);
                        }
                    }
                }
                // The truth is cut at the clip too, so a pixel to its right is expected to hold
                // the plain background.
                const float coverage = x < clip_right ? static_cast<float>(hits) / 256.0f : 0.0f;
                const std::uint32_t got = own[static_cast<std::size_t>(y * size + x)];
                // Leaves out alpha: the background is opaque, and drawing over it keeps it so.
                for (int shift = 0; shift < 24; shift += 8) {
                    const float bg = static_cast<float>((shift == 16 ? background.r : shift == 8 ? background.g
                                                                                                 : background.b));
                    const float fg = static_cast<float>((shift == 16 ? ink.r : shift == 8 ? ink.g : ink.b));
                    const float want = (fg * ink.a * coverage + bg * (1.0f - ink.a * coverage)) * 255.0f;
                    const int d = std::abs(channel(got, shift) - static_cast<int>(std::lround(want)));
                    if (d > worst) {
                        worst = d;
                        wx = x;
                        wy = y;
                    }
                }
                // Counts pixels of the true shape, so this guards the test's own geometry; an
                // empty picture from the canvas is caught by the colour difference.
                if (coverage > 0.0f) ++lit;
                // The corner pixel serves as the ground. The widest band reaches 46 + 25 = 71
                // units from the centre at (60, 60), and the corner is about 85 away.
                if (x >= clip_right && got != own[0]) outside_clip_untouched = false;
            }
        }
        EXPECT_GT(lit, 20) << "the band has pixels";
        EXPECT_TRUE(outside_clip_untouched);
        // Each edge's area is taken as straight across the pixel (a round
        // cap two pixels wide bends within one), a corner's as the product
        // of its two edges' areas.
        EXPECT_LE(worst, 9) << "largest channel difference from the true coverage, at (" << wx << ", " << wy << ")";

        // Gradients: where both fills cover a pixel wholly, the colour is
        // the brush's.
        const Brush brushes[] = {
            Brush::linear({c.x, c.y - 46.0f}, {c.x, c.y + 46.0f},
                          {{0.0f, rgb(255, 161, 128)}, {0.55f, rgb(255, 144, 107)}, {1.0f, rgb(235, 130, 94, 0.88f)}}),
            Brush::linear({c.x - 30.0f, c.y - 30.0f}, {c.x + 30.0f, c.y + 30.0f},
                          {{0.0f, rgb(44, 45, 49)}, {1.0f, rgb(21, 22, 25, 0.5f)}}),
            Brush::radial({c.x, c.y}, 60.0f, 60.0f,
                          {{0.0f, theme::accent.with_alpha(0.0f)},
                           {0.7f, theme::accent.with_alpha(0.35f)},
                           {1.0f, theme::accent.with_alpha(0.1f)}}),
        };
        for (const Brush& brush : brushes) {
            const std::vector<std::uint32_t> mine = draw(brush, true);
            const std::vector<std::uint32_t> cairo_own = draw(brush, false);
            // A white fill serves as a mask: where it comes out as full white, the band covers the
            // pixel wholly, and only there is the gradient's colour free of edge blending.
            const std::vector<std::uint32_t> solid = draw(Brush::solid(rgb(255, 255, 255)), true);
            int colour_worst = 0, whole = 0;
            for (std::size_t i = 0; i < mine.size(); ++i) {
                if (channel(solid[i], 0) != 255 || channel(solid[i], 16) != 255) continue; // not wholly covered
                const int y = static_cast<int>(i) / size, x = static_cast<int>(i) % size;
                bool interior = true; // Cairo's flattened outline covers the neighbours too
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = std::clamp(x + dx, 0, size - 1), ny = std::clamp(y + dy, 0, size - 1);
                        // Asks the same of the eight neighbours, held to the picture's borders by
                        // the clamp. A pixel to the left of the clip that borders on it drops out
                        // too, as its neighbour is not white.
                        interior = interior && channel(solid[static_cast<std::size_t>(ny * size + nx)], 8) == 255;
                    }
                }
                if (!interior) continue;
                ++whole;
                for (int shift = 0; shift < 32; shift += 8) {
                    const int d = std::abs(channel(mine[i], shift) - channel(cairo_own[i], shift));
                    colour_worst = std::max(colour_worst, d);
                }
            }
            // Thinner bands may have no such pixel at all: the hairline of 0.65 units is 0.65 *
            // 1.41818 = 0.92 pixels wide. For those the colour check below passes without having
            // compared anything.
            if (a.stroke.width >= 3.0f) {
                EXPECT_GT(whole, 0) << "pixels wholly inside";
            }
            EXPECT_LE(colour_worst, 2) << "colour inside the band";
        }
    }
}

// The shapes' loops for this processor (eight lanes where it has AVX2)
// give the pixels of the baseline's four-lane loops.
// The colour tables every gradient fill is drawn from: entry i is the
// stops' premultiplied blend at i / (entries - 1), held to a plain
// double-precision reading of the stops (ends clamped to the first and last
// stop, an edge where two stops share an offset).
TEST(CairoCanvas, GradientTablesHoldTheStopsBlendedPremultiplied) {
    // The extent decides how long the table is; the stops decide what is in it.
    struct TableCase {
        const char* name;
        std::vector<GradientStop> stops;
        int extent;
    };
    const TableCase cases[] = {
        {"two stops", {{0.0f, rgb(32, 33, 35)}, {1.0f, rgb(230, 20, 125)}}, 512},
        {"the panel's seven", {{0.00f, rgb(37, 31, 29)}, {0.15f, rgb(36, 31, 29)}, {0.30f, rgb(34, 30, 28)},
                               {0.45f, rgb(29, 27, 27)}, {0.60f, rgb(26, 25, 26)}, {0.80f, rgb(24, 24, 26)},
                               {1.00f, rgb(23, 24, 26)}}, 900},
        {"a glow fading out", {{0.0f, rgb(255, 138, 101, 0.45f)}, {0.42f, rgb(255, 138, 101, 0.216f)},
                               {0.75f, rgb(255, 138, 101, 0.054f)}, {1.0f, rgb(255, 138, 101, 0.0f)}}, 157},
        {"a hard edge", {{0.0f, rgb(0, 0, 0, 0.0f)}, {0.5f, rgb(0, 0, 0, 0.0f)}, {0.5f, rgb(255, 161, 128, 0.3f)},
                         {1.0f, rgb(255, 161, 128, 0.9f)}}, 20},
        {"stops inside the ends", {{0.3f, rgb(200, 10, 10)}, {0.8f, rgb(10, 10, 200, 0.5f)}}, 333},
        {"one stop", {{0.6f, rgb(90, 180, 45, 0.7f)}}, 64},
    };
    const auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        Brush brush = Brush::linear({0.0f, 0.0f}, {10.0f, 0.0f}, {});
        // The number of stops varies from case to case, so they are put into the brush by hand,
        // and stop_count has to go up with each.
        for (const GradientStop& stop : c.stops) brush.stops[static_cast<std::size_t>(brush.stop_count++)] = stop;
        cairo::GradientPainter painter;
        const std::span<const std::uint32_t> table = painter.table(brush, c.extent);
        // Two entries for each unit of extent, held between 64 and 1024: an extent of 157 gives
        // 314 entries, 20 gives the minimum of 64, and 900 would give 1800 and stops at 1024.
        ASSERT_EQ(table.size(), static_cast<std::size_t>(std::clamp(2 * c.extent, 64, 1024)));
        int worst = 0, at = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            // Divides by the size less one, so the first entry is exactly 0 and the last exactly
            // 1.
            const double t = static_cast<double>(i) / static_cast<double>(table.size() - 1);
            // The last stop at or before t, and the first one past it.
            std::size_t k = 0;
            while (k + 1 < c.stops.size() && c.stops[k + 1].offset < t) ++k;
            const GradientStop& s0 = c.stops[k];
            // Before the first stop and past the last one both ends are the same stop, which gives
            // a flat colour. With stops at 0.3 and 0.8, t = 0.1 stays on the first and t = 0.9 on
            // the second.
            const GradientStop& s1 = k + 1 < c.stops.size() && t > s0.offset ? c.stops[k + 1] : s0;
            const double span = static_cast<double>(s1.offset) - s0.offset;
            // At the hard edge two stops share 0.5. With 64 entries, number 31 lies at 0.492 and
            // still belongs to the colour before the edge, while number 32 at 0.508 starts from
            // the second of the two. The last part only keeps a span of zero from being divided
            // by.
            const double f = span > 0.0 ? std::clamp((t - s0.offset) / span, 0.0, 1.0) : (&s1 == &s0 ? 0.0 : 1.0);
            const auto blend = [&](float a, float b) { return a + (static_cast<double>(b) - a) * f; };
            // Colours are multiplied by their alpha before they are blended, not after, so a stop
            // counts for less the clearer it is. The order alpha, red, green, blue matches the
            // shift of 24 - 8 * ch below.
            const int want[4] = {byte(blend(s0.colour.a, s1.colour.a)),
                                 byte(blend(s0.colour.r * s0.colour.a, s1.colour.r * s1.colour.a)),
                                 byte(blend(s0.colour.g * s0.colour.a, s1.colour.g * s1.colour.a)),
                                 byte(blend(s0.colour.b * s0.colour.a, s1.colour.b * s1.colour.a))};
            for (int ch = 0; ch < 4; ++ch) {
                const int got = static_cast<int>((table[i] >> (24 - 8 * ch)) & 0xFFu);
                if (std::abs(got - want[ch]) > worst) {
                    worst = std::abs(got - want[ch]);
                    at = static_cast<int>(i);
                }
            }
        }
        // One level allows for the two sides rounding a value near one half in different
        // directions.
        EXPECT_LE(worst, 1) << "largest channel difference, at entry " << at;
    }
}

TEST(CairoCanvas, ShapeLoopsGiveTheSamePixelsOnEveryProcessor) {
    // 203 = 25 * 8 + 3 = 50 * 4 + 3, so both the eight-lane and the four-lane loops are left with
    // three pixels to finish at the end of a full row.
    constexpr int size = 203; // rows that end in a part of a vector
    constexpr float pi = 3.14159265f;
    const std::array<std::uint32_t, 64> table = [] {
        std::array<std::uint32_t, 64> t{};
        for (std::uint32_t i = 0; i < t.size(); ++i) {
            const std::uint32_t a = 255u - i * 4u;
            // The colour channels are fixed fractions of the alpha and so never exceed it, as
            // premultiplied pixels require: entry 0 is 0xFFBF7F33.
            t[i] = a << 24 | (a * 3u / 4u) << 16 | (a / 2u) << 8 | (a / 5u);
        }
        t.back() = 0; // ends clear, as a glow's does
        return t;
    }();
    cairo::PixelShade solid;
    solid.colour = 0xCC8A5F46u;
    cairo::PixelShade linear;
    linear.kind = cairo::PixelShade::Kind::linear;
    linear.table = table;
    linear.i0 = -5.0f;
    linear.ix = 0.21f;
    linear.iy = 0.13f;
    cairo::PixelShade radial;
    radial.kind = cairo::PixelShade::Kind::radial;
    radial.table = table;
    radial.ux = 97.3f;
    radial.uy = 88.6f;
    radial.sx = 0.55f;
    radial.sy = 0.71f;
    const auto band = [](float inner, float outer, float start, float sweep, bool round) {
        cairo::ArcRaster::Band b;
        b.cx = 101.4f;
        b.cy = 99.7f;
        b.inner = inner;
        b.outer = outer;
        b.start = start;
        b.sweep = sweep;
        b.round_caps = round;
        return b;
    };
    // Angles are in radians. The bands include a full disc without a hole, a band three pixels
    // wide with a short sweep, one a single pixel wide that sweeps backwards with round caps, and
    // one of exactly half a turn.
    const cairo::ArcRaster::Band bands[] = {
        band(62.0f, 70.0f, -0.75f * pi, 1.5f * pi, true), band(40.0f, 98.0f, -0.75f * pi, 1.1f * pi, false),
        band(0.0f, 66.0f, 0.0f, 2.0f * pi, false),        band(50.0f, 53.0f, 0.2f, 0.4f, false),
        band(30.0f, 31.0f, 2.0f, -2.5f * pi, true),        band(45.0f, 51.0f, 0.5f * pi, pi, false),
    };
    const auto fresh = [] {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
        // Fills the picture with opaque, scrambled pixels that depend only on the index. Both
        // buffers start out equal, and a pixel written by one version alone stands out against
        // such a ground.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
        return pixels;
    };
    int compared = 0;
    for (const cairo::PixelShade* shade : {&solid, &linear, &radial}) {
        for (const cairo::ArcRaster::Band& b : bands) {
            std::vector<std::uint32_t> wide = fresh(), baseline = fresh();
            const std::vector<std::uint32_t> before = wide;
            // A clip box that cuts the band on the left and at the bottom.
            cairo::ArcRaster::fill(reinterpret_cast<unsigned char*>(wide.data()), size * 4, b, *shade, 37, 0, size, 181);
            cairo::ArcRaster::fill(reinterpret_cast<unsigned char*>(baseline.data()), size * 4, b, *shade, 37, 0, size, 181,
                                   nullptr, cairo::baseline_row_kernels());
            // Without this, two versions that both drew nothing would count as equal.
            EXPECT_NE(wide, before) << "the band was drawn";
            EXPECT_EQ(wide, baseline);
            ++compared;
        }
        // The whole-area radial fill and the copying kernel exist for the radial shade alone, so
        // they run once, after its bands.
        if (shade == &radial) {
            std::vector<std::uint32_t> wide = fresh(), baseline = fresh();
            cairo::ArcRaster::fill_radial(reinterpret_cast<unsigned char*>(wide.data()), size * 4, radial, 3, 5, 199, size);
            cairo::ArcRaster::fill_radial(reinterpret_cast<unsigned char*>(baseline.data()), size * 4, radial, 3, 5, 199,
                                          size, nullptr, cairo::baseline_row_kernels());
            EXPECT_EQ(wide, baseline) << "the radial shade";
            for (int y = 0; y < size; y += 7) {
                const auto row = static_cast<std::size_t>(y) * size;
                // Starts at the second pixel of a row and stops before the last: 201 pixels, which
                // again is no multiple of four, from an address that moves with the row. The
                // untouched pixels at both ends must stay equal as well.
                cairo::row_kernels().radial_copy(wide.data() + row + 1, 1, size - 2, y, radial);
                cairo::baseline_row_kernels().radial_copy(baseline.data() + row + 1, 1, size - 2, y, radial);
            }
            EXPECT_EQ(wide, baseline) << "the radial shade written";
        }
    }
    // Three shades times six bands; a band or shade that dropped out of the loops would show here.
    EXPECT_EQ(compared, 18);
}

// Gradient rectangles blended straight from the table look as Cairo fills
// them, edges off the pixel grid included.
TEST(CairoCanvas, GradientRectanglesLookAsCairoFillsThem) {
    struct RectCase {
        const char* name;
        Rect r;
        Brush brush;
        float scale;
    };
    const Brush fading = Brush::linear({20.0f, 0.0f}, {80.0f, 0.0f},
                                       {{0.0f, rgb(0, 0, 0, 0.6f)}, {0.5f, rgb(0, 0, 0, 0.2f)}, {1.0f, rgb(0, 0, 0, 0.0f)}});
    const Brush downward = Brush::linear({0.0f, 10.0f}, {0.0f, 90.0f},
                                         {{0.0f, rgb(0, 0, 0, 0.9f)}, {0.4f, rgb(0, 0, 0, 0.5f)}, {1.0f, rgb(0, 0, 0, 0.05f)}});
    const Brush corner = Brush::radial({30.0f, 30.0f}, 40.0f, 40.0f,
                                       {{0.0f, rgb(0, 0, 0, 0.7f)}, {0.6f, rgb(0, 0, 0, 0.3f)}, {1.0f, rgb(0, 0, 0, 0.0f)}});
    // The thin cases lie inside a single column or row of pixels: 20.2 to 20.7 covers half of
    // column 20, and 40.1 to 40.6 at scale 1.3 runs from 52.13 to 52.78 within row 52. Both edges
    // then fall into the same pixel, and their coverages must be combined.
    const RectCase cases[] = {
        {"on whole pixels", {10.0f, 10.0f, 90.0f, 60.0f}, fading, 1.0f},
        {"fractional edges", {10.3f, 12.55f, 88.8f, 61.2f}, downward, 1.0f},
        {"fractional edges, scaled", {10.3f, 12.55f, 88.8f, 61.2f}, corner, 1.41818f},
        {"thinner than a pixel", {20.2f, 5.0f, 20.7f, 80.5f}, downward, 1.0f},
        {"shorter than a pixel", {5.0f, 40.1f, 95.0f, 40.6f}, fading, 1.3f},
        {"cut by the clip", {60.25f, 20.4f, 160.0f, 70.0f}, corner, 0.72727f},
    };
    const Colour background = rgb(120, 110, 100);
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ClippedSquare square{c.scale};
        const auto own = square.pixels(background, [&](Canvas& canvas) { canvas.fill_rect(c.r, c.brush); });
        const auto cairo_own = square.pixels(background, [&](Canvas& canvas) {
            Path p;
            p.rect(c.r);
            // The same rectangle as a path of a few segments goes to Cairo, whereas fill_rect
            // takes the canvas's own way through the gradient table.
            canvas.fill_path(p, c.brush);
        });
        const AgainstCairo r = against_cairo(cairo_own, own, square.size, square.size, square.clip_right, own[0]);
        EXPECT_GT(r.lit, 20) << "the rectangle was drawn";
        EXPECT_TRUE(r.outside_clip_untouched);
        // Cairo samples its rows' coverage in 15 steps per pixel.
        EXPECT_LE(r.worst, 9) << "largest channel difference from Cairo's own";
    }
}

// What a caller promises to cover with an opaque fill is left alone by the
// canvas's own fills, and once covered the picture is the one drawn
// without the promise.
TEST(CairoCanvas, CoveredRegionsAreSkippedAndTheCoveredPictureIsUnchanged) {
    const ClippedSquare square{1.41818f};
    const Point c{55.0f, 58.0f};
    const Colour background = rgb(23, 24, 26);
    const auto scene = [&](bool promise, bool cover) {
        return square.pixels(background, [&](Canvas& canvas) {
            // Promises nest and are taken back in reverse order. The first pop below ends the
            // box's, pushed last, after the background alone; the disc's stays in force for the
            // glow, the arc and the shadow.
            if (promise) canvas.push_covered(c, 30.0f);
            if (promise) canvas.push_covered(Rect{0.0f, 100.0f, 120.0f, 112.0f});
            canvas.fill_rect({0.0f, 0.0f, 120.0f, 120.0f},
                             Brush::linear({0.0f, 0.0f}, {90.0f, 120.0f}, {{0.0f, rgb(40, 41, 44)}, {1.0f, rgb(20, 21, 23)}}));
            if (promise) canvas.pop_covered();
            draw_glow(canvas, {c.x, c.y + 10.0f}, 50.0f, 44.0f, rgb(0, 0, 0), 0.85f);
            canvas.fill_arc(c, 36.0f, -135.0f, 200.0f, StrokeStyle::plain(24.0f), Brush::solid(theme::accent.with_alpha(0.3f)));
            canvas.fill_ellipse({c.x, c.y + 1.5f}, 30.0f, 30.0f, Brush::solid(rgb(0, 0, 0, 0.48f)));
            if (promise) canvas.pop_covered();
            if (cover) {
                // Opaque fills over exactly the promised regions, which is what makes it harmless
                // that the pixels below were skipped.
                canvas.fill_ellipse(c, 30.0f, 30.0f, Brush::solid(rgb(44, 45, 49)));
                canvas.fill_rect({0.0f, 100.0f, 120.0f, 112.0f}, Brush::solid(rgb(30, 30, 30)));
            }
        });
    };
    const std::vector<std::uint32_t> plain = scene(false, false), promised = scene(true, false);
    // Exact equality, not a tolerance: whatever a skipped pixel held is completely overwritten,
    // its edge pixels included.
    EXPECT_EQ(scene(false, true), scene(true, true)) << "covered, the promise changes nothing";
    int skipped = 0, elsewhere_differs = 0;
    const float k = square.scale;
    for (int y = 0; y < square.size; ++y) {
        for (int x = 0; x < square.size; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * square.size + x);
            const float dx = (static_cast<float>(x) + 0.5f) / k - c.x, dy = (static_cast<float>(y) + 0.5f) / k - c.y;
            // One pixel is 1 / k design units. Taking it off the radius leaves out the rim, where
            // the disc covers pixels only in part and the canvas still has to draw.
            const bool in_disc = std::sqrt(dx * dx + dy * dy) < 30.0f - 1.0f / k;
            // Only rows wholly inside the box: 100 and 112 units are 141.8 and 158.8 pixels, so
            // rows 142 to 157 count.
            const bool in_box = y >= static_cast<int>(std::ceil(100.0f * k)) && y + 1 <= static_cast<int>(std::floor(112.0f * k));
            const bool near_either = std::sqrt(dx * dx + dy * dy) < 30.0f + 1.0f / k ||
                                     (y + 2 >= static_cast<int>(100.0f * k) && y <= static_cast<int>(112.0f * k) + 1);
            if ((in_disc || in_box) && x < square.clip_right) skipped += promised[i] != plain[i] ? 1 : 0;
            // Leaves a border of a pixel or so around both regions out of the count; beyond it a
            // skipped region must not change a single pixel.
            if (!near_either && promised[i] != plain[i]) ++elsewhere_differs;
        }
    }
    // Compares the scenes without the covering fills, where skipped pixels still show. The disc
    // alone holds over 5000 pixels, so the limit is low, yet it fails if the promise has no
    // effect.
    EXPECT_GT(skipped, 1000) << "pixels inside the covered regions were left alone";
    EXPECT_EQ(elsewhere_differs, 0) << "outside the covered regions the picture is the same";
}

// Opaque rounded rectangles written straight into the surface: the
// coverage is that of the true shape, the colours inside those of Cairo's
// fill of the outline.
TEST(CairoCanvas, OpaqueRoundedRectanglesCoverTheirShapeAndTakeTheBrushColours) {
    struct BoxCase {
        const char* name;
        Rect r;
        float radius;
        float scale;
    };
    const BoxCase cases[] = {
        {"panel-like, fractional edges", {10.3f, 8.7f, 110.2f, 70.45f}, 17.0f, 0.72727f},
        {"scaled up", {10.3f, 8.7f, 110.2f, 70.45f}, 17.0f, 1.41818f},
        {"round button (radius half the width)", {40.0f, 20.0f, 66.0f, 46.0f}, 13.0f, 1.95f},
        {"radius half the height", {5.0f, 30.0f, 100.0f, 40.0f}, 5.0f, 1.3f},
        {"square corners", {4.5f, 4.5f, 60.25f, 50.75f}, 0.0f, 1.0f},
        {"reaching past the clip and the surface", {-10.0f, 60.0f, 130.0f, 140.0f}, 12.0f, 1.0f},
    };
    const Colour background = rgb(23, 24, 26);
    const Colour ink = rgb(37, 38, 41);
    const auto channel = [](std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFFu); };
    for (const BoxCase& b : cases) {
        SCOPED_TRACE(b.name);
        const ClippedSquare square{b.scale};
        const int size = square.size, clip_right = square.clip_right;
        const auto draw = [&](const Brush& brush, bool own) {
            return square.pixels(background, [&](Canvas& canvas) {
                if (own) {
                    canvas.fill_rounded_rect(b.r, b.radius, b.radius, brush);
                } else {
                    Path outline;
                    outline.rounded_rect(b.r, b.radius, b.radius);
                    // A path this short goes to Cairo, while fill_rounded_rect takes the canvas's
                    // own way.
                    canvas.fill_path(outline, brush); // Cairo's own fill of the outline
                }
            });
        };
        const auto distance = [&](float x, float y) { return against_rounded_rect(b.r, b.radius, x, y).distance; };
        const std::vector<std::uint32_t> own = draw(Brush::solid(ink), true);
        const AgainstTruth t = against_true_coverage(own, size, clip_right, background, ink, [&](int x, int y) {
            const float d = distance((static_cast<float>(x) + 0.5f) / b.scale, (static_cast<float>(y) + 0.5f) / b.scale);
            // Farther than half a pixel's diagonal from the outline the pixel is wholly in or out,
            // and one distance decides; nearer, its 256 samples do.
            if (std::fabs(d) > 0.71f / b.scale) return d < 0.0f ? 1.0f : 0.0f;
            return static_cast<float>(samples_inside(x, y, b.scale, [&](float u, float v) { return distance(u, v) <= 0.0f; })) /
                   256.0f;
        });
        EXPECT_TRUE(t.outside_clip_untouched);
        // Ink and background are only 14 or 15 levels apart in each channel, so one level stands
        // for about a fifteenth of a pixel's coverage.
        EXPECT_LE(t.worst, 1) << "largest channel difference from the true coverage, at (" << t.wx << ", " << t.wy << ")";

        // Gradients: two pixels clear of the outline, Cairo's colours.
        const Brush brushes[] = {
            Brush::radial(b.r.centre(), 0.65f * b.r.width(), 0.84f * b.r.height(),
                          {{0.0f, rgb(137, 31, 29)}, {0.45f, rgb(29, 127, 27)}, {1.0f, rgb(23, 24, 126)}}),
            Brush::linear({b.r.left, b.r.top}, {b.r.right, b.r.bottom}, {{0.0f, rgb(248, 39, 36)}, {1.0f, rgb(33, 30, 229)}}),
            Brush::linear({0.0f, b.r.top}, {0.0f, b.r.bottom}, {{0.0f, rgb(48, 239, 36)}, {1.0f, rgb(233, 30, 29)}}),
        };
        for (const Brush& brush : brushes) {
            const std::vector<std::uint32_t> mine = draw(brush, true);
            const std::vector<std::uint32_t> cairo_own = draw(brush, false);
            int colour_worst = 0, whole = 0;
            for (int y = 1; y + 1 < size; ++y) {
                // Stays left of the clip as well as inside the surface, because to the right of it
                // both pictures hold only background and would agree without saying anything.
                for (int x = 1; x + 1 < std::min(size, clip_right); ++x) {
                    // Two pixels clear of the outline: wholly inside for both.
                    if (distance((static_cast<float>(x) + 0.5f) / b.scale, (static_cast<float>(y) + 0.5f) / b.scale) >
                        -2.0f / b.scale) {
                        continue;
                    }
                    ++whole;
                    const std::size_t i = static_cast<std::size_t>(y * size + x);
                    for (int shift = 0; shift < 32; shift += 8) {
                        colour_worst = std::max(colour_worst, std::abs(channel(mine[i], shift) - channel(cairo_own[i], shift)));
                    }
                }
            }
            EXPECT_GT(whole, 10) << "pixels wholly inside";
            EXPECT_LE(colour_worst, 1) << "colour inside the rectangle";
        }
    }
}

// Strokes of rounded rectangles (the panel's outline, the buttons' rims)
// rasterised as the band between the outline's offsets: the coverage is
// the true stroke's, and the picture Cairo's own stroke of the outline
// but for its flattening of the corners.
TEST(CairoCanvas, StrokedRoundedRectanglesCoverTheirStroke) {
    struct StrokeCase {
        const char* name;
        Rect r;
        float radius;
        float width;
        StrokeStyle::Kind kind;
        float alpha;
        float scale;
    };
    using K = StrokeStyle::Kind;
    const StrokeCase cases[] = {
        {"panel outline", {10.3f, 8.7f, 110.2f, 70.45f}, 17.0f, 1.05f, K::plain, 1.0f, 1.41818f},
        {"faint highlight, shrunk", {11.3f, 9.7f, 109.2f, 69.45f}, 16.0f, 0.75f, K::plain, 0.3f, 0.72727f},
        {"round button rim", {40.0f, 20.0f, 66.0f, 46.0f}, 13.0f, 0.7f, K::plain, 1.0f, 1.95f},
        {"pill across", {5.0f, 30.0f, 100.0f, 74.0f}, 22.0f, 1.0f, K::plain, 0.8f, 0.85f},
        {"square corners, mitred", {4.5f, 4.5f, 60.25f, 50.75f}, 0.0f, 2.5f, K::plain, 1.0f, 1.0f},
        {"stroke wider than the corners", {20.2f, 15.6f, 80.9f, 61.3f}, 2.0f, 6.0f, K::plain, 0.6f, 1.3f},
        {"stroke wider than the shape", {30.0f, 30.0f, 33.0f, 34.0f}, 1.0f, 5.0f, K::plain, 1.0f, 1.7f},
        {"reaching past the clip and the surface", {-10.0f, 60.0f, 130.0f, 140.0f}, 12.0f, 2.0f, K::plain, 1.0f, 1.0f},
    };
    const Colour background = rgb(23, 24, 26);
    const Colour ink = rgb(207, 204, 199);
    for (const StrokeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ClippedSquare square{c.scale};
        const int size = square.size, clip_right = square.clip_right;
        // The alpha is in the brush here, and against_true_coverage does not see it; the coverage
        // passed to it further down is multiplied by the same alpha.
        const Brush brush = Brush::solid(ink.with_alpha(c.alpha));
        const StrokeStyle style = c.kind == K::round ? StrokeStyle::round(c.width) : StrokeStyle::plain(c.width);
        const std::vector<std::uint32_t> own = square.pixels(background, [&](Canvas& canvas) {
            canvas.stroke_rounded_rect(c.r, c.radius, c.radius, brush, style);
        });
        // Cairo's own stroke: a clip off the pixel grid that cuts nothing.
        const std::vector<std::uint32_t> cairo_own = square.pixels(background, [&](Canvas& canvas) {
            // The inner clip lies within the clip that pixels() has set and removes nothing more.
            // Its only effect is that its edges miss the pixel grid, which sends the stroke to
            // Cairo.
            canvas.push_clip(Rect{-0.37f, -0.37f, 500.0f, 500.0f});
            canvas.stroke_rounded_rect(c.r, c.radius, c.radius, brush, style);
            canvas.pop_clip();
        });
        // The stroke: points within half the width of the outline (a
        // mitred square corner keeps its square outside).
        const float h = 0.5f * c.width;
        const auto inside = [&](float x, float y) {
            const RoundedRectPoint p = against_rounded_rect(c.r, c.radius, x, y);
            // With square corners and h = 1.25, a point 1 unit out along both axes is 1.41 from
            // the corner. The distance test would reject it, but max(1, 1) = 1 keeps it, as a
            // mitred join does. The inner side is still judged by the distance.
            if (c.radius == 0.0f && c.kind == K::plain) return std::max(p.qx, p.qy) <= h && p.distance >= -h;
            return std::fabs(p.distance) <= h;
        };
        const AgainstTruth t = against_true_coverage(own, size, clip_right, background, ink, [&](int x, int y) {
            return c.alpha * static_cast<float>(samples_inside(x, y, c.scale, inside)) / 256.0f;
        });
        EXPECT_GT(t.lit, 20) << "pixels the stroke reaches";
        EXPECT_TRUE(t.outside_clip_untouched);
        EXPECT_LE(t.worst, 8) << "largest channel difference from the true coverage, at (" << t.wx << ", " << t.wy << ")";
        // Where the inner offset turns inside out Cairo's stroker leaves a
        // hole that the true stroke does not have.
        if (c.width < std::min(c.r.width(), c.r.height())) {
            const AgainstCairo a = against_cairo(cairo_own, own, size, size, clip_right, own[0]);
            // Looser than the limit against the true coverage, because here Cairo's own deviation
            // at the corners is part of the difference.
            EXPECT_LE(a.worst, 24) << "largest channel difference from Cairo's own stroke";
        }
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

// Gives n + 1 points for n pieces, every second one moved by rise. The cases with n = 32 have 33
// points, exactly the number the test asks for at the least.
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
    // Half the gap goes to each side of the middle line, so the two edges run parallel at the
    // distance named by the case. The second loop walks back from the last column, so that closing
    // the path joins the two ends at the left and not across the figure.
    for (int k = 0; k < n; ++k) p.push_back({4.0f + 1.5f * static_cast<float>(k), y(k) - 0.5f * gap});
    for (int k = n - 1; k >= 0; --k) p.push_back({4.0f + 1.5f * static_cast<float>(k), y(k) + 0.5f * gap});
    return p;
}

// Two sines crossing each other: a figure whose edges swap over.
std::vector<Point> crossing() {
    std::vector<Point> p;
    constexpr int n = 60;
    // The second half mirrors the first about y = 30, so the edges change places wherever the sine
    // passes through zero, about every 15.7 columns.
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
        // The clip cuts the path on whole pixels.
        const ClippedPicture picture(c.scale, 100.0f, 64.0f, 60.0f);
        const int w = picture.width, h = picture.height;
        const auto draw = [&](bool by_cairo) {
            return picture.pixels(rgb(23, 24, 26), [&](Canvas& canvas) {
                // This clip reaches well past the picture's 100 x 64 units and has quarter-unit
                // edges. It must be popped again below, since a clip left over makes end_draw
                // fail.
                if (by_cairo) canvas.push_clip(Rect{-0.25f, -0.25f, 200.25f, 100.25f});
                Path p;
                p.move_to(c.points[0]);
                for (std::size_t i = 1; i < c.points.size(); ++i) p.line_to(c.points[i]);
                if (c.closed) p.close();
                canvas.stroke_path(p, Brush::solid(rgb(255, 138, 99, c.alpha)), StrokeStyle::round(c.width));
                if (by_cairo) canvas.pop_clip();
            });
        };
        const std::vector<std::uint32_t> cairo_pixels = draw(true);
        const std::vector<std::uint32_t> own_pixels = draw(false);
        // The ground is read from the last pixel, at the bottom right: it lies beyond the clip, so
        // no path can have touched it, wherever it starts.
        const AgainstCairo r = against_cairo(cairo_pixels, own_pixels, w, h, picture.clip_right, cairo_pixels.back());
        EXPECT_GT(r.lit, 50) << "the path was drawn";
        EXPECT_TRUE(r.outside_clip_untouched);
        EXPECT_LE(r.worst, 9) << "largest channel difference from Cairo's own";
    }
}

TEST(CairoCanvas, UnbalancedClipsFailTheFrame) {
    std::unique_ptr<RasterCanvas> canvas = cairo::create_canvas(8, 8);
    canvas->begin_draw();
    canvas->push_clip(Rect{0, 0, 4, 4});
    EXPECT_FALSE(canvas->end_draw());
    canvas->begin_draw();
    // The failure belongs to the one frame: the next begin_draw starts with no clip left over, and
    // a balanced frame succeeds again.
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
    // Shows a whole frame first; the ticks of the drag then have a picture of which they can renew
    // a part.
    dragged.editor->present();
    EditorModel& m = dragged.editor->model();
    const auto at = [&m](float x, float y) {
        return Point{x * static_cast<float>(m.client_width()) / 1100.0f, y * static_cast<float>(m.client_height()) / 770.0f};
    };
    m.left_press(at(416.625f, 541.75f), 0, false, 1000);
    m.mouse_move(at(416.625f, 497.75f), 0, 1005); // +0.2
    dragged.editor->tick(1010);
    // 541.75 - 475.75 = 66 units, and 66 / 220 = 0.3 on top of the starting 0.3. With two ticks
    // the second redraw has to replace a face drawn by the first and not only the original one.
    m.mouse_move(at(416.625f, 475.75f), 0, 1020); // +0.3
    dragged.editor->tick(1025);
    const Rect area = m.painted_area();
    EXPECT_LT(area.width(), 200.0f) << "only the knob was redrawn";
    // frame() hands out what the ticks have left; present() would ask for another drawing and hide
    // what the partial redraw did.
    const headless::Frame& partial = dragged.editor->frame();

    // Takes the value the drag really arrived at instead of writing 0.6, so that float rounding
    // cannot make the two pointers differ. m belongs to the dragged editor, which is still alive
    // here.
    state.setup = [&m](EditorSnapshot& s) { s.filter = m.snapshot().filter; };
    Rendered whole(state);
    // A knob under the mouse may look different from one that is not, so the fresh editor needs
    // the mouse at the same place before the two frames can be compared.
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

// Writes one picture of the traces; f moves the wave on by five columns. The output stays within
// 0.7 + 0.05 = 0.75, and each minimum stays below its maximum by a fixed amount, so no column is
// empty.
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
    // Maps design units to client pixels through the layout's height at the time, so it holds for
    // the collapsed case too.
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
            // Adds to the flags the shell's state already has; assigning would drop them.
            s.flags |= c.flags;
            scope_columns(s, 0);
        };
        Rendered ticked(state);
        ASSERT_NE(ticked.editor, nullptr);
        ticked.editor->present();
        EditorModel& m = ticked.editor->model();
        const int frames = ticked.editor->frames_rendered();
        scope_columns(ticked.shell.state, 1);
        // Happens between the first frame and the tick, so the extra change and the new columns
        // arrive together in one frame.
        if (c.also) c.also(m, ticked.shell.state);
        ticked.editor->tick(1015);
        // Exactly one more: mouse events in the extra change must not draw a frame of their own,
        // or the area read below would not be that of the tick.
        ASSERT_EQ(ticked.editor->frames_rendered(), frames + 1) << "the tick drew a frame";
        const Rect area = m.painted_area();
        const float sx = static_cast<float>(m.client_width()) / 1100.0f;
        const float sy = static_cast<float>(m.client_height()) / m.layout().height;
        const Rect panel = m.layout().view_panel;
        const Rect client{0.0f, 0.0f, static_cast<float>(m.client_width()), static_cast<float>(m.client_height())};
        if (c.also) {
            EXPECT_EQ(area, client) << "the whole frame";
            // The pixel comparison below is for partial redraws; here the area already shows that
            // the frame was drawn whole.
            continue;
        }
        EXPECT_LE(area.left, panel.left * sx);
        EXPECT_LE(area.top, panel.top * sy);
        EXPECT_GE(area.right, panel.right * sx);
        EXPECT_GE(area.bottom, panel.bottom * sy);
        // The area is in whole pixels and has to contain the panel, so each side may reach out by
        // up to one pixel: two in each direction.
        EXPECT_LE(area.height(), panel.height() * sy + 2.0f) << "the panel's area and no more";
        EXPECT_LE(area.width(), panel.width() * sx + 2.0f);

        // The same state drawn whole by an editor that has shown nothing else.
        probes::ProbeState fresh = state;
        const EditorSnapshot now = ticked.shell.state;
        // Replaces the complete state with a copy of the one the ticked editor last read, flags
        // included, so the two editors differ only in how they came to this picture.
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
        // No rounding is allowed for here, unlike in the knob drag: the redrawn panel has to come
        // out bit for bit, and the rest of the frame has to be untouched.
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
    // Owns the real canvas and hands the drawing on to it. push_covered and pop_covered are not
    // overridden, so the inner canvas does not hear of covered regions and skips nothing on their
    // account.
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
    // Has to be handed on although the base class can draw arcs itself: its version fills the
    // outline as a path, and the knobs would then differ by the rasteriser and not by the caches.
    void fill_arc(Point c, float r, float a, float sweep, StrokeStyle s, const Brush& b) override {
        inner_->fill_arc(c, r, a, sweep, s, b);
    }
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
    // The one place where this canvas behaves differently from the one it holds. Ordinary bitmaps
    // and uploads still work, so what is drawn from them stays in the comparison.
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
        // Both editors share the shell and so read the same state; no event or tick runs before
        // the frames are drawn, so neither can change it for the other.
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
            // Leaves out alpha and compares the three colour channels.
            for (int shift : {0, 8, 16}) {
                const int d = std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xFFu) -
                                       static_cast<int>((b.pixels[i] >> shift) & 0xFFu));
                worst = std::max(worst, d);
                // Counts channels, not pixels, so one pixel can add up to three.
                off_by_more_than_one += d > 1 ? 1 : 0;
            }
        }
        EXPECT_LE(worst, 3) << "scale " << scale;
        // At scale 1 the frame has 800 * 560 = 448000 pixels, so fewer than 2240 channel values
        // may be off by two or three. The first limit bounds how far a value may stray, this one
        // how many may.
        EXPECT_LT(off_by_more_than_one, static_cast<int>(a.pixels.size() / 200)) << "scale " << scale;
    }
}

}  // namespace
}  // namespace zive::editor::testing
