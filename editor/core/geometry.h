// Points, rectangles, colours and affine transforms of the editor's drawing.
// Design units unless a name says pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zive::editor {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    friend constexpr bool operator==(Point, Point) = default;
};

// Left and top edges belong to the rectangle, right and bottom do not.
struct Rect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    constexpr float width() const { return right - left; }
    constexpr float height() const { return bottom - top; }
    constexpr Point centre() const { return {(left + right) * 0.5f, (top + bottom) * 0.5f}; }
    constexpr bool contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    constexpr bool empty() const { return !(right > left && bottom > top); }
    constexpr Rect inflated(float dx, float dy) const {
        return {left - dx, top - dy, right + dx, bottom + dy};
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Straight (not premultiplied) colour, every channel 0..1.
struct Colour {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    constexpr Colour with_alpha(float alpha) const { return {r, g, b, alpha}; }
    constexpr Colour faded(float factor) const { return {r, g, b, a * factor}; }
    friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

// 8-bit RGB with an opacity, the way the editor's colours are written down.
constexpr Colour rgb(int r, int g, int b, float alpha = 1.0f) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
            static_cast<float>(b) / 255.0f, alpha};
}

// x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0.
struct Transform {
    float xx = 1.0f;
    float yx = 0.0f;
    float xy = 0.0f;
    float yy = 1.0f;
    float x0 = 0.0f;
    float y0 = 0.0f;

    static constexpr Transform scale(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }
    static constexpr Transform translation(float dx, float dy) { return {1, 0, 0, 1, dx, dy}; }
    constexpr Point apply(Point p) const { return {xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0}; }
    // This transform applied after `first`.
    constexpr Transform after(const Transform& first) const {
        return {xx * first.xx + xy * first.yx, yx * first.xx + yy * first.yx,
                xx * first.xy + xy * first.yy, yx * first.xy + yy * first.yy,
                xx * first.x0 + xy * first.y0 + x0, yx * first.x0 + yy * first.y0 + y0};
    }
    friend constexpr bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace zive::editor
