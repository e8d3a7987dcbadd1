// The editor's canvas on Cairo image surfaces, text through Pango.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "canvas.h"

namespace zive::editor::cairo {

// A canvas over a width x height ARGB32 image (premultiplied B, G, R, A in
// memory order on little-endian machines); null on failure.
std::unique_ptr<RasterCanvas> create_canvas(int width, int height);

// Bytes of released surfaces' memory kept for the next surfaces; none once
// every surface is gone.
std::size_t pooled_pixel_bytes();

// Writes premultiplied B8G8R8A8 rows as a PNG file. False on failure.
bool write_png(const std::uint32_t* pixels, int width, int height, int stride, const std::string& path);

}  // namespace zive::editor::cairo
