// Circles, arcs and rounded rectangles rasterised from their geometry.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

#include <emmintrin.h>

namespace zive::editor::cairo {

// A straight edge with unit normal (nx, ny): the area of a unit pixel
// on its inner side at signed distance s from the pixel's centre.
struct PixelEdge {
    float nx, ny;
    float a, b, k; // |components| a >= b, and 1 / (2ab)

    static PixelEdge of(float nx, float ny) {
        const float a = std::max(std::fabs(nx), std::fabs(ny));
        const float b = std::min(std::fabs(nx), std::fabs(ny));
        return {nx, ny, a, b, b > 1e-6f ? 0.5f / (a * b) : 0.0f};
    }
    float area(float s) const {
        const float c2 = 0.5f * (a + b);
        const float c1 = 0.5f * (a - b);
        if (s <= -c2) return 0.0f;
        if (s >= c2) return 1.0f;
        if (s < -c1) {
            const float u = s + c2;
            return u * u * k;
        }
        if (s > c1) {
            const float u = c2 - s;
            return 1.0f - u * u * k;
        }
        return 0.5f + s / a;
    }
};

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

    // A pixel's colour: premultiplied A, R, G, B bytes (high to low), solid
    // or looked up in `table` at an index affine in the pixel centre (linear)
    // or its scaled distance from a point (radial).
    struct Shade {
        enum class Kind : std::uint8_t { solid, linear, radial };
        Kind kind = Kind::solid;
        std::uint32_t colour = 0;
        std::span<const std::uint32_t> table;
        float i0 = 0.0f, ix = 0.0f, iy = 0.0f; // linear: i0 + ix x + iy y
        float ux = 0.0f, uy = 0.0f;            // radial: |((x - ux) sx, (y - uy) sy)|
        float sx = 0.0f, sy = 0.0f;
    };

    // Fills the band over `data` (`stride` bytes per row) inside the pixel
    // box [x0, x1) x [y0, y1).
    static void fill(unsigned char* data, int stride, Band band, const Shade& shade, int x0, int y0, int x1, int y1) {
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
        const Edge cut0 = Edge::of(std::cos(band.start), std::sin(band.start));
        const Edge cut1 = Edge::of(-std::cos(a1), -std::sin(a1));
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
        const Constants k{cut0, cut1, narrow, whole, chord > 3.0f, e0x, e0y, e1x, e1y, cap,
                          static_cast<int>(shade.table.size()) - 1};
        for (int y = ry0; y < ry1; ++y) {
            const float dy = static_cast<float>(y) + 0.5f - band.cy;
            if (std::fabs(dy) >= out_reach) continue;
            const float xo = std::sqrt(out_reach * out_reach - dy * dy);
            const float xi = in_reach > std::fabs(dy) ? std::sqrt(in_reach * in_reach - dy * dy) : -1.0f;
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            // One span, or two round the hole.
            const float spans[2][2] = {{-xo, xi >= 0.0f ? -xi : xo}, {xi, xo}};
            for (int s = 0; s < (xi >= 0.0f ? 2 : 1); ++s) {
                const int sx0 = std::max(rx0, static_cast<int>(std::floor(band.cx + spans[s][0] - 0.5f)));
                const int sx1 = std::min(rx1, static_cast<int>(std::ceil(band.cx + spans[s][1] + 0.5f)));
                run(row, sx0, sx1, y, band, shade, k);
            }
        }
    }

    // A radial shade whose table ends transparent, blended wholly (no
    // edge) over the pixels where its index stays below the table's end:
    // the shade is clear beyond, whatever the shape that holds it.
    static void fill_radial(unsigned char* data, int stride, const Shade& shade, int x0, int y0, int x1, int y1) {
        const float last = static_cast<float>(shade.table.size() - 1);
        for (int y = y0; y < y1; ++y) {
            const float qy = (static_cast<float>(y) + 0.5f - shade.uy) * shade.sy;
            if (std::fabs(qy) >= last) continue;
            const float half = std::sqrt(last * last - qy * qy) / shade.sx;
            const int sx0 = std::max(x0, static_cast<int>(std::floor(shade.ux - half - 0.5f)));
            const int sx1 = std::min(x1, static_cast<int>(std::ceil(shade.ux + half + 0.5f)));
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            radial_run(row, sx0, sx1, y, shade);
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

private:
    static void unused() {}

public:
    // Premultiplied `src` through coverage m over d, in the compositor's
    // 8-bit arithmetic (its rounding divide by 255, saturated sums).
    static std::uint32_t over(std::uint32_t d, std::uint32_t src, std::uint32_t m) {
        if (m == 255u && (src >> 24) == 255u) return src;
        const auto mul = [](std::uint32_t a, std::uint32_t b) {
            const std::uint32_t t = a * b + 0x80u;
            return ((t >> 8) + t) >> 8;
        };
        const std::uint32_t a = mul(src >> 24, m);
        if (a == 0 && (src & 0xFFFFFFu) == 0) return d;
        const std::uint32_t keep = 255u - a;
        std::uint32_t out = std::min(255u, a + mul(d >> 24, keep)) << 24;
        for (int shift = 16; shift >= 0; shift -= 8) {
            const std::uint32_t v = mul((src >> shift) & 0xFFu, m) + mul((d >> shift) & 0xFFu, keep);
            out |= std::min(255u, v) << shift;
        }
        return out;
    }

private:
    using Edge = PixelEdge;
    struct Constants {
        const Edge& cut0;
        const Edge& cut1;
        bool narrow, whole;
        bool ends_apart;          // the two ends more than a few pixels apart, either way round
        float e0x, e0y, e1x, e1y; // the centre line's ends, from the centre
        float cap;                // the round caps' radius
        int last;                 // the shade's last table index
    };
    static void run(std::uint32_t* row, int x0, int x1, int y, const Band& band, const Shade& shade,
                    const Constants& k);
    static void radial_run(std::uint32_t* row, int x0, int x1, int y, const Shade& shade);
    static void blend_four(std::uint32_t* out, int n, __m128i src, __m128i m);

};

namespace arc_detail {

inline __m128 select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// The straight-edge area of ArcRaster::Edge, four pixels at once, for
// normals with components a >= b per lane.
struct EdgeLanes {
    __m128 c1, c2, k, inv_a;

    static EdgeLanes of(__m128 a, __m128 b) {
        const __m128 half = _mm_set1_ps(0.5f);
        return {_mm_mul_ps(half, _mm_sub_ps(a, b)), _mm_mul_ps(half, _mm_add_ps(a, b)),
                _mm_div_ps(half, _mm_mul_ps(a, _mm_max_ps(b, _mm_set1_ps(1e-6f)))), _mm_div_ps(_mm_set1_ps(1.0f), a)};
    }
    // Lanes of a unit normal (nx, ny), or of a normal of length `length`.
    static EdgeLanes of_normal(__m128 nx, __m128 ny, __m128 length) {
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 ax = _mm_andnot_ps(sign, nx), ay = _mm_andnot_ps(sign, ny);
        const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_max_ps(length, _mm_set1_ps(1e-6f)));
        // A unit normal's larger component is at least 1 / sqrt 2 (the
        // centre itself has no direction: any will do).
        const __m128 a = _mm_max_ps(_mm_mul_ps(_mm_max_ps(ax, ay), inv), _mm_set1_ps(0.70710678f));
        const __m128 b = _mm_min_ps(_mm_mul_ps(_mm_min_ps(ax, ay), inv), a);
        return of(a, b);
    }
    __m128 area(__m128 s) const {
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128 lo_u = _mm_max_ps(_mm_add_ps(s, c2), zero);
        const __m128 hi_u = _mm_max_ps(_mm_sub_ps(c2, s), zero);
        const __m128 lo = _mm_mul_ps(_mm_mul_ps(lo_u, lo_u), k);
        const __m128 hi = _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(hi_u, hi_u), k));
        const __m128 mid = _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(s, inv_a));
        const __m128 r = select(_mm_cmplt_ps(s, _mm_sub_ps(zero, c1)), lo, select(_mm_cmpgt_ps(s, c1), hi, mid));
        return _mm_min_ps(_mm_max_ps(r, zero), one);
    }
};

// table[i] for each lane's index.
inline __m128i gather(const std::uint32_t* table, __m128i i) {
    const auto at = [table](int k) { return static_cast<int>(table[static_cast<std::size_t>(k)]); };
    return _mm_set_epi32(at(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 0xFF))), at(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 0xAA))),
                         at(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 0x55))), at(_mm_cvtsi128_si32(i)));
}

inline __m128i mul255(__m128i a, __m128i b) { // 16-bit lanes, (a b + 128) / 255 rounded as the compositor does
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(0x80));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Two premultiplied pixels (16-bit lanes) through coverages (16-bit lanes,
// repeated per channel) over two destination pixels.
inline __m128i over_two(__m128i src, __m128i cover, __m128i dst) {
    const __m128i s = mul255(src, cover);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    return _mm_adds_epu16(s, mul255(dst, keep));
}

}  // namespace arc_detail

inline void ArcRaster::run(std::uint32_t* row, int x0, int x1, int y, const Band& band, const Shade& shade,
                           const Constants& k) {
    using namespace arc_detail;
    const __m128 zero = _mm_setzero_ps();
    const __m128 steps = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
    const float fy = static_cast<float>(y) + 0.5f;
    const __m128 dy = _mm_set1_ps(fy - band.cy);
    const __m128 dy2 = _mm_mul_ps(dy, dy);
    const __m128 outer = _mm_set1_ps(band.outer), inner = _mm_set1_ps(band.inner);
    const __m128 outer_inside = _mm_set1_ps(band.outer - 0.7072f), inner_outside = _mm_set1_ps(band.inner + 0.7072f);
    const EdgeLanes cut0 = EdgeLanes::of(_mm_set1_ps(k.cut0.a), _mm_set1_ps(k.cut0.b));
    const EdgeLanes cut1 = EdgeLanes::of(_mm_set1_ps(k.cut1.a), _mm_set1_ps(k.cut1.b));
    const __m128 last = _mm_set1_ps(static_cast<float>(k.last));
    const __m128 half = _mm_set1_ps(0.5f);
    for (int x = x0; x < x1; x += 4) {
        const __m128 px = _mm_add_ps(_mm_set1_ps(static_cast<float>(x) + 0.5f), steps);
        const __m128 dx = _mm_sub_ps(px, _mm_set1_ps(band.cx));
        const __m128 rho = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), dy2));
        __m128 c = _mm_set1_ps(1.0f);
        // Only pixels within reach of a circle need its edge's area.
        __m128 edge = _mm_cmpgt_ps(rho, outer_inside);
        if (band.inner > 0.0f) edge = _mm_or_ps(edge, _mm_cmplt_ps(rho, inner_outside));
        if (_mm_movemask_ps(edge) != 0) {
            const EdgeLanes radial = EdgeLanes::of_normal(dx, dy, rho);
            c = radial.area(_mm_sub_ps(outer, rho));
            if (band.inner > 0.0f) c = _mm_sub_ps(c, radial.area(_mm_sub_ps(inner, rho)));
        }
        if (!k.whole) {
            const __m128 d0 = _mm_add_ps(_mm_mul_ps(dx, _mm_set1_ps(k.cut0.nx)), _mm_mul_ps(dy, _mm_set1_ps(k.cut0.ny)));
            const __m128 d1 = _mm_add_ps(_mm_mul_ps(dx, _mm_set1_ps(k.cut1.nx)), _mm_mul_ps(dy, _mm_set1_ps(k.cut1.ny)));
            if (band.round_caps) {
                // Past an end the band is the cap: the distance to the
                // centre line is that to its end point.
                const __m128 out0 = _mm_cmplt_ps(d0, zero), out1 = _mm_cmplt_ps(d1, zero);
                const __m128 past = k.narrow ? _mm_or_ps(out0, out1) : _mm_and_ps(out0, out1);
                if (_mm_movemask_ps(past) != 0) {
                    const __m128 ax = _mm_sub_ps(dx, _mm_set1_ps(k.e0x)), ay = _mm_sub_ps(dy, _mm_set1_ps(k.e0y));
                    const __m128 bx = _mm_sub_ps(dx, _mm_set1_ps(k.e1x)), by = _mm_sub_ps(dy, _mm_set1_ps(k.e1y));
                    const __m128 da = _mm_add_ps(_mm_mul_ps(ax, ax), _mm_mul_ps(ay, ay));
                    const __m128 db = _mm_add_ps(_mm_mul_ps(bx, bx), _mm_mul_ps(by, by));
                    const __m128 first = _mm_cmple_ps(da, db);
                    const __m128 ex = select(first, ax, bx), ey = select(first, ay, by);
                    const __m128 d = _mm_sqrt_ps(_mm_min_ps(da, db));
                    const EdgeLanes e = EdgeLanes::of_normal(ex, ey, d);
                    const __m128 r = _mm_set1_ps(k.cap);
                    const __m128 capped = _mm_sub_ps(e.area(_mm_sub_ps(r, d)), e.area(_mm_sub_ps(_mm_sub_ps(zero, r), d)));
                    c = select(past, capped, c);
                }
            } else if (k.ends_apart) {
                // Within a pixel of a cut only the nearer end's counts (at
                // half a turn both cuts lie on one line); elsewhere the
                // pixel is in the sector or out.
                const __m128 ax = _mm_sub_ps(dx, _mm_set1_ps(k.e0x)), ay = _mm_sub_ps(dy, _mm_set1_ps(k.e0y));
                const __m128 bx = _mm_sub_ps(dx, _mm_set1_ps(k.e1x)), by = _mm_sub_ps(dy, _mm_set1_ps(k.e1y));
                const __m128 first = _mm_cmple_ps(_mm_add_ps(_mm_mul_ps(ax, ax), _mm_mul_ps(ay, ay)),
                                                  _mm_add_ps(_mm_mul_ps(bx, bx), _mm_mul_ps(by, by)));
                const __m128 d = select(first, d0, d1);
                const __m128 cut = select(first, cut0.area(d0), cut1.area(d1));
                const __m128 in0 = _mm_cmpge_ps(d0, zero), in1 = _mm_cmpge_ps(d1, zero);
                const __m128 inside = k.narrow ? _mm_and_ps(in0, in1) : _mm_or_ps(in0, in1);
                const __m128 near = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), d), _mm_set1_ps(0.7072f));
                c = _mm_mul_ps(c, select(near, cut, _mm_and_ps(inside, _mm_set1_ps(1.0f))));
            } else {
                // Ends within a few pixels of each other: both cuts count.
                const __m128 s0 = cut0.area(d0), s1 = cut1.area(d1);
                c = _mm_mul_ps(c, k.narrow ? _mm_mul_ps(s0, s1) : _mm_max_ps(s0, s1));
            }
        }
        const __m128i m = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_min_ps(c, _mm_set1_ps(1.0f)), _mm_set1_ps(255.0f)), half));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(m, _mm_setzero_si128())) == 0xFFFF) continue;
        __m128i src = _mm_set1_epi32(static_cast<int>(shade.colour));
        if (shade.kind != Shade::Kind::solid) {
            __m128 i;
            if (shade.kind == Shade::Kind::linear) {
                i = _mm_add_ps(_mm_set1_ps(shade.i0 + shade.iy * fy), _mm_mul_ps(px, _mm_set1_ps(shade.ix)));
            } else {
                const __m128 qx = _mm_mul_ps(_mm_sub_ps(px, _mm_set1_ps(shade.ux)), _mm_set1_ps(shade.sx));
                const float qy = (fy - shade.uy) * shade.sy;
                i = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(qx, qx), _mm_set1_ps(qy * qy)));
            }
            src = gather(shade.table.data(), _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(i, zero), last), half)));
        }
        blend_four(row + x, std::min(4, x1 - x), src, m);
    }
}

inline void ArcRaster::radial_run(std::uint32_t* row, int x0, int x1, int y, const Shade& shade) {
    using namespace arc_detail;
    const __m128 steps = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
    const __m128 last = _mm_set1_ps(static_cast<float>(shade.table.size() - 1));
    const float qy = (static_cast<float>(y) + 0.5f - shade.uy) * shade.sy;
    const __m128 qy2 = _mm_set1_ps(qy * qy);
    const __m128i m = _mm_set1_epi32(255);
    const __m128 ux = _mm_set1_ps(shade.ux), sx = _mm_set1_ps(shade.sx), half = _mm_set1_ps(0.5f);
    for (int x = x0; x < x1; x += 4) {
        const __m128 px = _mm_add_ps(_mm_set1_ps(static_cast<float>(x) + 0.5f), steps);
        const __m128 qx = _mm_mul_ps(_mm_sub_ps(px, ux), sx);
        const __m128 i = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(qx, qx), qy2));
        const __m128i src = gather(shade.table.data(), _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(i, last), half)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(src, _mm_setzero_si128())) == 0xFFFF) continue;
        blend_four(row + x, std::min(4, x1 - x), src, m);
    }
}

// Four premultiplied pixels through four coverages (also in `cover`) over
// `out`; fewer at a row's end.
inline void ArcRaster::blend_four(std::uint32_t* out, int n, __m128i s, __m128i m) {
    using namespace arc_detail;
    if (n == 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        const __m128i z = _mm_setzero_si128();
        // Each coverage repeated over its pixel's four channels.
        const __m128i m16 = _mm_packs_epi32(m, m);         // m0 m1 m2 m3 (16-bit), twice
        const __m128i m_lo = _mm_unpacklo_epi16(m16, m16); // m0 m0 m1 m1 m2 m2 m3 m3
        const __m128i c01 = _mm_unpacklo_epi32(m_lo, m_lo);
        const __m128i c23 = _mm_unpackhi_epi32(m_lo, m_lo);
        const __m128i lo = over_two(_mm_unpacklo_epi8(s, z), c01, _mm_unpacklo_epi8(d, z));
        const __m128i hi = over_two(_mm_unpackhi_epi8(s, z), c23, _mm_unpackhi_epi8(d, z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
        return;
    }
    alignas(16) std::uint32_t src[4];
    alignas(16) std::uint32_t cover[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(src), s);
    _mm_store_si128(reinterpret_cast<__m128i*>(cover), m);
    for (int j = 0; j < n; ++j) {
        if (cover[j] != 0) out[j] = over(out[j], src[j], cover[j]);
    }
}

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

private:
    float l_, t_, r_, b_, radius_;
};

}  // namespace zive::editor::cairo
