// The renderer's built-in demo: a few seconds of strummed guitar chords,
// plucked strings synthesised with a damped delay-line loop.
#pragma once

#include <vector>

namespace zive::render {

struct DemoSignal {
    int sample_rate = 48000;
    int channels = 2;
    std::vector<float> interleaved;  // frames * channels
};

// Deterministic: the same samples on every run and platform.
DemoSignal make_demo_guitar(int sample_rate = 48000);

}  // namespace zive::render
