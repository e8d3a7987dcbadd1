// Gradients rendered from a colour table, for the canvas's gradient fills.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "canvas.h"
#include "pixel_pool.h"

namespace zive::editor::cairo {

// Pixman computes diagonal and radial gradients per pixel in floating point
// through a general path, ten times slower than a solid fill. Under a scale
// and a translation (the editor's only transforms) the gradient is rendered
// here instead, over the device box the shape covers, from a table of
// premultiplied colours, and the shape is filled with that image.
class GradientPainter {
public:
    ~GradientPainter() {
        if (image_ != nullptr) cairo_surface_destroy(image_);
    }

    // The image for device pixels [x0, x0 + w) x [y0, y0 + h); null on failure.
    cairo_surface_t* paint(const Brush& b, const Transform& t, int x0, int y0, int w, int h) {
        if (!reserve(w, h)) return nullptr;
        cairo_surface_flush(image_);
        paint_into(cairo_image_surface_get_data(image_), cairo_image_surface_get_stride(image_), b, t, x0, y0, w, h);
        cairo_surface_mark_dirty(image_);
        return image_;
    }

    // The same pixels written straight into `data` (`stride` bytes per row),
    // whose first pixel is device pixel (x0, y0).
    void paint_into(unsigned char* data, int stride, const Brush& b, const Transform& t, int x0, int y0, int w, int h) {
        prepare(b, std::max(w, h));
        paint_prepared(data, stride, b, t, x0, y0, w, h);
    }

    // The table for a fill whose box's larger side is `extent` pixels, kept
    // for paint_prepared calls over parts of that box.
    void prepare(const Brush& b, int extent) {
        // Two table entries per pixel of the larger side are more than the
        // eye can tell apart; a small fill builds a small table.
        entries_ = std::clamp(2 * extent, 64, max_entries);
        build_table(b);
    }

    std::span<const std::uint32_t> prepared_table() const { return {table_.data(), static_cast<std::size_t>(entries_)}; }

    // paint_into with the prepared table.
    void paint_prepared(unsigned char* data, int stride, const Brush& b, const Transform& t, int x0, int y0, int w,
                        int h) {
        // Device pixel centre (px + 0.5) to user space: u = (px + 0.5 - x0t) / xx.
        const float ixx = 1.0f / t.xx;
        const float iyy = 1.0f / t.yy;
        const float u0 = (static_cast<float>(x0) + 0.5f - t.x0) * ixx;
        const float v0 = (static_cast<float>(y0) + 0.5f - t.y0) * iyy;
        const float last = static_cast<float>(entries_ - 1);
        if (b.kind == Brush::Kind::linear) {
            const float dx = b.end.x - b.start.x;
            const float dy = b.end.y - b.start.y;
            const float n = dx * dx + dy * dy;
            const float a = n > 0.0f ? dx / n * last : 0.0f;
            const float c = n > 0.0f ? dy / n * last : 0.0f;
            // Along a row the table index is a ramp: step it in 16.16 fixed
            // point, clamped to the table.
            const auto step = static_cast<std::int64_t>(std::llround(ixx * a * 65536.0f));
            const std::int64_t top = static_cast<std::int64_t>(entries_ - 1) << 16;
            for (int y = 0; y < h; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
                const float base = (u0 - b.start.x) * a + (v0 + static_cast<float>(y) * iyy - b.start.y) * c;
                std::int64_t s = std::llround(static_cast<double>(base) * 65536.0) + 32768;
                // Neighbouring entries are mostly the same colour (a dark
                // ramp has few 8-bit steps): each run of one colour is filled
                // at once, the pixels being those a lookup per pixel gives.
                for (int x = 0; x < w;) {
                    const std::size_t i = static_cast<std::size_t>(std::clamp<std::int64_t>(s, 0, top) >> 16);
                    std::int64_t count = w - x;
                    if (step > 0 && run_end_[i] < entries_) {
                        const std::int64_t edge = static_cast<std::int64_t>(run_end_[i]) << 16;
                        count = std::min(count, (edge - s + step - 1) / step);
                    } else if (step < 0 && run_start_[i] > 0) {
                        const std::int64_t edge = static_cast<std::int64_t>(run_start_[i]) << 16;
                        count = std::min(count, (s - edge) / -step + 1);
                    }
                    std::fill_n(row + x, count, table_[i]);
                    x += static_cast<int>(count);
                    s += count * step;
                }
            }
        } else {
            const float sx = ixx / b.radius_x * last;
            const float ax = (u0 - b.centre.x) / b.radius_x * last;
            for (int y = 0; y < h; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
                const float qy = (v0 + static_cast<float>(y) * iyy - b.centre.y) / b.radius_y * last;
                radial_row(row, w, ax, sx, qy * qy);
            }
        }
    }

    // The brush's premultiplied colours (A, R, G, B bytes high to low) at
    // `entries` evenly spaced offsets from 0 to 1, as the fills above use
    // them for a box whose larger side is `extent` device pixels.
    std::span<const std::uint32_t> table(const Brush& b, int extent) {
        prepare(b, extent);
        return {table_.data(), static_cast<std::size_t>(entries_)};
    }

private:
    static constexpr int max_entries = 1024;

    // One row of a radial gradient: the table index along the row falls to
    // the centre's column and rises after it, so each run of one colour ends
    // where the distance reaches the run's edge. That point is solved for,
    // then settled by the per-pixel lookup itself, so the pixels are exactly
    // those a lookup per pixel gives.
    void radial_row(std::uint32_t* row, int w, float ax, float sx, float qy2) const {
        const auto qx_at = [ax, sx](int x) { return ax + static_cast<float>(x) * sx; };
        const auto at = [&](int x) {
            const float qx = qx_at(x);
            return index(std::sqrt(qx * qx + qy2));
        };
        const float towards = sx > 0.0f ? 1.0f : -1.0f;
        // First column on the rising side.
        int mid = std::clamp(static_cast<int>(std::ceil(-ax / sx)), 0, w);
        while (mid > 0 && qx_at(mid - 1) * towards >= 0.0f) --mid;
        while (mid < w && qx_at(mid) * towards < 0.0f) ++mid;
        // Where |qx| reaches `edge` (an index distance) on the given side.
        const auto column = [&](float edge, float side) {
            const float e2 = edge * edge - qy2;
            const float q = e2 > 0.0f ? side * std::sqrt(e2) : 0.0f;
            const float c = (q - ax) / sx;
            return std::isfinite(c) ? static_cast<int>(std::clamp(std::ceil(c), -1.0f, static_cast<float>(w) + 1.0f)) : w;
        };
        // Short runs (a glow's many shades) are cheaper looked up one by one.
        constexpr int short_run = 8;
        constexpr int chunk = 16;
        int x = 0;
        while (x < mid) { // falling side
            const int i = at(x);
            const int start = run_start_[static_cast<std::size_t>(i)];
            int end = mid;
            if (start > 0) {
                end = std::clamp(column(static_cast<float>(start) - 0.5f, -towards), x + 1, mid);
                if (end - x < short_run) {
                    const int n = std::min(chunk, mid - x);
                    lookups(row + x, x, n, ax, sx, qy2);
                    x += n;
                    continue;
                }
                while (end > x + 1 && at(end - 1) < start) --end;
                while (end < mid && at(end) >= start) ++end;
            }
            std::fill(row + x, row + end, table_[static_cast<std::size_t>(i)]);
            x = end;
        }
        while (x < w) { // rising side
            const int i = at(x);
            const int stop = run_end_[static_cast<std::size_t>(i)];
            int end = w;
            if (stop < entries_) {
                end = std::clamp(column(static_cast<float>(stop) - 0.5f, towards), x + 1, w);
                if (end - x < short_run) {
                    const int n = std::min(chunk, w - x);
                    lookups(row + x, x, n, ax, sx, qy2);
                    x += n;
                    continue;
                }
                while (end > x + 1 && at(end - 1) >= stop) --end;
                while (end < w && at(end) < stop) ++end;
            }
            std::fill(row + x, row + end, table_[static_cast<std::size_t>(i)]);
            x = end;
        }
    }

    // Columns [first, first + n) of a row, one lookup each (four at a time
    // where the processor has them: the same arithmetic, so the same pixels).
    void lookups(std::uint32_t* out, int first, int n, float ax, float sx, float qy2) const {
        int k = 0;
#if defined(__SSE2__)
        const __m128 vq2 = _mm_set1_ps(qy2), vs = _mm_set1_ps(sx), va = _mm_set1_ps(ax), lo = _mm_setzero_ps();
        const __m128 hi = _mm_set1_ps(static_cast<float>(entries_ - 1)), half = _mm_set1_ps(0.5f);
        const __m128 steps = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
        alignas(16) std::int32_t idx[4];
        for (; k + 4 <= n; k += 4) {
            const __m128 cols = _mm_add_ps(_mm_set1_ps(static_cast<float>(first + k)), steps);
            const __m128 qx = _mm_add_ps(va, _mm_mul_ps(cols, vs));
            const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(qx, qx), vq2));
            const __m128 c = _mm_add_ps(_mm_min_ps(_mm_max_ps(d, lo), hi), half);
            _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_cvttps_epi32(c));
            for (int j = 0; j < 4; ++j) out[k + j] = table_[static_cast<std::size_t>(idx[j])];
        }
#endif
        for (; k < n; ++k) {
            const float qx = ax + static_cast<float>(first + k) * sx;
            out[k] = table_[static_cast<std::size_t>(index(std::sqrt(qx * qx + qy2)))];
        }
    }

    int index(float s) const { return static_cast<int>(std::clamp(s, 0.0f, static_cast<float>(entries_ - 1)) + 0.5f); }

    bool reserve(int w, int h) {
        if (image_ != nullptr && cairo_image_surface_get_width(image_) >= w &&
            cairo_image_surface_get_height(image_) >= h) {
            return true;
        }
        const int nw = std::max(w, image_ != nullptr ? cairo_image_surface_get_width(image_) : 0);
        const int nh = std::max(h, image_ != nullptr ? cairo_image_surface_get_height(image_) : 0);
        if (image_ != nullptr) cairo_surface_destroy(image_);
        image_ = new_surface(nw, nh, false);
        return image_ != nullptr;
    }

    void build_table(const Brush& b) {
        const std::span<const GradientStop> stops = b.stop_span();
        const auto premultiplied = [](const Colour& c, float channel) { return channel * c.a; };
        const auto byte = [](float v) {
            return static_cast<std::uint32_t>(static_cast<int>(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f));
        };
        std::array<float, max_entries> offsets; // each entry's place along the gradient
        for (int i = 0; i < entries_; ++i) {
            offsets[static_cast<std::size_t>(i)] = static_cast<float>(i) / static_cast<float>(entries_ - 1);
        }
        if (stops.empty()) std::fill_n(table_.begin(), entries_, byte(Colour{}.a) << 24); // opaque black
        // Entries are taken a stretch at a time: those between the same two
        // stops are blended alike, those before the first stop or past the
        // last take one colour.
        std::size_t k = 0;
        for (int i = 0; i < entries_ && !stops.empty();) {
            const auto where = [&](float t) {
                const bool between = t > stops[k].offset && k + 1 < stops.size();
                return between ? 0 : t <= stops.front().offset ? 1 : 2;
            };
            const float t0 = offsets[static_cast<std::size_t>(i)];
            while (k + 1 < stops.size() && stops[k + 1].offset < t0) ++k;
            const int kind = where(t0);
            int end = i + 1;
            while (end < entries_) {
                const float t = offsets[static_cast<std::size_t>(end)];
                if ((k + 1 < stops.size() && stops[k + 1].offset < t) || where(t) != kind) break;
                ++end;
            }
            if (kind == 0) {
                const Colour& c0 = stops[k].colour;
                const Colour& c1 = stops[k + 1].colour;
                const float from = stops[k].offset;
                const float span = stops[k + 1].offset - from;
                const float a0 = c0.a, da = c1.a - c0.a;
                const float r0 = premultiplied(c0, c0.r), dr = premultiplied(c1, c1.r) - r0;
                const float g0 = premultiplied(c0, c0.g), dg = premultiplied(c1, c1.g) - g0;
                const float b0 = premultiplied(c0, c0.b), db = premultiplied(c1, c1.b) - b0;
                int e = i;
#if defined(__SSE2__)
                // Four entries at a time: the same operations, so the same bytes.
                const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
                const __m128 scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
                const auto bytes = [&](__m128 v) {
                    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(v, zero), one), scale), half));
                };
                const auto blend = [](float base, float step, __m128 f) {
                    return _mm_add_ps(_mm_set1_ps(base), _mm_mul_ps(_mm_set1_ps(step), f));
                };
                for (; e + 4 <= end; e += 4) {
                    const __m128 t = _mm_loadu_ps(offsets.data() + e);
                    const __m128 f =
                        span > 0.0f
                            ? _mm_min_ps(_mm_max_ps(_mm_div_ps(_mm_sub_ps(t, _mm_set1_ps(from)), _mm_set1_ps(span)), zero), one)
                            : one;
                    const __m128i argb = _mm_or_si128(
                        _mm_or_si128(_mm_slli_epi32(bytes(blend(a0, da, f)), 24), _mm_slli_epi32(bytes(blend(r0, dr, f)), 16)),
                        _mm_or_si128(_mm_slli_epi32(bytes(blend(g0, dg, f)), 8), bytes(blend(b0, db, f))));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(table_.data() + e), argb);
                }
#endif
                for (; e < end; ++e) {
                    const float t = offsets[static_cast<std::size_t>(e)];
                    const float f = span > 0.0f ? std::min(std::max((t - from) / span, 0.0f), 1.0f) : 1.0f;
                    table_[static_cast<std::size_t>(e)] =
                        byte(a0 + da * f) << 24 | byte(r0 + dr * f) << 16 | byte(g0 + dg * f) << 8 | byte(b0 + db * f);
                }
            } else {
                const Colour& c = kind == 1 ? stops.front().colour : stops[k].colour;
                std::fill(table_.begin() + i, table_.begin() + end,
                          byte(c.a) << 24 | byte(premultiplied(c, c.r)) << 16 | byte(premultiplied(c, c.g)) << 8 |
                              byte(premultiplied(c, c.b)));
            }
            i = end;
        }
        // Where each entry's run of one colour starts and ends.
        for (int i = 0; i < entries_; ++i) {
            const auto u = static_cast<std::size_t>(i);
            run_start_[u] = i > 0 && table_[u - 1] == table_[u] ? run_start_[u - 1] : i;
        }
        for (int i = entries_; i-- > 0;) {
            const auto u = static_cast<std::size_t>(i);
            run_end_[u] = i + 1 < entries_ && table_[u + 1] == table_[u] ? run_end_[u + 1] : i + 1;
        }
    }

    cairo_surface_t* image_ = nullptr;
    std::array<std::uint32_t, max_entries> table_{};
    std::array<int, max_entries> run_start_{}, run_end_{};
    int entries_ = max_entries;
};

}  // namespace zive::editor::cairo
