// Stands in for the native editor: records the entry-point calls, fills its
// own snapshot once at creation as the real window does, and lets a test
// play the window's part (ticks and user actions).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "native_editor.h"

struct NativeEditor {
    void* parent = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    float host_scale = 0.0f;
    void* user_data = nullptr;
    EditorCallbacks callbacks{};
    EditorSnapshot snapshot{};  // zero-filled, kept between calls
};

namespace zive::test {

struct ScaleNotice {
    NativeEditor* editor;
    uint32_t width;
    uint32_t height;
    float host_scale;
};

// Everything the double saw since the last reset.
struct NativeEditorLog {
    std::vector<NativeEditor*> created;  // in creation order; destroyed ones stay listed
    std::vector<NativeEditor*> destroyed;
    std::vector<ScaleNotice> scale_notices;
    std::vector<int> live_at_create;  // double editors alive when each create began
    bool fail_next_create = false;
    // Runs inside native_editor_destroy before the object goes, as the real
    // window's teardown sends its last actions.
    std::function<void(NativeEditor&)> on_destroy;
};

NativeEditorLog& native_log();
void reset_native_log();
// How many double editors exist right now.
int live_native_editors();

// The window's part: one user action followed by its snapshot (no analysis),
// and one timer tick of a visible window.
void user_action(NativeEditor& editor, uint32_t kind, uint32_t index, float value);
void timer_tick(NativeEditor& editor);

}  // namespace zive::test
