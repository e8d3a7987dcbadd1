// Cost of one spectrogram picture update with a new frame (fade, blur, 96
// dots) on the expanded panel, after 80 frames: bands spread over the whole
// plot (the picture fills it: the worst case), or two tones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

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
    // How much of the box holds picture: the blur's work on zero pixels is wasted.
    const PixelBox& box = image.content_box();
    double nonzero = 0.0, busy_blocks = 0.0, blocks = 0.0;
    for (int y = box.y0; y < box.y1; ++y) {
        for (int x = box.x0; x < box.x1; x += 16) {
            bool any = false;
            for (int k = x; k < std::min(x + 16, box.x1); ++k) {
                const bool on = image.pixel(k, y) != 0;
                nonzero += on ? 1.0 : 0.0;
                any = any || on;
            }
            blocks += 1.0;
            busy_blocks += any ? 1.0 : 0.0;
        }
    }
    state.counters["nonzero_px"] = nonzero;
    state.counters["busy_16px_blocks"] = blocks > 0.0 ? busy_blocks / blocks : 0.0;
}

void BM_LumoraNewFrame_Scale1_3_Host2_Blur(benchmark::State& state) { new_frame(state, 1.3f, 2.0f, true); }
void BM_LumoraNewFrame_Scale1_3_Host2_NoBlur(benchmark::State& state) { new_frame(state, 1.3f, 2.0f, false); }
void BM_LumoraNewFrame_Scale1_3_Host2_Blur_Tones(benchmark::State& state) {
    new_frame(state, 1.3f, 2.0f, true, fill_tones);
}
void BM_LumoraNewFrame_Scale1_Host1_Blur(benchmark::State& state) { new_frame(state, 1.0f, 1.0f, true); }

// The blur against the integer definition worked out directly, on random
// pictures with zero and busy parts, so a faster blur is known to give the
// same bytes; reported as an error when any byte differs.
void BM_LumoraBlurMatchesDefinition(benchmark::State& state) {
    std::mt19937 rng(7);
    long checked = 0;
    for (auto _ : state) {
        // 0.5 and 1.2: narrow kernels, whose centre weights are the heaviest;
        // 2.4 and 4.8: odd radii, whose last even tap has no weight.
        for (const float sigma : {0.5f, 1.2f, 1.7f, 2.4f, 3.1f, 4.4f, 4.8f}) {
            const BlurKernel k = make_blur_kernel(sigma);
            const int r = k.radius();
            const int w = 97 + static_cast<int>(rng() % 60), h = 41 + static_cast<int>(rng() % 30);
            std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h), 0u);
            const PixelBox box{static_cast<int>(rng() % 9), static_cast<int>(rng() % 5), w - static_cast<int>(rng() % 9),
                               h - static_cast<int>(rng() % 5)};
            for (int y = box.y0; y < box.y1; ++y) {
                for (int x = box.x0; x < box.x1; ++x) {
                    if (rng() % 3 == 0) px[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint32_t>(rng());
                }
            }
            const std::vector<std::uint32_t> in = px;
            std::vector<std::uint8_t> scratch(8 * px.size(), 0xA5);
            blur_pixels(px.data(), w, h, box, k, scratch.data());
            const auto channel = [&](int x, int y, int c) {
                return x < 0 || y < 0 || x >= w || y >= h ? 0L : static_cast<long>((in[static_cast<std::size_t>(y * w + x)] >> (8 * c)) & 0xFFu);
            };
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const bool inside = x >= box.x0 - r && x < box.x1 + r && y >= box.y0 - r && y < box.y1 + r;
                    for (int c = 0; c < 4; ++c) {
                        long v = 0;
                        for (int j = -r; j <= r; ++j) {
                            long row = 0;
                            for (int i = -r; i <= r; ++i) row += k.weights[static_cast<std::size_t>(std::abs(i))] * channel(x + i, y + j, c);
                            v += k.weights[static_cast<std::size_t>(std::abs(j))] * row;
                        }
                        const long want = inside ? (v + 32768) / 65536 : channel(x, y, c);
                        const long got = (px[static_cast<std::size_t>(y * w + x)] >> (8 * c)) & 0xFFu;
                        if (got != want) {
                            state.SkipWithError("the blur differs from its definition");
                            return;
                        }
                        ++checked;
                    }
                }
            }
        }
    }
    state.counters["bytes_checked"] = static_cast<double>(checked);
}

// A new frame without dots (every band below the floor) at the benchmarks'
// sizes: the picture must be the previous one faded and blurred, worked out
// from the integer definition, and zero everywhere else.
void BM_LumoraFadeAndBlurMatchDefinition(benchmark::State& state) {
    long checked = 0;
    for (auto _ : state) {
        for (const float ui_scale : {1.0f, 1.3f}) {
            auto s = std::make_unique<EditorSnapshot>();
            std::memset(s.get(), 0, sizeof *s);
            s->flags = EDITOR_FLAG_LUMORA_ENABLED | EDITOR_FLAG_LUMORA_MODE | EDITOR_FLAG_LUMORA_BLUR;
            s->lumora_fade_idx = 1;
            s->lumora_valid = 1;
            s->lumora_has_data = 1;
            const float scale = 800.0f * ui_scale * (ui_scale > 1.0f ? 2.0f : 1.0f) / 1100.0f;
            LumoraImage image;
            for (int frame = 0; frame < 12; ++frame) {
                fill_frame(*s, frame);
                update_lumora_image(image, *s, panel, plot, scale, scale, true);
            }
            const int w = image.width(), h = image.height();
            const std::vector<std::uint32_t> before(image.front().begin(), image.front().end());
            const PixelBox box = image.content_box();
            for (int i = 0; i < NATIVE_EDITOR_LUMORA_BANDS; ++i) s->bands[i] = {0.0f, -90.0f, 0.0f};
            update_lumora_image(image, *s, panel, plot, scale, scale, true);

            const BlurKernel& k = image.blur_kernel();
            const int r = k.radius();
            const long m = std::lround(255.0 * lumora_fade_factor(1)) + 1;
            const auto faded = [&](int x, int y, int c) {
                const bool inside = x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
                return inside ? (static_cast<long>((before[static_cast<std::size_t>(y * w + x)] >> (8 * c)) & 0xFFu) * m) >> 8 : 0L;
            };
            // Horizontal sums, then vertical ones, neighbours outside the image counting nothing.
            std::vector<long> rows(static_cast<std::size_t>(w * h) * 4, 0);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < 4; ++c) {
                        long v = 0;
                        for (int i = -r; i <= r; ++i) {
                            if (x + i >= 0 && x + i < w) v += k.weights[static_cast<std::size_t>(std::abs(i))] * faded(x + i, y, c);
                        }
                        rows[(static_cast<std::size_t>(y * w + x)) * 4 + static_cast<std::size_t>(c)] = v;
                    }
                }
            }
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < 4; ++c) {
                        long v = 0;
                        for (int j = -r; j <= r; ++j) {
                            if (y + j >= 0 && y + j < h) v += k.weights[static_cast<std::size_t>(std::abs(j))] * rows[(static_cast<std::size_t>((y + j) * w + x)) * 4 + static_cast<std::size_t>(c)];
                        }
                        const long want = (v + 32768) / 65536;
                        const long got = (image.pixel(x, y) >> (8 * c)) & 0xFFu;
                        if (got != want) {
                            state.SkipWithError("the fade and blur differ from their definition");
                            return;
                        }
                        ++checked;
                    }
                }
            }
        }
    }
    state.counters["bytes_checked"] = static_cast<double>(checked);
}

}  // namespace

BENCHMARK(BM_LumoraBlurMatchesDefinition)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LumoraFadeAndBlurMatchDefinition)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LumoraNewFrame_Scale1_3_Host2_Blur)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LumoraNewFrame_Scale1_3_Host2_NoBlur)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LumoraNewFrame_Scale1_3_Host2_Blur_Tones)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LumoraNewFrame_Scale1_Host1_Blur)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
