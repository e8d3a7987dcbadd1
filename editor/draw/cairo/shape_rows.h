// The shape rasterisers' per-pixel loops, written once over a vector of
// lanes and compiled for each instruction set in a source of its own.
//
// Everything here is a template of the lanes type, which each source
// defines in an unnamed namespace: no function is shared between sources
// built for different processors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "shape_raster.h"

namespace zive::editor::cairo::rows {

// The pixel area on the inner side of straight edges, ArcRaster's rule,
// one edge per lane (normals with components a >= b).
template <class L>
struct EdgeLanes {
    using F = typename L::F;
    F c1, c2, k, inv_a;

    static EdgeLanes of(F a, F b) {
        const F half = L::set(0.5f);
        return {L::mul(half, L::sub(a, b)), L::mul(half, L::add(a, b)),
                L::div(half, L::mul(a, L::max(b, L::set(1e-6f)))), L::div(L::set(1.0f), a)};
    }
    // Lanes of the normal (nx, ny) / length.
    static EdgeLanes of_normal(F nx, F ny, F length) {
        const F ax = L::abs(nx), ay = L::abs(ny);
        const F inv = L::div(L::set(1.0f), L::max(length, L::set(1e-6f)));
        // A unit normal's larger component is at least 1 / sqrt 2 (the
        // centre itself has no direction: any will do).
        const F a = L::max(L::mul(L::max(ax, ay), inv), L::set(0.70710678f));
        const F b = L::min(L::mul(L::min(ax, ay), inv), a);
        return of(a, b);
    }
    F area(F s) const {
        const F zero = L::set(0.0f), one = L::set(1.0f);
        const F lo_u = L::max(L::add(s, c2), zero);
        const F hi_u = L::max(L::sub(c2, s), zero);
        const F lo = L::mul(L::mul(lo_u, lo_u), k);
        const F hi = L::sub(one, L::mul(L::mul(hi_u, hi_u), k));
        const F mid = L::add(L::set(0.5f), L::mul(s, inv_a));
        const F r = L::select(L::lt(s, L::sub(zero, c1)), lo, L::select(L::gt(s, c1), hi, mid));
        return L::min(L::max(r, zero), one);
    }
};

// Pixels [x0, x1) of row y of a band: each lane's coverage, then its
// colour, blended over the row.
template <class L>
void arc_row(std::uint32_t* row, int x0, int x1, int y, const ArcSpan& band, const PixelShade& shade) {
    using F = typename L::F;
    using I = typename L::I;
    const F zero = L::set(0.0f), one = L::set(1.0f), half = L::set(0.5f);
    const float fy = static_cast<float>(y) + 0.5f;
    const F dy = L::set(fy - band.cy);
    const F dy2 = L::mul(dy, dy);
    const F outer = L::set(band.outer), inner = L::set(band.inner);
    const F outer_inside = L::set(band.outer - 0.7072f), inner_outside = L::set(band.inner + 0.7072f);
    const EdgeLanes<L> cut0 = EdgeLanes<L>::of(L::set(band.cut0.a), L::set(band.cut0.b));
    const EdgeLanes<L> cut1 = EdgeLanes<L>::of(L::set(band.cut1.a), L::set(band.cut1.b));
    const F last = L::set(static_cast<float>(shade.table.size()) - 1.0f);
    // A ramp straight down the rows (the knobs' vertical gradients) gives
    // every pixel of a row one colour.
    const bool row_colour = shade.kind == PixelShade::Kind::linear && shade.ix == 0.0f;
    I row_src = L::set_int(static_cast<int>(shade.colour));
    if (row_colour) {
        const F i = L::set(shade.i0 + shade.iy * fy);
        row_src = L::gather(shade.table.data(), L::truncate(L::add(L::min(L::max(i, zero), last), half)));
    }
    for (int x = x0; x < x1; x += L::n) {
        const F px = L::ramp(static_cast<float>(x) + 0.5f);
        const F dx = L::sub(px, L::set(band.cx));
        const F rho = L::sqrt(L::add(L::mul(dx, dx), dy2));
        F c = one;
        // Only pixels within reach of a circle need its edge's area.
        F edge = L::gt(rho, outer_inside);
        if (band.inner > 0.0f) edge = L::or_(edge, L::lt(rho, inner_outside));
        if (L::any(edge)) {
            const EdgeLanes<L> radial = EdgeLanes<L>::of_normal(dx, dy, rho);
            c = radial.area(L::sub(outer, rho));
            if (band.inner > 0.0f) c = L::sub(c, radial.area(L::sub(inner, rho)));
        }
        if (!band.whole) {
            const F d0 = L::add(L::mul(dx, L::set(band.cut0.nx)), L::mul(dy, L::set(band.cut0.ny)));
            const F d1 = L::add(L::mul(dx, L::set(band.cut1.nx)), L::mul(dy, L::set(band.cut1.ny)));
            const F in0 = L::ge(d0, zero), in1 = L::ge(d1, zero);
            const F inside = band.narrow ? L::and_(in0, in1) : L::or_(in0, in1);
            // Which end each pixel is nearer, asked only near the ends.
            struct Ends {
                F ax, ay, bx, by, da, db, first;
            };
            const auto ends = [&] {
                Ends e;
                e.ax = L::sub(dx, L::set(band.e0x)), e.ay = L::sub(dy, L::set(band.e0y));
                e.bx = L::sub(dx, L::set(band.e1x)), e.by = L::sub(dy, L::set(band.e1y));
                e.da = L::add(L::mul(e.ax, e.ax), L::mul(e.ay, e.ay));
                e.db = L::add(L::mul(e.bx, e.bx), L::mul(e.by, e.by));
                e.first = L::le(e.da, e.db); // nearer the start than the end
                return e;
            };
            const F reach = L::set(0.7072f);
            if (band.round_caps) {
                // Past an end the band is the cap: the distance to the
                // centre line is that to its end point.
                const F past = L::not_(inside);
                if (L::any(past)) {
                    const Ends e = ends();
                    const F ex = L::select(e.first, e.ax, e.bx), ey = L::select(e.first, e.ay, e.by);
                    const F d = L::sqrt(L::min(e.da, e.db));
                    const EdgeLanes<L> cap_edge = EdgeLanes<L>::of_normal(ex, ey, d);
                    const F r = L::set(band.cap);
                    const F capped = L::sub(cap_edge.area(L::sub(r, d)), cap_edge.area(L::sub(L::sub(zero, r), d)));
                    c = L::select(past, capped, c);
                }
            } else if (band.ends_apart) {
                // Within a pixel of a cut only the nearer end's counts (at
                // half a turn both cuts lie on one line); elsewhere, as for
                // most pixels, the pixel is in the sector or out.
                if (L::any(L::or_(L::lt(L::abs(d0), reach), L::lt(L::abs(d1), reach)))) {
                    const Ends e = ends();
                    const F near = L::lt(L::abs(L::select(e.first, d0, d1)), reach);
                    const F cut = L::select(e.first, cut0.area(d0), cut1.area(d1));
                    c = L::mul(c, L::select(near, cut, L::and_(inside, one)));
                } else {
                    c = L::mul(c, L::and_(inside, one));
                }
            } else {
                // Ends within a few pixels of each other: both cuts count.
                const F s0 = cut0.area(d0), s1 = cut1.area(d1);
                c = L::mul(c, band.narrow ? L::mul(s0, s1) : L::max(s0, s1));
            }
        }
        const I m = L::truncate(L::add(L::mul(L::min(c, one), L::set(255.0f)), half));
        if (L::all_zero(m)) continue;
        I src = row_src;
        if (shade.kind != PixelShade::Kind::solid && !row_colour) {
            F i;
            if (shade.kind == PixelShade::Kind::linear) {
                i = L::add(L::set(shade.i0 + shade.iy * fy), L::mul(px, L::set(shade.ix)));
            } else {
                const F qx = L::mul(L::sub(px, L::set(shade.ux)), L::set(shade.sx));
                const float qy = (fy - shade.uy) * shade.sy;
                i = L::sqrt(L::add(L::mul(qx, qx), L::set(qy * qy)));
            }
            src = L::gather(shade.table.data(), L::truncate(L::add(L::min(L::max(i, zero), last), half)));
        }
        L::blend(row + x, std::min(L::n, x1 - x), src, m);
    }
}

// Pixels [x0, x1) of row y of a radial shade, blended wholly.
template <class L>
void radial_row(std::uint32_t* row, int x0, int x1, int y, const PixelShade& shade) {
    using F = typename L::F;
    using I = typename L::I;
    const F last = L::set(static_cast<float>(shade.table.size()) - 1.0f);
    const float qy = (static_cast<float>(y) + 0.5f - shade.uy) * shade.sy;
    const F qy2 = L::set(qy * qy);
    const I m = L::set_int(255);
    const F ux = L::set(shade.ux), sx = L::set(shade.sx), half = L::set(0.5f);
    for (int x = x0; x < x1; x += L::n) {
        const F qx = L::mul(L::sub(L::ramp(static_cast<float>(x) + 0.5f), ux), sx);
        const F i = L::sqrt(L::add(L::mul(qx, qx), qy2));
        const I src = L::gather(shade.table.data(), L::truncate(L::add(L::min(i, last), half)));
        if (L::all_zero(src)) continue;
        L::blend(row + x, std::min(L::n, x1 - x), src, m);
    }
}

// Pixels [x0, x1) of row y of a radial shade, written to out[0, x1 - x0)
// (an opaque fill's inside).
template <class L>
void radial_copy_row(std::uint32_t* out, int x0, int x1, int y, const PixelShade& shade) {
    using F = typename L::F;
    const F last = L::set(static_cast<float>(shade.table.size()) - 1.0f);
    const float qy = (static_cast<float>(y) + 0.5f - shade.uy) * shade.sy;
    const F qy2 = L::set(qy * qy);
    const F ux = L::set(shade.ux), sx = L::set(shade.sx), half = L::set(0.5f);
    for (int x = x0; x < x1; x += L::n) {
        const F qx = L::mul(L::sub(L::ramp(static_cast<float>(x) + 0.5f), ux), sx);
        const F i = L::sqrt(L::add(L::mul(qx, qx), qy2));
        L::store(out + (x - x0), std::min(L::n, x1 - x),
                 L::gather(shade.table.data(), L::truncate(L::add(L::min(i, last), half))));
    }
}

// `n` premultiplied pixels of `src` over `row`, wholly.
template <class L>
void over_row(std::uint32_t* row, const std::uint32_t* src, int n) {
    using I = typename L::I;
    const I m = L::set_int(255);
    for (int x = 0; x < n; x += L::n) {
        const int count = std::min(L::n, n - x);
        const I s = L::load(src + x, count);
        if (L::all_zero(s)) continue;
        L::blend(row + x, count, s, m);
    }
}

}  // namespace zive::editor::cairo::rows
