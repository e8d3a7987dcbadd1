// The editor as a Win32 child window: window class and procedure, the
// thread-pool timer, the GDI back buffer and the paint loop. Drawing goes
// through a backend that binds a canvas to the back buffer's device context.
//
// Everything here runs on the thread that created the window ([main-thread])
// unless marked otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "editor_model.h"
#include "native_editor.h"

namespace zive::editor::win32 {

// The tick the timer posts; WM_EDITOR_RESIZE is WM_APP + 1.
inline constexpr UINT WM_EDITOR_TICK = WM_APP + 2;
inline constexpr wchar_t window_class_name[] = L"VORLIX.NativeEditor.018";
inline constexpr UINT tick_period_ms = 15;

// The drawing backend as the window sees it.
class DcBackend {
public:
    virtual ~DcBackend() = default;
    // A canvas drawing into dc at (0, 0, width, height), or null when the
    // render target cannot be made or bound.
    virtual Canvas* bind(HDC dc, int width, int height) = 0;
    // Drops the render target and all that belongs to it.
    virtual void release_device_resources() = 0;
};

// Makes the backend (its factories); null on failure.
using BackendFactory = std::function<std::unique_ptr<DcBackend>()>;

class Win32Editor : public PlatformServices {
public:
    // As native_editor_create. Null on any failure (bad size or scale, null
    // parent or callbacks, a backend that cannot be made, class
    // registration, window or timer creation), with nothing left behind.
    static std::unique_ptr<Win32Editor> create(HWND parent, std::uint32_t width, std::uint32_t height,
                                               float host_scale, void* user_data, const EditorCallbacks* callbacks,
                                               const BackendFactory& backend);
    // Destroys the window (timer stopped, open gestures ended), releases the
    // class and every resource. No callback runs after it returns.
    ~Win32Editor() override;
    Win32Editor(const Win32Editor&) = delete;
    Win32Editor& operator=(const Win32Editor&) = delete;

    // [thread-safe] Posts WM_EDITOR_RESIZE when the window exists.
    void notify_scale(std::uint32_t width, std::uint32_t height, float host_scale);

    HWND window() const { return hwnd_; }
    EditorModel& model() { return model_; }
    DcBackend& backend() { return *backend_; }
    // Frames rendered into the back buffer, and frames that failed.
    int frames_rendered() const { return frames_rendered_; }
    int frames_failed() const { return frames_failed_; }
    // Size of the back buffer's DIB (it never shrinks).
    SIZE back_buffer_size() const { return {dib_width_, dib_height_}; }
    // The module instance the window class is registered for.
    static HINSTANCE instance();

    // PlatformServices
    void capture_mouse() override;
    void release_mouse() override;
    void track_mouse_leave() override;
    void invalidate() override;
    void redraw_now() override;
    bool set_client_size(int width, int height) override;
    bool window_visible() const override;
    void open_url(std::string_view url) override;

protected:
    Win32Editor(const EditorCallbacks& callbacks, void* user_data, float host_scale);

private:
    bool create_window(HWND parent, std::uint32_t width, std::uint32_t height);
    void destroy();
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);
    static void CALLBACK on_timer(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER);
    void stop_timer();

    void present(HDC dc, const RECT& r);
    bool render(int width, int height);
    bool ensure_back_buffer(int width, int height);
    void release_back_buffer();
    void recover();
    Point to_model(POINT client) const;
    float screen_x(POINT client) const;

    EditorModel model_;
    std::unique_ptr<DcBackend> backend_;
    HWND hwnd_ = nullptr;
    std::atomic<HWND> timer_hwnd_{nullptr};
    std::atomic<bool> tick_pending_{false};
    PTP_TIMER timer_ = nullptr;
    bool holds_class_ = false;

    // Back buffer: memory DC with a 32-bit top-down DIB section.
    HDC memory_dc_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ first_bitmap_ = nullptr;
    int dib_width_ = 0;
    int dib_height_ = 0;
    int rendered_width_ = 0;
    int rendered_height_ = 0;

    int frames_rendered_ = 0;
    int frames_failed_ = 0;
};

}  // namespace zive::editor::win32
