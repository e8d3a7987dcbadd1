// The entry points of the editor in Linux hosts: the X11 window drawn with
// Cairo. Nothing unwinds into the host.
#include "x11_editor.h"

#include <memory>

#include "cairo_canvas.h"
#include "x11_window.h"

// Every handle given out holds a window: creation fails rather than return an empty one, so the
// calls below test only the handle.
struct X11Editor {
    std::unique_ptr<zive::editor::x11::X11Window> window;
};

extern "C" {

X11Editor* x11_editor_create(uint64_t parent, uint32_t width, uint32_t height, float host_scale, void* user_data,
                             const EditorCallbacks* callbacks) {
    try {
        auto editor = std::make_unique<X11Editor>();
        // The factory is kept and called again whenever the window outgrows its buffer or a failed
        // frame dropped the canvas.
        editor->window = zive::editor::x11::X11Window::create(
            static_cast<unsigned long>(parent), width, height, host_scale, user_data, callbacks,
            [](int w, int h) { return zive::editor::cairo::create_canvas(w, h); });
        if (editor->window == nullptr) return nullptr;
        return editor.release();
    } catch (...) {
        return nullptr;
    }
}

void x11_editor_notify_scale(X11Editor* editor, uint32_t width, uint32_t height, float host_scale) {
    if (editor == nullptr) return;
    try {
        // Off the owner thread this only stores one packed value, so of several quick changes the
        // last one wins.
        editor->window->notify_scale(width, height, host_scale);
    } catch (...) {
    }
}

void x11_editor_destroy(X11Editor* editor) {
    try {
        // The window's destructor ends gestures before it closes the connection.
        delete editor;
    } catch (...) {
    }
}

// The descriptor outlives a window destroyed by the host, because the connection closes only with
// the editor.
int x11_editor_fd(const X11Editor* editor) { return editor != nullptr ? editor->window->fd() : -1; }

void x11_editor_on_fd_ready(X11Editor* editor) {
    if (editor == nullptr) return;
    try {
        editor->window->on_fd_ready();
    } catch (...) {
    }
}

void x11_editor_on_timer(X11Editor* editor) {
    if (editor == nullptr) return;
    try {
        // A tick also drains queued events, since it finishes with the on_fd_ready() work.
        editor->window->on_timer();
    } catch (...) {
    }
}

uint64_t x11_editor_window(const X11Editor* editor) {
    return editor != nullptr ? static_cast<uint64_t>(editor->window->window()) : 0;
}

}  // extern "C"
