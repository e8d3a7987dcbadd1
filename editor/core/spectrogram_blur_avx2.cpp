// The spectrogram blur's passes built for AVX2 and FMA; spectrogram_image.cpp
// calls them when the processor has both.
#include <cstddef>
#include <cstdint>

namespace zive::editor {

#include "spectrogram_blur.inc"

void blur_passes_avx2(std::uint32_t* pixels, int width, int sy0, int sy1, int ox0, int oy0, int ox1, int oy1,
                      const int* weights, int radius, std::uint16_t* scratch, int* found) {
    blur_passes(pixels, width, sy0, sy1, ox0, oy0, ox1, oy1, weights, radius, scratch, found);
}

}  // namespace zive::editor
