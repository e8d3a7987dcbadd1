// The editor drawn without a window for zive-render: the plug-in's own
// bridge answers its snapshots, so the picture shows what a host would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "headless_editor.h"
#include "render_options.h"
#include "shell/pedal_plugin.h"
#include "ui/bridge_context.h"

namespace zive::render {

class EditorPicture {
public:
    // [main-thread] Turns the plug-in's view record to `view` and opens the
    // editor at `scale` times its size, as a window opened `start_seconds`
    // into the audio. Null, with the reason, when it cannot be drawn.
    static std::unique_ptr<EditorPicture> open(shell::PedalPlugin& plugin, EditorView view, float scale,
                                               double start_seconds, std::string& error);
    ~EditorPicture();
    EditorPicture(const EditorPicture&) = delete;
    EditorPicture& operator=(const EditorPicture&) = delete;

    // [main-thread] Every 15 ms tick the window's timer would have given
    // from the last one up to `seconds` into the audio.
    void advance_to(double seconds);
    // [main-thread] The frame on screen now; null when it failed to draw.
    const editor::headless::Frame* frame();

private:
    class Gui;
    EditorPicture() = default;

    std::unique_ptr<Gui> gui_;
    std::unique_ptr<ui::EditorBridgeContext> context_;
    std::unique_ptr<editor::headless::HeadlessEditor> editor_;
    std::uint64_t next_tick_ms_ = 0;
};

}  // namespace zive::render
