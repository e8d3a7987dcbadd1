// The shape rasterisers' loops for AVX2, eight pixels at a time; picked at
// run time (shape_raster.cpp). The same operations in the same order as
// the baseline's, so the same pixels.
#include <immintrin.h>

#include <algorithm>

#include "shape_rows.h"

namespace zive::editor::cairo {

namespace {

// The lanes type the loops in shape_rows.h are instantiated with. A comparison gives a mask in an
// F, each lane having its bits all set or all clear, so and_ with 1.0 turns a mask into 1.0 or
// 0.0.
struct Avx2 {
    static constexpr int n = 8;
    using F = __m256;
    using I = __m256i;

    static F set(float v) { return _mm256_set1_ps(v); }
    // _mm256_set_ps takes the highest lane first, so ramp(10.5) puts 10.5 in lane 0 and 17.5 in
    // lane 7: pixel centres from left to right.
    static F ramp(float v) {
        return _mm256_add_ps(_mm256_set1_ps(v), _mm256_set_ps(7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f));
    }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F sqrt(F a) { return _mm256_sqrt_ps(a); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F abs(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static F lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static F gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static F le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static F ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static F and_(F a, F b) { return _mm256_and_ps(a, b); }
    static F or_(F a, F b) { return _mm256_or_ps(a, b); }
    static F not_(F a) { return _mm256_xor_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(-1))); }
    static F select(F mask, F yes, F no) { return _mm256_blendv_ps(no, yes, mask); }
    static bool any(F mask) { return _mm256_movemask_ps(mask) != 0; }
    static I truncate(F a) { return _mm256_cvttps_epi32(a); }
    static bool all_zero(I a) { return _mm256_testz_si256(a, a) != 0; }
    // A short load copies into a zeroed block, so it reads nothing past p + count, and the spare
    // lanes do not stop all_zero from skipping an empty tail.
    static I load(const std::uint32_t* p, int count) {
        if (count == 8) return _mm256_loadu_si256(reinterpret_cast<const I*>(p));
        alignas(32) std::uint32_t part[8] = {};
        std::copy(p, p + count, part);
        return _mm256_load_si256(reinterpret_cast<const I*>(part));
    }
    static void store(std::uint32_t* p, int count, I v) {
        if (count == 8) {
            _mm256_storeu_si256(reinterpret_cast<I*>(p), v);
            return;
        }
        alignas(32) std::uint32_t part[8];
        _mm256_store_si256(reinterpret_cast<I*>(part), v);
        std::copy(part, part + count, p);
    }
    static I set_int(int v) { return _mm256_set1_epi32(v); }
    // The index counts entries, four bytes each, and all eight lanes are read, those past the end
    // of a row too. Nothing is checked here: the callers clamp to the table first.
    static I gather(const std::uint32_t* table, I i) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), i, 4);
    }

    // a * b / 255 rounded, on 16-bit lanes holding 0 to 255. The largest case still fits: 65025 +
    // 128 = 65153, plus its own high byte 254 is 65407, and the shift gives 255.
    static I mul255(I a, I b) {
        const I t = _mm256_add_epi16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(0x80));
        return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
    }
    // Four pixels as 16-bit channels. The 0xFF shuffles copy each pixel's scaled alpha over its
    // four channels. White at coverage 128 over a channel of 100: 128 + mul255(100, 127) = 128 +
    // 50 = 178.
    static I over_pairs(I src, I cover, I dst) {
        const I s = mul255(src, cover);
        const I alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
        return _mm256_adds_epu16(s, mul255(dst, _mm256_sub_epi16(_mm256_set1_epi16(255), alpha)));
    }
    static void blend(std::uint32_t* out, int n, I s, I m) {
        if (n == 8) {
            // Opaque colour at full coverage replaces what is there.
            const I full = _mm256_set1_epi32(255);
            const I opaque =
                _mm256_and_si256(_mm256_cmpeq_epi32(m, full), _mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), full));
            // One mask bit per byte, so -1 means that all eight pixels passed; a single miss sends
            // the eight through the blend.
            if (_mm256_movemask_epi8(opaque) == -1) {
                _mm256_storeu_si256(reinterpret_cast<I*>(out), s);
                return;
            }
            const I d = _mm256_loadu_si256(reinterpret_cast<const I*>(out));
            const I z = _mm256_setzero_si256();
            // Unpacking works within each half: pixels 0, 1, 4, 5 go low,
            // 2, 3, 6, 7 high, and the coverages are spread to match.
            const I m16 = _mm256_packs_epi32(m, m);
            const I pairs = _mm256_unpacklo_epi16(m16, m16);
            const I lo = over_pairs(_mm256_unpacklo_epi8(s, z), _mm256_unpacklo_epi32(pairs, pairs),
                                    _mm256_unpacklo_epi8(d, z));
            const I hi = over_pairs(_mm256_unpackhi_epi8(s, z), _mm256_unpackhi_epi32(pairs, pairs),
                                    _mm256_unpackhi_epi8(d, z));
            // Packing works within each half as well, which undoes the split and puts pixels 0 to
            // 7 back in order.
            _mm256_storeu_si256(reinterpret_cast<I*>(out), _mm256_packus_epi16(lo, hi));
            return;
        }
        // A row's tail goes pixel by pixel, so nothing past out + n is read or written.
        alignas(32) std::uint32_t src[8];
        alignas(32) std::uint32_t cover[8];
        _mm256_store_si256(reinterpret_cast<I*>(src), s);
        _mm256_store_si256(reinterpret_cast<I*>(cover), m);
        for (int j = 0; j < n; ++j) out[j] = over_pixel<Avx2>(out[j], src[j], cover[j]);
    }
};

}  // namespace

namespace detail {

// `row` is the row's pixel 0, indexed by x itself; in radial_copy_row_avx2 out[0] is pixel x0.
void arc_row_avx2(std::uint32_t* row, int x0, int x1, int y, const ArcSpan& band, const PixelShade& shade) {
    rows::arc_row<Avx2>(row, x0, x1, y, band, shade);
}

void radial_row_avx2(std::uint32_t* row, int x0, int x1, int y, const PixelShade& shade) {
    rows::radial_row<Avx2>(row, x0, x1, y, shade);
}

void over_row_avx2(std::uint32_t* row, const std::uint32_t* src, int n) { rows::over_row<Avx2>(row, src, n); }

void radial_copy_row_avx2(std::uint32_t* out, int x0, int x1, int y, const PixelShade& shade) {
    rows::radial_copy_row<Avx2>(out, x0, x1, y, shade);
}

}  // namespace detail

}  // namespace zive::editor::cairo
