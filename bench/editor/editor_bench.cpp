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

}  // namespace

BENCHMARK(BM_FullFrame_800x560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrame_Scale1_3_Host1_5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecomposedFrame_800x560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecomposedFrame_Scale1_3_Host1_5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnobDragFrame_800x560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnobDragFrame_Scale1_3_Host1_5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedTick)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
