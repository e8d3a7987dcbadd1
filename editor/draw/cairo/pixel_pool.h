// Pixel memory for the canvas's image surfaces, pooled across surfaces.
#pragma once

#include <cairo.h>

namespace zive::editor::cairo {

// An ARGB32 image surface over pooled memory, cleared to transparent when
// asked; null on failure or for an empty size.
cairo_surface_t* new_surface(int width, int height, bool clear = true);

}  // namespace zive::editor::cairo
