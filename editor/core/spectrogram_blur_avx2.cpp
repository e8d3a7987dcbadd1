// The spectrogram blur for AVX2; spectrogram_image.cpp calls it when the
// processor has AVX2 and FMA.
//
// Row by row: the source rows are first staged (so the output may overwrite
// them) with the bytes of each pixel pair interleaved channel by channel;
// the vertical sums of one output row come from unsigned-by-signed byte
// multiplies of two rows at once (16 bits, below 255 x 256); the horizontal
// pass multiplies neighbouring sums pairwise into 32 bits. Only that one row
// of sums is live, so everything stays in cache. Kernels whose weights do not
// fit the byte multiplies, and pictures too small for the staging, take the
// plain loops below, built here for AVX2 as well.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zive::editor {

#include "spectrogram_blur.inc"

namespace {

// Widest kernel radius the stack tables hold; wider kernels take the loops.
constexpr int max_fast_radius = 62;

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Eight raw BGRA pixels into the staged order: each pair of pixels as
// B B G G R R A A, and the four pairs of the block as 0, 2, 1, 3, so that
// unpacking two rows' low and high halves yields pairs 0, 1 and 2, 3.
inline __m256i stage_block(__m256i raw) {
    const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2,
                                                6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(raw, interleave), 0xD8);
}

}  // namespace

void blur_passes_avx2(std::uint32_t* pixels, int width, int height, const int* src, const int* out,
                      const int* w, int r, std::uint8_t* scratch_bytes, int* found) {
    const int sx0 = src[0], sy0 = src[1], sx1 = src[2], sy1 = src[3];
    const int ox0 = out[0], oy0 = out[1], ox1 = out[2], oy1 = out[3];

    // Pairs of taps, the radius rounded up to even so that every load starts
    // on a pixel pair.
    const int re = (r + 1) & ~1;
    const int blocks = (ox1 - ox0 + 7) / 8;
    const int positions = (8 * blocks + 2 * re + 7) & ~7;
    const std::size_t stage_row = 4 * static_cast<std::size_t>(positions);
    const std::size_t need = stage_row * (static_cast<std::size_t>(sy1 - sy0) + 4);
    bool fits = r <= max_fast_radius && w[0] <= 128 && need <= 8 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (int j = 1; j <= r; ++j) fits = fits && w[j] <= 64;
    if (!fits) {
        blur_passes(pixels, width, sy0, sy1, ox0, oy0, ox1, oy1, w, r, reinterpret_cast<std::uint16_t*>(scratch_bytes),
                    found);
        return;
    }

    std::uint8_t* const staged = scratch_bytes;
    std::uint8_t* const zero_row = staged + stage_row * static_cast<std::size_t>(sy1 - sy0);
    std::uint32_t* const raw_row = reinterpret_cast<std::uint32_t*>(zero_row + stage_row);
    std::uint16_t* const sums = reinterpret_cast<std::uint16_t*>(zero_row + 2 * stage_row); // 2 x stage_row bytes
    std::memset(zero_row, 0, stage_row);
    std::memset(raw_row, 0, stage_row);

    // Column of position 0; the first output pixel sits at an even position.
    const int base = ox0 - re;
    const int copy0 = sx0 > base ? sx0 : base;
    const int copy1 = sx1 < base + positions ? sx1 : base + positions;

    // Vertical weights as byte pairs (w, w) for the two rows at one distance;
    // the centre row is paired with itself, its weight split in two halves.
    __m256i vweight[max_fast_radius + 1];
    vweight[0] = _mm256_set1_epi16(static_cast<short>((w[0] / 2) | ((w[0] - w[0] / 2) << 8)));
    for (int d = 1; d <= r; ++d) vweight[d] = _mm256_set1_epi16(static_cast<short>(w[d] | (w[d] << 8)));
    // Horizontal weights: a pair of sums at positions (p + k, p + k + 1) is
    // weighted (w(k), w(k + 1)) for the even output p and (w(k - 1), w(k))
    // for the odd output p + 1.
    const auto weight = [&](int k) { return k < -r || k > r ? 0 : w[k < 0 ? -k : k]; };
    __m256i even_w[max_fast_radius + 2], odd_w[max_fast_radius + 2];
    const int taps = re + 1;
    for (int i = 0; i < taps; ++i) {
        const int k = -re + 2 * i;
        even_w[i] = _mm256_set1_epi32(weight(k) | (weight(k + 1) << 16));
        odd_w[i] = _mm256_set1_epi32(weight(k - 1) | (weight(k) << 16));
    }
    const __m256i bias = _mm256_set1_epi32((1 << 23) + (1 << 15)); // the sums' offset, and the rounding
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));

    int staged_rows = 0; // source rows sy0 .. sy0 + staged_rows - 1 are staged
    const auto stage_up_to = [&](int y_last) {
        for (; sy0 + staged_rows <= y_last; ++staged_rows) {
            const int y = sy0 + staged_rows;
            const std::uint32_t* row = pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
            if (copy1 > copy0) std::memcpy(raw_row + (copy0 - base), row + copy0, 4 * static_cast<std::size_t>(copy1 - copy0));
            std::uint8_t* dst = staged + stage_row * static_cast<std::size_t>(staged_rows);
            for (int t = 0; t < positions; t += 8) store(dst + 4 * t, stage_block(load(raw_row + t)));
        }
    };
    const auto staged_at = [&](int y) -> const std::uint8_t* {
        return y < sy0 || y >= sy1 ? nullptr : staged + stage_row * static_cast<std::size_t>(y - sy0);
    };

    int fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;
    bool any = false;
    const int tail = (ox1 - ox0) - 8 * (blocks - 1); // 1..8 pixels in the last block
    const __m256i tail_mask =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(tail), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));

    for (int y = oy0; y < oy1; ++y) {
        stage_up_to(y + r < sy1 - 1 ? y + r : sy1 - 1);

        // Vertical sums of this row at every position, offset by -32768 so
        // the horizontal pass can multiply them as signed.
        const std::uint8_t* rows_a[max_fast_radius + 1];
        const std::uint8_t* rows_b[max_fast_radius + 1];
        int n = 0;
        int weights_of[max_fast_radius + 1];
        for (int d = 0; d <= r; ++d) {
            const std::uint8_t* a = staged_at(y - d);
            const std::uint8_t* b = d == 0 ? a : staged_at(y + d);
            if (!a && !b) continue;
            rows_a[n] = a ? a : zero_row;
            rows_b[n] = b ? b : zero_row;
            weights_of[n] = d;
            ++n;
        }
        std::uint8_t* const row_out = reinterpret_cast<std::uint8_t*>(pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(y));
        if (n == 0) {
            // No source row within reach: the output row is zero.
            std::memset(row_out + 4 * ox0, 0, 4 * static_cast<std::size_t>(ox1 - ox0));
            continue;
        }
        for (int t = 0; t < positions; t += 8) {
            __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
            for (int i = 0; i < n; ++i) {
                const __m256i a = load(rows_a[i] + 4 * t), b = load(rows_b[i] + 4 * t);
                const __m256i wv = vweight[weights_of[i]];
                lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), wv));
                hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), wv));
            }
            store(sums + 4 * t, _mm256_xor_si256(lo, flip));
            store(sums + 4 * t + 16, _mm256_xor_si256(hi, flip));
        }

        // Horizontal pass, eight output pixels at a time.
        int first = -1, last = -1;
        for (int b = 0; b < blocks; ++b) {
            const int t = re + 8 * b;
            __m256i half[2];
            for (int h = 0; h < 2; ++h) {
                const std::uint16_t* at = sums + 4 * (t + 4 * h - re);
                __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
                for (int i = 0; i < taps; ++i) {
                    const __m256i s = load(at + 8 * i);
                    even = _mm256_add_epi32(even, _mm256_madd_epi16(s, even_w[i]));
                    odd = _mm256_add_epi32(odd, _mm256_madd_epi16(s, odd_w[i]));
                }
                even = _mm256_srli_epi32(_mm256_add_epi32(even, bias), 16);
                odd = _mm256_srli_epi32(_mm256_add_epi32(odd, bias), 16);
                half[h] = _mm256_packus_epi32(even, odd);
            }
            const __m256i px = _mm256_permute4x64_epi64(_mm256_packus_epi16(half[0], half[1]), 0xD8);
            const int x = ox0 + 8 * b;
            std::uint8_t* dst = row_out + 4 * x;
            unsigned nonzero = ~static_cast<unsigned>(_mm256_movemask_ps(
                                   _mm256_castsi256_ps(_mm256_cmpeq_epi32(px, _mm256_setzero_si256())))) &
                               0xFFu;
            if (b == blocks - 1 && tail < 8) {
                _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), tail_mask, px);
                nonzero &= (1u << tail) - 1u;
            } else {
                store(dst, px);
            }
            if (nonzero != 0) {
                if (first < 0) first = x + __builtin_ctz(nonzero);
                last = x + 31 - __builtin_clz(nonzero);
            }
        }
        if (first < 0) continue;
        if (!any) {
            fx0 = first, fy0 = y, fx1 = last + 1;
            any = true;
        }
        fx0 = lesser(fx0, first);
        fx1 = greater(fx1, last + 1);
        fy1 = y + 1;
    }
    found[0] = fx0, found[1] = fy0, found[2] = fx1, found[3] = fy1;
}

}  // namespace zive::editor
