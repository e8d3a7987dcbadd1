#include "cairo_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cairo_text.h"

namespace zive::editor::cairo {

namespace {

class CairoBitmap final : public Bitmap {
public:
    explicit CairoBitmap(cairo_surface_t* surface, bool opaque = false) : surface_(surface), opaque_(opaque) {}
    ~CairoBitmap() override { cairo_surface_destroy(surface_); }
    CairoBitmap(const CairoBitmap&) = delete;
    CairoBitmap& operator=(const CairoBitmap&) = delete;
    int pixel_width() const override { return cairo_image_surface_get_width(surface_); }
    int pixel_height() const override { return cairo_image_surface_get_height(surface_); }
    cairo_surface_t* surface() const { return surface_; }
    // Every pixel fully opaque: drawing it replaces what is below.
    bool opaque() const { return opaque_; }
    void set_opaque(bool opaque) { opaque_ = opaque; }

private:
    cairo_surface_t* surface_;
    bool opaque_;
};

bool all_opaque(cairo_surface_t* s) {
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint32_t alpha = 0xFF000000u;
        for (int x = 0; x < w; ++x) alpha &= row[x];
        if (alpha != 0xFF000000u) return false;
    }
    return true;
}

// Pixel memory of released surfaces, kept for the next ones: a frame that
// rebuilds its caches makes surfaces of the sizes it just dropped, and fresh
// memory costs a page fault per page on top of its clearing. Once no surface
// is left (every editor closed) the memory goes back: a host should not
// carry a closed editor's frames.
class PixelPool {
public:
    static PixelPool& shared() {
        static PixelPool* pool = new PixelPool; // outlives every surface
        return *pool;
    }

    // A surface over pooled memory, cleared to transparent when asked.
    cairo_surface_t* create(int width, int height, bool clear) {
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
        if (stride <= 0) return nullptr;
        const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        Block block = take(bytes);
        if (block.data == nullptr) {
            block.data = static_cast<unsigned char*>(std::malloc(bytes));
            block.capacity = bytes;
            if (block.data == nullptr) return nullptr;
        }
        if (clear) std::memset(block.data, 0, bytes);
        cairo_surface_t* s = cairo_image_surface_create_for_data(block.data, CAIRO_FORMAT_ARGB32, width, height, stride);
        auto* held = new (std::nothrow) Block(block);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || held == nullptr ||
            cairo_surface_set_user_data(s, &key, held, &PixelPool::release) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            delete held;
            give(block, false);
            return nullptr;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        ++live_;
        return s;
    }

    std::size_t held_bytes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    struct Block {
        unsigned char* data = nullptr;
        std::size_t capacity = 0;
    };
    static constexpr std::size_t max_blocks = 16;
    static constexpr std::size_t max_bytes = std::size_t{128} << 20;

    static void release(void* p) {
        auto* block = static_cast<Block*>(p);
        shared().give(*block, true);
        delete block;
    }

    Block take(std::size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t best = blocks_.size();
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i].capacity >= bytes && blocks_[i].capacity <= 2 * bytes + 65536 &&
                (best == blocks_.size() || blocks_[i].capacity < blocks_[best].capacity)) {
                best = i;
            }
        }
        if (best == blocks_.size()) return {};
        const Block b = blocks_[best];
        held_ -= b.capacity;
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
        return b;
    }

    void give(Block b, bool was_live) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (was_live) --live_;
        blocks_.push_back(b);
        held_ += b.capacity;
        while (!blocks_.empty() && (live_ == 0 || blocks_.size() > max_blocks || held_ > max_bytes)) {
            held_ -= blocks_.front().capacity;
            std::free(blocks_.front().data);
            blocks_.erase(blocks_.begin());
        }
    }

    static inline const cairo_user_data_key_t key{};
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::size_t held_ = 0;
    std::size_t live_ = 0;  // surfaces over pooled memory not yet released
};

cairo_surface_t* new_surface(int width, int height, bool clear = true) {
    if (width <= 0 || height <= 0) return nullptr;
    return PixelPool::shared().create(width, height, clear);
}

void append_path(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    const std::span<const Point> pts = path.points();
    std::size_t i = 0;
    for (Path::Verb v : path.verbs()) {
        switch (v) {
        case Path::Verb::move_to: cairo_move_to(cr, pts[i].x, pts[i].y); i += 1; break;
        case Path::Verb::line_to: cairo_line_to(cr, pts[i].x, pts[i].y); i += 1; break;
        case Path::Verb::cubic_to:
            cairo_curve_to(cr, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
            i += 3;
            break;
        case Path::Verb::close: cairo_close_path(cr); break;
        }
    }
}

// Sets the brush as the source; false when it paints nothing at all.
bool set_source(cairo_t* cr, const Brush& b) {
    if (b.kind == Brush::Kind::solid) {
        cairo_set_source_rgba(cr, b.colour.r, b.colour.g, b.colour.b, b.colour.a);
        return true;
    }
    cairo_pattern_t* p = nullptr;
    if (b.kind == Brush::Kind::linear) {
        p = cairo_pattern_create_linear(b.start.x, b.start.y, b.end.x, b.end.y);
    } else {
        if (b.radius_x <= 0.0f || b.radius_y <= 0.0f) return false;
        p = cairo_pattern_create_radial(0.0, 0.0, 0.0, 0.0, 0.0, 1.0);
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, 1.0 / b.radius_x, 1.0 / b.radius_y);
        cairo_matrix_translate(&m, -b.centre.x, -b.centre.y);
        cairo_pattern_set_matrix(p, &m);
    }
    for (const GradientStop& s : b.stop_span()) {
        cairo_pattern_add_color_stop_rgba(p, s.offset, s.colour.r, s.colour.g, s.colour.b, s.colour.a);
    }
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    return true;
}

void set_stroke(cairo_t* cr, StrokeStyle s) {
    cairo_set_line_width(cr, s.width);
    cairo_set_miter_limit(cr, 10.0);
    switch (s.kind) {
    case StrokeStyle::Kind::plain:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        break;
    case StrokeStyle::Kind::round:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        break;
    case StrokeStyle::Kind::dashed: {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        const double dash[2] = {2.0 * s.width, 2.0 * s.width};
        cairo_set_dash(cr, dash, 2, 0.0);
        break;
    }
    }
}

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
        // Two table entries per pixel of the larger side are more than the
        // eye can tell apart; a small fill builds a small table.
        entries_ = std::clamp(2 * std::max(w, h), 64, max_entries);
        build_table(b);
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
        std::size_t k = 0;
        for (int i = 0; i < entries_; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(entries_ - 1);
            while (k + 1 < stops.size() && stops[k + 1].offset < t) ++k;
            Colour c0 = stops.empty() ? Colour{} : stops[k].colour;
            Colour c1 = c0;
            float f = 0.0f;
            if (!stops.empty() && t > stops[k].offset && k + 1 < stops.size()) {
                c1 = stops[k + 1].colour;
                const float span = stops[k + 1].offset - stops[k].offset;
                f = span > 0.0f ? std::clamp((t - stops[k].offset) / span, 0.0f, 1.0f) : 1.0f;
            } else if (!stops.empty() && t <= stops.front().offset) {
                c0 = c1 = stops.front().colour;
            }
            const float a = c0.a + (c1.a - c0.a) * f;
            const float r = premultiplied(c0, c0.r) + (premultiplied(c1, c1.r) - premultiplied(c0, c0.r)) * f;
            const float g = premultiplied(c0, c0.g) + (premultiplied(c1, c1.g) - premultiplied(c0, c0.g)) * f;
            const float bl = premultiplied(c0, c0.b) + (premultiplied(c1, c1.b) - premultiplied(c0, c0.b)) * f;
            const auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
            table_[static_cast<std::size_t>(i)] = byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(bl);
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

// Round strokes of polylines (the waveform's traces, thick glow outlines
// over hundreds of short segments) cost Cairo a polygon with a round join
// at every vertex. A round-joined, round-capped stroke is the union of one
// capsule per segment, so each pixel's coverage is found here from its
// distance to the nearest segments: the box-filtered area of the capsule's
// edge, straight along the segment and radial round its ends.
class StrokeRaster {
public:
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
        if (segments.empty() || x1 <= x0 || y1 <= y0) return;
        const float reach = r + 0.7072f;
        const bool same = reach <= reach_ && x0 == clip_[0] && y0 == clip_[1] && x1 == clip_[2] && y1 == clip_[3] &&
                          segments.size() == segments_.size() &&
                          std::equal(segments.begin(), segments.end(), segments_.begin());
        if (!same) measure(segments, reach, x0, y0, x1, y1);
        const float limit = reach * reach;
        // Solid source through a coverage mask, then over: the 8-bit
        // arithmetic of the compositor's own path.
        for (const Near& n : near_) {
            if (n.d2 >= limit) continue;
            const float c = edge_area(r - n.d, n.a, n.b, n.k) - edge_area(-r - n.d, n.a, n.b, n.k);
            const auto m = static_cast<std::uint32_t>(std::min(c, 1.0f) * 255.0f + 0.5f);
            if (m == 0) continue;
            auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(n.y) * stride) + n.x;
            *out = over(*out, argb, m);
        }
    }

    static std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t t = a * b + 0x80u;
        return ((t >> 8) + t) >> 8;
    }

    // A premultiplied solid colour through coverage m over pixel d, in the
    // compositor's 8-bit arithmetic.
    static std::uint32_t over(std::uint32_t d, const std::array<std::uint32_t, 4>& argb, std::uint32_t m) {
        const std::uint32_t a = mul(argb[0], m);
        const std::uint32_t keep = 255u - a;
        const std::uint32_t ra = std::min(255u, a + mul(d >> 24, keep));
        const std::uint32_t rr = std::min(255u, mul(argb[1], m) + mul((d >> 16) & 0xFFu, keep));
        const std::uint32_t rg = std::min(255u, mul(argb[2], m) + mul((d >> 8) & 0xFFu, keep));
        const std::uint32_t rb = std::min(255u, mul(argb[3], m) + mul(d & 0xFFu, keep));
        return ra << 24 | rr << 16 | rg << 8 | rb;
    }

private:
    struct Near {
        std::int32_t x, y; // device pixel
        float d2;          // squared distance to the nearest segment
        float d;
        float a, b, k;     // the nearest edge's normal, |components| a >= b, and 1 / (2ab)
    };

    // Area of the unit pixel on the near side of a line at signed distance
    // s from its centre, the line's normal having components a >= b >= 0.
    static float edge_area(float s, float a, float b, float k) {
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

    // Each pixel's nearest segment within `reach`, and the edge there.
    void measure(std::span<const Segment> segments, float reach, int x0, int y0, int x1, int y1) {
        segments_.assign(segments.begin(), segments.end());
        reach_ = reach;
        clip_ = {x0, y0, x1, y1};
        float lx = segments[0].ax, hx = lx, ly = segments[0].ay, hy = ly;
        for (const Segment& s : segments) {
            lx = std::min({lx, s.ax, s.bx});
            hx = std::max({hx, s.ax, s.bx});
            ly = std::min({ly, s.ay, s.by});
            hy = std::max({hy, s.ay, s.by});
        }
        bx0_ = std::max(x0, static_cast<int>(std::floor(lx - reach)));
        const int bx1 = std::max(bx0_, std::min(x1, static_cast<int>(std::ceil(hx + reach)) + 1));
        by0_ = std::max(y0, static_cast<int>(std::floor(ly - reach)));
        const int by1 = std::max(by0_, std::min(y1, static_cast<int>(std::ceil(hy + reach)) + 1));
        width_ = bx1 - bx0_;
        height_ = by1 - by0_;
        const std::size_t cells = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
        if (best_.size() < cells) {
            best_.resize(cells);
            owner_.resize(cells);
        }
        near_.clear();
        span_lo_.assign(static_cast<std::size_t>(height_), width_);
        span_hi_.assign(static_cast<std::size_t>(height_), 0);
        const float limit = reach * reach;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            const int sx0 = std::max(bx0_, static_cast<int>(std::floor(std::min(s.ax, s.bx) - reach)));
            const int sx1 = std::min(bx1, static_cast<int>(std::ceil(std::max(s.ax, s.bx) + reach)) + 1);
            const int sy0 = std::max(by0_, static_cast<int>(std::floor(std::min(s.ay, s.by) - reach)));
            const int sy1 = std::min(by1, static_cast<int>(std::ceil(std::max(s.ay, s.by) + reach)) + 1);
            if (sx1 <= sx0 || sy1 <= sy0) continue;
            const float dx = s.bx - s.ax;
            const float dy = s.by - s.ay;
            const float l2 = dx * dx + dy * dy;
            const float inv = l2 > 0.0f ? 1.0f / l2 : 0.0f;
            const auto id = static_cast<std::int32_t>(i);
            for (int y = sy0; y < sy1; ++y) {
                const auto row = static_cast<std::size_t>(y - by0_);
                extend(row, sx0 - bx0_, sx1 - bx0_);
                float* best = best_.data() + row * static_cast<std::size_t>(width_) - bx0_;
                std::int32_t* owner = owner_.data() + row * static_cast<std::size_t>(width_) - bx0_;
                const float py = static_cast<float>(y) + 0.5f - s.ay;
                int x = sx0;
#if defined(__SSE2__)
                const __m128 vdx = _mm_set1_ps(dx), vdy = _mm_set1_ps(dy), vinv = _mm_set1_ps(inv);
                const __m128 vpy = _mm_set1_ps(py), vpdy = _mm_set1_ps(py * dy);
                const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
                const __m128i vid = _mm_set1_epi32(id);
                for (; x + 4 <= sx1; x += 4) {
                    const float p0 = static_cast<float>(x) + 0.5f - s.ax;
                    const __m128 px = _mm_add_ps(_mm_set1_ps(p0), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
                    const __m128 t = _mm_min_ps(
                        _mm_max_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(px, vdx), vpdy), vinv), zero), one);
                    const __m128 ex = _mm_sub_ps(px, _mm_mul_ps(t, vdx));
                    const __m128 ey = _mm_sub_ps(vpy, _mm_mul_ps(t, vdy));
                    const __m128 d2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
                    const __m128 old = _mm_loadu_ps(best + x);
                    const __m128 m = _mm_cmplt_ps(d2, old);
                    _mm_storeu_ps(best + x, _mm_or_ps(_mm_and_ps(m, d2), _mm_andnot_ps(m, old)));
                    const __m128i mi = _mm_castps_si128(m);
                    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(owner + x));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(owner + x),
                                     _mm_or_si128(_mm_and_si128(mi, vid), _mm_andnot_si128(mi, o)));
                }
#endif
                for (; x < sx1; ++x) {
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
        for (int row = 0; row < height_; ++row) {
            const std::size_t base = static_cast<std::size_t>(row) * static_cast<std::size_t>(width_);
            const float py = static_cast<float>(row + by0_) + 0.5f;
            for (int x = span_lo_[static_cast<std::size_t>(row)]; x < span_hi_[static_cast<std::size_t>(row)]; ++x) {
                const float d2 = best_[base + static_cast<std::size_t>(x)];
                if (d2 >= limit) continue;
                Near n;
                n.x = x + bx0_;
                n.y = row + by0_;
                n.d2 = d2;
                const Segment& s = segments[static_cast<std::size_t>(owner_[base + static_cast<std::size_t>(x)])];
                const float dx = s.bx - s.ax;
                const float dy = s.by - s.ay;
                const float l2 = dx * dx + dy * dy;
                const float px = static_cast<float>(n.x) + 0.5f - s.ax;
                const float t = l2 > 0.0f ? (px * dx + (py - s.ay) * dy) / l2 : 0.0f;
                const float d = std::sqrt(n.d2);
                n.d = d;
                float ux, uy;
                if (t > 0.0f && t < 1.0f) {
                    const float len = std::sqrt(l2);
                    ux = std::fabs(dy) / len;
                    uy = std::fabs(dx) / len;
                } else if (d > 1e-4f) {
                    const float tc = std::clamp(t, 0.0f, 1.0f);
                    ux = std::fabs(px - tc * dx) / d;
                    uy = std::fabs(py - s.ay - tc * dy) / d;
                } else {
                    ux = 1.0f;
                    uy = 0.0f;
                }
                n.a = std::max(ux, uy);
                n.b = std::min(ux, uy);
                n.k = n.b > 0.0f ? 1.0f / (2.0f * n.a * n.b) : 0.0f;
                near_.push_back(n);
            }
        }
    }

    // Widens a row's touched span to [lo, hi) (box columns), marking what is new as far.
    void extend(std::size_t row, int lo, int hi) {
        int& l = span_lo_[row];
        int& h = span_hi_[row];
        float* best = best_.data() + row * static_cast<std::size_t>(width_);
        constexpr float far = 3.0e38f;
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

    std::vector<Segment> segments_;
    float reach_ = -1.0f;
    std::array<int, 4> clip_{};
    int bx0_ = 0, by0_ = 0, width_ = 0, height_ = 0;
    std::vector<float> best_;
    std::vector<std::int32_t> owner_;
    std::vector<Near> near_;
    std::vector<int> span_lo_, span_hi_;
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
        if (edges.empty()) return true;
        float lx = edges[0].ax, hx = lx, ly = edges[0].ay, hy = ly;
        for (const StrokeRaster::Segment& e : edges) {
            lx = std::min({lx, e.ax, e.bx});
            hx = std::max({hx, e.ax, e.bx});
            ly = std::min({ly, e.ay, e.by});
            hy = std::max({hy, e.ay, e.by});
        }
        if (hx - lx > 16384.0f || hy - ly > 16384.0f) return false;
        const int bx0 = static_cast<int>(std::floor(lx));
        const int by0 = static_cast<int>(std::floor(ly));
        const int w = static_cast<int>(std::ceil(hx)) - bx0 + 2;
        const int h = static_cast<int>(std::ceil(hy)) - by0 + 1;
        if (w <= 0 || h <= 0) return true;
        if (static_cast<long long>(w) * h > (1ll << 24)) return false;
        acc_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0f);
        for (const StrokeRaster::Segment& e : edges) {
            line(e.ax - static_cast<float>(bx0), e.ay - static_cast<float>(by0), e.bx - static_cast<float>(bx0),
                 e.by - static_cast<float>(by0), w, h);
        }
        const int cx0 = std::max(x0, bx0), cx1 = std::min(x1, bx0 + w);
        for (int row = 0; row < h; ++row) {
            const int y = row + by0;
            const float* a = acc_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(w);
            auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            const bool inside = y >= y0 && y < y1;
            float sum = 0.0f;
            for (int i = 0; i < w; ++i) {
                sum += a[i];
                if (!inside || sum == 0.0f) continue;
                const int x = i + bx0;
                if (x < cx0 || x >= cx1) continue;
                const auto m = static_cast<std::uint32_t>(std::min(std::fabs(sum), 1.0f) * 255.0f + 0.5f);
                if (m == 0) continue;
                out[x] = StrokeRaster::over(out[x], argb, m);
            }
        }
        return true;
    }

private:
    void line(float ax, float ay, float bx, float by, int w, int h) {
        if (ay == by) return;
        float dir = 1.0f;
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
            x = ax + (top - ay) * dxdy;
            const float xnext = x + dxdy * dy;
            const float d = dy * dir;
            const float xa = std::min(x, xnext);
            const float xb = std::max(x, xnext);
            const float xaf = std::floor(xa);
            const int xai = std::clamp(static_cast<int>(xaf), 0, w - 2);
            const int xbi = std::clamp(static_cast<int>(std::ceil(xb)), 0, w - 1);
            if (xbi <= xai + 1) {
                const float xm = 0.5f * (x + xnext) - static_cast<float>(xai);
                row[xai] += d - d * xm;
                row[xai + 1] += d * xm;
            } else {
                const float sc = 1.0f / (xb - xa);
                const float x0f = xa - static_cast<float>(xai);
                const float a0 = 0.5f * sc * (1.0f - x0f) * (1.0f - x0f);
                const float x1f = xb - static_cast<float>(xbi) + 1.0f;
                const float am = 0.5f * sc * x1f * x1f;
                row[xai] += d * a0;
                if (xbi == xai + 2) {
                    row[xai + 1] += d * (1.0f - a0 - am);
                } else {
                    const float a1 = sc * (1.5f - x0f);
                    row[xai + 1] += d * (a1 - a0);
                    for (int xi = xai + 2; xi < xbi - 1; ++xi) row[xi] += d * sc;
                    const float a2 = a1 + static_cast<float>(xbi - xai - 3) * sc;
                    row[xbi - 1] += d * (1.0f - a2 - am);
                }
                row[xbi] += d * am;
            }
        }
    }

    std::vector<float> acc_;
};

template <class Base>
class CairoCanvas : public Base {
public:
    explicit CairoCanvas(cairo_surface_t* surface) : surface_(surface), cr_(cairo_create(surface)) {}
    ~CairoCanvas() override {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    bool ok() const { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }

    int pixel_width() const override { return cairo_image_surface_get_width(surface_); }
    int pixel_height() const override { return cairo_image_surface_get_height(surface_); }

    void begin_draw() override {
        while (depth_ > 0) {
            cairo_restore(cr_);
            --depth_;
        }
        cairo_reset_clip(cr_);
        clips_.clear();
        set_transform(Transform{});
        balanced_ = true;
    }
    bool end_draw() override {
        settle();
        if (depth_ != 0) balanced_ = false;
        cairo_surface_flush(surface_);
        return ok() && balanced_;
    }
    void clear(Colour c) override {
        if (depth_ == 0 && layer_opacity_.empty()) {
            pending_clear_ = false; // every pixel is replaced
        } else {
            settle();
        }
        known_opaque_ = c.a >= 1.0f && (known_opaque_ || (depth_ == 0 && layer_opacity_.empty()));
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }

    void set_transform(const Transform& t) override {
        transform_ = t;
        apply_transform();
    }
    Transform transform() const override { return transform_; }

    void fill_rect(const Rect& r, const Brush& brush) override {
        if (fill_rect_directly(r, brush)) return;
        settle();
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        fill_current(brush);
    }
    void fill_rounded_rect(const Rect& r, float rx, float ry, const Brush& brush) override {
        scratch_.clear();
        scratch_.rounded_rect(r, rx, ry);
        fill_path(scratch_, brush);
    }
    void stroke_rounded_rect(const Rect& r, float rx, float ry, const Brush& brush, StrokeStyle stroke) override {
        scratch_.clear();
        scratch_.rounded_rect(r, rx, ry);
        stroke_path(scratch_, brush, stroke);
    }
    void fill_ellipse(Point c, float rx, float ry, const Brush& brush) override {
        if (rx <= 0.0f || ry <= 0.0f) return;
        scratch_.clear();
        scratch_.ellipse(c, rx, ry);
        fill_path(scratch_, brush);
    }
    void draw_line(Point a, Point b, const Brush& brush, StrokeStyle stroke) override {
        settle();
        set_stroke(cr_, stroke);
        cairo_new_path(cr_);
        cairo_move_to(cr_, a.x, a.y);
        cairo_line_to(cr_, b.x, b.y);
        stroke_current(brush);
    }
    void fill_path(const Path& path, const Brush& brush) override {
        settle();
        if (fill_directly(path, brush)) return;
        append_path(cr_, path);
        fill_current(brush);
    }
    void stroke_path(const Path& path, const Brush& brush, StrokeStyle stroke) override {
        settle();
        if (stroke_directly(path, brush, stroke)) return;
        set_stroke(cr_, stroke);
        append_path(cr_, path);
        stroke_current(brush);
    }

    void push_clip(const Rect& r) override {
        push_clip_box(r);
        cairo_save(cr_);
        ++depth_;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        cairo_clip(cr_);
    }
    void push_clip(const Path& path) override {
        clips_.push_back({false, 0, 0, 0, 0});
        cairo_save(cr_);
        ++depth_;
        append_path(cr_, path);
        cairo_clip(cr_);
    }
    void pop_clip() override {
        if (depth_ == 0) {
            balanced_ = false;
            return;
        }
        cairo_restore(cr_);
        --depth_;
        if (!clips_.empty()) clips_.pop_back();
        apply_transform(); // a transform set inside the clip outlives it
    }
    void push_layer(float opacity) override {
        settle();
        layer_opacity_.push_back(opacity);
        cairo_push_group(cr_);
    }
    void pop_layer() override {
        if (layer_opacity_.empty()) {
            balanced_ = false;
            return;
        }
        cairo_pop_group_to_source(cr_);
        cairo_paint_with_alpha(cr_, layer_opacity_.back());
        layer_opacity_.pop_back();
        apply_transform();
    }

    bool has_font_family(std::string_view family) override { return cairo::has_font_family(family); }
    std::unique_ptr<TextLayout> create_text(std::string_view utf8, const TextStyle& style, float box_width,
                                            float box_height, std::span<const TextColourRun> runs) override {
        return cairo::create_text(utf8, style, box_width, box_height, runs);
    }
    void draw_text(const TextLayout& layout, Point origin, Colour colour) override {
        settle();
        cairo::draw_text(cr_, layout, origin, colour);
    }

    std::unique_ptr<OffscreenCanvas> create_offscreen(int width, int height) override;
    std::unique_ptr<Bitmap> create_bitmap(int width, int height) override {
        cairo_surface_t* s = new_surface(width, height);
        if (s == nullptr) return nullptr;
        return std::make_unique<CairoBitmap>(s);
    }
    bool upload(Bitmap& bitmap, const std::uint32_t* pixels, int stride) override {
        auto* b = dynamic_cast<CairoBitmap*>(&bitmap);
        if (b == nullptr || pixels == nullptr) return false;
        cairo_surface_t* s = b->surface();
        cairo_surface_flush(s);
        const int w = cairo_image_surface_get_width(s);
        const int h = cairo_image_surface_get_height(s);
        const int bytes_per_row = cairo_image_surface_get_stride(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < h; ++y) {
            std::memcpy(data + static_cast<std::ptrdiff_t>(y) * bytes_per_row,
                        pixels + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(w) * 4u);
        }
        cairo_surface_mark_dirty(s);
        b->set_opaque(false);
        return true;
    }
    void draw_bitmap(const Bitmap& bitmap, const Rect& dest, float opacity, Interpolation interpolation) override {
        const auto* b = dynamic_cast<const CairoBitmap*>(&bitmap);
        if (b == nullptr || dest.empty()) return;
        const double bw = b->pixel_width();
        const double bh = b->pixel_height();
        cairo_save(cr_);
        // A bitmap that lands pixel for pixel (the caches do) is placed in
        // device space on whole pixels, so the copy takes no resampling
        // path for a scale that is 1 only up to rounding.
        double x0 = dest.left, y0 = dest.top, x1 = dest.right, y1 = dest.bottom;
        cairo_user_to_device(cr_, &x0, &y0);
        cairo_user_to_device(cr_, &x1, &y1);
        const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 0.01; };
        bool replaces = false; // lands on every pixel of a surface not yet drawn on
        bool aligned = false;
        if (transform_.xy == 0.0f && transform_.yx == 0.0f && std::fabs(x1 - x0 - bw) < 0.01 &&
            std::fabs(y1 - y0 - bh) < 0.01 && whole(x0) && whole(y0)) {
            cairo_identity_matrix(cr_);
            cairo_translate(cr_, std::round(x0), std::round(y0));
            aligned = true;
            replaces = pending_clear_ && opacity >= 1.0f && std::round(x0) == 0.0 && std::round(y0) == 0.0 &&
                       b->pixel_width() == pixel_width() && b->pixel_height() == pixel_height() && depth_ == 0 &&
                       layer_opacity_.empty();
        } else {
            cairo_translate(cr_, dest.left, dest.top);
            cairo_scale(cr_, dest.width() / bw, dest.height() / bh);
        }
        cairo_set_source_surface(cr_, b->surface(), 0.0, 0.0);
        cairo_pattern_t* p = cairo_get_source(cr_);
        // On whole pixels every sample falls on a pixel centre, where both
        // filters give that pixel; the nearest one takes the plain copy path.
        cairo_pattern_set_filter(p, interpolation == Interpolation::linear && !aligned ? CAIRO_FILTER_BILINEAR
                                                                                       : CAIRO_FILTER_NEAREST);
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, 0.0, 0.0, bw, bh);
        if (replaces) {
            // Over transparent pixels a copy is the same as blending.
            pending_clear_ = false;
            known_opaque_ = b->opaque();
            cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
            cairo_fill(cr_);
        } else if (opacity >= 1.0f) {
            settle();
            // An opaque picture replaces what is below: the same result as
            // blending, at the cost of a copy.
            if (b->opaque()) cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
            cairo_fill(cr_);
        } else {
            settle();
            cairo_clip(cr_);
            cairo_paint_with_alpha(cr_, opacity);
        }
        cairo_restore(cr_);
    }

protected:
    // An opaque gradient over a rectangle on whole device pixels, with no
    // clip or layer in the way, replaces the pixels it covers: written
    // straight into the surface, it skips the image and the copy.
    bool fill_rect_directly(const Rect& r, const Brush& brush) {
        if (brush.kind == Brush::Kind::solid || brush.stop_count == 0 || depth_ != 0 || !layer_opacity_.empty()) {
            return false;
        }
        if (brush.kind == Brush::Kind::linear && brush.start.x == brush.end.x) return false;
        if (brush.kind == Brush::Kind::radial && (brush.radius_x <= 0.0f || brush.radius_y <= 0.0f)) return false;
        if (transform_.xy != 0.0f || transform_.yx != 0.0f || transform_.xx <= 0.0f || transform_.yy <= 0.0f) return false;
        for (const GradientStop& stop : brush.stop_span()) {
            if (stop.colour.a < 1.0f) return false;
        }
        const double fx0 = static_cast<double>(r.left) * transform_.xx + transform_.x0;
        const double fy0 = static_cast<double>(r.top) * transform_.yy + transform_.y0;
        const double fx1 = static_cast<double>(r.right) * transform_.xx + transform_.x0;
        const double fy1 = static_cast<double>(r.bottom) * transform_.yy + transform_.y0;
        const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-3; };
        if (!whole(fx0) || !whole(fy0) || !whole(fx1) || !whole(fy1)) return false;
        const int left = std::max(0, static_cast<int>(std::round(fx0)));
        const int top = std::max(0, static_cast<int>(std::round(fy0)));
        const int right = std::min(pixel_width(), static_cast<int>(std::round(fx1)));
        const int bottom = std::min(pixel_height(), static_cast<int>(std::round(fy1)));
        if (left == 0 && top == 0 && right == pixel_width() && bottom == pixel_height()) {
            pending_clear_ = false; // every pixel is replaced
        } else {
            settle();
        }
        if (right > left && bottom > top) {
            cairo_surface_flush(surface_);
            const int stride = cairo_image_surface_get_stride(surface_);
            unsigned char* data = cairo_image_surface_get_data(surface_) + static_cast<std::ptrdiff_t>(top) * stride +
                                  static_cast<std::ptrdiff_t>(left) * 4;
            gradient_.paint_into(data, stride, brush, transform_, left, top, right - left, bottom - top);
            cairo_surface_mark_dirty_rectangle(surface_, left, top, right - left, bottom - top);
            if (left == 0 && top == 0 && right == pixel_width() && bottom == pixel_height()) known_opaque_ = true;
        }
        return true;
    }

    struct ClipBox {
        bool simple; // whole device pixels [x0, x1) x [y0, y1)
        int x0, y0, x1, y1;
    };

    bool scale_translate() const {
        return transform_.xy == 0.0f && transform_.yx == 0.0f && transform_.xx > 0.0f && transform_.yy > 0.0f;
    }

    void push_clip_box(const Rect& r) {
        ClipBox box = current_clip();
        const double fx0 = static_cast<double>(r.left) * transform_.xx + transform_.x0;
        const double fy0 = static_cast<double>(r.top) * transform_.yy + transform_.y0;
        const double fx1 = static_cast<double>(r.right) * transform_.xx + transform_.x0;
        const double fy1 = static_cast<double>(r.bottom) * transform_.yy + transform_.y0;
        const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-3; };
        if (!box.simple || !scale_translate() || !whole(fx0) || !whole(fy0) || !whole(fx1) || !whole(fy1)) {
            box.simple = false;
        } else {
            box.x0 = std::max(box.x0, static_cast<int>(std::round(fx0)));
            box.y0 = std::max(box.y0, static_cast<int>(std::round(fy0)));
            box.x1 = std::min(box.x1, static_cast<int>(std::round(fx1)));
            box.y1 = std::min(box.y1, static_cast<int>(std::round(fy1)));
        }
        clips_.push_back(box);
    }

    ClipBox current_clip() const {
        if (!clips_.empty()) return clips_.back();
        return {true, 0, 0, pixel_width(), pixel_height()};
    }

    static constexpr float max_alpha = 0.25f;

    // Under a scale and a translation only.
    Point to_device(Point p) const { return {p.x * transform_.xx + transform_.x0, p.y * transform_.yy + transform_.y0}; }
    // Far outside any surface (or not numbers): Cairo's own path copes.
    bool near_enough(std::span<const Point> points) const {
        constexpr float far = 1.0e6f;
        return std::all_of(points.begin(), points.end(), [this](Point p) {
            const Point d = to_device(p);
            return std::fabs(d.x) < far && std::fabs(d.y) < far;
        });
    }

    // A round solid stroke of a long polyline under a uniform scale, with at
    // most a pixel-aligned clip, rasterised here (see StrokeRaster).
    bool stroke_directly(const Path& path, const Brush& brush, StrokeStyle stroke) {
        constexpr std::size_t min_segments = 32; // short strokes stay with Cairo
        if (brush.kind != Brush::Kind::solid || stroke.kind != StrokeStyle::Kind::round || !layer_opacity_.empty() ||
            path.verbs().size() < min_segments || !scale_translate() ||
            std::fabs(transform_.xx - transform_.yy) > 1e-3f * transform_.xx) {
            return false;
        }
        // Where two parts of the path run within a pixel of each other (a
        // quiet trace's two edges) the coverage is that of their union,
        // which the nearest part alone does not give. Faint strokes (the
        // glows) barely show it; opaque outlines stay with Cairo.
        if (brush.colour.a > max_alpha) return false;
        const ClipBox clip = current_clip();
        if (!clip.simple) return false;
        segments_.clear();
        const std::span<const Point> pts = path.points();
        if (!near_enough(pts)) return false;
        std::size_t i = 0;
        Point start{}, current{};
        bool open = false;
        for (Path::Verb v : path.verbs()) {
            switch (v) {
            case Path::Verb::move_to:
                start = current = to_device(pts[i++]);
                open = true;
                break;
            case Path::Verb::line_to: {
                const Point p = to_device(pts[i++]);
                if (!open) {
                    start = current;
                    open = true;
                }
                segments_.push_back({current.x, current.y, p.x, p.y});
                current = p;
                break;
            }
            case Path::Verb::cubic_to: return false;
            case Path::Verb::close:
                if (open) segments_.push_back({current.x, current.y, start.x, start.y});
                current = start;
                open = false;
                break;
            }
        }
        const std::array<std::uint32_t, 4> argb = premultiplied_bytes(brush.colour);
        const int x0 = std::max(0, clip.x0), y0 = std::max(0, clip.y0);
        const int x1 = std::min(pixel_width(), clip.x1), y1 = std::min(pixel_height(), clip.y1);
        cairo_surface_flush(surface_);
        strokes_.stroke(cairo_image_surface_get_data(surface_), cairo_image_surface_get_stride(surface_), segments_,
                        stroke.width * 0.5f * transform_.xx, argb, x0, y0, x1, y1);
        if (x1 > x0 && y1 > y0) cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    static std::array<std::uint32_t, 4> premultiplied_bytes(const Colour& c) {
        const auto byte = [](double v) {
            return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * (65536.0 - 1e-5)) >> 8;
        };
        return {byte(c.a), byte(static_cast<double>(c.r) * c.a), byte(static_cast<double>(c.g) * c.a),
                byte(static_cast<double>(c.b) * c.a)};
    }

    // A solid fill of a long polygon under a scale and a translation, with
    // at most a pixel-aligned clip, rasterised here (see FillRaster).
    bool fill_directly(const Path& path, const Brush& brush) {
        constexpr std::size_t min_edges = 32; // small shapes stay with Cairo
        if (brush.kind != Brush::Kind::solid || !layer_opacity_.empty() || path.verbs().size() < min_edges ||
            !scale_translate()) {
            return false;
        }
        const ClipBox clip = current_clip();
        if (!clip.simple) return false;
        segments_.clear();
        const std::span<const Point> pts = path.points();
        if (!near_enough(pts)) return false;
        std::size_t i = 0;
        Point start{}, current{};
        for (Path::Verb v : path.verbs()) {
            switch (v) {
            case Path::Verb::move_to:
                if (current.x != start.x || current.y != start.y) segments_.push_back({current.x, current.y, start.x, start.y});
                start = current = to_device(pts[i++]);
                break;
            case Path::Verb::line_to: {
                const Point p = to_device(pts[i++]);
                segments_.push_back({current.x, current.y, p.x, p.y});
                current = p;
                break;
            }
            case Path::Verb::cubic_to: return false;
            case Path::Verb::close:
                if (current.x != start.x || current.y != start.y) segments_.push_back({current.x, current.y, start.x, start.y});
                current = start;
                break;
            }
        }
        if (current.x != start.x || current.y != start.y) segments_.push_back({current.x, current.y, start.x, start.y});
        const int x0 = std::max(0, clip.x0), y0 = std::max(0, clip.y0);
        const int x1 = std::min(pixel_width(), clip.x1), y1 = std::min(pixel_height(), clip.y1);
        if (x1 <= x0 || y1 <= y0) return true;
        cairo_surface_flush(surface_);
        if (!fills_.fill(cairo_image_surface_get_data(surface_), cairo_image_surface_get_stride(surface_), segments_,
                         premultiplied_bytes(brush.colour), x0, y0, x1, y1)) {
            return false;
        }
        cairo_surface_mark_dirty_rectangle(surface_, x0, y0, x1 - x0, y1 - y0);
        return true;
    }

    // Fills the current path with the brush.
    void fill_current(const Brush& brush) {
        const bool vertical = brush.kind == Brush::Kind::linear && brush.start.x == brush.end.x;
        const bool scale_translate = transform_.xy == 0.0f && transform_.yx == 0.0f && transform_.xx != 0.0f &&
                                     transform_.yy != 0.0f;
        if (brush.kind == Brush::Kind::solid || vertical || !scale_translate || brush.stop_count == 0) {
            if (set_source(cr_, brush)) cairo_fill(cr_);
            cairo_new_path(cr_);
            return;
        }
        if (brush.kind == Brush::Kind::radial && (brush.radius_x <= 0.0f || brush.radius_y <= 0.0f)) {
            cairo_new_path(cr_);
            return;
        }
        // The path is kept in device space; fill it there with the image
        // placed on whole pixels.
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        double x1, y1, x2, y2;
        cairo_fill_extents(cr_, &x1, &y1, &x2, &y2);
        double cx1, cy1, cx2, cy2;
        cairo_clip_extents(cr_, &cx1, &cy1, &cx2, &cy2);
        const int left = std::max({0, static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(cx1))});
        const int top = std::max({0, static_cast<int>(std::floor(y1)), static_cast<int>(std::floor(cy1))});
        const int right = std::min({pixel_width(), static_cast<int>(std::ceil(x2)), static_cast<int>(std::ceil(cx2))});
        const int bottom = std::min({pixel_height(), static_cast<int>(std::ceil(y2)), static_cast<int>(std::ceil(cy2))});
        if (right > left && bottom > top) {
            cairo_surface_t* image = gradient_.paint(brush, transform_, left, top, right - left, bottom - top);
            if (image != nullptr) {
                cairo_set_source_surface(cr_, image, left, top);
                bool opaque = true;
                for (const GradientStop& stop : brush.stop_span()) opaque = opaque && stop.colour.a >= 1.0f;
                // An opaque fill replaces what is below; anti-aliased edges still blend.
                if (opaque) cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
                cairo_fill(cr_);
            }
        }
        cairo_restore(cr_);
        cairo_new_path(cr_);
    }

    void stroke_current(const Brush& brush) {
        if (set_source(cr_, brush)) cairo_stroke(cr_);
        cairo_new_path(cr_);
    }

    void apply_transform() {
        cairo_matrix_t m;
        cairo_matrix_init(&m, transform_.xx, transform_.yx, transform_.xy, transform_.yy, transform_.x0,
                          transform_.y0);
        cairo_set_matrix(cr_, &m);
    }

    cairo_surface_t* surface_;
    cairo_t* cr_;
    Transform transform_{};
    int depth_ = 0;
    bool balanced_ = true;
    std::vector<float> layer_opacity_;
    Path scratch_;
    GradientPainter gradient_;
    std::vector<ClipBox> clips_;
    // Every pixel opaque for sure: an opaque fill covered the surface, and
    // nothing since (everything blends over or replaces with opaque) can
    // make one less so.
    bool known_opaque_ = false;
    // An offscreen surface starts transparent; its memory is only cleared
    // once something is drawn that does not replace every pixel anyway.
    bool pending_clear_ = false;

    void settle() {
        if (!pending_clear_) return;
        pending_clear_ = false;
        cairo_surface_flush(surface_);
        std::memset(cairo_image_surface_get_data(surface_), 0,
                    static_cast<std::size_t>(cairo_image_surface_get_stride(surface_)) *
                        static_cast<std::size_t>(pixel_height()));
        cairo_surface_mark_dirty(surface_);
    }
    std::vector<StrokeRaster::Segment> segments_;
    StrokeRaster strokes_;
    FillRaster fills_;
};

class CairoRaster final : public CairoCanvas<RasterCanvas> {
public:
    using CairoCanvas::CairoCanvas;
    const std::uint32_t* pixels() const override {
        return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
    }
    int stride() const override { return cairo_image_surface_get_stride(surface_) / 4; }
};

class CairoOffscreen final : public CairoCanvas<OffscreenCanvas> {
public:
    using CairoCanvas::CairoCanvas;
    void defer_clear() { pending_clear_ = true; }
    std::unique_ptr<Bitmap> take_bitmap() override {
        if (!ok()) return nullptr;
        settle();
        cairo_surface_flush(surface_);
        return std::make_unique<CairoBitmap>(cairo_surface_reference(surface_), known_opaque_ || all_opaque(surface_));
    }
};

template <class Base>
std::unique_ptr<OffscreenCanvas> CairoCanvas<Base>::create_offscreen(int width, int height) {
    cairo_surface_t* s = new_surface(width, height, false);
    if (s == nullptr) return nullptr;
    auto canvas = std::make_unique<CairoOffscreen>(s);
    if (!canvas->ok()) return nullptr;
    canvas->defer_clear();
    return canvas;
}

}  // namespace

std::size_t pooled_pixel_bytes() { return PixelPool::shared().held_bytes(); }

std::unique_ptr<RasterCanvas> create_canvas(int width, int height) {
    cairo_surface_t* s = new_surface(width, height);
    if (s == nullptr) return nullptr;
    auto canvas = std::make_unique<CairoRaster>(s);
    if (!canvas->ok()) return nullptr;
    return canvas;
}

bool write_png(const std::uint32_t* pixels, int width, int height, int stride, const std::string& path) {
    if (pixels == nullptr || width <= 0 || height <= 0) return false;
    cairo_surface_t* s = new_surface(width, height);
    if (s == nullptr) return false;
    const int bytes_per_row = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < height; ++y) {
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * bytes_per_row,
                    pixels + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4u);
    }
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace zive::editor::cairo
