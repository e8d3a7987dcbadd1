// The view panel: its static frame (part of the cached background) and its
// live contents, drawn on every frame between the background and the knobs.
#pragma once

#include <memory>

#include "canvas.h"
#include "layout.h"
#include "native_editor.h"
#include "spectrogram_image.h"

namespace zive::editor {

struct Fonts;

// What the panel keeps between frames.
struct ViewPanelState {
    // Waveform presence (trace glow), 0..1; fades by 0.86 per tick once the
    // scope reports silence.
    float trace_glow = 0.0f;
    // The spectrogram picture; its device bitmap goes with the render target.
    LumoraImage lumora;

    void release_device_resources() { lumora.release_device_resources(); }
};

struct ViewPanelFrame {
    const EditorSnapshot& snapshot;
    const EditorLayout& layout;
    const Fonts& fonts;
    Point hover;       // design units, (-1, -1) when none
    bool advance;      // the picture may move on by one step this frame
};

void draw_panel_frame(Canvas& canvas, const Rect& panel);
// Everything on the panel but its frame: the view's content (clipped to the
// panel), the status dot, the title, the IN/OUT block and, while expanded,
// the control row and the round buttons. Advances the spectrogram picture
// when the frame says so; the canvas's transform gives its pixel scale.
void draw_view_panel(Canvas& canvas, ViewPanelState& state, const ViewPanelFrame& frame);

// The two traces in `plot`, shrunk and faded by `presence`; nothing at
// presence 0.005 or less.
void draw_waveform_traces(Canvas& canvas, const Rect& plot, const EditorSnapshot& snapshot, bool collapsed,
                          float presence);
// Frequency grid, its labels, the centre line, the outline and the axis
// labels over the spectrogram's plot.
void draw_lumora_overlay(Canvas& canvas, const Fonts& fonts, const Rect& plot, int focus_index);

// Where the spectrogram's bands go inside the panel.
Rect lumora_plot_rect(const EditorLayout& layout);
// The x of a frequency on the spectrogram's logarithmic axis (20 Hz to 20 kHz).
float lumora_frequency_x(const Rect& plot, float hertz);

// The tick's view rules: the trace glow after this tick, and whether the
// panel's contents need a new frame.
float next_trace_glow(const EditorSnapshot& snapshot, float previous);
bool view_update_needed(const EditorSnapshot& snapshot, const ViewPanelState& state, float previous_glow,
                        float glow);

}  // namespace zive::editor
