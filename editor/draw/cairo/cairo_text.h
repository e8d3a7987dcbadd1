// Pango layouts behind the canvas's text interface.
#pragma once

#include <cairo.h>

#include <memory>
#include <span>
#include <string_view>

#include "canvas.h"

namespace zive::editor::cairo {

bool has_font_family(std::string_view family);
std::unique_ptr<TextLayout> create_text(std::string_view utf8, const TextStyle& style, float box_width,
                                        float box_height, std::span<const TextColourRun> runs);
// Draws a layout made by create_text with its box at `origin` (user units).
void draw_text(cairo_t* cr, const TextLayout& layout, Point origin, Colour colour);

}  // namespace zive::editor::cairo
