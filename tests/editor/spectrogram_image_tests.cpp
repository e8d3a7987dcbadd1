// The spectrogram picture held to its arithmetic: colours, blur weights, dot
// profile, where a band lands, the step rules (fade, hold, the end of the
// fade-out), uploads only when changed, and a picture of real stereo tones
// kept as a PNG in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/lumora.h"
#include "cairo_canvas.h"
#include "paint.h"
#include "recording_canvas.h"
#include "spectrogram_image.h"
#include "view_panel.h"
#include "view_texts.h"

namespace zive::editor {

// Printed by gtest when a comparison fails.
void PrintTo(const Rgb8& c, std::ostream* os) { *os << "(" << +c.r << ", " << +c.g << ", " << +c.b << ")"; }
// The square bracket before x0, y0 and the round one after x1, y1 show that the first corner is
// inside the box and the second is one past it. The loops below read boxes the same way.
void PrintTo(const PixelBox& b, std::ostream* os) { *os << "[" << b.x0 << ", " << b.y0 << ") .. [" << b.x1 << ", " << b.y1 << ")"; }

namespace {

// The expanded view panel and its spectrogram plot, design units.
constexpr Rect panel{29.0f, 98.0f, 1071.0f, 378.0f};
// In design units this plot is 943 wide and 150.75 high. The pixel area below comes to 942 x 150
// because each offset and margin is rounded by itself and then taken from the rounded image size.
constexpr Rect plot{29.0f + 71.5f, 98.0f + 60.5f, 1071.0f - 27.5f, 378.0f - 68.75f};
// At scale 1: offsets lround(71.5) and lround(60.5), margins lround(27.5)
// and lround(68.75), in an image of 1042 x 280.
constexpr int plot_left = 72, plot_top = 61, plot_width = 1042 - 72 - 28, plot_height = 280 - 61 - 69;

// One pixel's channels in memory order. They are plain ints, so expected values can be worked out
// and printed as numbers rather than as characters.
struct Channels {
    int b, g, r, a;
    friend bool operator==(const Channels&, const Channels&) = default;
};
// Copies the four bytes as they lie in memory, blue first. Other tests pick channel c by shifting
// a pixel right by 8 c bits, which gives the same order on a little-endian machine.
Channels channels(std::uint32_t p) {
    std::uint8_t v[4];
    std::memcpy(v, &p, 4);
    return {v[0], v[1], v[2], v[3]};
}
void PrintTo(const Channels& c, std::ostream* os) { *os << "(B " << c.b << ", G " << c.g << ", R " << c.r << ", A " << c.a << ")"; }

// A spectrogram snapshot with every band silent.
std::unique_ptr<EditorSnapshot> silent_snapshot(std::uint32_t extra_flags = 0) {
    // The zeroed fields count as settings too: tests that use this snapshot expect the ±12 dB
    // focus range and the POWER colours. lumora_valid stays 0, so an advance sees no new frame
    // until mark_frame is called.
    auto s = std::make_unique<EditorSnapshot>();
    std::memset(s.get(), 0, sizeof *s);
    s->flags = EDITOR_FLAG_LUMORA_ENABLED | EDITOR_FLAG_LUMORA_MODE | extra_flags;
    s->lumora_fade_idx = 1;
    // -90 dB lies below the lowest floor there is, -84 dB, so a silent band gives no dot however
    // far the reference level has fallen.
    for (::LumoraBand& b : s->bands) b = {0.0f, -90.0f, 0.0f};
    return s;
}

// A new frame: valid, with data.
void mark_frame(EditorSnapshot& s) {
    // The two fields are set together here, but tests later clear lumora_valid alone to get a step
    // without a new frame while the data flag stays up.
    s.lumora_valid = 1;
    s.lumora_has_data = 1;
}

// Takes one step with the same scale on both axes. The last argument permits the step; tests that
// pass false call update_lumora_image directly and expect LumoraStep::none, though the image may
// still take a new size.
LumoraStep advance(LumoraImage& image, const EditorSnapshot& s, float scale = 1.0f) {
    return update_lumora_image(image, s, panel, plot, scale, scale, true);
}

// A copy, so the picture before a step can still be compared once the next advance has changed the
// image.
std::vector<std::uint32_t> copy_front(const LumoraImage& image) { return {image.front().begin(), image.front().end()}; }

// Grows an empty box by one pixel's box for each lit pixel. A picture without lit pixels therefore
// gives PixelBox{}, which callers compare against.
PixelBox non_zero_box(const LumoraImage& image) {
    PixelBox box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != 0) box = box.united({x, y, x + 1, y + 1});
        }
    }
    return box;
}

// The fade and blur worked out from their integer definition: each byte
// times m / 256, truncated; then horizontal sums of weight x byte, vertical
// sums of weight x horizontal sum, rounded once by 65536; neighbours past the
// image's edge count as nothing.
std::vector<std::uint32_t> faded_and_blurred(const std::vector<std::uint32_t>& in, int w, int h, const BlurKernel& k,
                                             unsigned m) {
    // The kernel holds one side of a symmetric curve, with weights[0] at the centre, so the
    // offset's absolute value is the index. Valid offsets run from -r to r.
    const int r = k.radius();
    const auto weight = [&](int d) { return static_cast<long>(k.weights[static_cast<std::size_t>(std::abs(d))]); };
    const auto at = [&](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
    };
    // The horizontal sums are kept unrounded, four to a pixel. With weights summing to 256 a sum
    // is at most 255 x 256 = 65280, and the vertical pass brings it to at most 16711680, which
    // fits even a 32-bit long.
    std::vector<long> rows(4 * in.size(), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                long v = 0;
                // The limits clip the kernel to the row instead of repeating edge pixels. At x = 1
                // with radius 5 the sum runs from -1 to 5, and the weights of the missing
                // neighbours are not made up for, so edges come out darker.
                for (int i = std::max(-r, -x); i <= std::min(r, w - 1 - x); ++i) {
                    // The fade is applied to each byte and truncated before it is weighted. With m
                    // = 231 a byte of 200 becomes 46200 >> 8 = 180; with m = 256 the byte is
                    // unchanged, which gives a blur without a fade.
                    v += weight(i) * ((static_cast<long>((in[at(x + i, y)] >> (8 * c)) & 0xFFu) * m) >> 8);
                }
                rows[4 * at(x, y) + static_cast<std::size_t>(c)] = v;
            }
        }
    }
    std::vector<std::uint32_t> out(in.size(), 0u);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint32_t px = 0;
            for (int c = 0; c < 4; ++c) {
                long v = 0;
                for (int j = std::max(-r, -y); j <= std::min(r, h - 1 - y); ++j) {
                    v += weight(j) * rows[4 * at(x, y + j) + static_cast<std::size_t>(c)];
                }
                // This is the one rounding of both passes: adding 32768 before the shift rounds to
                // nearest. Uniform 255 away from the edges gives 16711680 and so returns to
                // exactly 255, which means the result can't spill into the next channel.
                px |= static_cast<std::uint32_t>((v + 32768) >> 16) << (8 * c);
            }
            out[at(x, y)] = px;
        }
    }
    return out;
}

// The same search over a bare pixel array, for expected pictures and difference masks that have no
// LumoraImage around them.
PixelBox non_zero_box(const std::vector<std::uint32_t>& px, int w, int h) {
    PixelBox box;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (px[static_cast<std::size_t>(y * w + x)] != 0) box = box.united({x, y, x + 1, y + 1});
        }
    }
    return box;
}

// Bands spread over the whole plot, moving a little every frame: a busy picture.
void spread_bands(EditorSnapshot& s, int frame) {
    // The remainders by 29, 23 and 7 give balances of -14 to 14, levels of -30 to -8 and rises of
    // 0 to 6. Band 1 of frame 0 has k = 37, hence balance -6, level -22 and rise 2. Some balances
    // lie beyond ±12 and so land on the plot's edges.
    for (int i = 0; i < 96; ++i) {
        const int k = i * 37 + frame * 11;
        s.bands[static_cast<std::size_t>(i)] = {static_cast<float>(k % 29) - 14.0f, -8.0f - static_cast<float>(k % 23),
                                                static_cast<float>(k % 7)};
    }
}

// ---------------------------------------------------------------------------

TEST(LumoraColour, RampsOfTheThreeModes) {
    struct Case {
        LumoraColourMode mode;
        // Position is the band's place on the frequency axis from 0 to 1, intensity runs from 0 to
        // 1, and rise is in dB.
        float position, intensity, rise;
        Rgb8 expected;
    };
    using M = LumoraColourMode;
    // The POWER ramp has its three colours at 0, 0.5 and 1 and runs straight between them, with
    // each channel truncated. POW+DYN puts its own b' through the same ramp: at b' = 0.72 red is
    // 247 + 8 x 0.44 = 250.52, so 250.
    const Case cases[] = {
        // POWER: deep blue, orange at the middle, near white at the top.
        {M::power, 0.3f, 0.0f, 0.0f, {32, 70, 155}},
        {M::power, 0.3f, 0.5f, 0.0f, {247, 138, 90}},
        {M::power, 0.3f, 1.0f, 0.0f, {255, 248, 245}},
        // t = 0.5: 32 + 107.5, 70 + 34, 155 - 32.5, truncated.
        {M::power, 0.9f, 0.25f, 30.0f, {139, 104, 122}},
        // POW+DYN: 0.72 b without a rise (b' = 0.72, t = 0.44), the rise adds
        // up to 0.48 at 10 dB (b' = 0.48, t = 0.96), never past 1.
        {M::power_dynamics, 0.5f, 1.0f, 0.0f, {250, 186, 158}},
        {M::power_dynamics, 0.5f, 0.0f, 10.0f, {238, 135, 92}},
        {M::power_dynamics, 0.5f, 0.0f, 25.0f, {238, 135, 92}},
        {M::power_dynamics, 0.5f, 1.0f, 20.0f, {255, 248, 245}},
        // FREQ: hue 210 (blue) at the lowest band, 10 (red-orange) at the
        // highest; lightness 0.42 + 0.32 b.
        {M::frequency, 0.0f, 0.0f, 0.0f, {8, 107, 205}},
        {M::frequency, 1.0f, 1.0f, 0.0f, {249, 148, 127}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(band_colour(c.mode, c.position, c.intensity, c.rise), c.expected)
            << "mode " << static_cast<int>(c.mode) << " a " << c.position << " b " << c.intensity << " rise " << c.rise;
    }
}

TEST(ViewTexts, ValuesAsThePanelShowsThem) {
    struct BarCase {
        float mult;
        const char* label;
    };
    // log2 0.7 = -0.51 rounds to -1, log2 3 = 1.58 to 2; out of range clamps.
    for (const BarCase c : {BarCase{0.7f, "1/2"}, {3.0f, "4/1"}, {1.0f, "1/1"}, {1.5f, "2/1"}, {0.25f, "1/4"},
                            {0.1f, "1/4"}, {10.0f, "4/1"}}) {
        EXPECT_STREQ(bar_label(c.mult), c.label) << c.mult;
    }
    // The same level is written in two ways. The output text turns to minus infinity at -59.9 dB
    // and below, while the input gain text keeps showing the number.
    struct DbCase {
        float db;
        const char* out;
        const char* in;
    };
    // The pairs at 0.04 and 0.06 hold the sign rule: a value that rounds to 0.0 is written without
    // a sign, so -0.04 must not read "-0.0", and anything else carries plus or minus.
    for (const DbCase c : {DbCase{-59.9f, "-\xE2\x88\x9E dB", "-59.9 dB"},
                           {-80.0f, "-\xE2\x88\x9E dB", "-80.0 dB"},
                           {-59.8f, "-59.8 dB", "-59.8 dB"},
                           {0.04f, "0.0 dB", "0.0 dB"},
                           {-0.04f, "0.0 dB", "0.0 dB"},
                           {0.06f, "+0.1 dB", "+0.1 dB"},
                           {-0.06f, "-0.1 dB", "-0.1 dB"},
                           {24.0f, "+24.0 dB", "+24.0 dB"},
                           {-12.0f, "-12.0 dB", "-12.0 dB"}}) {
        EXPECT_EQ(output_level_text(c.db), c.out) << c.db;
        EXPECT_EQ(decibel_text(c.db), c.in) << "input gain " << c.db;
    }
    // Each text is split after \xB1 because a hex escape takes in every hex digit that follows.
    // Written as one literal, the digits of "12" would become part of the escape.
    const char* focus[] = {"\xC2\xB1" "12 dB", "\xC2\xB1" "18 dB", "\xC2\xB1" "24 dB", "\xC2\xB1" "36 dB"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lumora_focus_text(i), focus[i]);
    EXPECT_EQ(lumora_focus_text(9), focus[3]) << "an index past the table shows its last entry";
    EXPECT_EQ(lumora_left_label(0), "L -12");
    EXPECT_EQ(lumora_right_label(2), "R +24");
    EXPECT_STREQ(lumora_fade_name(0), "FAST");
    EXPECT_STREQ(lumora_fade_name(2), "LONG");
    EXPECT_STREQ(lumora_colour_name(1), "POW+DYN");
    EXPECT_STREQ(lumora_colour_name(2), "FREQ");
    EXPECT_EQ(scope_zoom_text(1.0f), "1.0x");
    // 2.25 is exact in binary, so this is a true tie, and the expected text settles it on the even
    // digit. Rounding halves up would give 2.3x.
    EXPECT_EQ(scope_zoom_text(2.25f), "2.2x");
}

// The position is (balance / range + 1) / 2, held within 0 and 1. For -9 dB in a ±36 range that is
// (-0.25 + 1) / 2 = 0.375; -140 dB in ±12 stops at 0.
TEST(ViewTexts, BandPositionWithinTheFocusRange) {
    struct Case {
        float balance, range, position;
    };
    // 0 is the top edge (left-heavy), 1 the bottom edge (right-heavy).
    for (const Case c : {Case{12.0f, 12.0f, 1.0f}, {40.0f, 12.0f, 1.0f}, {-6.0f, 12.0f, 0.25f}, {-12.0f, 12.0f, 0.0f},
                         {-140.0f, 12.0f, 0.0f}, {0.0f, 12.0f, 0.5f}, {12.0f, 24.0f, 0.75f}, {-9.0f, 36.0f, 0.375f}}) {
        EXPECT_FLOAT_EQ(lumora_band_position(c.balance, c.range), c.position) << c.balance << " dB of ±" << c.range;
    }
}

TEST(LumoraBlur, SigmaInTenthsOfAPixelFromTheDotSize) {
    struct Case {
        float sx, sy, sigma;
    };
    // d0 = 1.375 min(sx, sy); sigma = lround(12 d0) / 10.
    const float s26 = 2080.0f / 1100.0f; // scale 1.3 at host scale 2
    // At scale 1 the product is 12 x 1.375 = 16.5, a half that lround takes up to 17, hence 1.7.
    // The second case has unequal scales and gives the same sigma because the smaller one counts.
    // At 1.3 the product 21.45 goes down to 21.
    for (const Case c : {Case{1.0f, 1.0f, 1.7f}, {2.0f, 1.0f, 1.7f}, {1.3f, 1.3f, 2.1f}, {s26, s26, 3.1f},
                         {2.0f, 2.0f, 3.3f}}) {
        // Compared exactly rather than within a tolerance, so the result must be the very float
        // that the literal stands for.
        EXPECT_EQ(lumora_blur_sigma(c.sx, c.sy), c.sigma) << c.sx << " x " << c.sy;
    }
}

TEST(LumoraBlur, KernelIsAnIntegerGaussianSumming256) {
    // sigma 1.7 worked by hand: S = 4.2609; 256 g_j / S = 50.54, 30.07,
    // 12.66, 3.77, 0.80, 0.12 -> 51, 30, 13, 4, 1, (0 dropped); w0 = 256 - 198.
    EXPECT_EQ(make_blur_kernel(1.7f).weights, (std::vector<int>{58, 51, 30, 13, 4, 1}));

    // These properties must hold at any sigma, from a kernel barely wider than one pixel to a
    // broad one.
    for (const float sigma : {0.3f, 1.0f, 1.7f, 2.1f, 3.1f, 5.5f, 8.0f}) {
        const BlurKernel k = make_blur_kernel(sigma);
        ASSERT_FALSE(k.weights.empty());
        EXPECT_EQ(k.sigma, sigma);
        // The centre counts once and every other weight twice, for its two sides. For sigma 1.7
        // that is 58 + 2 x (51 + 30 + 13 + 4 + 1) = 256. A different total would brighten or
        // darken the picture at every blurred step.
        int sum = k.weights[0];
        for (std::size_t j = 1; j < k.weights.size(); ++j) sum += 2 * k.weights[j];
        EXPECT_EQ(sum, 256) << "sigma " << sigma;
        // The curve is cut at three sigma, but a small sigma still gets one neighbour allowed: for
        // 0.3 the limit is ceil(0.9) = 1.
        EXPECT_LE(k.radius(), std::max(static_cast<int>(std::ceil(3.0 * sigma)), 1));
        EXPECT_NE(k.weights.back(), 0) << "trailing zero weights are dropped";
        // The divisor is summed over the full three-sigma window, including far terms whose
        // weights round to zero and are dropped. Summing over the kept radius alone would give
        // slightly different expected weights.
        double s = 1.0;
        for (int j = 1; j <= static_cast<int>(std::ceil(3.0 * sigma)); ++j) s += 2.0 * std::exp(-j * j / (2.0 * sigma * sigma));
        // The centre is left out because it takes whatever remains of 256 after the others are
        // rounded, so it may miss its own curve value by more than a half. For sigma 1.7 the curve
        // gives 60.08 and the weight is 58.
        for (int j = 1; j <= k.radius(); ++j) {
            EXPECT_NEAR(k.weights[static_cast<std::size_t>(j)], 256.0 * std::exp(-j * j / (2.0 * sigma * sigma)) / s, 0.5)
                << "sigma " << sigma << " j " << j;
        }
    }
}

TEST(LumoraBlur, OnePixelSpreadsAsTheProductOfTheWeights) {
    // Horizontal then vertical: w_a x w_b x value, rounded once by 65536;
    // neighbours past the image's edge are simply lost.
    const BlurKernel k = make_blur_kernel(1.7f);
    const int r = k.radius();
    constexpr int w = 40, h = 30;
    struct Case {
        int x, y;
    };
    // One source lies far from all edges, two lie one pixel in from opposite corners, and one sits
    // on the left edge, so the spread is cut on each side of the picture at least once.
    for (const Case c : {Case{20, 15}, {1, 1}, {38, 28}, {0, 15}}) {
        std::vector<std::uint32_t> px(w * h, 0u);
        std::vector<std::uint8_t> scratch(8 * w * h, 0xA5); // stale values must not leak in
        // The low value 7 tests the rounding: even at the centre 7 x 58 x 58 = 23548 is below half
        // of 65536, so that channel vanishes, while 255 leaves 13 there.
        const std::uint8_t value[4] = {200, 100, 7, 255};
        std::memcpy(&px[static_cast<std::size_t>(c.y * w + c.x)], value, 4);
        const PixelBox found = blur_pixels(px.data(), w, h, {c.x, c.y, c.x + 1, c.y + 1}, k, scratch.data());
        PixelBox expected_box;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int dx = std::abs(x - c.x), dy = std::abs(y - c.y);
                std::uint8_t want[4] = {0, 0, 0, 0};
                if (dx <= r && dy <= r) {
                    for (int ch = 0; ch < 4; ++ch) {
                        // A single lit pixel makes the two passes a plain product of two weights,
                        // so no sum is needed. Anything farther off than the radius on either axis
                        // stays zero.
                        const long v = static_cast<long>(value[ch]) * k.weights[static_cast<std::size_t>(dx)] *
                                       k.weights[static_cast<std::size_t>(dy)];
                        want[ch] = static_cast<std::uint8_t>((v + 32768) / 65536);
                    }
                }
                std::uint32_t want_px;
                std::memcpy(&want_px, want, 4);
                // Stops at the first wrong pixel and names both the source and the place, since
                // one bad weight would otherwise fail at many pixels.
                ASSERT_EQ(channels(px[static_cast<std::size_t>(y * w + x)]), channels(want_px))
                    << "source " << c.x << "," << c.y << " at " << x << "," << y;
                // The lit area is smaller than the kernel. Five pixels from the source the weight
                // is 1, and 255 x 58 x 1 = 14790 rounds to zero, while at four pixels 255 x 58 x 4
                // = 59160 rounds to 1. The uncut spot is therefore 9 x 9 pixels, not 11 x 11.
                if (want_px != 0) expected_box = expected_box.united({x, y, x + 1, y + 1});
            }
        }
        EXPECT_EQ(found, expected_box) << "the box shrinks to the non-zero result";
    }
}

TEST(LumoraBlur, MatchesTheIntegerDefinitionForAnySizeAndBox) {
    // Narrow kernels (heavy centre weights), the usual ones, one wider than
    // the unrolled loops and one wider than the byte multiplies' tables;
    // widths off the vector width; boxes at the edges, inside, a single
    // pixel, the whole picture; pictures too short for rows done together.
    struct Case {
        float sigma;
        int w, h;
        PixelBox box;
    };
    const Case cases[] = {
        {0.5f, 37, 23, {0, 0, 37, 23}},    {1.2f, 101, 64, {3, 2, 97, 60}},    {1.7f, 8, 5, {0, 0, 8, 5}},
        {1.7f, 40, 30, {20, 15, 21, 16}},  {2.4f, 129, 40, {0, 7, 129, 33}},   {3.1f, 203, 71, {5, 0, 198, 71}},
        {3.1f, 61, 1, {0, 0, 61, 1}},      {3.1f, 1, 45, {0, 3, 1, 40}},       {3.1f, 150, 19, {70, 4, 90, 15}},
        {4.8f, 97, 83, {1, 1, 96, 82}},    {9.0f, 120, 70, {10, 10, 110, 60}}, {25.0f, 90, 40, {0, 0, 90, 40}},
    };
    // A fixed seed gives the same pictures on every run, so a failure can be repeated.
    std::uint32_t seed = 12345u;
    // The 32-bit product wraps on purpose, which is well defined for unsigned values and serves as
    // the generator's modulus.
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const Case& c : cases) {
        const BlurKernel k = make_blur_kernel(c.sigma);
        std::vector<std::uint32_t> px(static_cast<std::size_t>(c.w * c.h), 0u);
        // Lit pixels are placed inside the box alone, because the box passed to blur_pixels has to
        // cover everything that is not zero.
        for (int y = c.box.y0; y < c.box.y1; ++y) {
            for (int x = c.box.x0; x < c.box.x1; ++x) {
                // Zero pixels, full ones and anything between.
                const std::uint32_t v = next() >> 29;
                // The top three bits choose the kind of pixel: 0 and 1 give zero, 2 gives all
                // ones, and 3 to 7 draw a fresh value. Full pixels push the sums to their largest,
                // and zero ones leave gaps inside the box.
                px[static_cast<std::size_t>(y * c.w + x)] = v < 2 ? 0u : v == 2 ? 0xFFFFFFFFu : next();
            }
        }
        // A multiplier of 256 leaves every byte as it is, so the shared reference routine does the
        // blur alone here.
        const std::vector<std::uint32_t> want = faded_and_blurred(px, c.w, c.h, k, 256u);
        std::vector<std::uint8_t> scratch(8 * px.size(), 0xA5);
        const PixelBox found = blur_pixels(px.data(), c.w, c.h, c.box, k, scratch.data());
        std::size_t wrong = 0;
        // Differences are counted and checked once, so a broken blur gives one failure for each
        // case instead of one for each pixel.
        for (std::size_t i = 0; i < px.size(); ++i) wrong += px[i] == want[i] ? 0 : 1;
        EXPECT_EQ(wrong, 0u) << "sigma " << c.sigma << ", " << c.w << " x " << c.h;
        EXPECT_EQ(found, non_zero_box(want, c.w, c.h)) << "sigma " << c.sigma << ", " << c.w << " x " << c.h;
    }
}

TEST(LumoraImage, FadeAndBlurMatchTheIntegerDefinition) {
    // A busy picture faded and blurred by a frame without bands above the
    // floor, or by a fading step: narrow, usual and wide kernels, every fade.
    struct Case {
        // The scale picks the kernel through the sigma rule tested above: 0.6 gives 1.0, 1.0 gives
        // 1.7, 1.6 gives 2.6 and 2.4 gives 4.0.
        float scale;
        int fade_index;
        bool new_frame;
    };
    for (const Case c : {Case{0.6f, 0, true}, {1.0f, 1, true}, {1.0f, 2, false}, {1.6f, 2, true}, {2.4f, 1, false}}) {
        LumoraImage image;
        auto s = silent_snapshot(EDITOR_FLAG_LUMORA_BLUR);
        s->lumora_fade_idx = static_cast<std::uint32_t>(c.fade_index);
        mark_frame(*s);
        // Ten frames of moving dots build up layers that have already been faded and blurred, so
        // the step under test starts from a dense picture with many different byte values.
        for (int frame = 0; frame < 10; ++frame) {
            spread_bands(*s, frame);
            advance(image, *s, c.scale);
        }
        const std::vector<std::uint32_t> before = copy_front(image);
        // All bands of this snapshot are silent, so the step can add no dots and what remains is
        // the fade and blur of the old picture.
        auto quiet = silent_snapshot(EDITOR_FLAG_LUMORA_BLUR);
        quiet->lumora_fade_idx = s->lumora_fade_idx;
        mark_frame(*quiet);
        quiet->lumora_valid = c.new_frame ? 1u : 0u;
        ASSERT_EQ(advance(image, *quiet, c.scale), c.new_frame ? LumoraStep::new_frame : LumoraStep::fading);

        // A new frame uses the table's factor as it is, while a fading step is capped. For index 1
        // that means 0.90 with m = 231 for a frame, and 0.86 with m = 220 for a fading step.
        const double table = lumora_fade_factor(c.fade_index);
        const double factor = c.new_frame ? table : std::min(table, lumora_fading_cap);
        const unsigned m = static_cast<unsigned>(std::lround(255.0 * factor)) + 1;
        // The kernel comes from the image itself, so this checks the arithmetic of the step; the
        // choice of sigma has its own test.
        const std::vector<std::uint32_t> want =
            faded_and_blurred(before, image.width(), image.height(), image.blur_kernel(), m);
        std::size_t wrong = 0, lit = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            wrong += image.front()[i] == want[i] ? 0 : 1;
            lit += want[i] != 0 ? 1 : 0;
        }
        // Guards against a hollow pass: two nearly black pictures would match whatever the blur
        // did.
        EXPECT_GT(lit, want.size() / 4) << "a busy picture";
        EXPECT_EQ(wrong, 0u) << "scale " << c.scale << ", sigma " << image.blur_kernel().sigma;
        EXPECT_EQ(image.content_box(), non_zero_box(want, image.width(), image.height())) << "scale " << c.scale;
    }
}

TEST(LumoraSplat, ProfileWeightsAndSaturation) {
    constexpr int w = 24, h = 24;
    std::vector<std::uint32_t> px(w * h, 0u);
    const Rgb8 colour{255, 138, 99};
    // Centre on a pixel centre, radius 4: pixels one, two, three to the
    // right sit at q = 0.25, 0.5, 0.75, the fourth at q = 1 (left out).
    const PixelBox box = splat(px.data(), w, h, 10.5f, 10.5f, 4.0f, colour, 0.5f);
    // The dot spans 10.5 ± 4, that is 6.5 to 14.5, and the box takes in every pixel it touches:
    // from 6 up to, but not including, 15.
    EXPECT_EQ(box, (PixelBox{6, 6, 15, 15}));
    struct Case {
        int x;
        float e; // profile value
    };
    // The profile falls in three straight pieces. At q = 0.25 it is 1 - 0.35 = 0.65, at 0.5 it is
    // 0.65 - 0.35 = 0.3, and at 0.75 it is 0.4 x 0.25 = 0.1.
    for (const Case c : {Case{10, 1.0f}, {11, 0.65f}, {12, 0.3f}, {13, 0.1f}, {14, 0.0f}}) {
        const int u = static_cast<int>(std::lround(c.e * 0.5f * 256.0f));
        // Alpha is added as if it were a colour channel of 255, which makes the pixels
        // premultiplied. At the centre u = 128, so blue is (99 x 128 + 128) / 256 = 50 and alpha
        // is 128.
        const Channels want{(99 * u + 128) / 256, (138 * u + 128) / 256, (255 * u + 128) / 256, (255 * u + 128) / 256};
        EXPECT_EQ(channels(px[static_cast<std::size_t>(10 * w + c.x)]), want) << "x " << c.x;
    }
    EXPECT_EQ(px[static_cast<std::size_t>(6 * w + 6)], 0u) << "the box's corner is outside the disc";

    // Adding saturates each channel at 255; colour never passes alpha.
    std::vector<std::uint32_t> bright(w * h, 0u);
    // At alpha 0.79 u is 202, and one dot adds 201 to alpha and 193 to blue at its centre. Two
    // dots already pass 255, so all channels must stop there instead of wrapping round.
    for (int i = 0; i < 3; ++i) splat(bright.data(), w, h, 10.5f, 10.5f, 4.0f, {255, 248, 245}, 0.79f);
    EXPECT_EQ(channels(bright[10 * w + 10]), (Channels{255, 255, 255, 255}));

    // Cut at the image's edge; nothing for a dot wholly outside.
    std::vector<std::uint32_t> edge(w * h, 0u);
    // The full dot would reach from -3 to 3 and from 20 to 26; the returned box is cut to columns
    // 0 to 2 and rows 20 to 23 of the image.
    EXPECT_EQ(splat(edge.data(), w, h, 0.0f, 23.0f, 3.0f, colour, 1.0f), (PixelBox{0, 20, 3, 24}));
    EXPECT_TRUE(splat(edge.data(), w, h, -10.0f, 5.0f, 3.0f, colour, 1.0f).empty());
    // Converting NaN to an integer is undefined in C++, so such a centre has to be turned away
    // before a pixel index is made from it.
    EXPECT_TRUE(splat(edge.data(), w, h, std::nanf(""), 5.0f, 3.0f, colour, 1.0f).empty());
}

TEST(LumoraSplat, EveryPixelAsTheProfileGivesIt) {
    // Dots of many sizes, places (pixel centres, halves, past the image's
    // edges), colours and alphas over a busy picture, every pixel against the
    // profile: q = |d| / radius, e(q), u = nearest(e alpha 256) with halves
    // up, each channel plus (c u + 128) >> 8 (alpha's 255), saturating; and
    // every changed pixel within the box returned.
    constexpr int w = 77, h = 45;
    std::uint32_t seed = 99u;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // Keeps 24 bits, which a float holds exactly, and divides by 2 to the 24th. The result lies in
    // 0 up to but not including 1, with no rounding up to 1.
    const auto unit = [&] { return static_cast<float>(next() >> 8) / 16777216.0f; };
    std::vector<std::uint32_t> px(w * h);
    for (std::uint32_t& p : px) p = (next() & 3u) == 0 ? 0u : next();
    for (int dot = 0; dot < 400; ++dot) {
        // Every fifth on a pixel centre, with alpha an odd number of 512ths:
        // its centre pixel's e alpha 256 is exactly a half.
        const bool centred = dot % 5 == 0;
        // Places run a few pixels past both edges, so some dots are cut and some miss the picture
        // altogether. Whole steps from -3.5 put the centre on a pixel centre.
        const float x = centred ? static_cast<float>(next() % (w + 8)) - 3.5f : unit() * (w + 10.0f) - 5.0f;
        const float y = centred ? static_cast<float>(next() % (h + 8)) - 3.5f
                        : dot % 7 == 0 ? static_cast<float>(next() % (h + 8)) - 4.0f
                                       : unit() * (h + 10.0f) - 5.0f;
        // The smallest radius, 0.3, can fall between pixel centres and light nothing; the largest
        // is just under 16.3.
        const float radius = 0.3f + unit() * 16.0f;
        // For dot 5 alpha is 11 / 512, so the centre pixel has e alpha 256 = 5.5, and halves up
        // makes u = 6. Rounding to even would also give 6 there, but 2.5 or 4.5 would tell the two
        // apart.
        const float alpha = centred ? static_cast<float>(2 * (dot % 256) + 1) / 512.0f
                            : dot % 11 == 0 ? 1.0f
                            : dot % 13 == 0 ? 0.0f
                                            : unit();
        // Initialisers in braces are evaluated from left to right, so the three draws have a fixed
        // order. As function arguments their order would be open, and the dots could differ
        // between compilers.
        const Rgb8 colour{static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next()),
                          static_cast<std::uint8_t>(next())};
        const std::vector<std::uint32_t> before = px;
        std::vector<std::uint32_t> want = px;
        // Multiplying by the inverse and dividing by the radius can differ in the last bit, enough
        // to carry a pixel over a rounding edge. The comparison is exact, so the expectation
        // depends on this form.
        const float inverse = 1.0f / radius;
        for (int i = 0; i < h; ++i) {
            for (int j = 0; j < w; ++j) {
                const float dx = (static_cast<float>(j) + 0.5f - x) * inverse;
                const float dy = (static_cast<float>(i) + 0.5f - y) * inverse;
                const float q = std::sqrt(dx * dx + dy * dy);
                // Leaves out the rim itself, where q is exactly 1, as well as everything beyond
                // it.
                if (!(q < 1.0f)) continue;
                // The pieces meet without a jump: both give 0.65 at q = 0.25 and 0.16 at q = 0.6,
                // and the last one reaches zero at the rim.
                const float e = q < 0.25f ? 1.0f - 1.4f * q : q < 0.6f ? 0.65f - 1.4f * (q - 0.25f) : 0.4f * (1.0f - q);
                // The product is formed in float but the half is added in double. In float, adding
                // 0.5 to a value just below a half could itself round up to 1 and give a wrong u.
                const auto u = static_cast<unsigned>(std::floor(static_cast<double>(e * alpha * 256.0f) + 0.5));
                const unsigned add[4] = {colour.b, colour.g, colour.r, 255u};
                std::uint32_t& p = want[static_cast<std::size_t>(i * w + j)];
                std::uint32_t out = 0;
                for (int c = 0; c < 4; ++c) {
                    out |= std::min(((p >> (8 * c)) & 0xFFu) + ((add[c] * u + 128) >> 8), 255u) << (8 * c);
                }
                p = out;
            }
        }
        const PixelBox box = splat(px.data(), w, h, x, y, radius, colour, alpha);
        std::size_t wrong = 0;
        // The exclusive or is zero exactly where a pixel did not change, so the box search over it
        // finds the extent of the dot's real changes.
        std::vector<std::uint32_t> changed(px.size());
        for (std::size_t i = 0; i < px.size(); ++i) {
            wrong += px[i] == want[i] ? 0 : 1;
            changed[i] = px[i] ^ before[i];
        }
        ASSERT_EQ(wrong, 0u) << "dot at " << x << ", " << y << " radius " << radius << " alpha " << alpha;
        // The union equals the returned box when every change lies inside it. The box may be
        // larger than the changes, as its corners lie outside the disc.
        EXPECT_EQ(box.united(non_zero_box(changed, w, h)), box) << "dot at " << x << ", " << y;
    }
}

TEST(LumoraPlot, PixelGeometryOfTheExpandedPanel) {
    const LumoraPlot p1 = lumora_plot(1042, 280, panel, plot, 1.0f, 1.0f);
    EXPECT_EQ(p1.x_offset, plot_left);
    EXPECT_EQ(p1.y_offset, plot_top);
    EXPECT_EQ(p1.width, plot_width);
    EXPECT_EQ(p1.height, plot_height);
    // The width term is 942 / 96 x 1.45 = 14.2, well above 5.5, so here the dot size follows the
    // scale and not the plot's width.
    EXPECT_FLOAT_EQ(p1.dot_scale, 5.5f) << "min(4 d0, w / 96 x 1.45, 0.45 g) = 4 x 1.375";

    // The inner area never shrinks below 10 x 10.
    const LumoraPlot tiny = lumora_plot(20, 20, {0, 0, 20, 20}, {8, 8, 12, 12}, 1.0f, 1.0f);
    // An offset and a margin of 8 each leave 4 of the 20 pixels, which the minimum raises to 10.
    // The dots then take their size from that raised width, about 0.15.
    EXPECT_EQ(tiny.width, 10);
    EXPECT_EQ(tiny.height, 10);
    EXPECT_FLOAT_EQ(tiny.dot_scale, 10.0f / 96.0f * 1.45f);
}

TEST(LumoraDot, FloorIntensityAndPlace) {
    const LumoraPlot p = lumora_plot(1042, 280, panel, plot, 1.0f, 1.0f);
    struct Case {
        // Intensity is (level - floor) / max(reference - floor + 3, 12), with the floor at the
        // larger of reference - 54 and -84. The fields after drawn are zero and not looked at when
        // no dot is expected.
        float reference, level, balance;
        int band;
        bool drawn;
        float intensity, x, y;
    };
    // The bands are spread over 95 gaps, so band 0 sits on the plot's left edge and band 95 on its
    // right edge. Band 48 lands at about 548.
    const float x48 = 48.0f / 95.0f * plot_width + plot_left;
    // With reference -80 the floor is -84 and the plain range would be 7, so the minimum of 12
    // applies and -72 dB just reaches full intensity. At reference -40 the range is -40 + 84 + 3 =
    // 47.
    const Case cases[] = {
        // Floor = reference - 54 = -78: at the floor nothing, just above a dot.
        {-24.0f, -78.0f, 0.0f, 48, false, 0, 0, 0},
        {-24.0f, -77.0f, 0.0f, 48, true, 1.0f / 57.0f, x48, plot_top + 75.0f},
        // 57 dB above the floor is full intensity (range reference - floor + 3).
        {-24.0f, -21.0f, 0.0f, 48, true, 1.0f, x48, plot_top + 75.0f},
        {-24.0f, 0.0f, 0.0f, 48, true, 1.0f, x48, plot_top + 75.0f},
        // The floor stops at -84 dB; the range is never below 12 dB.
        {-40.0f, -84.0f, 0.0f, 0, false, 0, 0, 0},
        {-40.0f, -83.0f, 0.0f, 0, true, 1.0f / 47.0f, plot_left, plot_top + 75.0f},
        {-80.0f, -72.0f, 0.0f, 95, true, 1.0f, plot_left + plot_width, plot_top + 75.0f},
        // Focus ±12: +12 dB and beyond on the bottom edge, -6 a quarter down,
        // -12 and beyond on the top edge.
        {-24.0f, -30.0f, 12.0f, 10, true, 48.0f / 57.0f, 10.0f / 95.0f * plot_width + plot_left, plot_top + plot_height},
        {-24.0f, -30.0f, 30.0f, 10, true, 48.0f / 57.0f, 10.0f / 95.0f * plot_width + plot_left, plot_top + plot_height},
        {-24.0f, -30.0f, -6.0f, 10, true, 48.0f / 57.0f, 10.0f / 95.0f * plot_width + plot_left, plot_top + 37.5f},
        {-24.0f, -30.0f, -20.0f, 10, true, 48.0f / 57.0f, 10.0f / 95.0f * plot_width + plot_left, plot_top},
    };
    for (const Case& c : cases) {
        const auto dot = lumora_dot(p, {c.balance, c.level, 0.0f}, c.band, c.reference, 12.0f, LumoraColourMode::power);
        // This has to be fatal: the checks below read through the optional, which must hold a dot.
        ASSERT_EQ(dot.has_value(), c.drawn) << "level " << c.level << " reference " << c.reference;
        if (!dot) continue;
        EXPECT_FLOAT_EQ(dot->intensity, c.intensity) << "level " << c.level << " reference " << c.reference;
        EXPECT_FLOAT_EQ(dot->x, c.x);
        EXPECT_FLOAT_EQ(dot->y, c.y) << "balance " << c.balance;
        // 5.5 is the plot's dot scale. The radius runs from 3.575 for a dot barely above the floor
        // to 8.25 at full intensity, and alpha from 0.14 to 0.79, so the faintest dot is still
        // visible.
        EXPECT_FLOAT_EQ(dot->radius, (0.85f * c.intensity + 0.65f) * 5.5f);
        EXPECT_FLOAT_EQ(dot->alpha, 0.65f * c.intensity + 0.14f);
        EXPECT_EQ(dot->colour, band_colour(LumoraColourMode::power, static_cast<float>(c.band) / 95.0f, c.intensity, 0.0f));
    }
    const auto full = lumora_dot(p, {0.0f, -21.0f, 0.0f}, 3, -24.0f, 12.0f, LumoraColourMode::power);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->colour, (Rgb8{255, 248, 245}));
}

TEST(LumoraReference, RisesFastFallsSlowly) {
    // The reference moves towards the loudest band by a share of the distance: 0.6 of it upwards
    // and 0.04 downwards. From -24 a peak of -14 gives -18, while a peak of -34 gives just -24.4.
    std::vector<::LumoraBand> bands(96, ::LumoraBand{0.0f, -90.0f, 0.0f});
    bands[40].level_db = -14.0f;
    EXPECT_FLOAT_EQ(next_reference_level(-24.0f, bands), -24.0f + 0.6f * 10.0f);
    bands[40].level_db = -34.0f;
    EXPECT_FLOAT_EQ(next_reference_level(-24.0f, bands), -24.0f - 0.04f * 10.0f);
    bands[40].level_db = -90.0f;
    EXPECT_FLOAT_EQ(next_reference_level(-24.0f, bands), -24.0f - 0.04f * 66.0f) << "silence counts as -90";
}

// ---------------------------------------------------------------------------
// The image's steps.

TEST(LumoraImage, StartsEmptyAndSizesItselfToTheArea) {
    LumoraImage image;
    // A new image starts at the last fade count, which stands for nothing left to fade, so a first
    // advance without a frame returns none.
    EXPECT_EQ(image.fade_steps(), 36);
    EXPECT_EQ(image.reference_level(), -24.0f);
    auto s = silent_snapshot();
    EXPECT_EQ(advance(image, *s), LumoraStep::none) << "nothing to fade yet";
    EXPECT_EQ(image.width(), 1042);
    EXPECT_EQ(image.height(), 280);
    // Taking a size makes the image dirty even though it is empty, so the next draw doesn't rely
    // on a bitmap of some other size.
    EXPECT_TRUE(image.dirty());
    EXPECT_TRUE(image.content_box().empty());
    EXPECT_EQ(image.fade_steps(), 36);

    // The size follows the scale even when no step is permitted. The height is 280 x 1.8909 =
    // 529.45, so 529.
    EXPECT_EQ(update_lumora_image(image, *s, panel, plot, 2080.0f / 1100.0f, 2080.0f / 1100.0f, false),
              LumoraStep::none);
    EXPECT_EQ(image.width(), 1970) << "1042 x 1.8909 to the nearest pixel";
    EXPECT_EQ(image.height(), 529);
    // A side of 0.1 rounds to zero pixels, which the image raises to one.
    EXPECT_EQ(update_lumora_image(image, *s, {0, 0, 0.1f, 0.1f}, {0, 0, 0.1f, 0.1f}, 1.0f, 1.0f, false),
              LumoraStep::none);
    EXPECT_EQ(image.width(), 1) << "never below one pixel";
    EXPECT_EQ(image.height(), 1);
}

TEST(LumoraImage, BandAtTheFloorIsNotDrawn) {
    // Band 0 at the reference itself keeps the reference (and so the floor,
    // -78 dB) where it is.
    for (const float level : {-78.0f, -77.5f}) {
        LumoraImage image;
        auto s = silent_snapshot();
        mark_frame(*s);
        // A loudest band equal to the reference leaves a distance of zero to move. Without it the
        // silent bands would pull the reference down, and the band at -78 would rise above the
        // floor.
        s->bands[0] = {0.0f, -24.0f, 0.0f};
        s->bands[50] = {0.0f, level, 0.0f};
        ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);
        ASSERT_EQ(image.reference_level(), -24.0f);
        // Truncating gives the column that holds the dot's centre: 495.79 becomes 495, plus 72 is
        // 567.
        const int x = static_cast<int>(50.0f / 95.0f * plot_width) + plot_left;
        const int y = plot_top + plot_height / 2;
        // A band half a decibel above the floor has an intensity of just 0.5 / 57, but its alpha
        // starts from 0.14, so the pixel is clearly lit. The cut at the floor is a step, not a
        // gradual fade-in.
        EXPECT_EQ(image.pixel(x, y) != 0, level > -78.0f) << "band at " << level << " dB";
        EXPECT_NE(image.pixel(plot_left, y), 0u) << "band 0 drawn";
    }
}

TEST(LumoraImage, BalanceSetsTheRow) {
    struct Case {
        float balance;
        int top_row, bottom_row; // rows of the dot's brightest pixels
    };
    // +12 dB: centre on the bottom edge (a pixel boundary), so the rows on
    // either side tie. -6 dB: a quarter down, plot top + 37.5, a pixel centre.
    for (const Case c : {Case{12.0f, plot_top + plot_height - 1, plot_top + plot_height},
                         {-6.0f, plot_top + 37, plot_top + 37},
                         {-12.0f, plot_top - 1, plot_top}}) {
        LumoraImage image;
        auto s = silent_snapshot();
        mark_frame(*s);
        // A single band at the reference keeps the column free of other dots, so its brightest
        // rows show this dot's centre alone.
        s->bands[40] = {c.balance, -24.0f, 0.0f};
        ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);
        const int x = static_cast<int>(40.0f / 95.0f * plot_width) + plot_left;
        int best = 0;
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y) {
            const int a = channels(image.pixel(x, y)).a;
            // A brighter row discards those gathered so far, and equal rows are kept together. A
            // centre between two pixels thus gives both rows: for +12 dB the centre is at 61 + 150
            // = 211, half a pixel from rows 210 and 211.
            if (a > best) rows.clear(), best = a;
            if (a == best && a > 0) rows.push_back(y);
        }
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), c.top_row) << "balance " << c.balance;
        EXPECT_EQ(rows.back(), c.bottom_row) << "balance " << c.balance;
    }
}

TEST(LumoraImage, FadeFactorsOfNewFramesAndFadingSteps) {
    struct Case {
        int fade_index;
        double new_frame, fading; // factors from the fade table, fading capped at 0.86
    };
    // 255 x 0.90 = 229.5 goes up to 230; 0.955 gives 244, 0.86 219, 0.80 204.
    for (const Case c : {Case{0, 0.80, 0.80}, {1, 0.90, 0.86}, {2, 0.955, 0.86}}) {
        LumoraImage image;
        auto s = silent_snapshot();
        s->lumora_fade_idx = static_cast<std::uint32_t>(c.fade_index);
        mark_frame(*s);
        // Blur is off in this snapshot, so the steps that follow change the picture by the fade
        // alone.
        for (int i = 0; i < 96; i += 7) s->bands[static_cast<std::size_t>(i)] = {static_cast<float>(i % 25) - 12.0f, -20.0f, 0.0f};
        ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);

        // A new frame without bands above the floor, then a step without a
        // frame: each channel times (lround(255 f) + 1) / 256, truncated.
        auto quiet = silent_snapshot();
        quiet->lumora_fade_idx = s->lumora_fade_idx;
        mark_frame(*quiet);
        // The order matters: the new frame sets the fade count back to 0 and the fading step after
        // it brings the count to 1, which is checked below. Each pass compares with the picture
        // the previous one left.
        for (const auto& [step, factor, valid] : {std::tuple{LumoraStep::new_frame, c.new_frame, 1u},
                                                 std::tuple{LumoraStep::fading, c.fading, 0u}}) {
            const std::vector<std::uint32_t> before = copy_front(image);
            quiet->lumora_valid = valid;
            ASSERT_EQ(advance(image, *quiet), step);
            const unsigned m = static_cast<unsigned>(std::lround(255.0 * factor)) + 1;
            std::size_t wrong = 0, lit = 0;
            for (std::size_t i = 0; i < before.size(); ++i) {
                const Channels b = channels(before[i]), a = channels(image.front()[i]);
                // Index 0 uses 0.80 in both passes, giving m = 205; a channel of 200 becomes 41000
                // / 256 = 160, truncated. Rounding to nearest would differ in many pixels.
                const Channels want{static_cast<int>(b.b * m / 256), static_cast<int>(b.g * m / 256),
                                    static_cast<int>(b.r * m / 256), static_cast<int>(b.a * m / 256)};
                wrong += a == want ? 0 : 1;
                lit += before[i] != 0 ? 1 : 0;
            }
            // Makes sure that enough of the picture was lit before the step for the comparison to
            // mean something.
            EXPECT_GT(lit, 1000u);
            EXPECT_EQ(wrong, 0u) << lumora_fade_name(c.fade_index) << " factor " << factor;
        }
        EXPECT_EQ(image.fade_steps(), 1);
    }
}

TEST(LumoraImage, TheThirtySixthFadingStepEmptiesItAndThenNothingHappens) {
    LumoraImage image;
    auto s = silent_snapshot();
    mark_frame(*s);
    // All bands are well above the floor, so the picture starts with dots across the whole width
    // of the plot.
    for (int i = 0; i < 96; ++i) s->bands[static_cast<std::size_t>(i)] = {static_cast<float>(i % 25) - 12.0f, -10.0f, 0.0f};
    ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);
    EXPECT_EQ(image.fade_steps(), 0);
    s->lumora_valid = 0;
    // Each of the first 35 steps must count one up and report fading; the step that reaches 36 has
    // a result of its own.
    for (int step = 1; step <= 35; ++step) {
        ASSERT_EQ(advance(image, *s), LumoraStep::fading) << step;
        ASSERT_EQ(image.fade_steps(), step);
    }
    // Each step multiplies by 220 / 256 and truncates, so even 255 is down to zero by step 30. The
    // box isn't searched again in a plain fade, and the final step is what resets it.
    EXPECT_FALSE(image.content_box().empty()) << "unblurred, the box stays until the last step";
    // This result comes once, at the change from fading to empty, and leaves the image dirty so
    // the cleared picture can still reach the canvas.
    EXPECT_EQ(advance(image, *s), LumoraStep::emptied);
    EXPECT_EQ(image.fade_steps(), 36);
    EXPECT_TRUE(image.content_box().empty());
    EXPECT_TRUE(image.dirty());
    EXPECT_EQ(non_zero_box(image), PixelBox{});

    // Uploaded once more (nothing to draw), then further advances leave it alone.
    auto journal = std::make_shared<testing::Journal>();
    testing::RecordingCanvas canvas(journal, 1042, 280);
    // Drawing succeeds with nothing to show: true here means no failure, not that a bitmap was put
    // on the canvas.
    EXPECT_TRUE(draw_lumora_image(canvas, image, panel, 1.0f));
    EXPECT_TRUE(journal->of(testing::DrawCall::Op::bitmap).empty()) << "an empty picture is not drawn";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(advance(image, *s), LumoraStep::none);
        EXPECT_EQ(image.fade_steps(), 36);
    }
}

TEST(LumoraImage, FadeStepsAtThirtySixLeaveThePictureUntouched) {
    // A held picture that stopped counting is left exactly as it is.
    LumoraImage image;
    auto s = silent_snapshot();
    mark_frame(*s);
    s->bands[30] = {0.0f, -20.0f, 0.0f};
    ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);
    s->lumora_valid = 0;
    while (image.fade_steps() < 36) advance(image, *s);
    auto journal = std::make_shared<testing::Journal>();
    testing::RecordingCanvas canvas(journal, 1042, 280);
    // Drawing first settles the dirty flag, so a step that wrongly marked the picture as changed
    // would show in the comparison below.
    draw_lumora_image(canvas, image, panel, 1.0f);
    const std::vector<std::uint32_t> before = copy_front(image);
    const bool was_dirty = image.dirty();
    EXPECT_EQ(advance(image, *s), LumoraStep::none);
    EXPECT_EQ(image.dirty(), was_dirty);
    EXPECT_EQ(copy_front(image), before);
    EXPECT_EQ(image.fade_steps(), 36);
}

TEST(LumoraImage, HoldAndFreezeRules) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint32_t valid;
        LumoraStep step;
    };
    const Case cases[] = {
        {"frozen ignores new frames", EDITOR_FLAG_FROZEN, 1, LumoraStep::held},
        {"frozen without a frame", EDITOR_FLAG_FROZEN, 0, LumoraStep::held},
        {"hold keeps the picture without a frame", EDITOR_FLAG_LUMORA_HOLD, 0, LumoraStep::held},
        {"hold still takes new frames", EDITOR_FLAG_LUMORA_HOLD, 1, LumoraStep::new_frame},
        {"neither: fades", 0, 0, LumoraStep::fading},
    };
    for (const Case& c : cases) {
        LumoraImage image;
        auto s = silent_snapshot();
        mark_frame(*s);
        s->bands[20] = {3.0f, -18.0f, 0.0f};
        ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);
        // The second snapshot has its own flags but the same band, so a case that takes the frame
        // does so because of its flags and valid field, not because the data moved.
        auto next = silent_snapshot(c.flags);
        next->bands[20] = s->bands[20];
        // Data is present in every case, even without a new frame; what the cases vary is the
        // flags and lumora_valid.
        next->lumora_has_data = 1;
        next->lumora_valid = c.valid;
        const std::vector<std::uint32_t> before = copy_front(image);
        EXPECT_EQ(advance(image, *next), c.step) << c.name;
        if (c.step == LumoraStep::held) {
            EXPECT_EQ(copy_front(image), before) << c.name;
            // A held step doesn't count towards the 36, so a picture may be held for any length of
            // time and still have its whole fade ahead of it.
            EXPECT_EQ(image.fade_steps(), 0) << c.name;
        }
        // No advance flag: nothing at all.
        EXPECT_EQ(update_lumora_image(image, *next, panel, plot, 1.0f, 1.0f, false), LumoraStep::none) << c.name;
    }
}

TEST(LumoraImage, HeldPictureIsRedrawnAtANewSizeWithoutFading) {
    for (const std::uint32_t hold : {EDITOR_FLAG_FROZEN, EDITOR_FLAG_LUMORA_HOLD}) {
        LumoraImage image;
        auto s = silent_snapshot(EDITOR_FLAG_LUMORA_BLUR);
        mark_frame(*s);
        for (int i = 0; i < 96; i += 5) s->bands[static_cast<std::size_t>(i)] = {static_cast<float>(i % 13) - 6.0f, -22.0f, 4.0f};
        ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);
        // A second frame with blur on leaves softened remains of the first under the new dots, so
        // a redraw that scaled or kept the old picture would differ from fresh dots.
        ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);
        // Taken before the redraw, because drawing the held bands again moves the reference one
        // more step and the expectation has to start from the same value.
        const float reference = image.reference_level();

        // Held, no new frame, the window grows by half.
        s->flags |= hold;
        s->lumora_valid = 0;
        // The pixels of the old size can't be kept, so the held picture is rebuilt from the bands
        // still in the snapshot, and the step says so with its own result.
        ASSERT_EQ(advance(image, *s, 1.5f), LumoraStep::held_redraw);
        EXPECT_EQ(image.width(), 1563);
        EXPECT_EQ(image.height(), 420);
        EXPECT_EQ(image.fade_steps(), 0);
        EXPECT_TRUE(image.dirty());

        // Exactly the frame's dots at the new size: no faded or blurred
        // remains of the old picture.
        std::vector<std::uint32_t> want(static_cast<std::size_t>(1563 * 420), 0u);
        const LumoraPlot p = lumora_plot(1563, 420, panel, plot, 1.5f, 1.5f);
        // The floor, and with it every dot's size and colour, depends on the moved reference.
        // Using the old one would give a slightly different picture.
        const float moved = next_reference_level(reference, std::span<const ::LumoraBand>(s->bands, 96));
        EXPECT_FLOAT_EQ(image.reference_level(), moved);
        for (int i = 0; i < 96; ++i) {
            // The range of 12 and the POWER mode are what the zeroed snapshot fields select. No
            // blur is applied to the expectation although the flag is set, since blur acts on the
            // older picture and not on dots just drawn.
            if (auto d = lumora_dot(p, s->bands[i], i, moved, 12.0f, LumoraColourMode::power)) {
                splat(want.data(), 1563, 420, d->x, d->y, d->radius, d->colour, d->alpha);
            }
        }
        EXPECT_TRUE(copy_front(image) == want) << "held picture differs from its bands drawn afresh";

        // Still held: the next advance keeps it.
        const std::vector<std::uint32_t> kept = copy_front(image);
        // At an unchanged size the redraw must not happen again, or the reference would go on
        // moving while the picture is held.
        EXPECT_EQ(advance(image, *s, 1.5f), LumoraStep::held);
        EXPECT_TRUE(copy_front(image) == kept);
    }

    // Not held: a new size loses the picture and counts as a fading step.
    LumoraImage image;
    auto s = silent_snapshot();
    mark_frame(*s);
    s->bands[10] = {0.0f, -20.0f, 0.0f};
    ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);
    s->lumora_valid = 0;
    // Without a hold there is no redraw: the new size leaves an empty image, yet the step still
    // reports fading and the count goes to 1.
    EXPECT_EQ(advance(image, *s, 1.5f), LumoraStep::fading);
    EXPECT_EQ(image.fade_steps(), 1);
    EXPECT_TRUE(image.content_box().empty());
}

TEST(LumoraImage, NothingOutsideTheContentBox) {
    // Moving bands with blur on and off: front stays zero outside its box;
    // with blur the box is tight around the blurred picture plus the new dots.
    for (const std::uint32_t blur : {0u, static_cast<std::uint32_t>(EDITOR_FLAG_LUMORA_BLUR)}) {
        LumoraImage image;
        auto s = silent_snapshot(blur);
        for (int frame = 0; frame < 24; ++frame) {
            // Four steps with a frame are followed by two without, over and over, so the box is
            // checked after new dots and after fading steps.
            s->lumora_valid = frame % 6 < 4 ? 1 : 0;
            s->lumora_has_data = 1;
            for (int i = 0; i < 96; ++i) {
                // One band in nine sounds, and a different set in each frame, so dots keep
                // appearing in new places and the box has to follow them.
                const bool on = (i + frame) % 9 == 0;
                s->bands[static_cast<std::size_t>(i)] = {static_cast<float>((i * 7 + frame * 3) % 31) - 15.0f,
                                                         on ? -12.0f - static_cast<float>(i % 20) : -90.0f, 0.0f};
            }
            // The size changes halfway, which makes the box start afresh in the new pixel grid
            // instead of carrying over old coordinates.
            advance(image, *s, frame < 12 ? 1.0f : 1.25f);
            const PixelBox lit = non_zero_box(image);
            // The union stays equal to the content box when all lit pixels are inside it. A loose
            // box passes; a lit pixel left outside fails.
            ASSERT_EQ(lit.united(image.content_box()), image.content_box()) << "frame " << frame;
        }
    }
}

TEST(LumoraImage, UploadsOnlyWhenChanged) {
    LumoraImage image;
    auto s = silent_snapshot();
    mark_frame(*s);
    s->bands[60] = {0.0f, -20.0f, 0.0f};
    ASSERT_EQ(advance(image, *s), LumoraStep::new_frame);

    auto journal = std::make_shared<testing::Journal>();
    testing::RecordingCanvas canvas(journal, 1042, 280);
    // Counts from the journal at each call, so the numbers below are totals since the test began
    // and not uploads of a single draw.
    const auto uploads = [&] { return journal->of(testing::DrawCall::Op::upload).size(); };
    ASSERT_TRUE(draw_lumora_image(canvas, image, panel, 0.72f));
    EXPECT_EQ(uploads(), 1u);
    // A successful upload clears the flag, and that is what lets the next draw reuse the bitmap.
    EXPECT_FALSE(image.dirty());
    const auto drawn = journal->of(testing::DrawCall::Op::bitmap);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].rect, panel) << "over the whole panel";
    EXPECT_FLOAT_EQ(drawn[0].colour.a, 0.72f) << "opacity";

    draw_lumora_image(canvas, image, panel, 1.0f);
    EXPECT_EQ(uploads(), 1u) << "unchanged: drawn from the bitmap";
    EXPECT_EQ(journal->of(testing::DrawCall::Op::bitmap).size(), 2u);

    s->lumora_valid = 0;
    advance(image, *s);
    draw_lumora_image(canvas, image, panel, 1.0f);
    EXPECT_EQ(uploads(), 2u) << "faded";

    // The pixels are unchanged here, but the bitmap that held them is gone, so they have to be
    // uploaded again.
    image.release_device_resources();
    draw_lumora_image(canvas, image, panel, 1.0f);
    EXPECT_EQ(uploads(), 3u) << "a new bitmap is filled";

    // A failed upload leaves it dirty for the next frame.
    struct FailingUpload : testing::RecordingCanvas {
        using RecordingCanvas::RecordingCanvas;
        // Refuses every upload without writing to the journal, which stands in for a device that
        // can't take the pixels.
        bool upload(Bitmap&, const std::uint32_t*, int) override { return false; }
    };
    FailingUpload failing(journal, 1042, 280);
    advance(image, *s);
    // Drops the bitmap made through the first canvas, so the failing canvas has to start with one
    // of its own.
    image.release_device_resources();
    EXPECT_FALSE(draw_lumora_image(failing, image, panel, 1.0f));
    EXPECT_TRUE(image.dirty());
    // Nothing advances between the two draws, so this one succeeds because the failed draw left
    // the picture marked as still to be uploaded.
    EXPECT_TRUE(draw_lumora_image(canvas, image, panel, 1.0f));
    EXPECT_FALSE(image.dirty());
}

// ---------------------------------------------------------------------------
// Real tones through the analysis: a 250 Hz tone 6 dB louder on the left and
// a 4 kHz tone 6 dB louder on the right.

TEST(LumoraPicture, LeftAndRightHeavyTonesLandOnTheirSides) {
    auto shared = std::make_unique<AnalysisShared>();
    auto analyzer = std::make_unique<LumoraAnalyzer>();
    auto s = silent_snapshot(EDITOR_FLAG_LUMORA_BLUR);
    const float scale = 2.0f;
    LumoraImage image;
    constexpr double rate = 48000.0;
    constexpr std::size_t block = 720; // one 15 ms tick
    std::vector<float> left(block), right(block);
    // The sample count runs on across blocks. A block holds 3.75 periods of 250 Hz, so starting
    // each block again at zero would break the wave and spread its energy over other bands.
    std::size_t n = 0;
    for (int tick = 0; tick < 40; ++tick) {
        for (std::size_t i = 0; i < block; ++i, ++n) {
            const double t = static_cast<double>(n) / rate;
            const double low = std::sin(2.0 * std::numbers::pi * 250.0 * t);
            const double high = std::sin(2.0 * std::numbers::pi * 4000.0 * t);
            // Amplitudes of 0.4 and 0.2 differ by a factor of two, which is 6.02 dB, and the sum
            // stays within 0.6.
            left[i] = static_cast<float>(0.4 * low + 0.2 * high);
            right[i] = static_cast<float>(0.2 * low + 0.4 * high);
        }
        const float* ch[] = {left.data(), right.data()};
        // The block has to be pushed before the snapshot is taken, so each tick's picture includes
        // its own samples.
        lumora_push(*shared, ch, block, rate, true);
        SpectrogramFrame frame;
        lumora_snapshot(*shared, *analyzer, frame.fields());
        s->lumora_valid = frame.valid;
        s->lumora_has_data = frame.has_data;
        // Bands are copied from valid frames alone; on other ticks the snapshot keeps its last
        // bands and the cleared valid field makes the step a fading one.
        if (frame.valid) {
            for (int i = 0; i < 96; ++i) {
                const LumoraBand& b = frame.bands[static_cast<std::size_t>(i)];
                s->bands[i] = {b.balance_db, b.level_db, b.rise_db};
            }
        }
        advance(image, *s, scale);
    }
    ASSERT_FALSE(image.content_box().empty());

    // Alpha-weighted row of each tone's band column, as a fraction of the plot.
    const LumoraPlot p = lumora_plot(image.width(), image.height(), panel, plot, scale, scale);
    // The bands lie evenly on a logarithmic scale from 20 Hz over a factor of 1000. 250 Hz falls
    // at ln 12.5 / ln 1000 x 96 = 35.1 and 4 kHz at 73.6.
    const auto band_of = [](double hz) { return std::log(hz / 20.0) / std::log(1000.0) * 96.0; };
    const auto centre_row = [&](double hz) {
        // The fractional band number is put through the same division by 95 as the dots, so the
        // column lies at the tone itself even between two bands.
        const int x = static_cast<int>(std::lround(band_of(hz) / 95.0 * p.width)) + p.x_offset;
        double sum = 0.0, weight = 0.0;
        for (int y = 0; y < image.height(); ++y) {
            const double a = channels(image.pixel(x, y)).a;
            sum += a * y;
            weight += a;
        }
        // A fatal check can't be used in a lambda that returns a value, so the code runs on after
        // a failure. The lower bound of 1 on the weight below then keeps an empty column from
        // dividing by zero.
        EXPECT_GT(weight, 0.0) << hz << " Hz drew nothing";
        return (sum / std::max(weight, 1.0) - p.y_offset) / p.height;
    };
    const double low_row = centre_row(250.0), high_row = centre_row(4000.0);
    // A balance of -6.02 dB in ±12 gives a position of 0.249. The tolerance of 0.06 is worth about
    // 1.4 dB and leaves room for the blur and for dots of neighbouring bands.
    EXPECT_NEAR(low_row, 0.25, 0.06) << "-6 dB: a quarter of the way down";
    EXPECT_NEAR(high_row, 0.75, 0.06) << "+6 dB: three quarters down";

    // The picture as the panel shows it, for a person to look at.
    const int w = static_cast<int>(std::lround(panel.width() * scale));
    const int h = static_cast<int>(std::lround(panel.height() * scale));
    auto canvas = cairo::create_canvas(w, h);
    ASSERT_NE(canvas, nullptr);
    canvas->begin_draw();
    canvas->clear(rgb(16, 16, 18));
    // The translation comes first and the scale second: the panel's corner (29, 98) goes to the
    // origin, and its far corner (1071, 378) to (2084, 560), the canvas size. In the other order
    // the shift would be in pixels and too small by half.
    canvas->set_transform(Transform::scale(scale, scale).after(Transform::translation(-panel.left, -panel.top)));
    draw_panel_frame(*canvas, panel);
    ASSERT_TRUE(draw_lumora_image(*canvas, image, panel, 1.0f));
    ASSERT_TRUE(canvas->end_draw());
    // The folder has to exist before the picture is written; a folder left by an earlier run is no
    // error.
    std::filesystem::create_directories(ZIVE_EDITOR_ARTEFACTS);
    const std::string png = std::string(ZIVE_EDITOR_ARTEFACTS) + "/lumora_left_and_right_tones.png";
    // The pixels are read after end_draw has succeeded. The stride goes along because a row in
    // memory may be longer than the picture is wide.
    EXPECT_TRUE(cairo::write_png(canvas->pixels(), w, h, canvas->stride(), png)) << png;
}

}  // namespace
}  // namespace zive::editor
