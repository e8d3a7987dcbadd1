// The spectrogram blur (and the fade before it) and the dots for AVX2;
// spectrogram_image.cpp calls them when the processor has AVX2 and FMA.
//
// Row by row, so the working set stays in cache: each source row is faded and
// staged once (the output may then overwrite it) with the bytes of every pixel
// pair interleaved channel by channel, and every two neighbouring staged rows
// are interleaved byte by byte into a ring of row pairs. A row's vertical
// sums are then one unsigned-by-signed byte multiply per pair of rows (sums
// below 255 x 256 in 16 bits); the horizontal pass multiplies neighbouring
// sums pairwise into 32 bits. Rows two apart use all but one of the same
// pair rows, so up to four of them take their vertical sums in one sweep, and
// the tap loops are unrolled for the kernel's tap count, keeping the sums in
// registers. Kernels whose weights do not fit the byte multiplies, and
// pictures too small for the ring, take the plain loops, built here for AVX2
// as well.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// Reusing loads across iterations of the tap loops runs out of registers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-predictive-commoning")
#endif

namespace zive::editor {

#include "spectrogram_blur.inc"

namespace {

// Widest kernel radius the stack tables hold; wider kernels take the loops.
constexpr int max_fast_radius = 62;

// Keeps an accumulator in its register at this point: unrolled tap loops
// otherwise get their products scheduled ahead and spilled.
inline void settle(__m256i& v) { asm("" : "+x"(v)); }

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Eight BGRA pixels into the staged order: each pair of pixels as
// B B G G R R A A, and the four pairs of the block as 0, 2, 1, 3, so that
// unpacking two rows' low and high halves yields pairs 0, 1 and 2, 3.
inline __m256i stage_block(__m256i raw) {
    const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2,
                                                6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(raw, interleave), 0xD8);
}

// Each byte times m / 256, truncated (m <= 256).
inline __m256i fade_block(__m256i v, __m256i m) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, v), m);
    const __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, v), m);
    return _mm256_packus_epi16(lo, hi);
}

// f(i) for i from 0 to Count - 1, unrolled, or to n - 1 when Count is 0
// (not known at compile time).
template <int Count, class F>
[[gnu::always_inline]] inline void repeat(int n, F f) {
    if constexpr (Count > 0) {
#pragma GCC unroll 24
        for (int i = 0; i < Count; ++i) f(i);
    } else {
#pragma GCC unroll 1
        for (int i = 0; i < n; ++i) f(i);
    }
}

// Output of one horizontal half block: even and odd pixels' 32-bit sums,
// offset and rounding already added.
inline __m256i finish_half(__m256i even, __m256i odd) {
    return _mm256_packus_epi32(_mm256_srli_epi32(even, 16), _mm256_srli_epi32(odd, 16));
}

// Sums for 16 * Blocks positions from t on, Blocks accumulators held.
template <int Taps, int Blocks>
void vertical_block(const std::uint8_t* const* rows, const __m256i* vw, int n, std::uint16_t* sums, int t) {
    __m256i a[Blocks];
    for (__m256i& v : a) v = _mm256_set1_epi16(static_cast<short>(0x8000));
    const auto tap = [&](int i) {
        const std::uint8_t* p = rows[i] + 8 * t;
        const __m256i wi = vw[i];
#pragma GCC unroll 8
        for (int q = 0; q < Blocks; ++q) {
            a[q] = _mm256_add_epi16(a[q], _mm256_maddubs_epi16(load(p + 32 * q), wi));
            settle(a[q]);
        }
    };
    repeat<Taps>(n, tap);
    std::uint16_t* s = sums + 4 * t;
#pragma GCC unroll 8
    for (int q = 0; q < Blocks; ++q) store(s + 16 * q, a[q]);
}

// One row's vertical sums at every position: pair rows `rows` with their byte
// weights; sums offset by -32768 (modulo 2^16) so that the horizontal pass
// may multiply them as signed. Taps is the count when known at compile time
// (the loops then unroll, keeping the accumulators in registers), 0 for n.
template <int Taps>
void vertical_sums(const std::uint8_t* const* rows, const __m256i* vw, int n, std::uint16_t* sums, int positions) {
    int t = 0;
    for (; t + 32 <= positions; t += 32) vertical_block<Taps, 8>(rows, vw, n, sums, t);
    if (t < positions) vertical_block<Taps, 4>(rows, vw, n, sums, t); // sixteen more
}

// The vertical sums of Rows rows two apart at once, as vertical_sums: row r
// takes pair rows r .. r + Taps - 1 of `rows`, all with the same weights, so
// each pair row is loaded once for all of them.
template <int Taps, int Rows>
void vertical_sums_rows(const std::uint8_t* const* rows, const __m256i* vw, std::uint16_t* const* sums,
                        int positions) {
    constexpr int per = 8 / Rows; // accumulators per row, four positions each
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    for (int t = 0; t < positions; t += 4 * per) {
        __m256i a[Rows][per];
        for (auto& row : a) {
            for (__m256i& v : row) v = flip;
        }
#pragma GCC unroll 24
        for (int u = 0; u < Taps + Rows - 1; ++u) {
            const std::uint8_t* p = rows[u] + 8 * t;
#pragma GCC unroll 4
            for (int q = 0; q < per; ++q) {
                const __m256i v = load(p + 32 * q);
#pragma GCC unroll 4
                for (int r = 0; r < Rows; ++r) {
                    if (u - r >= 0 && u - r < Taps) {
                        a[r][q] = _mm256_add_epi16(a[r][q], _mm256_maddubs_epi16(v, vw[u - r]));
                        settle(a[r][q]);
                    }
                }
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
            for (int q = 0; q < per; ++q) store(sums[r] + 4 * t + 16 * q, a[r][q]);
        }
    }
}

// Sixteen output pixels (Half 2) or eight (Half 1) from the vertical sums at
// `at`: even and odd pixels' 32-bit sums pair by pair, packed to bytes. Pairs
// as Taps above.
template <int Pairs, int Half>
inline void horizontal_block(const std::uint16_t* at, const __m256i* even_w, const __m256i* odd_w, int pairs,
                             __m256i bias, __m256i* px) {
    __m256i e[2 * Half], o[2 * Half];
    for (int q = 0; q < 2 * Half; ++q) e[q] = o[q] = bias;
    const auto pair = [&](int i) {
        const __m256i we = even_w[i], wo = odd_w[i];
        const std::uint16_t* p = at + 8 * i;
#pragma GCC unroll 4
        for (int q = 0; q < 2 * Half; ++q) {
            const __m256i s = load(p + 16 * q);
            e[q] = _mm256_add_epi32(e[q], _mm256_madd_epi16(s, we));
            o[q] = _mm256_add_epi32(o[q], _mm256_madd_epi16(s, wo));
            settle(e[q]);
            settle(o[q]);
        }
    };
    repeat<Pairs>(pairs, pair);
#pragma GCC unroll 2
    for (int h = 0; h < Half; ++h) {
        px[h] = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(finish_half(e[2 * h], o[2 * h]), finish_half(e[2 * h + 1], o[2 * h + 1])), 0xD8);
    }
}

// One output row, `blocks` blocks of eight pixels from `out` on (the last
// holding `tail` of them), sixteen at a time; every pixel is or-ed into its
// block's `lit`. False when the whole row is zero.
template <int Pairs>
bool horizontal_row(const std::uint16_t* sums, const __m256i* even_w, const __m256i* odd_w, int pairs, __m256i bias,
                    std::uint8_t* out, std::uint8_t* lit, int blocks, int tail) {
    const __m256i tail_mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(tail), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256i row_lit = _mm256_setzero_si256();
    const auto put = [&](int block, __m256i px) {
        if (block + 1 == blocks && tail < 8) {
            _mm256_maskstore_epi32(reinterpret_cast<int*>(out + 32 * block), tail_mask, px);
            px = _mm256_and_si256(px, tail_mask);
        } else {
            store(out + 32 * block, px);
        }
        store(lit + 32 * block, _mm256_or_si256(load(lit + 32 * block), px));
        row_lit = _mm256_or_si256(row_lit, px);
    };
    int b = 0;
    for (; b + 2 <= blocks; b += 2) {
        __m256i px[2];
        horizontal_block<Pairs, 2>(sums + 32 * b, even_w, odd_w, pairs, bias, px);
        put(b, px[0]);
        put(b + 1, px[1]);
    }
    if (b < blocks) {
        __m256i px[1];
        horizontal_block<Pairs, 1>(sums + 32 * b, even_w, odd_w, pairs, bias, px);
        put(b, px[0]);
    }
    return !_mm256_testz_si256(row_lit, row_lit);
}

using VerticalSums = void (*)(const std::uint8_t* const*, const __m256i*, int, std::uint16_t*, int);
using HorizontalRow = bool (*)(const std::uint16_t*, const __m256i*, const __m256i*, int, __m256i, std::uint8_t*,
                               std::uint8_t*, int, int);

// Counts up to this many taps or pairs get loops unrolled for them.
constexpr int unrolled_taps = 16;

template <int... Counts>
VerticalSums vertical_from(int taps, std::integer_sequence<int, Counts...>) {
    VerticalSums f = vertical_sums<0>;
    ((f = taps == Counts + 1 ? vertical_sums<Counts + 1> : f), ...);
    return f;
}
VerticalSums vertical_for(int taps) { return vertical_from(taps, std::make_integer_sequence<int, unrolled_taps>{}); }

using VerticalSumsRows = void (*)(const std::uint8_t* const*, const __m256i*, std::uint16_t* const*, int);
template <int Rows, int... Counts>
VerticalSumsRows vertical_rows_from(int taps, std::integer_sequence<int, Counts...>) {
    VerticalSumsRows f = nullptr;
    ((f = taps == Counts + 1 ? vertical_sums_rows<Counts + 1, Rows> : f), ...);
    return f;
}
// Null when the count is not unrolled for.
template <int Rows>
VerticalSumsRows vertical_rows_for(int taps) {
    return vertical_rows_from<Rows>(taps, std::make_integer_sequence<int, unrolled_taps>{});
}

template <int... Counts>
HorizontalRow horizontal_from(int pairs, std::integer_sequence<int, Counts...>) {
    HorizontalRow f = horizontal_row<0>;
    ((f = pairs == Counts + 1 ? horizontal_row<Counts + 1> : f), ...);
    return f;
}
HorizontalRow horizontal_for(int pairs) {
    return horizontal_from(pairs, std::make_integer_sequence<int, unrolled_taps>{});
}

inline unsigned nonzero_pixels(__m256i px) {
    return ~static_cast<unsigned>(
               _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(px, _mm256_setzero_si256())))) &
           0xFFu;
}

}  // namespace

void blur_passes_avx2(const std::uint32_t* from, std::uint32_t* pixels, int width, int height, const int* src,
                      const int* out, const int* w, int r, unsigned multiplier, std::uint8_t* scratch, int* found) {
    const int sx0 = src[0], sy0 = src[1], sx1 = src[2], sy1 = src[3];
    const int ox0 = out[0], oy0 = out[1], ox1 = out[2], oy1 = out[3];

    // Taps go in pairs, from -re to re + 1, the radius rounded up to even so
    // that every pair of sums starts on an even position.
    const int re = (r + 1) & ~1;
    const int pairs = re + 1;
    const auto weight = [&](int k) { return k < -r || k > r ? 0 : w[k < 0 ? -k : k]; };
    const int blocks = (ox1 - ox0 + 7) / 8;
    const int positions = (8 * blocks + 2 * re + 15) & ~15;
    const std::size_t row_bytes = 4 * static_cast<std::size_t>(positions);
    // The vertical taps as pair rows at offsets k from the output row, with
    // the weights of their two rows: those at even k, and where a pair's
    // weights add up to more than a byte multiply holds (near the centre of a
    // narrow kernel), the excess moved onto the odd pair row that shares the
    // heavier row.
    struct Tap {
        int k, upper, lower;
    };
    Tap taps[max_fast_radius + 4];
    int tap_count = 0;
    bool fits = r <= max_fast_radius;
    for (int k = -re; fits && k <= re; k += 2) {
        int a = weight(k), b = weight(k + 1);
        const int excess = a + b - 128;
        if (excess > 0) {
            if (a >= b) {
                a -= excess;
                taps[tap_count++] = {k - 1, 0, excess};
            } else {
                b -= excess;
                taps[tap_count++] = {k + 1, excess, 0};
            }
            fits = excess <= 127;
        }
        if (a + b > 0) taps[tap_count++] = {k, a, b};
        fits = fits && a <= 127 && b <= 127;
    }
    // Pair rows from re + 1 above to re + 1 below the output row are live,
    // and up to seven rows further when rows are done four at a time.
    const int ring = 2 * re + 12;
    const std::size_t need = row_bytes * (2 * static_cast<std::size_t>(ring) + 14);
    fits = fits && need <= 8 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (!fits) {
        fade_rows(from, pixels, width, sx0, sy0, sx1, sy1, multiplier);
        blur_passes(pixels, width, sy0, sy1, ox0, oy0, ox1, oy1, w, r, reinterpret_cast<std::uint16_t*>(scratch),
                    found);
        return;
    }

    // Position 0 is column ox0 - re.
    const int base = ox0 - re;
    std::uint8_t* const pair_rows = scratch;                            // ring x 2 row_bytes
    std::uint8_t* const staged = pair_rows + 2 * row_bytes * ring;      // two rows
    std::uint8_t* const zero_row = staged + 2 * row_bytes;
    std::uint32_t* const raw = reinterpret_cast<std::uint32_t*>(zero_row + row_bytes);
    std::uint16_t* const sums = reinterpret_cast<std::uint16_t*>(zero_row + 2 * row_bytes); // 2 row_bytes
    // Per block of eight output pixels, every pixel that was not zero in any row.
    std::uint8_t* const lit = zero_row + 4 * row_bytes;
    // Three more rows of sums, 2 row_bytes each, for rows done together.
    std::uint16_t* const more_sums = reinterpret_cast<std::uint16_t*>(zero_row + 5 * row_bytes);
    std::uint16_t* const row_sums[4] = {sums, more_sums, more_sums + row_bytes, more_sums + 2 * row_bytes};
    std::memset(zero_row, 0, 2 * row_bytes);                           // and raw's margins
    std::memset(lit, 0, 32 * static_cast<std::size_t>(blocks));
    const int copy0 = sx0 > base ? sx0 : base;
    const int copy1 = sx1 < base + positions ? sx1 : base + positions;
    // Blocks of positions [inner0, inner1) lie within the source columns and
    // are read from the row itself; the others through `raw`.
    int inner0 = (sx0 - base + 7) & ~7;
    inner0 = inner0 < 0 ? 0 : inner0;
    int inner1 = (sx1 - base) & ~7;
    inner1 = inner1 > positions ? positions : inner1;
    if (inner1 < inner0) inner1 = inner0;
    const int edge0 = base + inner0 < copy1 ? base + inner0 : copy1; // raw holds [copy0, edge0) and [edge1, copy1)
    const int edge1 = base + inner1 > copy0 ? (base + inner1 > edge0 ? base + inner1 : edge0) : copy0;
    const __m256i fade = _mm256_set1_epi16(static_cast<short>(multiplier));

    // Stages source row y into slot y & 1.
    const auto stage = [&](int y) -> const std::uint8_t* {
        const std::uint32_t* row = from + static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
        if (edge0 > copy0) std::memcpy(raw + (copy0 - base), row + copy0, 4 * static_cast<std::size_t>(edge0 - copy0));
        if (copy1 > edge1) std::memcpy(raw + (edge1 - base), row + edge1, 4 * static_cast<std::size_t>(copy1 - edge1));
        std::uint8_t* dst = staged + row_bytes * static_cast<std::size_t>(y & 1);
        const auto block = [&](int t) { return load(t >= inner0 && t < inner1 ? row + base + t : raw + t); };
        if (multiplier >= 256) {
            for (int t = 0; t < positions; t += 8) store(dst + 4 * t, stage_block(block(t)));
        } else {
            for (int t = 0; t < positions; t += 8) store(dst + 4 * t, stage_block(fade_block(block(t), fade)));
        }
        return dst;
    };
    // Pair row j holds rows j and j + 1 byte by byte; j runs from sy0 - 1 to
    // sy1 - 1, each built once, in order.
    const auto pair_row = [&](int j) {
        return pair_rows + 2 * row_bytes * static_cast<std::size_t>((j - (sy0 - 1)) % ring);
    };
    int built = sy0 - 1; // pair rows below this are built
    const std::uint8_t* upper = zero_row;
    const auto build_up_to = [&](int j_last) {
        for (; built <= j_last; ++built) {
            const std::uint8_t* lower = built + 1 < sy1 ? stage(built + 1) : zero_row;
            std::uint8_t* dst = pair_row(built);
            for (int t = 0; t < positions; t += 8) {
                const __m256i a = load(upper + 4 * t), b = load(lower + 4 * t);
                store(dst + 8 * t, _mm256_unpacklo_epi8(a, b));
                store(dst + 8 * t + 32, _mm256_unpackhi_epi8(a, b));
            }
            upper = lower;
        }
    };

    // Horizontal weights: the sums at positions (p + k, p + k + 1) weigh
    // (w(k), w(k + 1)) for the even output p and (w(k - 1), w(k)) for p + 1.
    __m256i even_w[max_fast_radius + 2], odd_w[max_fast_radius + 2];
    for (int i = 0; i < pairs; ++i) {
        const int k = -re + 2 * i;
        even_w[i] = _mm256_set1_epi32(weight(k) | (weight(k + 1) << 16));
        odd_w[i] = _mm256_set1_epi32(weight(k - 1) | (weight(k) << 16));
    }
    const __m256i bias = _mm256_set1_epi32((1 << 23) + (1 << 15)); // the sums' offset, and the rounding
    const int tail = (ox1 - ox0) - 8 * (blocks - 1); // 1..8 pixels in the last block

    const VerticalSums vertical = vertical_for(tap_count);
    const HorizontalRow horizontal = horizontal_for(pairs);

    int fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;
    bool any = false;
    const auto emit = [&](int y, const std::uint16_t* these_sums) {
        std::uint8_t* const row_out =
            reinterpret_cast<std::uint8_t*>(pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(y));
        if (!horizontal(these_sums, even_w, odd_w, pairs, bias, row_out + 4 * ox0, lit, blocks, tail)) return;
        fy0 = any && fy0 < y ? fy0 : y;
        fy1 = any && fy1 > y + 1 ? fy1 : y + 1;
        any = true;
    };
    // Rows two apart share all but one pair row when the taps are the even
    // offsets alone; then rows y, y + 2, y + 4, y + 6 and y + 1, y + 3, ...
    // go together (or by twos near the ends).
    // (The last even offset is left out when its weights are zero.)
    bool even_taps = true;
    for (int i = 0; even_taps && i < tap_count; ++i) even_taps = taps[i].k == -re + 2 * i;
    const VerticalSumsRows vertical_four = even_taps ? vertical_rows_for<4>(tap_count) : nullptr;
    const VerticalSumsRows vertical_two = even_taps ? vertical_rows_for<2>(tap_count) : nullptr;
    __m256i tap_w[max_fast_radius + 4];
    for (int i = 0; i < tap_count; ++i) {
        tap_w[i] = _mm256_set1_epi16(static_cast<short>(taps[i].upper | (taps[i].lower << 8)));
    }
    const auto all_taps = [&](int y) {
        return y + taps[0].k >= sy0 - 1 && y + taps[tap_count - 1].k <= sy1 - 1;
    };

    for (int y = oy0; y < oy1;) {
        int together = 0;
        if (vertical_four && y + 7 < oy1 && all_taps(y) && all_taps(y + 7)) {
            together = 4;
        } else if (vertical_two && y + 3 < oy1 && all_taps(y) && all_taps(y + 3)) {
            together = 2;
        }
        if (together > 0) {
            const int last = y + 2 * together - 1;
            build_up_to(last + 1 + re < sy1 - 1 ? last + 1 + re : sy1 - 1);
            for (int first = y; first < y + 2; ++first) {
                const std::uint8_t* rows[max_fast_radius + 8];
                for (int u = 0; u < tap_count + together - 1; ++u) rows[u] = pair_row(first - re + 2 * u);
                (together == 4 ? vertical_four : vertical_two)(rows, tap_w, row_sums, positions);
                for (int k = 0; k < together; ++k) emit(first + 2 * k, row_sums[k]);
            }
            y += 2 * together;
            continue;
        }
        build_up_to(y + re + 1 < sy1 - 1 ? y + re + 1 : sy1 - 1);

        // The pair rows within reach and their byte weights.
        const std::uint8_t* rows[max_fast_radius + 4];
        __m256i vw[max_fast_radius + 4];
        int n = 0;
        for (int i = 0; i < tap_count; ++i) {
            const int j = y + taps[i].k;
            if (j < sy0 - 1 || j > sy1 - 1) continue;
            rows[n] = pair_row(j);
            vw[n] = tap_w[i];
            ++n;
        }
        if (n == 0) {
            // No source row within reach: the output row is zero.
            std::uint8_t* const row_out = reinterpret_cast<std::uint8_t*>(
                pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(y));
            std::memset(row_out + 4 * ox0, 0, 4 * static_cast<std::size_t>(ox1 - ox0));
            ++y;
            continue;
        }
        (n == tap_count ? vertical : vertical_for(n))(rows, vw, n, sums, positions);
        emit(y, sums);
        ++y;
    }
    if (any) {
        for (int b = 0; b < blocks; ++b) {
            const unsigned nonzero = nonzero_pixels(load(lit + 32 * b));
            if (nonzero == 0) continue;
            const int x = ox0 + 8 * b;
            if (fx1 == 0) fx0 = x + __builtin_ctz(nonzero);
            fx1 = x + 32 - __builtin_clz(nonzero);
        }
    }
    found[0] = fx0, found[1] = fy0, found[2] = fx1, found[3] = fy1;
}

// One dot's pixels [x0, x1) x [y0, y1), eight at a time, with the float
// operations of the plain loop in its order (this file is built without
// contracting them into FMA), so the bytes are the same. Alpha is within
// 0..1, so each weight is at most 256 and the products fit 16 bits.
void splat_rows_avx2(std::uint32_t* pixels, int width, int x0, int y0, int x1, int y1, float x, float y,
                     float inverse, unsigned cb, unsigned cg, unsigned cr, float alpha) {
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), k14 = _mm256_set1_ps(1.4f);
    const __m256 quarter = _mm256_set1_ps(0.25f), k06 = _mm256_set1_ps(0.6f), k065 = _mm256_set1_ps(0.65f);
    const __m256 k04 = _mm256_set1_ps(0.4f), k256 = _mm256_set1_ps(256.0f);
    const __m256 vx = _mm256_set1_ps(x), vinv = _mm256_set1_ps(inverse), valpha = _mm256_set1_ps(alpha);
    const __m256i colour = _mm256_set1_epi64x(static_cast<long long>(
        static_cast<unsigned long long>(cb) | (static_cast<unsigned long long>(cg) << 16) |
        (static_cast<unsigned long long>(cr) << 32) | (255ull << 48)));
    const __m256i round = _mm256_set1_epi16(128);
    for (int i = y0; i < y1; ++i) {
        const float fdy = (static_cast<float>(i) + 0.5f - y) * inverse;
        // A row this far from the centre is outside the disc, whatever dx
        // adds to fdy * fdy.
        if (fdy * fdy >= 1.0f) continue;
        const __m256 dy2 = _mm256_set1_ps(fdy * fdy);
        std::uint32_t* row = pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(i);
        for (int j = x0; j < x1; j += 8) {
            const __m256 fj = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(j), iota));
            const __m256 dx = _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(fj, half), vx), vinv);
            const __m256 q = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), dy2));
            const __m256 in_disc = _mm256_cmp_ps(q, one, _CMP_LT_OQ);
            // Pixels outside the disc take nothing.
            if (_mm256_movemask_ps(in_disc) == 0) continue;
            const __m256 e1 = _mm256_sub_ps(one, _mm256_mul_ps(k14, q));
            const __m256 e2 = _mm256_sub_ps(k065, _mm256_mul_ps(k14, _mm256_sub_ps(q, quarter)));
            const __m256 e3 = _mm256_mul_ps(k04, _mm256_sub_ps(one, q));
            const __m256 e = _mm256_blendv_ps(_mm256_blendv_ps(e3, e2, _mm256_cmp_ps(q, k06, _CMP_LT_OQ)), e1,
                                              _mm256_cmp_ps(q, quarter, _CMP_LT_OQ));
            const __m256 f = _mm256_mul_ps(_mm256_mul_ps(e, valpha), k256);
            // The nearest integer, halves up, as the plain loop's double sum
            // gives it: the whole part, and one more when the (exact) rest
            // is a half or more. Negative f only outside the disc.
            const __m256 whole = _mm256_round_ps(f, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(f, whole), half, _CMP_GE_OQ));
            const __m256i nearest = _mm256_sub_epi32(_mm256_cvttps_epi32(whole), up);
            const __m256i inside = _mm256_castps_si256(in_disc);
            const __m256i u = _mm256_and_si256(nearest, inside);
            // Each pixel's weight in its four 16-bit channels: pixels 0, 1, 4, 5
            // and 2, 3, 6, 7.
            const __m256i u16 = _mm256_packus_epi32(u, u);
            const __m256i pairs = _mm256_unpacklo_epi16(u16, u16);
            const __m256i a = _mm256_unpacklo_epi32(pairs, pairs), b = _mm256_unpackhi_epi32(pairs, pairs);
            const __m256i add_a = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, colour), round), 8);
            const __m256i add_b = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(b, colour), round), 8);
            const __m256i add = _mm256_packus_epi16(add_a, add_b);
            // Past x1 every pixel is outside the disc and takes nothing, so a
            // whole group may go as far as the row does.
            if (x1 - j >= 8 || width - j >= 8) {
                store(row + j, _mm256_adds_epu8(load(row + j), add));
            } else {
                const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(x1 - j), iota);
                int* at = reinterpret_cast<int*>(row + j);
                _mm256_maskstore_epi32(at, mask, _mm256_adds_epu8(_mm256_maskload_epi32(at, mask), add));
            }
        }
    }
}

}  // namespace zive::editor
