/*
 * Puts the C entry points over a Win32Editor that draws through a Direct2D DcCanvas. Creation
 * hands the window a factory, so Win32Editor::create decides when the canvas is made and then owns
 * the adapter around it. The caller's handle is a heap object that owns the window, and deleting
 * it runs the window's whole teardown.
 */
#include "native_editor_win32.h"

#include <memory>
#include <new>

using zive::editor::Canvas;
using zive::editor::direct2d::DcCanvas;
using zive::editor::win32::DcBackend;
using zive::editor::win32::Win32Editor;

namespace {

// Owns the canvas; the pointers from bind and canvas() are good only as long as the backend lives.
class Direct2DBackend final : public DcBackend {
public:
    explicit Direct2DBackend(std::unique_ptr<DcCanvas> canvas) : canvas_(std::move(canvas)) {}
    Canvas* bind(HDC dc, int width, int height) override {
        return canvas_->bind(dc, width, height) ? canvas_.get() : nullptr;
    }
    void release_device_resources() override { canvas_->release_device_resources(); }
    DcCanvas* canvas() const { return canvas_.get(); }

private:
    std::unique_ptr<DcCanvas> canvas_;
};

}  // namespace

struct NativeEditor {
    std::unique_ptr<Win32Editor> window;
};

namespace zive::editor::win32 {

Win32Editor* window_of(NativeEditor* editor) { return editor != nullptr ? editor->window.get() : nullptr; }

direct2d::DcCanvas* canvas_of(NativeEditor* editor) {
    Win32Editor* w = window_of(editor);
    if (w == nullptr) return nullptr;
    // Gives null when the window was made with some other DcBackend.
    auto* backend = dynamic_cast<Direct2DBackend*>(&w->backend());
    return backend != nullptr ? backend->canvas() : nullptr;
}

}  // namespace zive::editor::win32

extern "C" NativeEditor* native_editor_create(void* parent, uint32_t width, uint32_t height, float host_scale,
                                              void* user_data, const EditorCallbacks* callbacks) {
    // No exception may cross the C boundary. Whatever was built before a throw is freed by its
    // unique_ptr.
    try {
        auto editor = std::make_unique<NativeEditor>();
        editor->window = Win32Editor::create(
            static_cast<HWND>(parent), width, height, host_scale, user_data, callbacks,
            []() -> std::unique_ptr<DcBackend> {
                std::unique_ptr<DcCanvas> canvas = DcCanvas::create();
                if (canvas == nullptr) return nullptr;
                return std::make_unique<Direct2DBackend>(std::move(canvas));
            });
        if (editor->window == nullptr) return nullptr;
        // Ownership passes to the caller, who gives it back through native_editor_destroy.
        return editor.release();
    } catch (...) {
        return nullptr;
    }
}

extern "C" void native_editor_notify_scale(NativeEditor* editor, uint32_t width, uint32_t height, float host_scale) {
    if (editor != nullptr && editor->window != nullptr) editor->window->notify_scale(width, height, host_scale);
}

// Null is fine for delete. Call it on the thread that created the editor, because DestroyWindow
// works only there.
extern "C" void native_editor_destroy(NativeEditor* editor) { delete editor; }
