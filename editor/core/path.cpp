/*
 * Records figures as two parallel lists, one of verbs and one of points. Each verb owns a fixed
 * number of points, so a reader walks both lists in step, and a verb must be appended together
 * with its points. The larger figures are composed from the small appending methods, with curves
 * approximated by cubics. Nothing checks the order of calls, so a caller starts a figure with a
 * move before adding lines or curves.
 */
#include "path.h"

#include <cmath>

namespace zive::editor {

namespace {
constexpr float degrees_to_radians = 3.14159265358979323846f / 180.0f;
}

Point point_on_circle(Point centre, float radius, float degrees) {
    const float a = degrees * degrees_to_radians;
    // The cosine is subtracted because y grows downwards: 0 degrees gives the top of the circle
    // and 90 its right side.
    return {centre.x + radius * std::sin(a), centre.y - radius * std::cos(a)};
}

void Path::move_to(Point p) {
    verbs_.push_back(Verb::move_to);
    points_.push_back(p);
}

void Path::line_to(Point p) {
    verbs_.push_back(Verb::line_to);
    points_.push_back(p);
}

void Path::cubic_to(Point c1, Point c2, Point end) {
    verbs_.push_back(Verb::cubic_to);
    points_.push_back(c1);
    points_.push_back(c2);
    points_.push_back(end);
}

void Path::close() { verbs_.push_back(Verb::close); }

void Path::clear() {
    // Both lists must be emptied together; the vectors keep their capacity for the next path.
    verbs_.clear();
    points_.clear();
}

void Path::arc(Point centre, float radius, float start_degrees, float sweep_degrees, bool connect) {
    const Point start = point_on_circle(centre, radius, start_degrees);
    // An empty path has no current point to join, so `connect` then falls back to a move.
    if (connect && !verbs_.empty()) {
        line_to(start);
    } else {
        move_to(start);
    }
    // A degenerate arc leaves just its start point, which arc_band uses when its inner radius
    // shrinks to zero.
    if (sweep_degrees == 0.0f || radius <= 0.0f) return;
    // The small subtraction stops rounding from adding a piece: 270 degrees gives 3, and 100 gives
    // 2 of 50. A tiny sweep would round to 0, so the minimum of 1 prevents a division by zero.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep_degrees) / 90.0f - 1e-4f)));
    // A negative sweep makes both the step and k negative, which turns the control points the
    // other way.
    const float step = sweep_degrees / static_cast<float>(pieces);
    // Control distance of a cubic that matches a circular arc of `step`.
    const float k = 4.0f / 3.0f * std::tan(step * degrees_to_radians / 4.0f) * radius;
    float a0 = start_degrees * degrees_to_radians;
    for (int i = 0; i < pieces; ++i) {
        // Computed from the start each time, so rounding errors do not add up over the pieces.
        const float a1 = (start_degrees + step * static_cast<float>(i + 1)) * degrees_to_radians;
        // Tangent of a clockwise-from-north angle a: d/da (sin a, -cos a) = (cos a, sin a).
        const Point p0{centre.x + radius * std::sin(a0), centre.y - radius * std::cos(a0)};
        const Point p1{centre.x + radius * std::sin(a1), centre.y - radius * std::cos(a1)};
        cubic_to({p0.x + k * std::cos(a0), p0.y + k * std::sin(a0)},
                 {p1.x - k * std::cos(a1), p1.y - k * std::sin(a1)},
                 p1);
        a0 = a1;
    }
}

void Path::rounded_rect(const Rect& r, float radius_x, float radius_y) {
    // Radii stop at half a side: a 100 x 40 rectangle with radii of 30 gets 30 across and 20 down.
    const float rx = std::clamp(radius_x, 0.0f, r.width() * 0.5f);
    const float ry = std::clamp(radius_y, 0.0f, r.height() * 0.5f);
    if (rx <= 0.0f || ry <= 0.0f) {
        rect(r);
        return;
    }
    // Equals 4/3 * tan(22.5 degrees), the control distance for a quarter circle of radius 1.
    constexpr float kappa = 0.5522847498f;
    const float kx = rx * kappa;
    const float ky = ry * kappa;
    move_to({r.left + rx, r.top});
    line_to({r.right - rx, r.top});
    cubic_to({r.right - rx + kx, r.top}, {r.right, r.top + ry - ky}, {r.right, r.top + ry});
    line_to({r.right, r.bottom - ry});
    cubic_to({r.right, r.bottom - ry + ky}, {r.right - rx + kx, r.bottom}, {r.right - rx, r.bottom});
    line_to({r.left + rx, r.bottom});
    cubic_to({r.left + rx - kx, r.bottom}, {r.left, r.bottom - ry + ky}, {r.left, r.bottom - ry});
    line_to({r.left, r.top + ry});
    cubic_to({r.left, r.top + ry - ky}, {r.left + rx - kx, r.top}, {r.left + rx, r.top});
    close();
}

void Path::ellipse(Point c, float radius_x, float radius_y) {
    constexpr float kappa = 0.5522847498f;
    const float kx = radius_x * kappa;
    const float ky = radius_y * kappa;
    move_to({c.x, c.y - radius_y});
    cubic_to({c.x + kx, c.y - radius_y}, {c.x + radius_x, c.y - ky}, {c.x + radius_x, c.y});
    cubic_to({c.x + radius_x, c.y + ky}, {c.x + kx, c.y + radius_y}, {c.x, c.y + radius_y});
    cubic_to({c.x - kx, c.y + radius_y}, {c.x - radius_x, c.y + ky}, {c.x - radius_x, c.y});
    cubic_to({c.x - radius_x, c.y - ky}, {c.x - kx, c.y - radius_y}, {c.x, c.y - radius_y});
    close();
}

void Path::rect(const Rect& r) {
    move_to({r.left, r.top});
    line_to({r.right, r.top});
    line_to({r.right, r.bottom});
    line_to({r.left, r.bottom});
    // Closing supplies the left side.
    close();
}

}  // namespace zive::editor
