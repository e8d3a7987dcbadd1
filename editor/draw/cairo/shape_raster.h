// Circles, arcs and rounded rectangles rasterised from their geometry.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

#include "pixel_ops.h"

namespace zive::editor::cairo {

// A pixel's colour: premultiplied A, R, G, B bytes (high to low), solid
// or looked up in `table` at an index affine in the pixel centre (linear)
// or its scaled distance from a point (radial).
struct PixelShade {
    enum class Kind : std::uint8_t { solid, linear, radial };
    Kind kind = Kind::solid;
    std::uint32_t colour = 0;
    std::span<const std::uint32_t> table;
    float i0 = 0.0f, ix = 0.0f, iy = 0.0f; // linear: i0 + ix x + iy y
    float ux = 0.0f, uy = 0.0f;            // radial: |((x - ux) sx, (y - uy) sy)|
    float sx = 0.0f, sy = 0.0f;
};

// Pixels a later opaque fill will cover, which a fill may leave alone: those
// wholly inside a disc or a box (device pixels).
struct Covered {
    enum class Kind : std::uint8_t { none, disc, box };
    Kind kind = Kind::none;
    float cx = 0.0f, cy = 0.0f, r = 0.0f;             // disc
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f; // box

    // The pixels [a, b) of row y wholly inside (a == b: none).
    void row(int y, int& a, int& b) const {
        a = b = 0;
        const float top = static_cast<float>(y), bottom = top + 1.0f;
        if (kind == Kind::box) {
            if (top < y0 || bottom > y1) return;
            a = static_cast<int>(std::ceil(x0));
            b = std::max(a, static_cast<int>(std::floor(x1)));
        } else if (kind == Kind::disc) {
            const float inside = r - 0.7072f; // a pixel's centre this near has all of it inside
            const float dy = top + 0.5f - cy;
            if (inside <= 0.0f || std::fabs(dy) >= inside) return;
            const float half = std::sqrt(inside * inside - dy * dy);
            a = static_cast<int>(std::ceil(cx - half - 0.5f));
            b = std::max(a, static_cast<int>(std::floor(cx + half - 0.5f)) + 1);
        }
    }
};

// Calls draw(from, to) for the parts of pixels [x0, x1) of row y that
// `covered` (if any) does not cover.
template <class Draw>
void visible_parts(const Covered* covered, int y, int x0, int x1, Draw draw) {
    int a = 0, b = 0;
    if (covered != nullptr) covered->row(y, a, b);
    if (b <= a || b <= x0 || a >= x1) {
        if (x1 > x0) draw(x0, x1);
        return;
    }
    if (a > x0) draw(x0, a);
    if (x1 > b) draw(b, x1);
}

// Ranges of a row, in order, for loops that take whole groups of eight
// pixels: each runs on to the end of its last group (no further than
// `limit`, and merged with the next one it reaches), so that only the
// clip's edge leaves a short group. For drawing that changes nothing beyond
// the shape (no coverage there, or a clear colour) and nothing that
// matters under the covered region.
struct RowParts {
    int ranges[4][2];
    int count = 0;
    void add(int a, int b) {
        if (b > a && count < 4) {
            ranges[count][0] = a;
            ranges[count][1] = b;
            ++count;
        }
    }
    template <class Draw>
    void draw_in_groups(int limit, Draw draw) const {
        constexpr int group = 8;
        const auto end_of = [limit](int from, int to) {
            return std::min(limit, from + (to - from + group - 1) / group * group);
        };
        for (int k = 0; k < count;) {
            const int from = ranges[k][0];
            int to = ranges[k][1];
            int next = k + 1;
            while (next < count && ranges[next][0] <= end_of(from, to)) to = std::max(to, ranges[next++][1]);
            draw(from, std::max(to, end_of(from, to)));
            k = next;
        }
    }
};

// What a row of a band needs: its circles, cuts and caps in device pixels.
struct ArcSpan {
    float cx, cy, inner, outer;
    bool round_caps;
    bool narrow;              // a sweep of at most half a turn
    bool whole;               // the whole ring
    bool ends_apart;          // the two ends more than a few pixels apart, either way round
    PixelEdge cut0, cut1;     // the cut lines' inward normals
    float e0x, e0y, e1x, e1y; // the centre line's ends, from the centre
    float cap;                // the round caps' radius
};

// The per-pixel loops, for the processor at hand (see shape_raster.cpp).
struct RowKernels {
    // Pixels [x0, x1) of row y of the band, blended over `row`.
    void (*arc)(std::uint32_t* row, int x0, int x1, int y, const ArcSpan& band, const PixelShade& shade);
    // Pixels [x0, x1) of row y of a radial shade, blended wholly.
    void (*radial)(std::uint32_t* row, int x0, int x1, int y, const PixelShade& shade);
    // `n` premultiplied pixels over `row`, wholly.
    void (*over)(std::uint32_t* row, const std::uint32_t* src, int n);
    // Pixels [x0, x1) of row y of a radial shade, written to out[0, x1 - x0).
    void (*radial_copy)(std::uint32_t* out, int x0, int x1, int y, const PixelShade& shade);
};
// The loops for this processor, and those of the x86-64 baseline.
const RowKernels& row_kernels();
const RowKernels& baseline_row_kernels();

// The knobs are made of circles: tracks, value arcs and their halos are
// bands between two circles cut by two radii (or ended by round caps), the
// caps and bodies are discs. Cairo traces each as a polygon of many edges
// and composites through a mask; here each pixel's coverage is found from
// its distance to the circles and the cut lines (the box-filtered area on
// the inner side of the edge, taken as straight across the pixel), and the
// brush's colour is looked up per pixel and blended in the compositor's
// 8-bit arithmetic.
class ArcRaster {
public:
    struct Band {
        float cx = 0.0f, cy = 0.0f; // centre, device pixels
        float inner = 0.0f;         // radii in device pixels; inner 0 is a disc
        float outer = 0.0f;
        float start = 0.0f;         // radians clockwise from twelve o'clock
        float sweep = 0.0f;         // at least 2 pi: the whole ring
        bool round_caps = false;    // discs of the band's half width on its centre line's ends
    };

    using Shade = PixelShade;

    // Fills the band over `data` (`stride` bytes per row) inside the pixel
    // box [x0, x1) x [y0, y1).
    static void fill(unsigned char* data, int stride, Band band, const Shade& shade, int x0, int y0, int x1, int y1,
                     const Covered* covered = nullptr, const RowKernels& kernels = row_kernels()) {
        constexpr float pi = std::numbers::pi_v<float>;
        constexpr float reach = 0.7072f; // beyond this distance an edge leaves a pixel untouched
        if (band.outer <= 0.0f || band.outer <= band.inner || x1 <= x0 || y1 <= y0) return;
        if (band.sweep < 0.0f) {
            band.start += band.sweep;
            band.sweep = -band.sweep;
        }
        const bool whole = band.sweep >= 2.0f * pi - 1e-6f;
        const float a1 = band.start + band.sweep;
        // Inward normals of the two cut lines through the centre.
        const PixelEdge cut0 = PixelEdge::of(std::cos(band.start), std::sin(band.start));
        const PixelEdge cut1 = PixelEdge::of(-std::cos(a1), -std::sin(a1));
        const bool narrow = band.sweep <= pi;
        const float mid = 0.5f * (band.inner + band.outer);
        const float cap = 0.5f * (band.outer - band.inner);
        const float e0x = mid * std::sin(band.start), e0y = -mid * std::cos(band.start);
        const float e1x = mid * std::sin(a1), e1y = -mid * std::cos(a1);

        float bx0, by0, bx1, by1;
        bounds(band, bx0, by0, bx1, by1);
        // A pixel more on each side for the edges' anti-aliasing.
        const int rx0 = std::max(x0, static_cast<int>(std::floor(bx0)) - 1);
        const int rx1 = std::min(x1, static_cast<int>(std::ceil(bx1)) + 1);
        const int ry0 = std::max(y0, static_cast<int>(std::floor(by0)) - 1);
        const int ry1 = std::min(y1, static_cast<int>(std::ceil(by1)) + 1);
        const float out_reach = band.outer + reach;
        const float in_reach = band.inner - reach;
        const float chord = 2.0f * mid * std::sin(0.5f * band.sweep); // between the ends, either way round
        const ArcSpan span{band.cx, band.cy, band.inner, band.outer, band.round_caps, narrow, whole, chord > 3.0f,
                           cut0, cut1, e0x, e0y, e1x, e1y, cap};
        for (int y = ry0; y < ry1; ++y) {
            const float dy = static_cast<float>(y) + 0.5f - band.cy;
            if (std::fabs(dy) >= out_reach) continue;
            const float xo = std::sqrt(out_reach * out_reach - dy * dy);
            const float xi = in_reach > std::fabs(dy) ? std::sqrt(in_reach * in_reach - dy * dy) : -1.0f;
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            // One span, or two round the hole.
            const float spans[2][2] = {{-xo, xi >= 0.0f ? -xi : xo}, {xi, xo}};
            RowParts parts;
            for (int s = 0; s < (xi >= 0.0f ? 2 : 1); ++s) {
                const int sx0 = std::max(rx0, static_cast<int>(std::floor(band.cx + spans[s][0] - 0.5f)));
                const int sx1 = std::min(rx1, static_cast<int>(std::ceil(band.cx + spans[s][1] + 0.5f)));
                visible_parts(covered, y, sx0, sx1, [&](int a, int b) { parts.add(a, b); });
            }
            // Not past the band's box: beyond it a cut line's far side
            // would count.
            parts.draw_in_groups(rx1, [&](int a, int b) { kernels.arc(row, a, b, y, span, shade); });
        }
    }

    // A radial shade whose table ends transparent, blended wholly (no
    // edge) over the pixels where its index stays below the table's end:
    // the shade is clear beyond, whatever the shape that holds it.
    static void fill_radial(unsigned char* data, int stride, const Shade& shade, int x0, int y0, int x1, int y1,
                            const Covered* covered = nullptr, const RowKernels& kernels = row_kernels()) {
        // Entries past the last one with any colour blend nothing: the
        // pixels that take them are left alone.
        std::size_t lit = shade.table.size();
        while (lit > 1 && shade.table[lit - 1] == 0u) --lit;
        const float last = std::min(static_cast<float>(shade.table.size() - 1), static_cast<float>(lit) - 0.5f);
        for (int y = y0; y < y1; ++y) {
            const float qy = (static_cast<float>(y) + 0.5f - shade.uy) * shade.sy;
            if (std::fabs(qy) >= last) continue;
            const float half = std::sqrt(last * last - qy * qy) / shade.sx;
            const int sx0 = std::max(x0, static_cast<int>(std::floor(shade.ux - half - 0.5f)));
            const int sx1 = std::min(x1, static_cast<int>(std::ceil(shade.ux + half + 0.5f)));
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            RowParts parts;
            visible_parts(covered, y, sx0, sx1, [&](int a, int b) { parts.add(a, b); });
            parts.draw_in_groups(x1, [&](int a, int b) { kernels.radial(row, a, b, y, shade); });
        }
    }

    // The band's box in device pixels: its
    // corners at both ends, the outer circle's extremes within the sweep,
    // and the caps.
    static void bounds(Band band, float& bx0, float& by0, float& bx1, float& by1) {
        constexpr float pi = std::numbers::pi_v<float>;
        if (band.sweep < 0.0f) {
            band.start += band.sweep;
            band.sweep = -band.sweep;
        }
        const bool whole = band.sweep >= 2.0f * pi - 1e-6f;
        const float a1 = band.start + band.sweep;
        const float cap = 0.5f * (band.outer - band.inner);
        bx0 = band.cx - band.outer, bx1 = band.cx + band.outer;
        by0 = band.cy - band.outer, by1 = band.cy + band.outer;
        if (!whole) {
            float lx = 1e30f, hx = -1e30f, ly = 1e30f, hy = -1e30f;
            const auto add = [&](float x, float y) {
                lx = std::min(lx, x);
                hx = std::max(hx, x);
                ly = std::min(ly, y);
                hy = std::max(hy, y);
            };
            for (const float a : {band.start, a1}) {
                for (const float r : {band.inner, band.outer}) add(r * std::sin(a), -r * std::cos(a));
            }
            // Twelve, three, six and nine o'clock, where the sweep passes them.
            for (int k = static_cast<int>(std::ceil(band.start / (0.5f * pi)));
                 static_cast<float>(k) * 0.5f * pi <= a1; ++k) {
                const float a = static_cast<float>(k) * 0.5f * pi;
                add(band.outer * std::sin(a), -band.outer * std::cos(a));
            }
            const float grow = band.round_caps ? cap : 0.0f;
            bx0 = band.cx + lx - grow;
            bx1 = band.cx + hx + grow;
            by0 = band.cy + ly - grow;
            by1 = band.cy + hy + grow;
        }
    }
};

// Rounded rectangles (device pixels, one corner radius) for fills whose
// inside is written straight: per row the span wholly inside, and the
// coverage of the few pixels round it, from the distance to the outline.
class BoxRaster {
public:
    BoxRaster(float left, float top, float right, float bottom, float radius)
        : l_(left), t_(top), r_(right), b_(bottom), radius_(radius) {}

    // Pixels of row y with any coverage, [outer0, outer1), and those wholly
    // inside, [inner0, inner1) (empty when none); false for a row the
    // shape does not reach.
    bool row(int y, int& outer0, int& inner0, int& inner1, int& outer1) const {
        constexpr float reach = 0.7072f;
        const float py = static_cast<float>(y) + 0.5f;
        if (py <= t_ - reach || py >= b_ + reach) return false;
        const float corner = std::max({t_ + radius_ - py, py - (b_ - radius_), 0.0f}); // into a corner's rows
        float out_l = l_ - reach, out_r = r_ + reach;
        if (corner > 0.0f) {
            const float ext = std::sqrt(std::max((radius_ + reach) * (radius_ + reach) - corner * corner, 0.0f));
            out_l = l_ + radius_ - ext;
            out_r = r_ - radius_ + ext;
        }
        outer0 = static_cast<int>(std::floor(out_l - 0.5f));
        outer1 = static_cast<int>(std::ceil(out_r - 0.5f)) + 1;
        inner0 = inner1 = outer0;
        if (py >= t_ + reach && py <= b_ - reach) {
            float in_l = l_ + reach, in_r = r_ - reach;
            if (corner > 0.0f) {
                const float in = radius_ - reach > corner
                                     ? std::sqrt((radius_ - reach) * (radius_ - reach) - corner * corner)
                                     : 0.0f;
                in_l = std::max(in_l, l_ + radius_ - in);
                in_r = std::min(in_r, r_ - radius_ + in);
            }
            const int a = static_cast<int>(std::ceil(in_l - 0.5f));
            const int b = static_cast<int>(std::floor(in_r - 0.5f)) + 1;
            if (b > a) {
                inner0 = std::max(a, outer0);
                inner1 = std::min(b, outer1);
            }
        }
        if (inner1 <= inner0) inner0 = inner1 = outer1; // all of the row needs coverage
        return outer1 > outer0;
    }

    // Coverage of pixel (x, y): the area on the inner side of the outline
    // taken as straight across the pixel.
    float coverage(int x, int y) const {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        const float hx = 0.5f * (r_ - l_) - radius_, hy = 0.5f * (b_ - t_) - radius_;
        const float qx = std::fabs(px - 0.5f * (l_ + r_)) - hx, qy = std::fabs(py - 0.5f * (t_ + b_)) - hy;
        if (radius_ < 1.0f) {
            // Corners sharper than a pixel: the two edges' areas multiply
            // (exactly so for square ones).
            return PixelEdge::of(1.0f, 0.0f).area(radius_ - qx) * PixelEdge::of(0.0f, 1.0f).area(radius_ - qy);
        }
        if (qx > 0.0f && qy > 0.0f) {
            const float d = std::sqrt(qx * qx + qy * qy);
            return PixelEdge::of(qx / d, qy / d).area(radius_ - d);
        }
        return qx > qy ? PixelEdge::of(1.0f, 0.0f).area(radius_ - qx) : PixelEdge::of(0.0f, 1.0f).area(radius_ - qy);
    }

    // Pixel columns [a, b) whose coverage depends on the row alone: their
    // centres lie between the corners, where only the top or bottom edge
    // (or neither) passes.
    void flat_columns(int& a, int& b) const {
        const float centre = 0.5f * (l_ + r_);
        const float half = 0.5f * (r_ - l_) - radius_ + std::min(0.0f, radius_ - 0.5f) - 1e-3f;
        a = static_cast<int>(std::ceil(centre - half - 0.5f));
        b = static_cast<int>(std::floor(centre + half - 0.5f)) + 1;
        if (half < 0.0f || b < a) b = a;
    }

    // Blends `colour` (premultiplied) over the pixel box [x0, x1) x [y0, y1)
    // through the coverage of `outer` less that of `inner`, which must lie
    // inside it (null: none). A stroke of a rounded rectangle with round
    // corners is such a band: its offsets either way are rounded
    // rectangles again.
    static void blend_band(unsigned char* data, int stride, const BoxRaster& outer, const BoxRaster* inner,
                           std::uint32_t colour, int x0, int y0, int x1, int y1,
                           const RowKernels& kernels = row_kernels());

private:
    float l_, t_, r_, b_, radius_;
};

}  // namespace zive::editor::cairo
