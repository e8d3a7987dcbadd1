// A path as plain data: the core builds it, a backend turns it into its own
// geometry. Only straight lines and cubic Beziers, so every backend draws it
// alike (arcs are built from Beziers of at most 90 degrees each).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "geometry.h"

namespace zive::editor {

class Path {
public:
    enum class Verb : std::uint8_t {
        move_to,  // one point
        line_to,  // one point
        cubic_to, // three points: two controls, then the end
        close     // no point; closes the current figure
    };

    void move_to(Point p);
    void line_to(Point p);
    void cubic_to(Point c1, Point c2, Point end);
    void close();
    void clear();

    // Arc around `centre`; angles in degrees clockwise from twelve o'clock
    // (the editor's convention). Starts a new figure unless `connect` is set,
    // in which case a line joins the current point to the arc's start.
    void arc(Point centre, float radius, float start_degrees, float sweep_degrees,
             bool connect = false);
    // Closed figures.
    void rounded_rect(const Rect& r, float radius_x, float radius_y);
    void ellipse(Point centre, float radius_x, float radius_y);
    void rect(const Rect& r);

    bool empty() const { return verbs_.empty(); }
    std::span<const Verb> verbs() const { return verbs_; }
    std::span<const Point> points() const { return points_; }

private:
    std::vector<Verb> verbs_;
    std::vector<Point> points_;
};

// Point at `degrees` clockwise from twelve o'clock on a circle.
Point point_on_circle(Point centre, float radius, float degrees);

}  // namespace zive::editor
