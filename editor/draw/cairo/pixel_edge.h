// The area a straight edge leaves of a pixel, shared by the rasterisers.
#pragma once

#include <algorithm>
#include <cmath>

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

}  // namespace zive::editor::cairo
