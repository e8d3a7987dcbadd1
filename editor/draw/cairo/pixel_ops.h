// What every rasteriser of the canvas computes per pixel: the area a
// straight edge leaves of it, and the blend of a colour over it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zive::editor::cairo {

// Area of the unit pixel on the near side of a line at signed distance s
// from its centre, the line's normal having components a >= b >= 0 and
// k = 1 / (2ab): the box-filtered coverage of a straight edge.
inline float edge_area(float s, float a, float b, float k) {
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

// A straight edge with unit normal (nx, ny): the area of a unit pixel on
// its inner side at signed distance s from the pixel's centre.
struct PixelEdge {
    float nx, ny;
    float a, b, k; // |components| a >= b, and 1 / (2ab)

    static PixelEdge of(float nx, float ny) {
        const float a = std::max(std::fabs(nx), std::fabs(ny));
        const float b = std::min(std::fabs(nx), std::fabs(ny));
        return {nx, ny, a, b, b > 1e-6f ? 0.5f / (a * b) : 0.0f};
    }
    float area(float s) const { return edge_area(s, a, b, k); }
};

// Premultiplied `src` (A, R, G, B bytes, high to low) through coverage m
// over d, in the compositor's 8-bit arithmetic: its rounding divide by 255,
// saturated sums. A template so that a source built for another
// instruction set makes an instance of its own (Tag: its lanes type).
template <class Tag = void>
std::uint32_t over_pixel(std::uint32_t d, std::uint32_t src, std::uint32_t m) {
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
        out |= std::min(255u, mul((src >> shift) & 0xFFu, m) + mul((d >> shift) & 0xFFu, keep)) << shift;
    }
    return out;
}

}  // namespace zive::editor::cairo
