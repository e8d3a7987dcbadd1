// The native editor this build links, if any. One of two libraries defines
// linked_native_editor: zive_native_editor_linked, which hands out the
// native editor's own entry points (from the library linked beside it), or
// zive_native_editor_none for builds and platforms without one. CMake picks
// per program; nothing is decided by the preprocessor.
#pragma once

#include <cstdint>

#include "native_editor.h"

namespace zive::ui {

struct NativeEditorEntries {
    NativeEditor* (*create)(void* parent, uint32_t width, uint32_t height, float host_scale,
                            void* user_data, const EditorCallbacks* callbacks);
    void (*notify_scale)(NativeEditor* editor, uint32_t width, uint32_t height, float host_scale);
    void (*destroy)(NativeEditor* editor);
};

// [thread-safe] Null when no native editor is linked.
const NativeEditorEntries* linked_native_editor() noexcept;

}  // namespace zive::ui
