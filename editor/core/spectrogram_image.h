// The spectrogram picture: a CPU image of coloured dots, one per band and
// frame, that fades and blurs between frames and is uploaded to a backend
// bitmap only when it changed.
//
// Pixels are premultiplied B8G8R8A8 (byte order B, G, R, A). Every
// per-pixel operation is integer except the dot profile, and only the part
// of the image that may be non-zero (the content box) is touched, so a
// small or empty picture costs next to nothing. Everything here runs on the
// editor's thread [main-thread].
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "canvas.h"
#include "geometry.h"
#include "native_editor.h"

namespace zive::editor {

// Pixels [x0, x1) x [y0, y1).
struct PixelBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    constexpr bool empty() const { return x1 <= x0 || y1 <= y0; }
    constexpr int width() const { return x1 - x0; }
    constexpr int height() const { return y1 - y0; }
    // The smallest box holding both; an empty box adds nothing.
    constexpr PixelBox united(const PixelBox& o) const {
        if (o.empty()) return *this;
        if (empty()) return o;
        return {x0 < o.x0 ? x0 : o.x0, y0 < o.y0 ? y0 : o.y0, x1 > o.x1 ? x1 : o.x1, y1 > o.y1 ? y1 : o.y1};
    }
    constexpr PixelBox clipped(int width, int height) const {
        const PixelBox c{x0 < 0 ? 0 : x0, y0 < 0 ? 0 : y0, x1 > width ? width : x1, y1 > height ? height : y1};
        return c.empty() ? PixelBox{} : c;
    }
    friend constexpr bool operator==(const PixelBox&, const PixelBox&) = default;
};

struct Rgb8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend constexpr bool operator==(const Rgb8&, const Rgb8&) = default;
};

// Colour modes, as lumora_color_idx numbers them: POWER, POW+DYN, FREQ.
enum class LumoraColourMode : int { power = 0, power_dynamics = 1, frequency = 2 };

// A band's colour from its position across the bands (0 lowest, 1 highest),
// its intensity 0..1 and its rise in dB.
Rgb8 band_colour(LumoraColourMode mode, float position, float intensity, float rise_db);

// Fading factor per new frame of lumora_fade_idx 0..2 (FAST, MED, LONG);
// steps without a new frame fade by at most this cap.
// (Double, so that 255 x 0.90 meets its tie at 229.5 and rounds up.)
double lumora_fade_factor(int fade_index);
inline constexpr double lumora_fading_cap = 0.86;
// Fading steps without a new frame until the picture is gone.
inline constexpr int lumora_max_fade_steps = 36;
inline constexpr float lumora_initial_reference_db = -24.0f;

// Dot size d0 in pixels for the render target's scale factors, and the
// blur's sigma derived from it (tenths of a pixel).
float lumora_dot_size(float sx, float sy);
float lumora_blur_sigma(float sx, float sy);

// A symmetric Gaussian of integer weights summing to 256: weights[0] is the
// centre, weights[j] the weight at distance j, radius = weights.size() - 1.
struct BlurKernel {
    float sigma = 0.0f;
    std::vector<int> weights;

    int radius() const { return static_cast<int>(weights.size()) - 1; }
};
BlurKernel make_blur_kernel(float sigma);

// Blurs `pixels` (width x height, rows `width` apart) where they may be
// non-zero (`box`; every pixel outside it must be zero) and returns the
// bounding box of the non-zero result. `scratch` holds 8 x width x height
// bytes.
PixelBox blur_pixels(std::uint32_t* pixels, int width, int height, const PixelBox& box, const BlurKernel& kernel,
                     std::uint8_t* scratch);

// Adds one soft dot centred at (x, y) pixels, saturating each channel, and
// returns the pixels it may have touched (within the image).
PixelBox splat(std::uint32_t* pixels, int width, int height, float x, float y, float radius, Rgb8 colour,
               float alpha);

// Where the bands go in the image, in pixels.
struct LumoraPlot {
    int x_offset = 0; // inner area's left edge
    int y_offset = 0; // inner area's top edge
    int width = 10;   // inner area, at least 10 x 10
    int height = 10;
    float dot_scale = 0.0f;
};
LumoraPlot lumora_plot(int image_width, int image_height, const Rect& image_area, const Rect& inner_area,
                       float sx, float sy);

// The level the floor hangs from after a frame with these bands.
float next_reference_level(float reference_db, std::span<const ::LumoraBand> bands);

struct LumoraDot {
    float x = 0.0f;
    float y = 0.0f;
    float radius = 0.0f;
    float alpha = 0.0f;
    float intensity = 0.0f;
    Rgb8 colour;
};
// Band `index` of a frame drawn with this reference level (already moved
// by the frame), focus range and colour mode; nothing when the band is not
// above the floor.
std::optional<LumoraDot> lumora_dot(const LumoraPlot& plot, const ::LumoraBand& band, int index, float reference_db,
                                    float focus_range_db, LumoraColourMode mode);

// What one update did.
enum class LumoraStep : std::uint8_t {
    none,        // nothing to do (no advance, or the picture is already gone)
    held,        // frozen or held: the picture stays as it is
    new_frame,   // faded, blurred and the frame's bands drawn
    held_redraw, // resized while held: the last bands redrawn, not faded
    fading,      // faded (and blurred) without new bands
    emptied,     // the last fading step: the picture is gone
};

class LumoraImage {
public:
    int width() const { return width_; }
    int height() const { return height_; }
    // The picture; every pixel outside content_box() is zero.
    std::span<const std::uint32_t> front() const { return front_; }
    std::uint32_t pixel(int x, int y) const {
        return front_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
    }
    const PixelBox& content_box() const { return content_; }
    float reference_level() const { return reference_db_; }
    int fade_steps() const { return fade_steps_; }
    const BlurKernel& blur_kernel() const { return kernel_; }
    // The device bitmap does not show front().
    bool dirty() const { return dirty_; }

    // With the render target: the bitmap goes and is made again (and
    // uploaded) on the next draw.
    void release_device_resources() {
        bitmap_.reset();
        dirty_ = true;
    }

    // The rules of one update (size, step kind, fade, blur, bands). The
    // image area is what the picture covers, the inner area where the bands
    // go, both in design units; sx, sy turn design units into pixels.
    friend LumoraStep update_lumora_image(LumoraImage& image, const EditorSnapshot& snapshot,
                                          const Rect& image_area, const Rect& inner_area, float sx, float sy,
                                          bool advance);
    // Draws the picture over `dest` (design units under the canvas's
    // transform), making the bitmap when there is none and uploading into it
    // when dirty. Draws nothing for an empty picture. False when the backend
    // failed; the picture stays dirty then.
    friend bool draw_lumora_image(Canvas& canvas, LumoraImage& image, const Rect& dest, float opacity);

private:
    void resize(int width, int height);
    void clear_back(bool keep_content_box);
    void fade_into_back(double factor);
    // The fade and the blur in one pass over the content box.
    void fade_and_blur_into_back(double factor, float sigma);
    void draw_bands(const EditorSnapshot& snapshot, const Rect& image_area, const Rect& inner_area, float sx,
                    float sy);

    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> front_, back_;
    std::vector<std::uint8_t> scratch_; // the blur's staged rows and sums
    PixelBox content_;  // of front
    PixelBox new_box_;  // of back, while it is built
    PixelBox back_box_; // of back before it is cleared
    BlurKernel kernel_;
    float reference_db_ = lumora_initial_reference_db;
    int fade_steps_ = lumora_max_fade_steps;
    std::unique_ptr<Bitmap> bitmap_;
    bool dirty_ = false;
};

LumoraStep update_lumora_image(LumoraImage& image, const EditorSnapshot& snapshot, const Rect& image_area,
                               const Rect& inner_area, float sx, float sy, bool advance);
bool draw_lumora_image(Canvas& canvas, LumoraImage& image, const Rect& dest, float opacity);

}  // namespace zive::editor
