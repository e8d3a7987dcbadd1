/*
 * Keeps a fading picture of band levels as 32-bit pixels and draws it on a canvas. In a step,
 * update_lumora_image clears stale pixels from the back image, fades and optionally blurs the
 * front image into it, adds a soft dot for bands loud enough to show, and swaps the two. Each
 * image has a box bounding what it may hold, so clearing and fading can skip blank areas.
 * draw_lumora_image uploads the front image when it has changed, so it belongs after the update.
 * The heavy pixel loops go through function pointers chosen once for the processor.
 */
#include "spectrogram_image.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "view_texts.h"

namespace zive::editor {

namespace {

// Share of brightness kept per step, so a larger factor leaves longer trails. Reached through
// lumora_fade_factor, which clamps the index.
constexpr std::array<double, 3> fade_factors{0.80, 0.90, 0.955};

// Clamps before the cast because converting an out-of-range float to an integer is undefined. The
// cast drops the fraction: 139.5 becomes 139.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Two straight ramps that meet at b = 0.5 in (247, 138, 90), so there is no visible step. Changing
// an end colour of one half means changing the start of the other. For b = 0.25, t is 0.5 and the
// result is (139, 104, 122).
Rgb8 power_ramp(float b) {
    if (b < 0.5f) {
        const float t = 2.0f * b;
        return {channel(32.0f + 215.0f * t), channel(70.0f + 68.0f * t), channel(155.0f - 65.0f * t)};
    }
    const float t = 2.0f * (b - 0.5f);
    return {channel(247.0f + 8.0f * t), channel(138.0f + 110.0f * t), channel(90.0f + 155.0f * t)};
}

// HSL to RGB with a fixed saturation of 0.92. Hue runs from 210 degrees at position 0 down to 10
// at position 1, so the sectors from 240 degrees up have no branch; a wider hue range would need
// them. Brightness b moves only the lightness, from 0.42 to 0.74.
Rgb8 frequency_colour(float position, float b) {
    const float hue = 210.0f - 200.0f * position;
    const float lightness = 0.42f + 0.32f * b;
    const float chroma = (1.0f - std::fabs(2.0f * lightness - 1.0f)) * 0.92f;
    const float x = chroma * (1.0f - std::fabs(std::fmod(hue / 60.0f, 2.0f) - 1.0f));
    const float m = lightness - chroma * 0.5f;
    float r = 0.0f, g = 0.0f, bl = 0.0f;
    if (hue < 60.0f) {
        r = chroma, g = x;
    } else if (hue < 120.0f) {
        r = x, g = chroma;
    } else if (hue < 180.0f) {
        g = chroma, bl = x;
    } else {
        g = x, bl = chroma;
    }
    return {channel((r + m) * 255.0f), channel((g + m) * 255.0f), channel((bl + m) * 255.0f)};
}

std::uint8_t* bytes(std::uint32_t* p) { return reinterpret_cast<std::uint8_t*>(p); }

// Widens to size_t before multiplying, so a large image cannot overflow int.
std::size_t at(int x, int y, int width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

}  // namespace

#include "spectrogram_blur.inc"

#if ZIVE_BLUR_AVX2
// The fade and blur, and the dots' rows, for AVX2 (spectrogram_blur_avx2.cpp).
void blur_passes_avx2(const std::uint32_t* from, std::uint32_t* pixels, int width, int height, const int* src,
                      const int* out, const int* weights, int radius, unsigned multiplier, std::uint8_t* scratch,
                      int* found);
void splat_rows_avx2(std::uint32_t* pixels, int width, int x0, int y0, int x1, int y1, float x, float y,
                     float inverse, unsigned cb, unsigned cg, unsigned cr, float alpha);
#endif

namespace {

// Fades the source box of `from` into `pixels` and blurs it there; boxes as
// x0, y0, x1, y1.
using BlurPasses = void (*)(const std::uint32_t*, std::uint32_t*, int, int, const int*, const int*, const int*, int,
                            unsigned, std::uint8_t*, int*);
// Adds one dot to the pixels of a box (alpha within 0..1).
using SplatRows = void (*)(std::uint32_t*, int, int, int, int, int, float, float, float, unsigned, unsigned, unsigned,
                           float);

// Gives the portable loops the signature of BlurPasses. The fade must come first, since the blur
// then works in place on the faded pixels. The byte scratch is reused as 16-bit values, so it has
// to be aligned for them.
void blur_passes_baseline(const std::uint32_t* from, std::uint32_t* pixels, int width, int, const int* src,
                          const int* out, const int* weights, int radius, unsigned multiplier, std::uint8_t* scratch,
                          int* found) {
    fade_rows(from, pixels, width, src[0], src[1], src[2], src[3], multiplier);
    blur_passes(pixels, width, src[1], src[3], out[0], out[1], out[2], out[3], weights, radius,
                reinterpret_cast<std::uint16_t*>(scratch), found);
}

void splat_rows(std::uint32_t* pixels, int width, int x0, int y0, int x1, int y1, float x, float y, float inverse,
                unsigned cb, unsigned cg, unsigned cr, float alpha) {
    for (int i = y0; i < y1; ++i) {
        // Measures from the pixel centre, hence the 0.5, and divides by the radius so that q is 0
        // at the dot's centre and 1 at its rim.
        const float dy = (static_cast<float>(i) + 0.5f - y) * inverse;
        std::uint8_t* row = bytes(pixels + at(0, i, width));
        for (int j = x0; j < x1; ++j) {
            const float dx = (static_cast<float>(j) + 0.5f - x) * inverse;
            const float q = std::sqrt(dx * dx + dy * dy);
            if (q >= 1.0f) continue;
            // Three falling lines that join without a step: both sides give 0.65 at q = 0.25 and
            // 0.16 at q = 0.6, and the last reaches 0 at the rim. Change the pieces together.
            const float e = q < 0.25f ? 1.0f - 1.4f * q : q < 0.6f ? 0.65f - 1.4f * (q - 0.25f) : 0.4f * (1.0f - q);
            // Nearest integer of a non-negative float; exact in double.
            const unsigned u = static_cast<unsigned>(static_cast<double>(e * alpha * 256.0f) + 0.5);
            std::uint8_t* p = row + 4 * j;
            // Weights in 256ths with rounding, in the byte order blue, green, red, alpha. Colour
            // is scaled by the same weight as alpha, so the sum stays premultiplied. With e = 0.65
            // and alpha = 0.5, u is 83 and a channel of 200 adds 65.
            const unsigned add[4] = {(cb * u + 128) >> 8, (cg * u + 128) >> 8, (cr * u + 128) >> 8,
                                     (255u * u + 128) >> 8};
            // Adds light instead of blending over it, and stops at 255 so that overlapping dots
            // saturate rather than wrap round to dark.
            for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(std::min(p[c] + add[c], 255u));
        }
    }
}

// The defaults are the portable loops, so a default-constructed value works on any processor.
struct PictureKernels {
    BlurPasses blur = blur_passes_baseline;
    SplatRows splat = splat_rows;
};

// The widest instruction set this processor runs, looked up once.
const PictureKernels& picture_kernels() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const PictureKernels kernels = [] {
        PictureKernels k;
#if ZIVE_BLUR_AVX2
        __builtin_cpu_init();
        // Both features are required before either pointer changes, and the two are replaced as a
        // pair.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) k = {blur_passes_avx2, splat_rows_avx2};
#endif
        return k;
    }();
    return kernels;
}

}  // namespace

Rgb8 band_colour(LumoraColourMode mode, float position, float intensity, float rise_db) {
    const float b = std::clamp(intensity, 0.0f, 1.0f);
    switch (mode) {
    case LumoraColourMode::power_dynamics:
        // Level gives up to 0.72 and a rise of 10 dB or more gives 0.48, so the sum can reach 1.2
        // and is capped. An intensity of 0.5 rising by 5 dB gives 0.36 + 0.24 = 0.6. A falling
        // band adds nothing.
        return power_ramp(std::min(0.48f * std::clamp(rise_db / 10.0f, 0.0f, 1.0f) + 0.72f * b, 1.0f));
    case LumoraColourMode::frequency: return frequency_colour(std::clamp(position, 0.0f, 1.0f), b);
    case LumoraColourMode::power:
    default: return power_ramp(b);
    }
}

double lumora_fade_factor(int fade_index) {
    return fade_factors[static_cast<std::size_t>(std::clamp(fade_index, 0, 2))];
}

float lumora_dot_size(float sx, float sy) { return std::min(sx, sy) * 1.375f; }

// 1.2 times the dot size, rounded to one decimal. At scale 1 the size is 1.375, 16.5 rounds to 17
// and sigma is 1.7. Rounding also lets tiny scale changes keep the same cached kernel.
float lumora_blur_sigma(float sx, float sy) {
    return static_cast<float>(std::lround(lumora_dot_size(sx, sy) * 12.0f)) / 10.0f;
}

// Builds one half of a symmetric Gaussian in integer 256ths: weights[0] is the centre and
// weights[j] serves both sides. Sigma 1 gives 102, 62, 14, 1, and 102 + 2 * 77 = 256.
BlurKernel make_blur_kernel(float sigma) {
    BlurKernel kernel;
    // Stores the sigma as requested, not the clamped one, because the cache check in
    // fade_and_blur_into_back compares against the request.
    kernel.sigma = sigma;
    const float s = std::max(sigma, 0.01f);
    const int radius = std::max(static_cast<int>(std::ceil(3.0f * s)), 1);
    std::vector<double> g(static_cast<std::size_t>(radius) + 1);
    double sum = 0.0;
    for (int j = 0; j <= radius; ++j) {
        g[static_cast<std::size_t>(j)] = std::exp(-static_cast<double>(j) * j / (2.0 * s * s));
        // Entries other than the centre count twice, since they stand for both sides.
        sum += (j == 0 ? 1.0 : 2.0) * g[static_cast<std::size_t>(j)];
    }
    kernel.weights.assign(static_cast<std::size_t>(radius) + 1, 0);
    int sides = 0;
    for (int j = 1; j <= radius; ++j) {
        const int w = static_cast<int>(std::lround(256.0 * g[static_cast<std::size_t>(j)] / sum));
        kernel.weights[static_cast<std::size_t>(j)] = w;
        sides += 2 * w;
    }
    // The centre takes whatever rounding left over, so the full kernel sums to exactly 256 and a
    // flat area keeps its brightness. Trailing zero weights are then dropped, as they would only
    // widen the box to process.
    kernel.weights[0] = 256 - sides;
    while (kernel.weights.size() > 1 && kernel.weights.back() == 0) kernel.weights.pop_back();
    return kernel;
}

namespace {

// `from` faded by multiplier / 256 within `box`, blurred into `pixels`; the
// same image when in place.
PixelBox fade_and_blur(const std::uint32_t* from, std::uint32_t* pixels, int width, int height, const PixelBox& box,
                       const BlurKernel& kernel, unsigned multiplier, std::uint8_t* scratch) {
    const PixelBox src = box.clipped(width, height);
    // Nothing is written on this path, and the empty box tells the caller so.
    if (src.empty() || kernel.weights.empty()) return {};
    const int r = kernel.radius();
    // Blurring spreads light by up to the kernel radius, so the output box grows by that much on
    // each side and is clipped again to stay inside the image.
    const PixelBox out = PixelBox{src.x0 - r, src.y0 - r, src.x1 + r, src.y1 + r}.clipped(width, height);
    int found[4];
    const int inner[4] = {src.x0, src.y0, src.x1, src.y1}, outer[4] = {out.x0, out.y0, out.x1, out.y1};
    picture_kernels().blur(from, pixels, width, height, inner, outer, kernel.weights.data(), r, multiplier, scratch, found);
    return {found[0], found[1], found[2], found[3]};
}

// Turns a factor into 256ths for a cheap shift. 0.80 gives 204 + 1 = 205, and 1.0 gives exactly
// 256, which leaves pixels unchanged.
unsigned fade_multiplier(double factor) { return static_cast<unsigned>(std::lround(255.0 * factor)) + 1u; }

}  // namespace

PixelBox blur_pixels(std::uint32_t* pixels, int width, int height, const PixelBox& box, const BlurKernel& kernel,
                     std::uint8_t* scratch) {
    // 256 means no fading, so this is the blur alone, with the image as both source and target.
    return fade_and_blur(pixels, pixels, width, height, box, kernel, 256u, scratch);
}

PixelBox splat(std::uint32_t* pixels, int width, int height, float x, float y, float radius, Rgb8 colour,
               float alpha) {
    // Written as a negated comparison so that a NaN radius is rejected along with zero and
    // negative ones.
    if (!(radius > 0.0f) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(radius)) return {};
    // Clamps while still in float, because a dot far outside the image could exceed the range of
    // int. Dots partly outside are cut at the edge, and those wholly outside end up with an empty
    // box.
    const auto limit = [](float v, int hi) { return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(hi))); };
    const PixelBox box{limit(std::floor(x - radius), width), limit(std::floor(y - radius), height),
                       limit(std::ceil(x + radius), width), limit(std::ceil(y + radius), height)};
    if (box.empty()) return {};
    const float inverse = 1.0f / radius;
    // The wide rows hold weights to 256, so alpha to 1.
    const SplatRows rows = alpha >= 0.0f && alpha <= 1.0f ? picture_kernels().splat : splat_rows;
    rows(pixels, width, box.x0, box.y0, box.x1, box.y1, x, y, inverse, colour.b, colour.g, colour.r, alpha);
    return box;
}

LumoraPlot lumora_plot(int image_width, int image_height, const Rect& area, const Rect& inner, float sx, float sy) {
    const auto px = [](float v) { return static_cast<int>(std::lround(v)); };
    LumoraPlot plot;
    plot.x_offset = px((inner.left - area.left) * sx);
    plot.y_offset = px((inner.top - area.top) * sy);
    const int right_margin = px((area.right - inner.right) * sx);
    const int bottom_margin = px((area.bottom - inner.bottom) * sy);
    // At least 10 pixels, so that margins wider than the image cannot give a zero or negative
    // plot. The plot may then reach past the image, which splat clips.
    plot.width = std::max(image_width - plot.x_offset - right_margin, 10);
    plot.height = std::max(image_height - plot.y_offset - bottom_margin, 10);
    // The smallest of three limits wins: display scale, width per band and height. At scale 1 with
    // a plot 750 wide, these are 5.5 and about 11.3, so the scale decides unless the plot is very
    // low.
    plot.dot_scale = std::min({lumora_dot_size(sx, sy) * 4.0f, static_cast<float>(plot.width) / 96.0f * 1.45f,
                               static_cast<float>(plot.height) * 0.45f});
    return plot;
}

// Follows the loudest band, quickly upwards and slowly downwards. From -20 dB, a peak of -10 moves
// it to -14, while a peak of -30 moves it only to -20.4. With no bands it drifts towards -90.
float next_reference_level(float reference_db, std::span<const ::LumoraBand> bands) {
    float loudest = -90.0f;
    for (const ::LumoraBand& b : bands) loudest = std::max(loudest, b.level_db);
    const float rate = loudest > reference_db ? 0.6f : 0.04f;
    return reference_db + rate * (loudest - reference_db);
}

std::optional<LumoraDot> lumora_dot(const LumoraPlot& plot, const ::LumoraBand& band, int index, float reference_db,
                                    float focus_range_db, LumoraColourMode mode) {
    // Shows the 54 dB below the reference, but nothing at or under -84 dB, so near silence does
    // not fill the picture with noise. The negated test below also drops a NaN level.
    const float floor_db = std::max(reference_db - 54.0f, -84.0f);
    if (!(band.level_db > floor_db)) return std::nullopt;
    LumoraDot dot;
    // The extra 3 dB keeps a band at the reference just short of full intensity: with a reference
    // of -20 the floor is -74 and the result is 54 / 57, about 0.95. The minimum of 12 prevents
    // division by zero or a tiny range when the reference sinks to the floor.
    dot.intensity =
        std::clamp((band.level_db - floor_db) / std::max(reference_db - floor_db + 3.0f, 12.0f), 0.0f, 1.0f);
    // Dividing by 95 puts index 0 on the plot's left edge and index 95 on its right.
    const float position = static_cast<float>(index) / 95.0f;
    dot.x = position * static_cast<float>(plot.width) + static_cast<float>(plot.x_offset);
    dot.y = lumora_band_position(band.balance_db, focus_range_db) * static_cast<float>(plot.height) +
            static_cast<float>(plot.y_offset);
    dot.radius = (0.85f * dot.intensity + 0.65f) * plot.dot_scale;
    dot.colour = band_colour(mode, position, dot.intensity, band.rise_db);
    // Runs from 0.14 to 0.79, within the 0..1 that splat needs to use the processor-specific rows.
    dot.alpha = 0.65f * dot.intensity + 0.14f;
    return dot;
}

// Discards the picture: both images become zero and the boxes empty. The bitmap goes too, as it
// has the old size. The reference level and the fade count are kept.
void LumoraImage::resize(int width, int height) {
    width_ = width;
    height_ = height;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    front_.assign(n, 0u);
    back_.assign(n, 0u);
    // Eight bytes per pixel, room for four 16-bit channels.
    scratch_.assign(8 * n, 0u);
    content_ = new_box_ = back_box_ = {};
    bitmap_.reset();
    dirty_ = true;
}

// Zeroes what back may hold, except `kept`, which is about to be written.
void LumoraImage::clear_back(bool keep_content_box) {
    const PixelBox kept = keep_content_box ? content_ : PixelBox{};
    for (int y = back_box_.y0; y < back_box_.y1; ++y) {
        std::uint32_t* row = back_.data() + at(0, y, width_);
        if (kept.empty() || y < kept.y0 || y >= kept.y1) {
            std::fill(row + back_box_.x0, row + back_box_.x1, 0u);
            continue;
        }
        // Clears the parts left and right of the kept span, with clamps for spans that do not
        // overlap. For a back box of 10..50 and kept 20..40 it zeroes 10..20 and 40..50; for kept
        // 60..80 the first fill covers 10..50 and the second nothing.
        std::fill(row + back_box_.x0, row + std::max(back_box_.x0, std::min(back_box_.x1, kept.x0)), 0u);
        std::fill(row + std::min(back_box_.x1, std::max(back_box_.x0, kept.x1)), row + back_box_.x1, 0u);
    }
    back_box_ = {};
    new_box_ = {};
}

// Expects clear_back(true) beforehand, which leaves only the content box unzeroed. The box is
// carried over unchanged, even if pixels at its edge have faded to zero.
void LumoraImage::fade_into_back(double factor) {
    fade_rows(front_.data(), back_.data(), width_, content_.x0, content_.y0, content_.x1, content_.y1,
              fade_multiplier(factor));
    new_box_ = content_;
}

void LumoraImage::fade_and_blur_into_back(double factor, float sigma) {
    // Rebuilds the kernel only when sigma changes; an empty one means none has been built yet.
    if (kernel_.weights.empty() || kernel_.sigma != sigma) kernel_ = make_blur_kernel(sigma);
    new_box_ = fade_and_blur(front_.data(), back_.data(), width_, height_, content_, kernel_, fade_multiplier(factor),
                             scratch_.data());
}

void LumoraImage::draw_bands(const EditorSnapshot& s, const Rect& image_area, const Rect& inner_area, float sx,
                             float sy) {
    const std::span<const ::LumoraBand> bands(s.bands, NATIVE_EDITOR_LUMORA_BANDS);
    // Moves the reference once per drawing, before any dot, so that all bands are judged against
    // the same level.
    reference_db_ = next_reference_level(reference_db_, bands);
    const LumoraPlot plot = lumora_plot(width_, height_, image_area, inner_area, sx, sy);
    const float range = lumora_focus_range_db(static_cast<int>(std::min(s.lumora_focus_idx, 3u)));
    const auto mode = static_cast<LumoraColourMode>(std::min(s.lumora_color_idx, 2u));
    for (int i = 0; i < NATIVE_EDITOR_LUMORA_BANDS; ++i) {
        const std::optional<LumoraDot> dot =
            lumora_dot(plot, bands[static_cast<std::size_t>(i)], i, reference_db_, range, mode);
        if (!dot) continue;
        // Grows the box with each dot. A dot left out of it would not be faded or cleared in later
        // steps.
        new_box_ = new_box_.united(splat(back_.data(), width_, height_, dot->x, dot->y, dot->radius, dot->colour,
                                         dot->alpha));
    }
}

// Chooses one step, then builds the next picture in the back image and swaps it in. A resize goes
// ahead even without advance, because it has just blanked the picture.
LumoraStep update_lumora_image(LumoraImage& image, const EditorSnapshot& s, const Rect& image_area,
                               const Rect& inner_area, float sx, float sy, bool advance) {
    const int width = std::max(static_cast<int>(std::lround(image_area.width() * sx)), 1);
    const int height = std::max(static_cast<int>(std::lround(image_area.height() * sy)), 1);
    const bool resized = width != image.width_ || height != image.height_;
    if (resized) image.resize(width, height);
    if (!advance && !resized) return LumoraStep::none;

    const bool frozen = (s.flags & EDITOR_FLAG_FROZEN) != 0;
    const bool held = frozen || (s.flags & EDITOR_FLAG_LUMORA_HOLD) != 0;
    LumoraStep step;
    // Only the frozen flag stops valid new data here; hold alone does not, and takes effect when
    // no valid frame is present.
    if (!frozen && s.lumora_valid != 0) {
        step = LumoraStep::new_frame;
    } else if (resized && held && s.lumora_has_data != 0) {
        // After a resize, a held picture is redrawn from the snapshot's bands on the blank image,
        // without earlier trails.
        step = LumoraStep::held_redraw;
    } else if (held) {
        return LumoraStep::held;
    } else if (image.fade_steps_ >= lumora_max_fade_steps) {
        return LumoraStep::none;
    } else {
        ++image.fade_steps_;
        // The last permitted step skips fading and leaves the back image zeroed. That ends the
        // trail completely, whatever faint values rounding might have kept, and later steps return
        // none until something is drawn.
        step = image.fade_steps_ == lumora_max_fade_steps ? LumoraStep::emptied : LumoraStep::fading;
    }
    const bool draws = step == LumoraStep::new_frame || step == LumoraStep::held_redraw;
    if (draws) image.fade_steps_ = 0;

    const bool fades = step == LumoraStep::new_frame || step == LumoraStep::fading;
    image.clear_back(fades);
    if (fades) {
        const double table = lumora_fade_factor(static_cast<int>(std::min(s.lumora_fade_idx, 2u)));
        // Without new data the cap applies, so a slow setting cannot stretch the fade-out.
        const double factor = step == LumoraStep::fading ? std::min(table, lumora_fading_cap) : table;
        if ((s.flags & EDITOR_FLAG_LUMORA_BLUR) != 0) {
            image.fade_and_blur_into_back(factor, lumora_blur_sigma(sx, sy));
        } else {
            image.fade_into_back(factor);
        }
    }
    if (draws) image.draw_bands(s, image_area, inner_area, sx, sy);

    std::swap(image.front_, image.back_);
    // The old front is now the back image, so its box must move to back_box_ before content_ is
    // overwritten. Otherwise the next clear_back would miss old pixels.
    image.back_box_ = image.content_;
    image.content_ = image.new_box_;
    image.dirty_ = true;
    return step;
}

bool draw_lumora_image(Canvas& canvas, LumoraImage& image, const Rect& dest, float opacity) {
    // An empty picture counts as success and leaves dirty_ alone, so a pending upload still
    // happens once there is something to show.
    if (image.content_.empty()) return true;
    bool fresh = false;
    if (!image.bitmap_) {
        image.bitmap_ = canvas.create_bitmap(image.width_, image.height_);
        if (!image.bitmap_) return false;
        fresh = true;
    }
    if (image.dirty_ || fresh) {
        if (!canvas.upload(*image.bitmap_, image.front_.data(), image.width_)) {
            // The bitmap now exists, so the next call will not see it as fresh; dirty_ is what
            // makes it try the upload again.
            image.dirty_ = true;
            return false;
        }
        image.dirty_ = false;
    }
    canvas.draw_bitmap(*image.bitmap_, dest, opacity, Interpolation::linear);
    return true;
}

}  // namespace zive::editor
