// Cost of one spectrogram picture update with a new frame (fade, blur, 96
// dots) on the expanded panel, after 80 frames: bands spread over the whole
// plot (the picture fills it: the worst case), or two tones.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "spectrogram_image.h"

namespace {

using namespace zive::editor;

constexpr Rect panel{29.0f, 98.0f, 1071.0f, 378.0f};
constexpr Rect plot{100.5f, 158.5f, 1043.5f, 309.25f};

// Bands spread over the whole plot, moving a little every frame.
void fill_frame(EditorSnapshot& s, int frame) {
    for (int i = 0; i < NATIVE_EDITOR_LUMORA_BANDS; ++i) {
        const int k = i * 37 + frame * 11;
        s.bands[i] = {static_cast<float>(k % 29) - 14.0f, -8.0f - static_cast<float>(k % 23), static_cast<float>(k % 7)};
    }
}

// Two stereo tones with their neighbouring bands; the rest silent.
void fill_tones(EditorSnapshot& s, int frame) {
    for (int i = 0; i < NATIVE_EDITOR_LUMORA_BANDS; ++i) {
        const bool low = i >= 33 && i <= 38, high = i >= 72 && i <= 75;
        const float level = low || high ? -10.0f - static_cast<float>((i + frame) % 5) : -90.0f;
        s.bands[i] = {low ? -6.0f : 6.0f, level, 0.0f};
    }
}

void new_frame(benchmark::State& state, float ui_scale, float host_scale, bool blur,
               void (*fill)(EditorSnapshot&, int) = fill_frame) {
    auto s = std::make_unique<EditorSnapshot>();
    std::memset(s.get(), 0, sizeof *s);
    s->flags = EDITOR_FLAG_LUMORA_ENABLED | EDITOR_FLAG_LUMORA_MODE | (blur ? EDITOR_FLAG_LUMORA_BLUR : 0);
    s->lumora_fade_idx = 2; // LONG: the most picture left from earlier frames
    s->lumora_valid = 1;
    s->lumora_has_data = 1;
    // Design units to pixels, as the window's client area maps 1100 wide.
    const float scale = 800.0f * ui_scale * host_scale / 1100.0f;
    LumoraImage image;
    int frame = 0;
    for (; frame < 80; ++frame) {
        fill(*s, frame);
        update_lumora_image(image, *s, panel, plot, scale, scale, true);
    }
    for (auto _ : state) {
        fill(*s, frame++);
        benchmark::DoNotOptimize(update_lumora_image(image, *s, panel, plot, scale, scale, true));
    }
    state.counters["width"] = image.width();
    state.counters["height"] = image.height();
    state.counters["content_px"] =
        static_cast<double>(image.content_box().width()) * static_cast<double>(image.content_box().height());
}

void BM_LumoraNewFrame_Scale1_3_Host2_Blur(benchmark::State& state) { new_frame(state, 1.3f, 2.0f, true); }
void BM_LumoraNewFrame_Scale1_3_Host2_NoBlur(benchmark::State& state) { new_frame(state, 1.3f, 2.0f, false); }
void BM_LumoraNewFrame_Scale1_3_Host2_Blur_Tones(benchmark::State& state) {
    new_frame(state, 1.3f, 2.0f, true, fill_tones);
}
void BM_LumoraNewFrame_Scale1_Host1_Blur(benchmark::State& state) { new_frame(state, 1.0f, 1.0f, true); }

}  // namespace

BENCHMARK(BM_LumoraNewFrame_Scale1_3_Host2_Blur)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LumoraNewFrame_Scale1_3_Host2_NoBlur)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LumoraNewFrame_Scale1_3_Host2_Blur_Tones)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LumoraNewFrame_Scale1_Host1_Blur)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
