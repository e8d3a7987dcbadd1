/*
 * Fills an arc's band as the path arc_band builds, for backends that do not override this.
 */
#include "canvas.h"

#include "paint.h"

namespace zive::editor {

void Canvas::fill_arc(Point centre, float radius, float start_degrees, float sweep_degrees, StrokeStyle stroke,
                      const Brush& brush) {
    fill_path(arc_band(centre, radius, start_degrees, sweep_degrees, stroke), brush);
}

}  // namespace zive::editor
