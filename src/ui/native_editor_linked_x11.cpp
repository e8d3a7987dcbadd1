// The X11 editor behind the seam's opaque handle: the handle the bridge
// keeps is the X11 editor's own pointer, so every entry casts it back.
#include "ui/native_editor_link.h"
#include "x11_editor.h"

namespace zive::ui {
namespace {

X11Editor* x11(NativeEditor* editor) noexcept { return reinterpret_cast<X11Editor*>(editor); }
const X11Editor* x11(const NativeEditor* editor) noexcept {
    return reinterpret_cast<const X11Editor*>(editor);
}

NativeEditor* create(const fw::ParentWindow& parent, uint32_t width, uint32_t height, float host_scale,
                     void* user_data, const EditorCallbacks* callbacks) {
    return reinterpret_cast<NativeEditor*>(
        x11_editor_create(parent.x11, width, height, host_scale, user_data, callbacks));
}
void notify_scale(NativeEditor* editor, uint32_t width, uint32_t height, float host_scale) {
    x11_editor_notify_scale(x11(editor), width, height, host_scale);
}
void destroy(NativeEditor* editor) { x11_editor_destroy(x11(editor)); }
int fd(const NativeEditor* editor) { return x11_editor_fd(x11(editor)); }
void on_fd_ready(NativeEditor* editor) { x11_editor_on_fd_ready(x11(editor)); }
void on_timer(NativeEditor* editor) { x11_editor_on_timer(x11(editor)); }

}  // namespace

const NativeEditorEntries* linked_native_editor() noexcept {
    static constexpr NativeEditorEntries entries{
        fw::WindowKind::x11, create, notify_scale, destroy, fd, on_fd_ready, on_timer, X11_EDITOR_TICK_MS};
    return &entries;
}

}  // namespace zive::ui
