// The native editor this build links, if any. One of three libraries defines
// linked_native_editor: zive_native_editor_linked, which hands out the
// native editor's own entry points (from the library linked beside it, Win32
// windows), zive_native_editor_linked_x11 (the X11 editor, driven by the
// host's run loop), or zive_native_editor_none for builds and platforms
// without one. CMake picks per program; nothing is decided by the
// preprocessor.
#pragma once

#include <cstdint>

#include "framework/plugin_view.h"
#include "native_editor.h"

namespace zive::ui {

struct NativeEditorEntries {
    fw::WindowKind kind;  // the parent windows it opens in
    // parent.win32 or parent.x11, as kind says.
    NativeEditor* (*create)(const fw::ParentWindow& parent, uint32_t width, uint32_t height,
                            float host_scale, void* user_data, const EditorCallbacks* callbacks);
    void (*notify_scale)(NativeEditor* editor, uint32_t width, uint32_t height, float host_scale);
    void (*destroy)(NativeEditor* editor);
    // The host's run loop, for an editor without a thread of its own; all
    // null for one that has (Win32).
    int (*fd)(const NativeEditor* editor);
    void (*on_fd_ready)(NativeEditor* editor);
    void (*on_timer)(NativeEditor* editor);
    uint32_t timer_period_ms;
};

// [thread-safe] Null when no native editor is linked.
const NativeEditorEntries* linked_native_editor() noexcept;

}  // namespace zive::ui
