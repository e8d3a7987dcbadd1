#include "ui/native_editor_link.h"

namespace zive::ui {

const NativeEditorEntries* linked_native_editor() noexcept {
    static constexpr NativeEditorEntries entries{native_editor_create, native_editor_notify_scale,
                                                 native_editor_destroy};
    return &entries;
}

}  // namespace zive::ui
