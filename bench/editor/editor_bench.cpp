// Frame costs of the editor on Cairo: a full frame with every cache rebuilt
// (the first frame, or one after a resize), a full frame composed again from
// the caches (a hover change), a frame while one knob is dragged (only that
// knob redrawn, over its cached layers), and a tick that finds nothing
// changed (renders nothing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "cairo_canvas.h"
#include "fake_shell.h"
#include "headless_editor.h"

namespace {

using namespace zive::editor;

struct Bench {
    testing::FakeShell shell;
    int parent = 0;
    std::unique_ptr<headless::HeadlessEditor> editor;
    std::uint64_t now = 1000;

    Bench(float ui_scale, float host_scale) {
        shell.state.ui_scale = ui_scale;
        const EditorCallbacks callbacks = shell.callbacks();
        editor = headless::HeadlessEditor::create(
            &parent, static_cast<std::uint32_t>(std::lround(800.0f * ui_scale)),
            static_cast<std::uint32_t>(std::lround(560.0f * ui_scale)), host_scale, &shell, &callbacks,
            [](int w, int h) { return cairo::create_canvas(w, h); });
        editor->present();
    }
    Point client(float x, float y) const {
        const EditorModel& m = editor->model();
        return {x * static_cast<float>(m.client_width()) / 1100.0f, y * static_cast<float>(m.client_height()) / 770.0f};
    }
};

void full_frame(benchmark::State& state, float ui_scale, float host_scale) {
    Bench b(ui_scale, host_scale);
    for (auto _ : state) {
        b.editor->model().release_device_resources();
        b.editor->model().mark_dirty();
        benchmark::DoNotOptimize(b.editor->present().pixels.data());
    }
    state.counters["width"] = b.editor->model().client_width();
    state.counters["height"] = b.editor->model().client_height();
    if (b.editor->frames_failed() != 0) state.SkipWithError("a frame failed");
}

// Every element composed again (the mouse moves between two controls, so no
// part of the last frame is kept), the background and knob caches hit.
void recomposed_frame(benchmark::State& state, float ui_scale, float host_scale) {
    Bench b(ui_scale, host_scale);
    EditorModel& m = b.editor->model();
    int step = 0;
    const int before = b.editor->frames_rendered();
    for (auto _ : state) {
        m.mouse_move(step++ % 2 == 0 ? b.client(100.0f, 30.0f) : b.client(900.0f, 30.0f), 0, b.now);
        benchmark::DoNotOptimize(b.editor->present().pixels.data());
    }
    if (b.editor->frames_rendered() - before != static_cast<int>(state.iterations())) {
        state.SkipWithError("not every move rendered");
    }
}

void BM_FullFrame_800x560(benchmark::State& state) { full_frame(state, 1.0f, 1.0f); }
void BM_RecomposedFrame_800x560(benchmark::State& state) { recomposed_frame(state, 1.0f, 1.0f); }
void BM_RecomposedFrame_Scale1_3_Host1_5(benchmark::State& state) { recomposed_frame(state, 1.3f, 1.5f); }
void BM_FullFrame_Scale1_3_Host1_5(benchmark::State& state) { full_frame(state, 1.3f, 1.5f); }

void knob_drag(benchmark::State& state, float ui_scale, float host_scale) {
    Bench b(ui_scale, host_scale);
    EditorModel& m = b.editor->model();
    m.left_press(b.client(416.7f, 542.0f), 0, false, b.now);
    int step = 0;
    for (auto _ : state) {
        // Up and down by 30 units: the Filter value changes every frame.
        const float y = 542.0f - static_cast<float>(step % 2 == 0 ? 30 : 0);
        ++step;
        m.mouse_move(b.client(416.7f, y), 0, b.now);
        b.now += 15;
        b.editor->tick(b.now);
    }
    const int frames = b.editor->frames_rendered();
    if (frames < static_cast<int>(state.iterations())) state.SkipWithError("not every tick rendered");
}

void BM_KnobDragFrame_800x560(benchmark::State& state) { knob_drag(state, 1.0f, 1.0f); }
void BM_KnobDragFrame_Scale1_3_Host1_5(benchmark::State& state) { knob_drag(state, 1.3f, 1.5f); }

void BM_UnchangedTick(benchmark::State& state) {
    Bench b(1.0f, 1.0f);
    b.editor->tick(b.now);
    const int frames = b.editor->frames_rendered();
    for (auto _ : state) {
        b.now += 15;
        b.editor->tick(b.now);
    }
    if (b.editor->frames_rendered() != frames) state.SkipWithError("an unchanged tick rendered");
    state.counters["frames_rendered"] = b.editor->frames_rendered() - frames;
}

// One tick of a running view with new analysis data, painted at once: the
// cached background and knobs, the view panel drawn anew.
void view_frames(benchmark::State& state, float ui_scale, float host_scale, bool spectrogram) {
    Bench b(ui_scale, host_scale);
    EditorSnapshot& s = b.shell.state;
    if (spectrogram) {
        s.flags |= EDITOR_FLAG_LUMORA_ENABLED | EDITOR_FLAG_LUMORA_MODE | EDITOR_FLAG_LUMORA_BLUR;
        s.lumora_fade_idx = 2; // LONG: the most picture left from earlier frames
        s.lumora_valid = 1;
        s.lumora_has_data = 1;
    } else {
        s.waveform_has_data = 1;
        s.waveform_active = 1;
    }
    int frame = 0;
    // Bands over the whole plot (the picture fills it), or a moving wave.
    const auto feed = [&s, spectrogram](int f) {
        if (spectrogram) {
            for (int i = 0; i < NATIVE_EDITOR_LUMORA_BANDS; ++i) {
                const int k = i * 37 + f * 11;
                s.bands[i] = {static_cast<float>(k % 29) - 14.0f, -8.0f - static_cast<float>(k % 23),
                              static_cast<float>(k % 7)};
            }
            return;
        }
        for (int k = 0; k < NATIVE_EDITOR_SCOPE_COLUMNS; ++k) {
            const float v = 0.8f * std::sin(0.11f * static_cast<float>(k + 3 * f));
            s.in_max[k] = 0.4f * v + 0.05f;
            s.in_min[k] = 0.4f * v - 0.05f;
            s.out_max[k] = v + 0.1f;
            s.out_min[k] = v - 0.1f;
        }
    };
    for (; frame < 80; ++frame) {
        feed(frame);
        b.now += 15;
        b.editor->tick(b.now);
    }
    const int before = b.editor->frames_rendered();
    for (auto _ : state) {
        feed(frame++);
        b.now += 15;
        b.editor->tick(b.now);
    }
    if (b.editor->frames_rendered() - before != static_cast<int>(state.iterations())) {
        state.SkipWithError("not every tick rendered");
    }
    state.counters["width"] = b.editor->model().client_width();
    state.counters["height"] = b.editor->model().client_height();
}

void BM_SpectrogramViewFrame_800x560(benchmark::State& state) { view_frames(state, 1.0f, 1.0f, true); }
void BM_WaveformViewFrame_800x560(benchmark::State& state) { view_frames(state, 1.0f, 1.0f, false); }
void BM_SpectrogramViewFrame_Scale1_3_Host2(benchmark::State& state) { view_frames(state, 1.3f, 2.0f, true); }
void BM_WaveformViewFrame_Scale1_3_Host2(benchmark::State& state) { view_frames(state, 1.3f, 2.0f, false); }

}  // namespace

BENCHMARK(BM_SpectrogramViewFrame_800x560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveformViewFrame_800x560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrogramViewFrame_Scale1_3_Host2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveformViewFrame_Scale1_3_Host2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrame_800x560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrame_Scale1_3_Host1_5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecomposedFrame_800x560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecomposedFrame_Scale1_3_Host1_5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnobDragFrame_800x560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnobDragFrame_Scale1_3_Host1_5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedTick)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
