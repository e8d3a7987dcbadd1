// Frames drawn by Direct2D through the real window, captured with
// WM_PRINTCLIENT and held to the same probe table as the Cairo frames; each
// state's picture is kept as a PNG in the build tree. Then the canvas on its
// own: text measurement and hit test, offscreen bitmaps, uploads, clips.
#include <gtest/gtest.h>

#include <d2derr.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "d2d_canvas.h"
#include "win32_window_harness.h"

namespace zive::editor::probes {
// Tests the Direct2D drawing at two levels. For the window, each probe state sets up a shell
// snapshot, a window opens on it, and one capture is saved and then read by the probe checker
// through a small pixel reader. For the canvas alone, a fixture makes a canvas for each test, and
// the drawing tests bind it to a memory bitmap, draw between begin_draw and end_draw, and read
// pixels back after end_draw. States print by name so that failures can be told apart.
void PrintTo(const ProbeState& s, std::ostream* os) { *os << s.name; }
}  // namespace zive::editor::probes

namespace zive::editor::testing {
namespace {

// Serves both as a PNG name and as a gtest parameter name, which may hold only letters, digits and
// underscores and must be unique: "knobs at 1" becomes "knobs_at_1". Two states whose names differ
// only in punctuation would clash.
std::string file_name(const std::string& state) {
    std::string out;
    for (char c : state) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out;
}

struct Opened {
    // Declared before the editor and so destroyed after it: the child window goes before its
    // parent.
    ParentWindow parent;
    WindowedEditor e;
    explicit Opened(const probes::ProbeState& state) {
        state.setup(e.shell.state);
        // A constructor cannot report the failure, so each test checks e.editor before it touches
        // the window.
        if (!e.open(parent.get(), state.host_scale)) return;
        if (state.open_preset_list) {
            // The click goes through the window's messages and comes before drive, which can
            // therefore count on the list being open.
            e.send(WM_LBUTTONDOWN, MK_LBUTTON, e.at({890.0f, 37.0f}));
            e.send(WM_LBUTTONUP, 0, e.at({890.0f, 37.0f}));
        }
        if (state.drive) state.drive(e.window().model(), e.shell.state);
    }
};

// A probe's problem comes back as text, empty when it holds. EXPECT rather than ASSERT lets one
// run report all the failing probes of a state.
void check_probes(const probes::ProbeState& state, const Capture& c, float design_h) {
    const probes::PixelReader read = [&c](int x, int y) { return c.at(x, y); };
    for (const probes::Probe& p : state.probes) {
        const std::string problem = probes::check_probe(p, c.width, c.height, design_h, read);
        EXPECT_TRUE(problem.empty()) << state.name << ": " << p.name << ": " << problem;
    }
}

class D2dPixelProbes : public ::testing::TestWithParam<probes::ProbeState> {};

TEST_P(D2dPixelProbes, HoldThroughTheWindow) {
    const probes::ProbeState& state = GetParam();
    Opened o(state);
    ASSERT_NE(o.e.editor, nullptr);
    const Capture c = o.e.capture();
    ASSERT_EQ(o.e.window().frames_failed(), 0);
    // Rounded twice, first to the UI scale and then to the host's: 800 at 1.3 is 1040, and 1040 at
    // 1.5 is 1560.
    EXPECT_EQ(c.width, static_cast<int>(std::lround(std::lround(800.0f * state.ui_scale) * state.host_scale)));

    // The picture is written before the probes are checked, so it is there to look at when one
    // fails.
    std::filesystem::create_directories(ZIVE_EDITOR_ARTEFACTS);
    const std::string png = std::string(ZIVE_EDITOR_ARTEFACTS) + "/d2d_" + file_name(state.name) + ".png";
    EXPECT_TRUE(write_png(png, c)) << png;
    check_probes(state, c, o.e.window().model().layout().height);
}

INSTANTIATE_TEST_SUITE_P(States, D2dPixelProbes, ::testing::ValuesIn(probes::probe_states()),
                         [](const ::testing::TestParamInfo<probes::ProbeState>& p) { return file_name(p.param.name); });

// The probes see a difference on this backend too: a window whose knobs are
// at 0 fails the probes of the lit arcs.
TEST(D2dPixelProbesCheck, ALitArcProbeFailsOnAnUnlitKnob) {
    probes::ProbeState lit;
    for (const probes::ProbeState& s : probes::probe_states()) {
        // The state is found by its name. If no state carries it, lit stays as constructed and the
        // assertion below stops the test.
        if (s.name == "knobs at 1") lit = s;
    }
    ASSERT_FALSE(lit.probes.empty());
    probes::ProbeState unlit = lit;
    unlit.setup = [](EditorSnapshot& snap) { snap.distortion = snap.filter = snap.volume = snap.dry_wet = 0.0f; };
    Opened o(unlit);
    ASSERT_NE(o.e.editor, nullptr);
    const Capture c = o.e.capture();
    const probes::PixelReader read = [&c](int x, int y) { return c.at(x, y); };
    int failing = 0;
    for (const probes::Probe& p : lit.probes) {
        // Here a reported problem is the wanted result. The probes come from the lit state and the
        // pixels from the unlit one.
        if (!probes::check_probe(p, c.width, c.height, 770.0f, read).empty()) ++failing;
    }
    EXPECT_GE(failing, 8) << "the lit arcs' and pointers' probes";
}

// The canvas alone, drawing into a DIB of the test's.
class DibTarget {
public:
    DibTarget(int w, int h) : w_(w), h_(h) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        // A negative height makes the rows run from the top down, so that row y starts at y * w_.
        // At 32 bits a pixel the rows need no padding either.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        // The pixel memory belongs to the bitmap: bits_ is valid until dib_ is deleted and is not
        // freed by itself.
        dib_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        old_ = SelectObject(dc_, dib_);
    }
    ~DibTarget() {
        // The bitmap has to leave the DC before it is deleted, since GDI does not delete a bitmap
        // that is still selected.
        SelectObject(dc_, old_);
        DeleteObject(dib_);
        DeleteDC(dc_);
    }
    DibTarget(const DibTarget&) = delete;
    DibTarget& operator=(const DibTarget&) = delete;
    HDC dc() const { return dc_; }
    probes::Rgb at(int x, int y) const {
        // GDI may batch its drawing, so it is flushed before the memory is read directly. x and y
        // are not checked against the size.
        GdiFlush();
        const std::uint32_t p = bits_[y * w_ + x];
        return {static_cast<int>((p >> 16) & 0xFFu), static_cast<int>((p >> 8) & 0xFFu), static_cast<int>(p & 0xFFu)};
    }

private:
    int w_;
    int h_;
    HDC dc_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ old_ = nullptr;
    std::uint32_t* bits_ = nullptr;
};

// gtest builds a new fixture for each test, so render_targets_made starts afresh every time. A
// null canvas fails in SetUp, and the test body is then not run.
struct D2dCanvas : ::testing::Test {
    std::unique_ptr<direct2d::DcCanvas> canvas = direct2d::DcCanvas::create();
    void SetUp() override { ASSERT_NE(canvas, nullptr); }
    std::string ui_family() { return resolve_fonts(*canvas).ui; }
};

TEST_F(D2dCanvas, FindsTheFontsTheEditorAsksFor) {
    EXPECT_TRUE(canvas->has_font_family("Inter"));
    EXPECT_TRUE(canvas->has_font_family(ui_family()));
    EXPECT_FALSE(canvas->has_font_family("No Such Family Anywhere"));
}

TEST_F(D2dCanvas, MeasuresLetterSpacingAfterEveryCharacter) {
    const std::string family = ui_family();
    TextStyle style{family, 12.0f, 400, 0.0f, TextAlign::leading};
    auto plain = canvas->create_text("ABCD", style, 200, 26);
    ASSERT_NE(plain, nullptr);
    EXPECT_GT(plain->width(), 20.0f);
    style.letter_spacing = 5.0f;
    auto spaced = canvas->create_text("ABCD", style, 200, 26);
    // Four characters at 5 give 20 more, the last one's spacing included; spacing only between
    // characters would give 15. The ink's left edge stays put because the spacing follows the
    // character.
    EXPECT_NEAR(spaced->width(), plain->width() + 4 * 5.0f, 0.05f);
    EXPECT_NEAR(spaced->ink_bounds().left, plain->ink_bounds().left, 0.05f);
    // Centred vertically in the box, ink inside the line.
    const Rect ink = plain->ink_bounds();
    EXPECT_GT(ink.top, 0.0f);
    EXPECT_LT(ink.bottom, 26.0f);
    EXPECT_NEAR((ink.top + ink.bottom) * 0.5f, 13.0f, 3.0f);
}

TEST_F(D2dCanvas, HitTestsCharactersOfASingleLine) {
    const std::string family = ui_family();
    const TextStyle style{family, 12.0f, 500, 0.0f, TextAlign::trailing};
    auto layout = canvas->create_text("Marrowby, Someone", style, 150, 24);
    ASSERT_NE(layout, nullptr);
    const float w = layout->width();
    // Trailing text ends at the box's right edge, 150, so its first character starts at 150 minus
    // the measured width.
    const float left = 150.0f - w;
    EXPECT_EQ(layout->character_at({left + 1.0f, 12.0f}), 0);
    EXPECT_EQ(layout->character_at({149.0f, 12.0f}), 16);
    EXPECT_EQ(layout->character_at({left - 2.0f, 12.0f}), -1);
    EXPECT_EQ(layout->character_at({left + 1.0f, 30.0f}), -1);
    int last = 0;
    int seen = 0;
    for (float x = left + 0.5f; x < 150.0f; x += 0.5f) {
        const int c = layout->character_at({x, 12.0f});
        ASSERT_GE(c, last);
        // The text has 17 characters, so a walk from index 0 to 16 changes 16 times. A character
        // that was jumped over would leave the count at 15, and a gap giving -1 would fail the
        // check above.
        if (c != last) ++seen;
        last = c;
    }
    EXPECT_EQ(seen, 16) << "every character is hit somewhere";
}

TEST_F(D2dCanvas, CountsCharactersAsCodePoints) {
    const std::string family = ui_family();
    const TextStyle style{family, 17.0f, 500, 0.0f, TextAlign::leading};
    // A star (one UTF-16 unit, three UTF-8 bytes) and then "ab".
    auto layout = canvas->create_text("\xE2\x98\x85" "ab", style, 100, 24);
    ASSERT_NE(layout, nullptr);
    // The star is character 0, "a" is 1 and "b" is 2; counting bytes would give 4 for "b".
    EXPECT_EQ(layout->character_at({layout->width() - 0.5f, 12.0f}), 2);
}

TEST_F(D2dCanvas, OffscreenBitmapsAndUploadsDrawWhereAsked) {
    DibTarget dib(40, 20);
    // The bind comes first because offscreen canvases need a render target to be made from.
    ASSERT_TRUE(canvas->bind(dib.dc(), 40, 20));
    canvas->begin_draw();
    canvas->clear(rgb(0, 0, 0));
    std::unique_ptr<OffscreenCanvas> off = canvas->create_offscreen(10, 10);
    ASSERT_NE(off, nullptr);
    off->begin_draw();
    off->clear(rgb(255, 0, 0));
    ASSERT_TRUE(off->end_draw());
    std::unique_ptr<Bitmap> red = off->take_bitmap();
    ASSERT_NE(red, nullptr);
    std::unique_ptr<Bitmap> blue = canvas->create_bitmap(2, 2);
    ASSERT_NE(blue, nullptr);
    const std::uint32_t pixels[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
    ASSERT_TRUE(canvas->upload(*blue, pixels, 2));
    canvas->draw_bitmap(*red, {0, 0, 20, 20}, 1.0f, Interpolation::nearest);
    canvas->draw_bitmap(*blue, {20, 0, 40, 20}, 0.5f, Interpolation::linear);
    ASSERT_TRUE(canvas->end_draw());
    EXPECT_EQ(dib.at(10, 10).r, 255);
    EXPECT_EQ(dib.at(10, 10).b, 0);
    // Opaque blue at half opacity over black is 255 * 0.5 = 127.5, hence 128 with a little room
    // for rounding.
    EXPECT_NEAR(dib.at(30, 10).b, 128, 2);
    EXPECT_EQ(dib.at(30, 10).r, 0);
}

// Gradient stops blend with their alpha. The glows fill their bounding box
// with a radial gradient that is transparent from the ellipse's edge on:
// outside it nothing may show.
TEST_F(D2dCanvas, GradientStopsBlendWithTheirAlpha) {
    DibTarget dib(100, 60);
    ASSERT_TRUE(canvas->bind(dib.dc(), 100, 60));
    for (int stops : {4, 28}) {
        canvas->begin_draw();
        canvas->clear(rgb(0, 0, 0));
        Brush b = Brush::radial({50, 30}, 40, 20, {});
        for (int i = 0; i < stops; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(stops - 1);
            // Alpha falls in a straight line from 1 to 0 whatever the number of stops, so 4 and 28
            // stops must give the same picture.
            b.stops[static_cast<std::size_t>(i)] = {t, rgb(0, 255, 0, 1.0f - t)};
        }
        b.stop_count = stops;
        canvas->fill_rect({10, 10, 90, 50}, b);
        ASSERT_TRUE(canvas->end_draw());
        EXPECT_GE(dib.at(50, 30).g, 240) << stops << " stops: the centre";
        // (70, 30) lies 20 from the centre along a radius of 40, so alpha is about 0.5. The corner
        // (12, 12) is 38/40 and 18/20 out, about 1.3 radii from the centre, and so beyond the last
        // stop.
        EXPECT_NEAR(dib.at(70, 30).g, 128, 24) << stops << " stops: half way";
        EXPECT_LE(dib.at(12, 12).g, 2) << stops << " stops: a corner of the box";
        EXPECT_LE(dib.at(88, 48).g, 2) << stops << " stops: a corner of the box";
    }
    canvas->begin_draw();
    canvas->clear(rgb(0, 0, 0));
    canvas->fill_rect({0, 0, 100, 60},
                      Brush::linear({0, 0}, {100, 0}, {{0.0f, rgb(255, 0, 0, 1.0f)}, {1.0f, rgb(255, 0, 0, 0.0f)}}));
    ASSERT_TRUE(canvas->end_draw());
    EXPECT_GE(dib.at(1, 30).r, 245);
    EXPECT_NEAR(dib.at(50, 30).r, 128, 16);
    EXPECT_LE(dib.at(99, 30).r, 8);
}

TEST_F(D2dCanvas, ClipsToRectanglesUnderTheTransform) {
    DibTarget dib(40, 40);
    ASSERT_TRUE(canvas->bind(dib.dc(), 40, 40));
    canvas->begin_draw();
    canvas->clear(rgb(0, 0, 0));
    canvas->set_transform(Transform::scale(2.0f, 2.0f));
    // Under the scale of 2 the clip covers 20 x 20 pixels and the fill the whole bitmap. Pixel 10
    // would stay black if the clip ignored the transform, and pixel 30 would turn green if there
    // were no clip.
    canvas->push_clip(Rect{0, 0, 10, 10});
    canvas->fill_rect({0, 0, 20, 20}, Brush::solid(rgb(0, 255, 0)));
    canvas->pop_clip();
    ASSERT_TRUE(canvas->end_draw());
    EXPECT_EQ(dib.at(10, 10).g, 255);
    EXPECT_EQ(dib.at(30, 30).g, 0);
    EXPECT_EQ(dib.at(30, 10).g, 0);
}

// Wine's Direct2D ignores layers (their opacity and geometric masks); on
// Windows they must work.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST_F(D2dCanvas, LayersFadeAndShapedClipsCut) {
    if (under_wine()) GTEST_SKIP() << "layers are a no-op under Wine";
    DibTarget dib(40, 40);
    ASSERT_TRUE(canvas->bind(dib.dc(), 40, 40));
    canvas->begin_draw();
    canvas->clear(rgb(0, 0, 0));
    canvas->push_layer(0.5f);
    canvas->fill_rect({0, 0, 20, 40}, Brush::solid(rgb(0, 0, 255)));
    canvas->pop_layer();
    Path disc;
    disc.ellipse({30, 20}, 8, 8);
    canvas->push_clip(disc);
    canvas->fill_rect({20, 0, 40, 40}, Brush::solid(rgb(0, 255, 0)));
    canvas->pop_clip();
    ASSERT_TRUE(canvas->end_draw());
    EXPECT_NEAR(dib.at(10, 20).b, 128, 3);
    EXPECT_EQ(dib.at(30, 20).g, 255);
    // The point is inside the filled rectangle but 18 above the disc's centre with a radius of 8,
    // so only the clip can keep it black.
    EXPECT_EQ(dib.at(22, 2).g, 0) << "outside the disc";
}

TEST_F(D2dCanvas, UnbalancedClipsFailTheFrameButKeepTheTarget) {
    DibTarget dib(8, 8);
    ASSERT_TRUE(canvas->bind(dib.dc(), 8, 8));
    canvas->begin_draw();
    canvas->push_clip(Rect{0, 0, 4, 4});
    EXPECT_FALSE(canvas->end_draw());
    // Begins again without a new bind, which works only because the failure before it left the
    // target in place. The count of 1 at the end confirms it.
    canvas->begin_draw();
    canvas->pop_clip();
    EXPECT_FALSE(canvas->end_draw());
    ASSERT_TRUE(canvas->bind(dib.dc(), 8, 8));
    canvas->begin_draw();
    EXPECT_TRUE(canvas->end_draw());
    EXPECT_EQ(canvas->render_targets_made(), 1);
}

TEST_F(D2dCanvas, AFailedFrameDropsTheTargetAndTheNextBindMakesANewOne) {
    DibTarget dib(8, 8);
    ASSERT_TRUE(canvas->bind(dib.dc(), 8, 8));
    canvas->begin_draw();
    canvas->clear(rgb(0, 0, 255));
    // Makes end_draw see the error Direct2D gives when a render target must be made again, without
    // a real device loss.
    canvas->fail_next_frame(D2DERR_RECREATE_TARGET);
    EXPECT_FALSE(canvas->end_draw());
    EXPECT_EQ(canvas->create_offscreen(4, 4), nullptr) << "nothing is made without a target";
    ASSERT_TRUE(canvas->bind(dib.dc(), 8, 8));
    EXPECT_EQ(canvas->render_targets_made(), 2);
    canvas->begin_draw();
    canvas->clear(rgb(0, 255, 0));
    EXPECT_TRUE(canvas->end_draw());
    EXPECT_EQ(dib.at(4, 4).g, 255);
}

}  // namespace
}  // namespace zive::editor::testing
