// Coverage rasterisers for the canvas's long strokes and polygon fills.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixel_ops.h"

namespace zive::editor::cairo {

// Round strokes of polylines (the waveform's traces, thick glow outlines
// over hundreds of short segments) cost Cairo a polygon with a round join
// at every vertex. A round-joined, round-capped stroke is the union of one
// capsule per segment, so each pixel's coverage is found here from its
// distance to the nearest segments: the box-filtered area of the capsule's
// edge, straight along the segment and radial round its ends.
class StrokeRaster {
public:
    // Both ends of one piece of path, in pixels. StrokeRaster measures distance to it,
    // OutlineRaster widens it to a capsule, and FillRaster takes it as a polygon edge whose
    // direction gives the winding sign. The equality lets stroke recognise the path it measured
    // last.
    struct Segment {
        float ax, ay, bx, by;
        bool operator==(const Segment&) const = default;
    };

    // Strokes `segments` (device space) with half width `r` in the solid
    // premultiplied colour (8-bit channels) over `data`, inside the pixel
    // box [x0, x1) x [y0, y1). Strokes of one path follow each other (a
    // glow's outlines, widest first): the distances are found once.
    void stroke(unsigned char* data, int stride, std::span<const Segment> segments, float r,
                const std::array<std::uint32_t, 4>& argb, int x0, int y0, int x1, int y1) {
        // measure and the bounds below read segments[0], so an empty list has to leave here.
        if (segments.empty() || x1 <= x0 || y1 <= y0) return;
        // The furthest a pixel centre may lie from the path and still be touched: the half width
        // plus half a pixel's diagonal, rounded up.
        const float reach = r + 0.7072f;
        // The last measurement serves again if it reached at least this far over the same path,
        // clip and stride. Outlines of half width 6 then 3 measure once, while 3 then 6 measure
        // twice. The clip and stride must match because the bands hold clipped pixel indices built
        // from them; `data` need not, since the indices are relative to it.
        const bool same = reach <= reach_ && stride == stride_ && x0 == clip_[0] && y0 == clip_[1] &&
                          x1 == clip_[2] && y1 == clip_[3] && segments.size() == segments_.size() &&
                          std::equal(segments.begin(), segments.end(), segments_.begin());
        if (!same) measure(segments, reach, stride, x0, y0, x1, y1);
        auto* pixels = reinterpret_cast<std::uint32_t*>(data);
        // Pixels are kept by whole distance, so a narrower stroke than the
        // one measured visits only the nearer ones. A pixel at `reach` or
        // beyond has no coverage: |a| + |b| <= sqrt 2 < 2 * 0.7072.
        for (std::size_t band = 0; band < bands_.size() && static_cast<float>(band) < reach; ++band) {
            // Band i holds the distances from i up to i + 1. With r = 2, reach is 2.7072 and bands
            // 0, 1 and 2 are visited; pixels in band 2 beyond the reach come out with zero
            // coverage.
            const Band& n = bands_[band];
            const std::size_t count = n.count;
            std::size_t i = 0;
#if defined(__SSE2__)
            // Four pixels at a time, with the same arithmetic as the scalar loop below, which
            // finishes the remaining count % 4.
            const __m128 vr = _mm_set1_ps(r);
            const __m128i source = colour4(argb);
            for (; i + 4 <= count; i += 4) {
                const __m128 d = _mm_loadu_ps(n.d.data() + i);
                const __m128 a = _mm_loadu_ps(n.a.data() + i);
                const __m128 b = _mm_loadu_ps(n.b.data() + i);
                const __m128 k = _mm_loadu_ps(n.k.data() + i);
                // The stroke is what lies inside the far edge minus what lies before the near one,
                // which keeps lines thinner than a pixel right. For r = 0.25 through the centre of
                // a pixel with an axis-aligned edge, that is 0.75 - 0.25 = 0.5.
                const __m128 c = _mm_sub_ps(edge_area4(_mm_sub_ps(vr, d), a, b, k),
                                            edge_area4(_mm_sub_ps(_mm_setzero_ps(), _mm_add_ps(vr, d)), a, b, k));
                // Adding 0.5 before the truncation rounds to the nearest of 0..255.
                const __m128i m = _mm_cvttps_epi32(_mm_add_ps(
                    _mm_mul_ps(_mm_min_ps(c, _mm_set1_ps(1.0f)), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
                // Four different pixels: a lane without coverage is written
                // back as it was.
                std::uint32_t* p0 = pixels + n.at[i];
                // The four pointers cannot coincide, because measure puts a box cell into at most
                // one band and visits it once. A repeated pixel would lose a blend here, as the
                // four are read together and written together.
                std::uint32_t* p1 = pixels + n.at[i + 1];
                std::uint32_t* p2 = pixels + n.at[i + 2];
                std::uint32_t* p3 = pixels + n.at[i + 3];
                alignas(16) std::uint32_t done[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(done),
                                over4(_mm_set_epi32(static_cast<int>(*p3), static_cast<int>(*p2),
                                                    static_cast<int>(*p1), static_cast<int>(*p0)),
                                      source, m));
                *p0 = done[0];
                *p1 = done[1];
                *p2 = done[2];
                *p3 = done[3];
            }
#endif
            for (; i < count; ++i) {
                const float c = edge_area(r - n.d[i], n.a[i], n.b[i], n.k[i]) -
                                edge_area(-r - n.d[i], n.a[i], n.b[i], n.k[i]);
                // The same rounding as the lanes above, so a pixel's result does not depend on
                // which loop handles it.
                const auto m = static_cast<std::uint32_t>(std::min(c, 1.0f) * 255.0f + 0.5f);
                if (m == 0) continue;
                std::uint32_t* out = pixels + n.at[i];
                *out = over(*out, argb, m);
            }
        }
    }

    // A premultiplied solid colour through coverage m over pixel d.
    static std::uint32_t over(std::uint32_t d, const std::array<std::uint32_t, 4>& argb, std::uint32_t m) {
        // The array runs alpha, red, green, blue, and is packed here with alpha in the top byte,
        // as over_pixel expects.
        return over_pixel(d, argb[0] << 24 | argb[1] << 16 | argb[2] << 8 | argb[3], m);
    }

#if defined(__SSE2__)
    // The colour as 16-bit channels of two pixels, in memory order (b, g, r, a).
    static __m128i colour4(const std::array<std::uint32_t, 4>& argb) {
        // The array is alpha first while a little-endian pixel has blue first in memory, hence the
        // indices 3, 2, 1, 0. over4 relies on alpha landing in lanes 3 and 7.
        const auto c = [&](int i) { return static_cast<short>(argb[static_cast<std::size_t>(i)]); };
        return _mm_setr_epi16(c(3), c(2), c(1), c(0), c(3), c(2), c(1), c(0));
    }

    // mul on 16-bit lanes: products of bytes fit, and so does t + (t >> 8).
    static __m128i mul16(__m128i a, __m128i b) {
        // The rounding divide by 255 of over_pixel. The largest case is 255 * 255 + 128 = 65153,
        // then 65153 + 254 = 65407, still within 16 bits, and the shift gives 255.
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(0x80));
        return _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(t, 8), t), 8);
    }

    // over on four pixels with coverages m (32-bit lanes, 0..255).
    static __m128i over4(__m128i d, __m128i source, __m128i m) {
        // Gives the same bytes as over_pixel without its early returns. With m = 0 the source term
        // is 0 and keep is 255, and mul16(d, 255) is d again, so that lane comes back unchanged.
        const __m128i zero = _mm_setzero_si128();
        const __m128i m16 = _mm_packs_epi32(m, m);
        // Two unpackings repeat each coverage over the four channels of its pixel: m0 m0 m1 m1 and
        // so on first, then m0 four times and m1 four times in half[0], with m2 and m3 in half[1].
        const __m128i pairs = _mm_unpacklo_epi16(m16, m16);
        const __m128i half[2] = {_mm_unpacklo_epi32(pairs, pairs), _mm_unpackhi_epi32(pairs, pairs)};
        const __m128i dst[2] = {_mm_unpacklo_epi8(d, zero), _mm_unpackhi_epi8(d, zero)};
        __m128i out[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i sm = mul16(source, half[h]);
            // Spreads each pixel's alpha, already scaled by the coverage, over its four channels.
            // Taking the unscaled alpha would darken the destination at partly covered pixels.
            const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sm, _MM_SHUFFLE(3, 3, 3, 3)),
                                                      _MM_SHUFFLE(3, 3, 3, 3));
            const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
            // Two bytes sum to at most 510, so the signed 16-bit minimum is enough to saturate at
            // 255.
            out[h] = _mm_min_epi16(_mm_set1_epi16(255), _mm_add_epi16(sm, mul16(dst[h], keep)));
        }
        return _mm_packus_epi16(out[0], out[1]);
    }
#endif

private:
    // The pixels within one whole distance of the path: where each is
    // (a pixel index from the surface's start), its distance to the nearest
    // segment, and that segment's edge (normal components a >= b, and
    // 1 / (2ab)).
    struct Band {
        // The number of entries in use. It is kept apart from the vectors' size so that resetting
        // it to 0 for a new path keeps their memory, and stroke must read only this many.
        std::size_t count = 0; // the arrays hold room for more
        std::vector<std::ptrdiff_t> at;
        std::vector<float> d, a, b, k;
        // Makes room for `more` further entries in the five arrays, which stay the same length. It
        // has to run before a batch of add calls, which do not check the bounds themselves.
        void room_for(std::size_t more) {
            if (count + more <= at.size()) return;
            // At least doubling keeps the copying rare: with size 100, 90 in use and 20 wanted,
            // the arrays grow to 200 rather than 110.
            const std::size_t size = std::max(2 * at.size(), count + more);
            at.resize(size);
            d.resize(size);
            a.resize(size);
            b.resize(size);
            k.resize(size);
        }
        void add(std::ptrdiff_t pixel, float dist, float ea, float eb, float ek) {
            // Writes one entry across the parallel arrays; index count must already exist, which
            // room_for sees to.
            at[count] = pixel;
            d[count] = dist;
            a[count] = ea;
            b[count] = eb;
            k[count] = ek;
            ++count;
        }
    };

#if defined(__SSE2__)
    // edge_area on four pixels, the same arithmetic.
    static __m128 edge_area4(__m128 s, __m128 a, __m128 b, __m128 k) {
        // Works out every case for all four lanes and then selects by masks. For an axis-aligned
        // edge b and k are 0 and c1 equals c2, so the quadratic pieces cover no range and the zero
        // k does not show.
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 c2 = _mm_mul_ps(half, _mm_add_ps(a, b));
        const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(a, b));
        const __m128 nc2 = _mm_sub_ps(_mm_setzero_ps(), c2);
        const __m128 nc1 = _mm_sub_ps(_mm_setzero_ps(), c1);
        const __m128 lo_u = _mm_add_ps(s, c2);
        const __m128 hi_u = _mm_sub_ps(c2, s);
        const __m128 low = _mm_mul_ps(_mm_mul_ps(lo_u, lo_u), k);
        const __m128 high = _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(hi_u, hi_u), k));
        const __m128 mid = _mm_add_ps(half, _mm_div_ps(s, a));
        const auto pick = [](__m128 m, __m128 yes, __m128 no) {
            return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no));
        };
        // In the scalar order: the first test that holds decides.
        __m128 v = mid;
        // The selections run from the weakest test to the strongest, each overriding the one
        // before, so the last pick here corresponds to the first `if` of edge_area.
        v = pick(_mm_cmpgt_ps(s, c1), high, v);
        v = pick(_mm_cmplt_ps(s, nc1), low, v);
        v = pick(_mm_cmpge_ps(s, c2), one, v);
        v = pick(_mm_cmple_ps(s, nc2), _mm_setzero_ps(), v);
        return v;
    }
#endif

    // Each pixel's nearest segment within `reach`, and the edge there.
    void measure(std::span<const Segment> segments, float reach, int stride, int x0, int y0, int x1, int y1) {
        // Records what the bands are about to describe, for stroke's comparison on the next call.
        // The work has three passes: nearest segment per cell, the edge of each segment, then
        // sorting the cells into bands.
        segments_.assign(segments.begin(), segments.end());
        reach_ = reach;
        stride_ = stride;
        clip_ = {x0, y0, x1, y1};
        float lx = segments[0].ax, hx = lx, ly = segments[0].ay, hy = ly;
        for (const Segment& s : segments) {
            lx = std::min({lx, s.ax, s.bx});
            hx = std::max({hx, s.ax, s.bx});
            ly = std::min({ly, s.ay, s.by});
            hy = std::max({hy, s.ay, s.by});
        }
        // The working box is the path's bounds widened by the reach and cut to the clip. The outer
        // max on the far sides makes the box empty, not negative, when the path lies wholly
        // outside the clip.
        bx0_ = std::max(x0, static_cast<int>(std::floor(lx - reach)));
        const int bx1 = std::max(bx0_, std::min(x1, static_cast<int>(std::ceil(hx + reach)) + 1));
        by0_ = std::max(y0, static_cast<int>(std::floor(ly - reach)));
        const int by1 = std::max(by0_, std::min(y1, static_cast<int>(std::ceil(hy + reach)) + 1));
        width_ = bx1 - bx0_;
        height_ = by1 - by0_;
        const std::size_t cells = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
        // These grow but do not shrink, and are not cleared: after a change of width they hold
        // leftovers of earlier paths. A cell means something only once extend has taken it into
        // its row's span.
        if (best_.size() < cells) {
            best_.resize(cells);
            owner_.resize(cells);
        }
        // One band per whole distance up to the reach and one to spare: a reach of 2.7072 makes 4.
        // Bands that remain keep their arrays.
        bands_.resize(static_cast<std::size_t>(std::ceil(reach)) + 1);
        for (Band& band : bands_) band.count = 0;
        // The stride is in bytes and a pixel takes four.
        const std::ptrdiff_t row_pixels = stride / 4;
        // Low end at the width and high end at 0 marks a row as untouched, which extend recognises
        // by h <= l.
        span_lo_.assign(static_cast<std::size_t>(height_), width_);
        span_hi_.assign(static_cast<std::size_t>(height_), 0);
        // Distances are compared squared, so the root is taken only for cells that end up in a
        // band.
        const float limit = reach * reach;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            // Only cells in the segment's own bounds, widened by the reach, can come near enough,
            // so the cost follows the segment's size and not the whole box.
            const int sx0 = std::max(bx0_, static_cast<int>(std::floor(std::min(s.ax, s.bx) - reach)));
            const int sx1 = std::min(bx1, static_cast<int>(std::ceil(std::max(s.ax, s.bx) + reach)) + 1);
            const int sy0 = std::max(by0_, static_cast<int>(std::floor(std::min(s.ay, s.by) - reach)));
            const int sy1 = std::min(by1, static_cast<int>(std::ceil(std::max(s.ay, s.by) + reach)) + 1);
            if (sx1 <= sx0 || sy1 <= sy0) continue;
            const float dx = s.bx - s.ax;
            const float dy = s.by - s.ay;
            const float l2 = dx * dx + dy * dy;
            // A zero-length segment gets 0 here, which pins t to 0 below and measures the distance
            // to the point itself, giving a round dot.
            const float inv = l2 > 0.0f ? 1.0f / l2 : 0.0f;
            const auto id = static_cast<std::int32_t>(i);
            for (int y = sy0; y < sy1; ++y) {
                const auto row = static_cast<std::size_t>(y - by0_);
                // Has to come before the comparisons, since it overwrites stale cells with the far
                // distance. Without it an old path's smaller distance could win.
                extend(row, sx0 - bx0_, sx1 - bx0_);
                // Shifted back by bx0_ so that surface columns index the row directly; the same
                // goes for the owners.
                float* best = best_.data() + row * static_cast<std::size_t>(width_) - bx0_;
                std::int32_t* owner = owner_.data() + row * static_cast<std::size_t>(width_) - bx0_;
                // Distances are taken from pixel centres, hence the half.
                const float py = static_cast<float>(y) + 0.5f - s.ay;
                int x = sx0;
#if defined(__SSE2__)
                const __m128 vdx = _mm_set1_ps(dx), vdy = _mm_set1_ps(dy), vinv = _mm_set1_ps(inv);
                const __m128 vpy = _mm_set1_ps(py), vpdy = _mm_set1_ps(py * dy);
                const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
                const __m128i vid = _mm_set1_epi32(id);
                for (; x + 4 <= sx1; x += 4) {
                    const float p0 = static_cast<float>(x) + 0.5f - s.ax;
                    // The centres of four neighbouring pixels, relative to the segment's start.
                    const __m128 px = _mm_add_ps(_mm_set1_ps(p0), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
                    // The position along the segment of the point nearest each pixel, held to 0..1
                    // so that the ends are round. For a segment from (0, 0) to (10, 0) and a
                    // centre at (12.5, 1.5), t is 1.25, held to 1, which leaves the offset (2.5,
                    // 1.5) and a squared distance of 8.5.
                    const __m128 t = _mm_min_ps(
                        _mm_max_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(px, vdx), vpdy), vinv), zero), one);
                    const __m128 ex = _mm_sub_ps(px, _mm_mul_ps(t, vdx));
                    const __m128 ey = _mm_sub_ps(vpy, _mm_mul_ps(t, vdy));
                    const __m128 d2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
                    const __m128 old = _mm_loadu_ps(best + x);
                    // Strictly less, so the earlier segment keeps a pixel at equal distance, as in
                    // the scalar loop. The one mask updates distance and owner together, which
                    // keeps them a pair.
                    const __m128 m = _mm_cmplt_ps(d2, old);
                    _mm_storeu_ps(best + x, _mm_or_ps(_mm_and_ps(m, d2), _mm_andnot_ps(m, old)));
                    const __m128i mi = _mm_castps_si128(m);
                    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(owner + x));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(owner + x),
                                     _mm_or_si128(_mm_and_si128(mi, vid), _mm_andnot_si128(mi, o)));
                }
#endif
                for (; x < sx1; ++x) {
                    // The rest of the row, or the whole of it without SSE2.
                    const float px = static_cast<float>(x) + 0.5f - s.ax;
                    const float t = std::min(std::max((px * dx + py * dy) * inv, 0.0f), 1.0f);
                    const float ex = px - t * dx;
                    const float ey = py - t * dy;
                    const float d2 = ex * ex + ey * ey;
                    if (d2 < best[x]) {
                        best[x] = d2;
                        owner[x] = id;
                    }
                }
            }
        }
        // Along a segment's middle the edge is the segment's own: found once.
        edges_.resize(segments.size());
        // The edge's normal is the direction turned a quarter, so dx and dy change places. For dx
        // = 4, dy = 3 the components are 0.6 and 0.8, giving a = 0.8, b = 0.6 and k = 1 / 0.96.
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            const float dx = s.bx - s.ax;
            const float dy = s.by - s.ay;
            const float l2 = dx * dx + dy * dy;
            Edge& e = edges_[i];
            e.l2 = l2;
            // A zero-length segment has no direction. Its a, b and k may still be those of an
            // earlier path, but the last pass gives it t = 0 and takes the radial edge instead.
            if (!(l2 > 0.0f)) continue;
            const float len = std::sqrt(l2);
            const float ux = std::fabs(dy) / len;
            const float uy = std::fabs(dx) / len;
            e.a = std::max(ux, uy);
            e.b = std::min(ux, uy);
            // With b = 0 the edge is level or upright and its coverage is linear, so k goes unused
            // and the division is avoided.
            e.k = e.b > 0.0f ? 1.0f / (2.0f * e.a * e.b) : 0.0f;
        }
        for (int row = 0; row < height_; ++row) {
            const std::size_t base = static_cast<std::size_t>(row) * static_cast<std::size_t>(width_);
            const float py = static_cast<float>(row + by0_) + 0.5f;
            const int lo = span_lo_[static_cast<std::size_t>(row)], hi = span_hi_[static_cast<std::size_t>(row)];
            // No segment came near this row, so its cells are leftovers and must not be read.
            if (hi <= lo) continue;
            // All cells of the row might fall into the same band, so each band gets room for the
            // whole span before add runs unchecked.
            for (Band& band : bands_) band.room_for(static_cast<std::size_t>(hi - lo));
            for (int x = lo; x < hi; ++x) {
                const float d2 = best_[base + static_cast<std::size_t>(x)];
                // Drops cells beyond the reach as well as those still marked far. It comes before
                // the owner is read, because a far cell has no valid owner.
                if (d2 >= limit) continue;
                const int nx = x + bx0_;
                const int ny = row + by0_;
                const auto owner = static_cast<std::size_t>(owner_[base + static_cast<std::size_t>(x)]);
                const Segment& s = segments[owner];
                const Edge& e = edges_[owner];
                const float dx = s.bx - s.ax;
                const float dy = s.by - s.ay;
                const float l2 = e.l2;
                const float px = static_cast<float>(nx) + 0.5f - s.ax;
                // Left unclamped here, since a value outside 0..1 is what tells the round ends
                // from the straight middle.
                const float t = l2 > 0.0f ? (px * dx + (py - s.ay) * dy) / l2 : 0.0f;
                const float d = std::sqrt(d2);
                float a = e.a, b = e.b, k = e.k;
                // Beyond an end the edge is an arc round that end point, so its normal runs from
                // the end to the pixel and has to be found for each pixel.
                if (!(t > 0.0f && t < 1.0f)) {
                    float ux, uy;
                    if (d > 1e-4f) {
                        const float tc = std::clamp(t, 0.0f, 1.0f);
                        ux = std::fabs(px - tc * dx) / d;
                        uy = std::fabs(py - s.ay - tc * dy) / d;
                    } else {
                        // The centre sits on the end point and has no direction to it; any unit
                        // normal will do, and this one avoids dividing by almost zero.
                        ux = 1.0f;
                        uy = 0.0f;
                    }
                    a = std::max(ux, uy);
                    b = std::min(ux, uy);
                    k = b > 0.0f ? 1.0f / (2.0f * a * b) : 0.0f;
                }
                // The whole part of the distance picks the band: 1.8 goes to band 1. The minimum
                // keeps the index inside the list.
                bands_[std::min(bands_.size() - 1, static_cast<std::size_t>(d))].add(
                    static_cast<std::ptrdiff_t>(ny) * row_pixels + nx, d, a, b, k);
            }
        }
    }

    // Widens a row's touched span to [lo, hi) (box columns), marking what is new as far.
    void extend(std::size_t row, int lo, int hi) {
        // The span stays one piece. If [10, 20) is widened by [2, 5), the cells 2 to 9 are all
        // marked far, including 5 to 9 that the segment did not ask for, because the last pass
        // reads the span without gaps.
        int& l = span_lo_[row];
        int& h = span_hi_[row];
        float* best = best_.data() + row * static_cast<std::size_t>(width_);
        constexpr float far = 3.0e38f;
        // First touch of the row: the stored ends are the empty marker, not real columns, and are
        // replaced outright.
        if (h <= l) {
            std::fill(best + lo, best + hi, far);
            l = lo;
            h = hi;
            return;
        }
        if (lo < l) {
            std::fill(best + lo, best + l, far);
            l = lo;
        }
        if (hi > h) {
            std::fill(best + h, best + hi, far);
            h = hi;
        }
    }

    // A copy of the measured path, kept for the comparison in stroke; the caller's span need not
    // outlive the call.
    std::vector<Segment> segments_;
    // Negative until something is measured, so that the first stroke cannot match.
    float reach_ = -1.0f;
    std::array<int, 4> clip_{};
    int bx0_ = 0, by0_ = 0, width_ = 0, height_ = 0;
    // Squared distance to the nearest segment for each cell of the box, row by row at width_;
    // owner_ holds that segment's index in the same layout.
    std::vector<float> best_;
    std::vector<std::int32_t> owner_;
    std::vector<Band> bands_;
    int stride_ = 0;
    // Per segment: its squared length and, where it has one, its edge.
    struct Edge {
        float l2 = 0.0f, a = 1.0f, b = 0.0f, k = 0.0f;
    };
    std::vector<Edge> edges_;
    // The touched columns of each row of the box, from low up to but not including high; outside
    // them best_ and owner_ are undefined for the current path.
    std::vector<int> span_lo_, span_hi_;
};

// Opaque round strokes of long polylines, where two parts of the path may
// run within a pixel of each other (a quiet trace's two edges): each pixel
// takes the coverage of the capsules' union, as Cairo's scan converter
// samples it, on 15 rows per pixel with the exact length covered along each.
// A capsule is convex, so each sample row cuts it in one interval; the
// intervals of a row are merged before they count.
class OutlineRaster {
public:
    // A fully covered pixel collects 15 steps of 1 / 15. The cut and open-interval arrays are
    // sized by this count.
    static constexpr int rows_per_pixel = 15;

    void stroke(unsigned char* data, int stride, std::span<const StrokeRaster::Segment> segments, float r,
                const std::array<std::uint32_t, 4>& argb, int x0, int y0, int x1, int y1) {
        // Written as a negated test so that a half width that is not a number leaves here too.
        if (segments.empty() || x1 <= x0 || y1 <= y0 || !(r > 0.0f)) return;
        float ly = segments[0].ay, hy = ly;
        for (const StrokeRaster::Segment& s : segments) {
            ly = std::min({ly, s.ay, s.by});
            hy = std::max({hy, s.ay, s.by});
        }
        const int ry0 = std::max(y0, static_cast<int>(std::floor(ly - r)));
        const int ry1 = std::min(y1, static_cast<int>(std::floor(hy + r)) + 1);
        if (ry1 <= ry0) return;
        const auto rows = static_cast<std::size_t>(ry1 - ry0);
        // Each capsule listed under the pixel rows it reaches.
        first_.assign(rows + 1, 0);
        caps_.clear();
        for (const StrokeRaster::Segment& s : segments) {
            caps_.push_back(capsule(s, r));
            const Capsule& c = caps_.back();
            const int a = std::max(ry0, static_cast<int>(std::floor(c.y_lo)));
            const int b = std::min(ry1 - 1, static_cast<int>(std::floor(c.y_hi)));
            // Counts one place further on, so that the running total below turns the counts into
            // start positions.
            for (int y = a; y <= b; ++y) ++first_[static_cast<std::size_t>(y - ry0) + 1];
        }
        // Capsule counts of 2, 0 and 3 become the starts 0, 2, 2, 5; row i then owns the entries
        // from first_[i] up to first_[i + 1], and an empty row has equal ends.
        for (std::size_t i = 0; i < rows; ++i) first_[i + 1] += first_[i];
        listed_.resize(first_[rows]);
        // Write positions that move as the lists fill, while first_ stays as it is for the walk
        // below.
        fill_.assign(first_.begin(), first_.end() - 1);
        for (std::size_t i = 0; i < caps_.size(); ++i) {
            const Capsule& c = caps_[i];
            const int a = std::max(ry0, static_cast<int>(std::floor(c.y_lo)));
            const int b = std::min(ry1 - 1, static_cast<int>(std::floor(c.y_hi)));
            // Going through the capsules in order keeps each row's list in path order, which lets
            // join extend the open interval instead of starting a new one. The row bounds must
            // match those of the counting pass, or entries would spill into the next row.
            for (int y = a; y <= b; ++y) listed_[fill_[static_cast<std::size_t>(y - ry0)]++] = static_cast<std::int32_t>(i);
        }
        width_ = x1 - x0;
        // The spare cells take the steps that cover writes up to column width_ + 1 and let paint
        // clear whole blocks past the right edge.
        const auto cells = static_cast<std::size_t>(width_) + 2 * block;
        // The arrays only grow, and are zeroed only then. They can be reused for another width
        // because paint leaves the steps and block flags it visited at zero.
        if (cells_ < cells) {
            cells_ = cells;
            acc_.assign(cells * chains, 0.0f);
            blocks_.assign(cells / block + 1, 0);
        }
        left_ = static_cast<float>(x0);
        right_ = static_cast<float>(x1);
        // Low above high means no open interval on that sample row.
        open_lo_.fill(far);
        open_hi_.fill(-far);
        for (std::size_t row = 0; row < rows; ++row) {
            if (first_[row] == first_[row + 1]) continue;
            const int y = ry0 + static_cast<int>(row);
            const auto fy = static_cast<float>(y);
            for (std::size_t k = first_[row]; k < first_[row + 1]; ++k) {
                const Capsule& c = caps_[static_cast<std::size_t>(listed_[k])];
                // Sample rows at y + (j + 0.5) / 15 inside [y_lo, y_hi].
                const int j0 = std::max(0, static_cast<int>(std::ceil((c.y_lo - fy) * rows_per_pixel - 0.5f)));
                // Sample rows are inside when their centres are. A lower limit 0.2 into the pixel
                // gives 0.2 * 15 - 0.5 = 2.5, so the first row is 3; the same value as an upper
                // limit gives row 2. If j0 ends above j1, cut_rows does nothing.
                const int j1 = std::min(rows_per_pixel - 1,
                                        static_cast<int>(std::floor((c.y_hi - fy) * rows_per_pixel - 0.5f)));
                cut_rows(c, fy, j0, j1);
            }
            // An empty range of blocks, widened by cover. If all the intervals fall outside the
            // clip it stays empty and paint has nothing to do.
            block_lo_ = static_cast<int>(blocks_.size());
            block_hi_ = -1;
            for (int j = 0; j < rows_per_pixel; ++j) {
                const auto u = static_cast<std::size_t>(j);
                auto& cuts = cuts_[u];
                // The interval still open has to join the closed ones before the merge; then the
                // row is reset, or it would leak into the next pixel row.
                if (open_lo_[u] <= open_hi_[u]) cuts.push_back({open_lo_[u], open_hi_[u]});
                open_lo_[u] = far;
                open_hi_[u] = -far;
                if (cuts.empty()) continue;
                if (cuts.size() > 1) order(cuts);
                float lo = cuts[0].lo, hi = cuts[0].hi;
                // Runs one step past the last cut so that the final merged interval is closed by
                // the same code; the size test comes first and guards the index.
                for (std::size_t i = 1; i <= cuts.size(); ++i) {
                    // Overlapping or touching cuts count once: [2, 5] and [4, 7] become [2, 7], a
                    // length of 5 and not 6. This works only with the cuts ordered by their left
                    // ends.
                    if (i < cuts.size() && cuts[i].lo <= hi) {
                        hi = std::max(hi, cuts[i].hi);
                        continue;
                    }
                    // Cut to the clip and moved to count from its left. An interval wholly outside
                    // ends up with its right end not above its left, which cover ignores.
                    cover(acc_.data() + cells_ * static_cast<std::size_t>(j % chains), std::max(lo, left_) - left_,
                          std::min(hi, right_) - left_);
                    if (i < cuts.size()) {
                        lo = cuts[i].lo;
                        hi = cuts[i].hi;
                    }
                }
                cuts.clear();
            }
            // Must run before the next pixel row, since that row uses the same step arrays and
            // flags.
            paint(reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride) + x0, argb);
        }
    }

private:
    static constexpr float far = 3.0e38f;
    // Cells per flag in blocks_. paint steps over a block whose flag is clear, so long gaps
    // between the path's parts cost little.
    static constexpr int block = 8;
    static constexpr std::size_t chains = 4;
    static constexpr float weight = 1.0f / static_cast<float>(rows_per_pixel);

    // One interval, in surface columns, covered on a sample row.
    struct Cut {
        float lo, hi;
    };
    // A segment widened by the half width, with the slopes that let a sample row cut it without
    // repeating the divisions. The body is the overlap of two strips, one along the segment and
    // one across it; a circle of squared radius r2 closes each end.
    struct Capsule {
        float ax, ay, bx, by, r2;
        float y_lo, y_hi;            // the rows it reaches
        float side_slope, side_half; // across the band: x = ax + dy_a * side_slope +- side_half
        float end_slope, end_span;   // along it: x = ax - dy_a * end_slope + [0, end_span]
        bool general;                // neither level nor upright nor a point
        bool level, upright, point;
    };

    // For dx = 3, dy = 4 and r = 1 the length is 5, so side_slope is 0.75, side_half 1.25,
    // end_slope 4 / 3 and end_span 25 / 3. With dx negative end_span is negative as well, so its
    // users take the smaller and larger end themselves.
    static Capsule capsule(const StrokeRaster::Segment& s, float r) {
        Capsule c{};
        c.ax = s.ax;
        c.ay = s.ay;
        c.bx = s.bx;
        c.by = s.by;
        c.r2 = r * r;
        c.y_lo = std::min(s.ay, s.by) - r;
        c.y_hi = std::max(s.ay, s.by) + r;
        const float dx = s.bx - s.ax, dy = s.by - s.ay;
        const float l2 = dx * dx + dy * dy;
        c.point = !(l2 > 0.0f);
        // A point has no body. Its slopes stay 0 and `general` stays false, which sends it to the
        // scalar path, where only the circles count.
        if (c.point) return c;
        const float l = std::sqrt(l2);
        c.level = dy == 0.0f;
        c.upright = dx == 0.0f;
        c.general = !c.level && !c.upright;
        // The slopes that would divide by zero are left at 0, and cut handles those directions by
        // their flags.
        if (!c.level) {
            c.side_slope = dx / dy;
            c.side_half = r * l / std::fabs(dy);
        }
        if (!c.upright) {
            c.end_slope = dy / dx;
            c.end_span = l2 / dx;
        }
        return c;
    }

    // The capsule's interval on the row at height ys, if any.
    static bool cut(const Capsule& c, float ys, float& lo, float& hi) {
        // Starts out empty and takes in the slices of both end circles and of the body. The
        // capsule being convex, these form one interval, so taking the outermost ends fills no
        // real gap.
        lo = far;
        hi = -far;
        const float da = ys - c.ay;
        const float db = ys - c.by;
        if (da * da <= c.r2) {
            const float h = std::sqrt(c.r2 - da * da);
            lo = c.ax - h;
            hi = c.ax + h;
        }
        if (db * db <= c.r2) {
            const float h = std::sqrt(c.r2 - db * db);
            lo = std::min(lo, c.bx - h);
            hi = std::max(hi, c.bx + h);
        }
        if (!c.point) {
            float slo = -far, shi = far;
            bool inside = true;
            // A level segment's sides do not bound x; the row is either within r of it or misses
            // the body. From (0, 0) to (10, 0) with r = 2, the row at height 1 has the body's [0,
            // 10] and the circles' 1.732 either way, giving [-1.732, 11.732].
            if (c.level) {
                inside = da * da <= c.r2;
            } else {
                const float mid = c.ax + da * c.side_slope;
                slo = mid - c.side_half;
                shi = mid + c.side_half;
            }
            if (c.upright) {
                // An upright segment's ends are heights, not columns, so the row is tested against
                // them, whichever way the segment runs.
                inside = inside && (c.by > c.ay ? da >= 0.0f && ys <= c.by : da <= 0.0f && ys >= c.by);
            } else {
                const float start = c.ax - da * c.end_slope;
                const float end = start + c.end_span;
                // Ordering the two ends here covers segments that run leftwards.
                slo = std::max(slo, std::min(start, end));
                shi = std::min(shi, std::max(start, end));
            }
            if (inside && slo <= shi) {
                lo = std::min(lo, slo);
                hi = std::max(hi, shi);
            }
        }
        return lo <= hi;
    }

    // Joins a cut to the open interval of its sample row, or closes that
    // one and opens the cut: neighbouring capsules share their ends, so
    // most cuts join the one before.
    void join(int j, float lo, float hi) {
        const auto u = static_cast<std::size_t>(j);
        float& olo = open_lo_[u];
        float& ohi = open_hi_[u];
        // Touching counts as joined. With [2, 5] open, a cut [4, 7] makes it [2, 7], and then [8,
        // 9] closes that and opens itself. When nothing is open the cut is simply adopted, since
        // the empty marker gives way to it in min and max.
        if (olo <= ohi && !(lo <= ohi && hi >= olo)) {
            cuts_[u].push_back({olo, ohi});
            olo = lo;
            ohi = hi;
            return;
        }
        olo = std::min(olo, lo);
        ohi = std::max(ohi, hi);
    }

    void cut_rows(const Capsule& c, float fy, int j0, int j1) {
        int j = j0;
#if defined(__SSE2__)
        // Only sloping segments: the lanes use both strips unconditionally, and a level or upright
        // one has a slope left at 0 that would give a wrong interval.
        if (c.general) {
            const __m128 lanes = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
            const __m128 vfar = _mm_set1_ps(far), vnear = _mm_set1_ps(-far);
            const __m128 r2 = _mm_set1_ps(c.r2), ax = _mm_set1_ps(c.ax), bx = _mm_set1_ps(c.bx);
            // The last step may run past j1. Those lanes are masked off by in_range, and their
            // loads and stores fall in the padding of the open arrays: starting at row 14 they
            // reach index 17 of 20.
            for (; j <= j1; j += 4) {
                const __m128 jj = _mm_add_ps(_mm_set1_ps(static_cast<float>(j)), lanes);
                const __m128 ys = _mm_add_ps(_mm_set1_ps(fy), _mm_mul_ps(_mm_add_ps(jj, _mm_set1_ps(0.5f)),
                                                                         _mm_set1_ps(weight)));
                const __m128 in_range = _mm_cmple_ps(jj, _mm_set1_ps(static_cast<float>(j1)));
                const __m128 da = _mm_sub_ps(ys, _mm_set1_ps(c.ay));
                const __m128 db = _mm_sub_ps(ys, _mm_set1_ps(c.by));
                const __m128 ea = _mm_sub_ps(r2, _mm_mul_ps(da, da));
                const __m128 eb = _mm_sub_ps(r2, _mm_mul_ps(db, db));
                // Held at 0 or above so that the root of a missed circle is not NaN; the masks
                // in_a and in_b then replace that lane by the empty interval.
                const __m128 ha = _mm_sqrt_ps(_mm_max_ps(ea, _mm_setzero_ps()));
                const __m128 hb = _mm_sqrt_ps(_mm_max_ps(eb, _mm_setzero_ps()));
                const __m128 in_a = _mm_cmpge_ps(ea, _mm_setzero_ps());
                const __m128 in_b = _mm_cmpge_ps(eb, _mm_setzero_ps());
                const auto pick = [](__m128 m, __m128 yes, __m128 no) {
                    return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no));
                };
                __m128 lo = pick(in_a, _mm_sub_ps(ax, ha), vfar);
                __m128 hi = pick(in_a, _mm_add_ps(ax, ha), vnear);
                lo = _mm_min_ps(lo, pick(in_b, _mm_sub_ps(bx, hb), vfar));
                hi = _mm_max_ps(hi, pick(in_b, _mm_add_ps(bx, hb), vnear));
                const __m128 mid = _mm_add_ps(ax, _mm_mul_ps(da, _mm_set1_ps(c.side_slope)));
                const __m128 start = _mm_sub_ps(ax, _mm_mul_ps(da, _mm_set1_ps(c.end_slope)));
                const __m128 end = _mm_add_ps(start, _mm_set1_ps(c.end_span));
                const __m128 slo = _mm_max_ps(_mm_sub_ps(mid, _mm_set1_ps(c.side_half)), _mm_min_ps(start, end));
                const __m128 shi = _mm_min_ps(_mm_add_ps(mid, _mm_set1_ps(c.side_half)), _mm_max_ps(start, end));
                const __m128 in_s = _mm_cmple_ps(slo, shi);
                lo = _mm_min_ps(lo, pick(in_s, slo, vfar));
                hi = _mm_max_ps(hi, pick(in_s, shi, vnear));
                // A lane counts if its row was asked for and the cut is not empty.
                const __m128 valid = _mm_and_ps(in_range, _mm_cmple_ps(lo, hi));
                const auto u = static_cast<std::size_t>(j);
                const __m128 olo = _mm_loadu_ps(open_lo_.data() + u);
                const __m128 ohi = _mm_loadu_ps(open_hi_.data() + u);
                const __m128 open = _mm_cmple_ps(olo, ohi);
                const __m128 apart = _mm_or_ps(_mm_cmpgt_ps(lo, ohi), _mm_cmplt_ps(hi, olo));
                // If a lane has to close its open interval, the four go through join one by one,
                // because that pushes to separate lists. Otherwise they can be widened together
                // below.
                if (_mm_movemask_ps(_mm_and_ps(valid, _mm_and_ps(open, apart))) != 0) {
                    alignas(16) float l[4], h[4], m[4];
                    _mm_store_ps(l, lo);
                    _mm_store_ps(h, hi);
                    _mm_store_ps(m, valid);
                    for (int lane = 0; lane < 4; ++lane) {
                        std::uint32_t bits;
                        // A set mask is all ones, which read as a float is NaN, so the bits are
                        // tested as an integer.
                        std::memcpy(&bits, &m[lane], sizeof bits);
                        if (bits != 0) join(j + lane, l[lane], h[lane]);
                    }
                    continue;
                }
                // Lanes that are not valid write back what they held.
                _mm_storeu_ps(open_lo_.data() + u, pick(valid, _mm_min_ps(olo, lo), olo));
                _mm_storeu_ps(open_hi_.data() + u, pick(valid, _mm_max_ps(ohi, hi), ohi));
            }
            return;
        }
#endif
        for (; j <= j1; ++j) {
            float lo, hi;
            if (cut(c, fy + (static_cast<float>(j) + 0.5f) * weight, lo, hi)) join(j, lo, hi);
        }
    }

    // Sorts a row's cuts by their left ends. They come in path order: a
    // trace's figure gives one run rightwards and one back, merged here;
    // anything else is sorted.
    void order(std::vector<Cut>& cuts) {
        // Looks for one rising run of left ends followed by one falling run. Lefts 1, 4, 8, 7, 3
        // turn at index 3 and are merged to 1, 3, 4, 7, 8 without a full sort.
        const std::size_t n = cuts.size();
        std::size_t turn = 1;
        while (turn < n && cuts[turn].lo >= cuts[turn - 1].lo) ++turn;
        if (turn == n) return;
        std::size_t end = turn + 1;
        while (end < n && cuts[end].lo <= cuts[end - 1].lo) ++end;
        const auto by_left = [](const Cut& p, const Cut& q) { return p.lo < q.lo; };
        // The second run broke off before the end, so there are more than two.
        if (end != n) {
            std::sort(cuts.begin(), cuts.end(), by_left);
            return;
        }
        // The first run is read from its front and the second from its back, which is its smallest
        // end.
        merged_.clear();
        std::size_t i = 0, j = n;
        while (i < turn && j > turn) merged_.push_back(cuts[i].lo <= cuts[j - 1].lo ? cuts[i++] : cuts[--j]);
        while (i < turn) merged_.push_back(cuts[i++]);
        while (j > turn) merged_.push_back(cuts[--j]);
        // Exchanging the vectors keeps both allocations for later rows.
        cuts.swap(merged_);
    }

    // Adds the length of [a, b) (columns from the clip's left) in each
    // pixel, one sample row's worth, as steps whose running sum is the
    // coverage.
    // Sample rows take turns over `chains` step arrays, so that adding to
    // one pixel's step does not wait for the row before.
    void cover(float* acc, float a, float b) {
        // Needs a >= 0 and b at most the clip's width, as the caller's clipping gives for
        // intervals it does not drop here.
        if (!(b > a)) return;
        const float fa = std::floor(a), fb = std::floor(b);
        const int ia = static_cast<int>(fa), ib = static_cast<int>(fb);
        const float ta = (a - fa) * weight, tb = (b - fb) * weight;
        // A step is split over two cells by the fraction of its position. For [1.25, 3.5), in
        // units of one sample row, cells 1 to 4 get 0.75, 0.25, -0.5 and -0.5, and the running sum
        // reads 0.75, 1, 0.5, 0: the length covered in each.
        acc[ia] += weight - ta;
        acc[ia + 1] += ta;
        acc[ib] -= weight - tb;
        acc[ib + 1] -= tb;
        // Flags the blocks between the ends too, though no step is written there, because the
        // running sum is not zero across them and paint must not skip them.
        const int b0 = ia / block, b1 = (ib + 1) / block;
        for (int k = b0; k <= b1; ++k) blocks_[static_cast<std::size_t>(k)] = 1;
        block_lo_ = std::min(block_lo_, b0);
        block_hi_ = std::max(block_hi_, b1);
    }

    // Blends the row's coverage (the running sum of the steps, zero between
    // the blocks no interval reached) over `out`, and clears the steps.
    void paint(std::uint32_t* out, const std::array<std::uint32_t, 4>& argb) {
        int bi = block_lo_;
#if defined(__SSE2__)
        const __m128i source = StrokeRaster::colour4(argb);
#endif
        while (bi <= block_hi_) {
            if (blocks_[static_cast<std::size_t>(bi)] == 0) {
                ++bi;
                continue;
            }
            // Takes a run of flagged blocks as one. An interval lies wholly within its run, so the
            // sum can start from zero at each.
            const int start = bi;
            while (bi <= block_hi_ && blocks_[static_cast<std::size_t>(bi)] != 0) {
                blocks_[static_cast<std::size_t>(bi)] = 0;
                ++bi;
            }
            const int end = bi * block;
            int i = start * block;
            float sum = 0.0f;
#if defined(__SSE2__)
            __m128 carry = _mm_setzero_ps();
            // Stops at the clip's width, since the run's last block may reach past it.
            for (; i + 4 <= std::min(end, width_); i += 4) {
                __m128 v = _mm_setzero_ps();
                for (std::size_t k = 0; k < chains; ++k) {
                    float* a = acc_.data() + k * cells_ + i;
                    v = _mm_add_ps(v, _mm_loadu_ps(a));
                    _mm_storeu_ps(a, _mm_setzero_ps());
                }
                // A running sum within the lanes: a, b, c, d becomes a, a+b, b+c, c+d, and after
                // the second shift each lane holds the sum of itself and those before it. The
                // carry adds the total of the previous four.
                v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
                v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
                v = _mm_add_ps(v, carry);
                carry = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
                // Rounding in the sums can leave a value slightly outside 0..1, which would not
                // fit the byte arithmetic.
                const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
                const __m128i m = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
                auto* p = reinterpret_cast<__m128i*>(out + i);
                _mm_storeu_si128(p, StrokeRaster::over4(_mm_loadu_si128(p), source, m));
            }
            // Hands the sum over to the scalar loop, which goes on from the same cell.
            sum = _mm_cvtss_f32(carry);
#endif
            for (; i < end; ++i) {
                for (std::size_t k = 0; k < chains; ++k) {
                    float& a = acc_[k * cells_ + static_cast<std::size_t>(i)];
                    sum += a;
                    a = 0.0f;
                }
                // Steps past the right edge are cleared above but have no pixel to blend; left in
                // place they would show up in a later row.
                if (i >= width_) continue;
                const auto m = static_cast<std::uint32_t>(std::clamp(sum, 0.0f, 1.0f) * 255.0f + 0.5f);
                if (m != 0) out[i] = StrokeRaster::over(out[i], argb, m);
            }
        }
    }

    std::vector<Capsule> caps_;
    std::vector<std::size_t> first_, fill_;
    std::vector<std::int32_t> listed_;
    // Closed intervals of each sample row of the current pixel row; emptied once covered.
    std::array<std::vector<Cut>, rows_per_pixel> cuts_;
    std::vector<Cut> merged_;
    // Each sample row's open interval (empty: lo > hi), padded for four lanes.
    std::array<float, rows_per_pixel + 5> open_lo_{}, open_hi_{};
    // The step arrays of the chains, one after another, cells_ apart. Zero between pixel rows.
    std::vector<float> acc_;
    std::size_t cells_ = 0;
    std::vector<std::uint8_t> blocks_;
    int block_lo_ = 0, block_hi_ = -1;
    int width_ = 0;
    float left_ = 0.0f, right_ = 0.0f;
};

// Fills of long polygons (the traces' figures) by signed-area
// accumulation: each edge adds the area it covers to its cells, a running
// sum along each row gives the winding coverage.
class FillRaster {
public:
    // Fills the closed polygons (device space) in the solid premultiplied
    // colour over `data`, inside the pixel box [x0, x1) x [y0, y1); false
    // (nothing drawn) for a polygon too large to rasterise here.
    bool fill(unsigned char* data, int stride, std::span<const StrokeRaster::Segment> edges,
              const std::array<std::uint32_t, 4>& argb, int x0, int y0, int x1, int y1) {
        // Nothing to draw is not a failure, so the caller gets true.
        if (edges.empty()) return true;
        float lx = edges[0].ax, hx = lx, ly = edges[0].ay, hy = ly;
        for (const StrokeRaster::Segment& e : edges) {
            lx = std::min({lx, e.ax, e.bx});
            hx = std::max({hx, e.ax, e.bx});
            ly = std::min({ly, e.ay, e.by});
            hy = std::max({hy, e.ay, e.by});
        }
        // Refused before anything is written, as is the cell limit below, so the caller can still
        // draw the polygon another way.
        if (hx - lx > 16384.0f || hy - ly > 16384.0f) return false;
        // The box follows the polygon and not the clip: edges left of the clip still feed the
        // running sum of the pixels inside it.
        const int bx0 = static_cast<int>(std::floor(lx));
        const int by0 = static_cast<int>(std::floor(ly));
        // The extra columns hold what an edge passes on to the cell at its right. From x = 10.3 to
        // 14.6 the box starts at 10 and is 15 - 10 + 2 = 7 wide.
        const int w = static_cast<int>(std::ceil(hx)) - bx0 + 2;
        const int h = static_cast<int>(std::ceil(hy)) - by0 + 1;
        if (w <= 0 || h <= 0) return true;
        if (static_cast<long long>(w) * h > (1ll << 24)) return false;
        // Both stay clear between fills: the walk below clears what the edges wrote.
        const auto cells = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        // A larger array left by an earlier fill is used as it is, whatever its row width was,
        // because it is zero throughout between fills.
        if (acc_.size() < cells) acc_.assign(cells, 0.0f);
        blocks_per_row_ = w / block + 1;
        const auto blocks = static_cast<std::size_t>(blocks_per_row_) * static_cast<std::size_t>(h);
        if (marks_.size() < blocks) marks_.assign(blocks, 0);
        for (const StrokeRaster::Segment& e : edges) {
            line(e.ax - static_cast<float>(bx0), e.ay - static_cast<float>(by0), e.bx - static_cast<float>(bx0),
                 e.by - static_cast<float>(by0), w, h);
        }
        const int cx0 = std::max(x0, bx0), cx1 = std::min(x1, bx0 + w);
        // The sign of the sum tells only which way round the polygon runs, so it is dropped: -0.5
        // gives 128. Parts wound twice the same way are held to 1, and opposite windings cancel.
        const auto coverage = [](float sum) {
            return static_cast<std::uint32_t>(std::min(std::fabs(sum), 1.0f) * 255.0f + 0.5f);
        };
#if defined(__SSE2__)
        const __m128i source = StrokeRaster::colour4(argb);
#endif
        // Rows outside the clip are walked as well, without blending, to return their cells and
        // marks to zero for the next fill.
        for (int row = 0; row < h; ++row) {
            const int y = row + by0;
            float* a = acc_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(w);
            std::uint8_t* marks = marks_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(blocks_per_row_);
            auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            const bool inside = y >= y0 && y < y1;
            float sum = 0.0f;
            for (int k = 0; k < blocks_per_row_; ++k) {
                const int i0 = k * block, i1 = std::min(w, i0 + block);
                if (marks[k] == 0) {
                    // No edge here: the running sum, and so the coverage, holds.
                    if (!inside || sum == 0.0f) continue;
                    // One value serves the whole block, so the coverage is worked out once.
                    const std::uint32_t m = coverage(sum);
                    if (m == 0) continue;
                    int x = std::max(i0 + bx0, cx0);
                    const int end = std::min(i1 + bx0, cx1);
#if defined(__SSE2__)
                    for (; x + 4 <= end; x += 4) {
                        auto* p = reinterpret_cast<__m128i*>(out + x);
                        _mm_storeu_si128(p, StrokeRaster::over4(_mm_loadu_si128(p), source,
                                                                _mm_set1_epi32(static_cast<int>(m))));
                    }
#endif
                    for (; x < end; ++x) out[x] = StrokeRaster::over(out[x], argb, m);
                    continue;
                }
                marks[k] = 0;
                // The sum runs cell by cell as before; the blending of the
                // block's pixels inside the clip goes four at a time.
                alignas(16) std::uint32_t ms[block] = {};
                // Summing and clearing cover the whole block even where the clip cuts it, since
                // the pixels further right need the full sum.
                for (int i = i0; i < i1; ++i) {
                    sum += a[i];
                    a[i] = 0.0f;
                    if (!inside || sum == 0.0f) continue;
                    ms[i - i0] = coverage(sum);
                }
                // Only after the loop above, which has cleared the cells.
                if (!inside) continue;
                int x = std::max(i0 + bx0, cx0);
                const int end = std::min(i1 + bx0, cx1);
#if defined(__SSE2__)
                for (; x + 4 <= end; x += 4) {
                    // The clip may begin inside a block, so the offset is counted from the block's
                    // first column.
                    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ms + (x - bx0 - i0)));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi32(m, _mm_setzero_si128())) == 0xFFFF) continue;
                    auto* p = reinterpret_cast<__m128i*>(out + x);
                    _mm_storeu_si128(p, StrokeRaster::over4(_mm_loadu_si128(p), source, m));
                }
#endif
                for (; x < end; ++x) {
                    const std::uint32_t m = ms[x - bx0 - i0];
                    if (m != 0) out[x] = StrokeRaster::over(out[x], argb, m);
                }
            }
        }
        return true;
    }

private:
    // Adds one edge, in box coordinates, to the cells and marks the blocks it writes to. In each
    // row it crosses, the amounts add up to the signed height it spans there, so the running sum
    // to its right gains exactly that.
    void line(float ax, float ay, float bx, float by, int w, int h) {
        // A level edge spans no height and adds nothing; leaving here also avoids the division by
        // zero below.
        if (ay == by) return;
        float dir = 1.0f;
        // Turned to run downwards, with the original direction kept in the sign.
        if (ay > by) {
            std::swap(ax, bx);
            std::swap(ay, by);
            dir = -1.0f;
        }
        const float dxdy = (bx - ax) / (by - ay);
        float x = ax;
        const int ystart = std::max(0, static_cast<int>(std::floor(ay)));
        const int yend = std::min(h, static_cast<int>(std::ceil(by)));
        for (int y = ystart; y < yend; ++y) {
            float* row = acc_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            const float top = std::max(static_cast<float>(y), ay);
            const float dy = std::min(static_cast<float>(y + 1), by) - top;
            // Found afresh from the edge's start for each row, so rounding does not build up along
            // a long edge.
            x = ax + (top - ay) * dxdy;
            const float xnext = x + dxdy * dy;
            const float d = dy * dir;
            const float xa = std::min(x, xnext);
            const float xb = std::max(x, xnext);
            const float xaf = std::floor(xa);
            // The limits leave room for the writes to xai + 1 and xbi within the row.
            const int xai = std::clamp(static_cast<int>(xaf), 0, w - 2);
            const int xbi = std::clamp(static_cast<int>(std::ceil(xb)), 0, w - 1);
            // Must cover every cell written below; an unmarked one would be passed over by fill
            // and stay uncleared.
            for (int k = xai / block; k <= std::max(xai + 1, xbi) / block; ++k) {
                marks_[static_cast<std::size_t>(y) * static_cast<std::size_t>(blocks_per_row_) +
                       static_cast<std::size_t>(k)] = 1;
            }
            // The edge stays within one column here, and its mean position splits the height. An
            // upright edge at x = 2.25 over a full row gives cell 2 0.75 and cell 3 0.25.
            if (xbi <= xai + 1) {
                const float xm = 0.5f * (x + xnext) - static_cast<float>(xai);
                row[xai] += d - d * xm;
                row[xai + 1] += d * xm;
            } else {
                // The edge crosses several columns; sc is the share of its height per column. From
                // x = 0.5 to 2.5 with d = 1, sc is 0.5, a0 and am are 0.0625, and cells 0 to 3 get
                // 0.0625, 0.4375, 0.4375 and 0.0625, which sum to 1.
                const float sc = 1.0f / (xb - xa);
                const float x0f = xa - static_cast<float>(xai);
                const float a0 = 0.5f * sc * (1.0f - x0f) * (1.0f - x0f);
                const float x1f = xb - static_cast<float>(xbi) + 1.0f;
                const float am = 0.5f * sc * x1f * x1f;
                row[xai] += d * a0;
                if (xbi == xai + 2) {
                    // With two columns the middle cell takes what the triangles at both ends
                    // leave: from 0.5 to 1.5 that is 1 - 0.125 - 0.125 = 0.75.
                    row[xai + 1] += d * (1.0f - a0 - am);
                } else {
                    const float a1 = sc * (1.5f - x0f);
                    row[xai + 1] += d * (a1 - a0);
                    // Cells crossed from side to side each raise the sum by the same share.
                    for (int xi = xai + 2; xi < xbi - 1; ++xi) row[xi] += d * sc;
                    const float a2 = a1 + static_cast<float>(xbi - xai - 3) * sc;
                    row[xbi - 1] += d * (1.0f - a2 - am);
                }
                row[xbi] += d * am;
            }
        }
    }

    // Also the size of the coverage buffer in fill, which handles one block at a time.
    static constexpr int block = 8;
    std::vector<float> acc_;
    // Per row, the blocks of `block` cells an edge wrote to.
    std::vector<std::uint8_t> marks_;
    // The row length of marks_ for the current fill; set before the first call of line, which
    // indexes by it.
    int blocks_per_row_ = 0;
};

}  // namespace zive::editor::cairo
