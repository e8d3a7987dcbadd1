// An editor on the headless platform with the fake shell and the recording
// canvas; events are given in design units and converted to client pixels.
#pragma once

#include <memory>

#include "fake_shell.h"
#include "headless_editor.h"
#include "recording_canvas.h"

namespace zive::editor::testing {

struct Harness {
    FakeShell shell;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::unique_ptr<headless::HeadlessEditor> editor;
    int parent = 0;

    // Opens the editor at the size the shell's state asks for.
    void open(float host_scale = 1.0f) {
        const EditorCallbacks callbacks = shell.callbacks();
        const float s = shell.state.ui_scale;
        const bool collapsed = (shell.state.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0;
        const auto w = static_cast<std::uint32_t>(std::lround(800.0f * s));
        const auto h = static_cast<std::uint32_t>(std::lround((collapsed ? 408.0f : 560.0f) * s));
        std::shared_ptr<Journal> j = journal;
        editor = headless::HeadlessEditor::create(&parent, w, h, host_scale, &shell, &callbacks,
                                                  [j](int cw, int ch) { return std::make_unique<RecordingCanvas>(j, cw, ch); });
    }

    EditorModel& model() { return editor->model(); }
    Point client(Point design) const {
        const EditorModel& m = editor->model();
        return {design.x * static_cast<float>(m.client_width()) / design_width,
                design.y * static_cast<float>(m.client_height()) / m.layout().height};
    }
};

}  // namespace zive::editor::testing
