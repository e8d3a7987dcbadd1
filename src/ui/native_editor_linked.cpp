/*
 * Fills the win32 table of editor entry points and hands it out by pointer. Creation goes through
 * an adapter that takes the win32 handle out of the parent window; scaling and destruction use the
 * native functions directly.
 */
#include "ui/native_editor_link.h"

namespace zive::ui {
namespace {

NativeEditor* create_in_hwnd(const fw::ParentWindow& parent, uint32_t width, uint32_t height,
                             float host_scale, void* user_data, const EditorCallbacks* callbacks) {
    return native_editor_create(parent.win32, width, height, host_scale, user_data, callbacks);
}

}  // namespace

const NativeEditorEntries* linked_native_editor() noexcept {
    // Static storage keeps the returned pointer valid. The null entries are the descriptor and
    // timer hooks, so callers must test them first.
    static constexpr NativeEditorEntries entries{fw::WindowKind::win32,
                                                 create_in_hwnd,
                                                 native_editor_notify_scale,
                                                 native_editor_destroy,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 0};
    return &entries;
}

}  // namespace zive::ui
