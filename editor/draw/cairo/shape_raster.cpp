/*
 * Blends shapes into rows of 32-bit pixels and picks the fastest row loops the processor can run.
 * The SSE2 wrapper supplies the vector operations from which the row templates are instantiated as
 * the baseline loops. A function-local table holds the loops chosen at first use, and callers
 * reach them through its pointers. Drawing the band between two rounded boxes goes row by row:
 * pixels near corners are blended singly from their own coverage, while stretches of constant
 * coverage go in runs through the table's over loop.
 */
#include "shape_raster.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>

#include "shape_rows.h"

namespace zive::editor::cairo {

namespace detail {
// shape_raster_avx2.cpp
void arc_row_avx2(std::uint32_t* row, int x0, int x1, int y, const ArcSpan& band, const PixelShade& shade);
void radial_row_avx2(std::uint32_t* row, int x0, int x1, int y, const PixelShade& shade);
void over_row_avx2(std::uint32_t* row, const std::uint32_t* src, int n);
void radial_copy_row_avx2(std::uint32_t* out, int x0, int x1, int y, const PixelShade& shade);
}  // namespace detail

namespace {

// Four lanes of the x86-64 baseline.
struct Sse2 {
    static constexpr int n = 4;
    using F = __m128;
    using I = __m128i;

    static F set(float v) { return _mm_set1_ps(v); }
    // _mm_set_ps takes the highest lane first, so lane k holds v + k: ramp(10) is 10, 11, 12, 13
    // in memory order.
    static F ramp(float v) { return _mm_add_ps(_mm_set1_ps(v), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f)); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }
    static F sqrt(F a) { return _mm_sqrt_ps(a); }
    // If either operand is NaN the second one is returned, here and in max, so swapping the
    // arguments can change a result.
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    static F abs(F a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static F lt(F a, F b) { return _mm_cmplt_ps(a, b); }
    static F gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static F le(F a, F b) { return _mm_cmple_ps(a, b); }
    static F ge(F a, F b) { return _mm_cmpge_ps(a, b); }
    static F and_(F a, F b) { return _mm_and_ps(a, b); }
    static F or_(F a, F b) { return _mm_or_ps(a, b); }
    static F not_(F a) { return _mm_xor_ps(a, _mm_castsi128_ps(_mm_set1_epi32(-1))); }
    // Works bit by bit, so each mask lane must be all ones or all zeros, as the comparisons above
    // produce.
    static F select(F mask, F yes, F no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }
    static bool any(F mask) { return _mm_movemask_ps(mask) != 0; }
    static I truncate(F a) { return _mm_cvttps_epi32(a); }
    static bool all_zero(I a) { return _mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF; }
    // `count` pixels from `p` (the rest zero).
    static I load(const std::uint32_t* p, int count) {
        if (count == 4) return _mm_loadu_si128(reinterpret_cast<const I*>(p));
        // Goes through a local array so that a short group never reads past p + count.
        alignas(16) std::uint32_t part[4] = {};
        std::copy(p, p + count, part);
        return _mm_load_si128(reinterpret_cast<const I*>(part));
    }
    // The first `count` lanes to `p`.
    static void store(std::uint32_t* p, int count, I v) {
        if (count == 4) {
            _mm_storeu_si128(reinterpret_cast<I*>(p), v);
            return;
        }
        alignas(16) std::uint32_t part[4];
        _mm_store_si128(reinterpret_cast<I*>(part), v);
        std::copy(part, part + count, p);
    }
    static I set_int(int v) { return _mm_set1_epi32(v); }
    // SSE2 has no gather instruction, so each index is shuffled down to the lowest lane and looked
    // up alone. Nothing is bounds-checked: the indices of all four lanes must lie within the
    // table, including lanes whose pixels go unused.
    static I gather(const std::uint32_t* table, I i) {
        const auto at = [table](int k) { return static_cast<int>(table[static_cast<std::size_t>(k)]); };
        return _mm_set_epi32(at(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 0xFF))),
                             at(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 0xAA))),
                             at(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 0x55))), at(_mm_cvtsi128_si32(i)));
    }

    // (a b + 128) / 255 as the compositor rounds it, 16-bit lanes.
    static I mul255(I a, I b) {
        // For bytes the sums stay within 16 bits: 255 * 255 + 128 = 65153, plus 65153 >> 8 = 254,
        // gives 65407, and the last shift returns 255.
        const I t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(0x80));
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    }
    // Two premultiplied pixels through their coverages (16-bit lanes, one
    // per channel) over two destination pixels.
    static I over_two(I src, I cover, I dst) {
        const I s = mul255(src, cover);
        // Copies each pixel's alpha, the highest of its four lanes, over all four, so every
        // channel of the destination is scaled by the same 255 - alpha.
        const I alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
        return _mm_adds_epu16(s, mul255(dst, _mm_sub_epi16(_mm_set1_epi16(255), alpha)));
    }
    // `n` pixels (a whole vector or a row's last few) over `out`.
    static void blend(std::uint32_t* out, int n, I s, I m) {
        if (n == 4) {
            // Opaque colour at full coverage replaces what is there.
            const I full = _mm_set1_epi32(255);
            const I opaque = _mm_and_si128(_mm_cmpeq_epi32(m, full), _mm_cmpeq_epi32(_mm_srli_epi32(s, 24), full));
            if (_mm_movemask_epi8(opaque) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<I*>(out), s);
                return;
            }
            const I d = _mm_loadu_si128(reinterpret_cast<const I*>(out));
            const I z = _mm_setzero_si128();
            // Coverage m0 to m3 is widened to one copy per channel: the pairs are m0 m0 m1 m1 m2
            // m2 m3 m3, and doubling those gives four of m0 and four of m1 for the low half, m2
            // and m3 for the high.
            const I m16 = _mm_packs_epi32(m, m);
            const I pairs = _mm_unpacklo_epi16(m16, m16);
            const I lo = over_two(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi32(pairs, pairs), _mm_unpacklo_epi8(d, z));
            const I hi = over_two(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi32(pairs, pairs), _mm_unpackhi_epi8(d, z));
            _mm_storeu_si128(reinterpret_cast<I*>(out), _mm_packus_epi16(lo, hi));
            return;
        }
        // A short group is blended pixel by pixel, so nothing from out + n on is read or written.
        alignas(16) std::uint32_t src[4];
        alignas(16) std::uint32_t cover[4];
        _mm_store_si128(reinterpret_cast<I*>(src), s);
        _mm_store_si128(reinterpret_cast<I*>(cover), m);
        for (int j = 0; j < n; ++j) out[j] = over_pixel<Sse2>(out[j], src[j], cover[j]);
    }
};

}  // namespace

void BoxRaster::blend_band(unsigned char* data, int stride, const BoxRaster& outer, const BoxRaster* inner,
                           std::uint32_t colour, int x0, int y0, int x1, int y1, const RowKernels& kernels) {
    // Columns flat in both shapes: outer [10, 50) with inner [14, 46) gives [14, 46). The outer
    // max keeps the range empty, not reversed, when the two do not overlap.
    int flat0 = 0, flat1 = 0;
    outer.flat_columns(flat0, flat1);
    if (inner != nullptr) {
        int a = 0, b = 0;
        inner->flat_columns(a, b);
        flat0 = std::max(flat0, a);
        flat1 = std::max(std::min(flat1, b), flat0);
    }
    for (int y = y0; y < y1; ++y) {
        int o0, i0, i1, o1;
        if (!outer.row(y, o0, i0, i1, o1)) continue;
        o0 = std::max(o0, x0);
        o1 = std::min(o1, x1);
        // The inner shape's reach in this row, and where it covers wholly
        // (nothing of the band there).
        int p0 = o1, q0 = o1, q1 = o1, p1 = o1;
        const bool holed = inner != nullptr && inner->row(y, p0, q0, q1, p1);
        // A row the inner shape misses may leave these partly written. With all at o1 the hole is
        // empty, so the first part below is the whole row and the second is nothing.
        if (!holed) p0 = q0 = q1 = p1 = o1;
        const auto coverage = [&](int x) {
            float c = outer.coverage(x, y);
            if (holed && x >= p0 && x < p1) c -= inner->coverage(x, y);
            // Rounds to the nearest step: a coverage of 0.5 becomes 128.
            return static_cast<std::uint32_t>(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f);
        };
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const auto blend = [&](int from, int to) {
            for (int x = from; x < to; ++x) {
                const std::uint32_t m = coverage(x);
                if (m != 0) row[x] = over_pixel(row[x], colour, m);
            }
        };
        // Along a top or bottom edge the coverage is one value: the colour
        // through it is blended a run at a time.
        const auto blend_flat = [&](int from, int to) {
            if (to <= from) return;
            // One sample stands for the run, which holds only because the caller passes columns
            // flat in both shapes.
            const std::uint32_t m = coverage(from);
            if (m == 0) return;
            const std::uint32_t scaled = over_pixel(0u, colour, m); // the colour through m, over nothing
            std::array<std::uint32_t, 256> run;
            // Only the part that will be read is filled. A stretch of 600 pixels is blended as
            // 256, 256 and 88.
            std::fill_n(run.begin(), std::min(static_cast<int>(run.size()), to - from), scaled);
            for (int x = from; x < to; x += static_cast<int>(run.size())) {
                kernels.over(row + x, run.data(), std::min(static_cast<int>(run.size()), to - x));
            }
        };
        // [o0, o1) less the hole [q0, q1), each part split at the flat columns.
        for (const auto& [from, to] : {std::pair{o0, std::min(q0, o1)}, std::pair{std::max(q1, o0), o1}}) {
            if (to <= from) continue;
            // Clamping f1 from f0 keeps from <= f0 <= f1 <= to, so the three calls cover the part
            // once without overlap, even when the flat columns lie wholly outside it.
            const int f0 = std::clamp(flat0, from, to), f1 = std::clamp(flat1, f0, to);
            blend(from, f0);
            blend_flat(f0, f1);
            blend(f1, to);
        }
    }
}

const RowKernels& baseline_row_kernels() {
    // The order must follow the fields of RowKernels. The radial and radial_copy pointers have the
    // same type, so swapping them would still compile.
    static const RowKernels kernels{rows::arc_row<Sse2>, rows::radial_row<Sse2>, rows::over_row<Sse2>,
                                    rows::radial_copy_row<Sse2>};
    return kernels;
}

const RowKernels& row_kernels() {
    static const RowKernels kernels = [] {
#if defined(ZIVE_SHAPES_AVX2)
        // The AVX2 functions are named only under this macro, so a build without it links without
        // their definitions; with it, the processor is still asked before they are used.
        if (__builtin_cpu_supports("avx2")) {
            return RowKernels{detail::arc_row_avx2, detail::radial_row_avx2, detail::over_row_avx2,
                              detail::radial_copy_row_avx2};
        }
#endif
        return baseline_row_kernels();
    }();
    return kernels;
}

}  // namespace zive::editor::cairo
