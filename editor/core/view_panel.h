// The view panel: its static frame (part of the cached background) and its
// live contents, drawn on every frame between the background and the knobs.
#pragma once

#include <memory>

#include "canvas.h"
#include "layout.h"
#include "native_editor.h"

namespace zive::editor {

struct Fonts;

// What the panel keeps between frames.
struct ViewPanelState {
    // Waveform presence (trace glow), 0..1; fades by 0.86 per tick once the
    // scope reports silence.
    float trace_glow = 0.0f;
    // Fading steps of the spectrogram picture since its last new frame; at
    // 36 the picture is gone and nothing more is done.
    int lumora_fade_steps = 36;
    // Device copy of the spectrogram picture; released with the render target.
    std::unique_ptr<Bitmap> lumora_bitmap;

    void release_device_resources() { lumora_bitmap.reset(); }
};

struct ViewPanelFrame {
    const EditorSnapshot& snapshot;
    const EditorLayout& layout;
    const Fonts& fonts;
    Point hover;       // design units, (-1, -1) when none
    bool advance;      // the picture may move on by one step this frame
};

void draw_panel_frame(Canvas& canvas, const Rect& panel);
void draw_view_panel(Canvas& canvas, ViewPanelState& state, const ViewPanelFrame& frame);

// The tick's view rules: the trace glow after this tick, and whether the
// panel's contents need a new frame.
float next_trace_glow(const EditorSnapshot& snapshot, float previous);
bool view_update_needed(const EditorSnapshot& snapshot, const ViewPanelState& state, float previous_glow,
                        float glow);

}  // namespace zive::editor
