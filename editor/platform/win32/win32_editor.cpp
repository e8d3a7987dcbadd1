/*
 * Hosts an EditorModel in a child window and keeps its frames in a GDI back buffer. A thread-pool
 * timer posts ticks, and window_proc passes them to handle together with input and paint messages.
 * present has render bring the back buffer up to date, with the backend bound to memory_dc_, then
 * copies the requested part to the window. rendered_width_ and rendered_height_ are nonzero only
 * while the buffer holds a good frame. The timer callback and notify_scale may run on other
 * threads, so they read the atomic timer_hwnd_ and post messages instead of touching the model.
 */
#include "win32_editor.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace zive::editor::win32 {

namespace {

// The window class is registered by the first live editor and unregistered
// by the last; both under this lock, which guards the count too.
std::mutex class_lock;
// Counts editors, not windows: it goes up before the window is made, and destroy takes it down
// even when creation failed halfway.
int class_holders = 0;

constexpr COLORREF failed_fill = RGB(23, 23, 25);

// Puts the old brush colour back, so the caller's device context is left as it was. The stock
// brush needs no deletion.
void fill_background(HDC dc, const RECT& r) {
    const COLORREF old = SetDCBrushColor(dc, failed_fill);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    SetDCBrushColor(dc, old);
}

LPCWSTR cursor_id(Cursor c) {
    switch (c) {
    case Cursor::hand: return IDC_HAND;
    case Cursor::resize_vertical: return IDC_SIZENS;
    case Cursor::resize_diagonal: return IDC_SIZENWSE;
    case Cursor::arrow: break;
    }
    return IDC_ARROW;
}

bool size_ok(long w, long h) { return w >= 1 && h >= 1 && w <= 0x7FFF && h <= 0x7FFF; }

// Only the address matters: it lies inside the module that holds this code, which need not be the
// process's executable.
const char module_anchor = 0;

}  // namespace

HINSTANCE Win32Editor::instance() {
    HMODULE module = nullptr;
    // With the reference count unchanged, the handle needs no FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_anchor), &module);
    return module;
}

Win32Editor::Win32Editor(const EditorCallbacks& callbacks, void* user_data, float host_scale)
    : model_(callbacks, user_data, host_scale) {}

std::unique_ptr<Win32Editor> Win32Editor::create(HWND parent, std::uint32_t width, std::uint32_t height,
                                                 float host_scale, void* user_data,
                                                 const EditorCallbacks* callbacks, const BackendFactory& backend) {
    if (parent == nullptr || callbacks == nullptr || width == 0 || height == 0 || width > 0xFFFF ||
        height > 0xFFFF || !std::isfinite(host_scale) || !(host_scale > 0.0f)) {
        return nullptr;
    }
    // A width of 400 at scale 1.5 gives 600 and passes; 30000 at 1.5 gives 45000 and is refused,
    // as is 1 at 0.4, which rounds to 0.
    if (!size_ok(std::lroundf(static_cast<float>(width) * host_scale),
                 std::lroundf(static_cast<float>(height) * host_scale))) {
        return nullptr;
    }
    std::unique_ptr<Win32Editor> editor(new Win32Editor(*callbacks, user_data, host_scale));
    if (backend) editor->backend_ = backend();
    if (editor->backend_ == nullptr) return nullptr;
    if (!editor->create_window(parent, width, height)) return nullptr; // the destructor undoes the rest
    return editor;
}

bool Win32Editor::create_window(HWND parent, std::uint32_t width, std::uint32_t height) {
    {
        // The check, the registration and the count share one lock; otherwise two threads could
        // both see zero and the second registration would fail.
        std::lock_guard<std::mutex> lock(class_lock);
        if (class_holders == 0) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            // Without this style the second press of a double click would arrive as a plain
            // WM_LBUTTONDOWN.
            wc.style = CS_DBLCLKS;
            wc.lpfnWndProc = &Win32Editor::window_proc;
            wc.hInstance = instance();
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            wc.hbrBackground = nullptr;
            wc.lpszClassName = window_class_name;
            if (RegisterClassExW(&wc) == 0) return false;
        }
        ++class_holders;
        holds_class_ = true;
    }

    // ui_scale and the flags are known before the first paint.
    model_.read_first_snapshot();

    const float k = model_.host_scale();
    const int w = static_cast<int>(std::lroundf(static_cast<float>(width) * k));
    const int h = static_cast<int>(std::lroundf(static_cast<float>(height) * k));
    // Messages sent from inside CreateWindowExW already reach handle, so the model gets its size
    // first.
    model_.set_client_size(w, h);

    // The last argument comes back in WM_NCCREATE, where window_proc stores it and sets hwnd_.
    if (CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY, window_class_name, L"",
                        WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, w, h, parent, nullptr, instance(),
                        this) == nullptr) {
        return false;
    }
    model_.attach(this);
    // Set before the timer starts, so the first callback finds its target.
    timer_hwnd_.store(hwnd_);

    timer_ = CreateThreadpoolTimer(&Win32Editor::on_timer, this, nullptr);
    if (timer_ == nullptr) return false;
    ULARGE_INTEGER due;
    // A negative due time counts from now: -15 * 10000 is -150000 units, or 15 ms. The cast to a
    // signed type comes before the minus, since tick_period_ms is unsigned.
    due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(tick_period_ms) * 10000); // relative, 100 ns
    FILETIME due_time{due.LowPart, due.HighPart};
    SetThreadpoolTimer(timer_, &due_time, tick_period_ms, 0);

    // Shown last, so a creation that fails never puts a window on screen.
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    return true;
}

Win32Editor::~Win32Editor() { destroy(); }

// Also runs on a half-built editor, so each step checks what exists. DestroyWindow handles
// WM_DESTROY and WM_NCDESTROY before it returns. The class can be unregistered only once its last
// window is gone, and the render target is released before the device context it was bound to.
void Win32Editor::destroy() {
    // WM_DESTROY stops the timer and ends the open gestures.
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    stop_timer(); // a window the parent took down already stopped it
    model_.attach(nullptr);
    if (holds_class_) {
        std::lock_guard<std::mutex> lock(class_lock);
        if (--class_holders == 0) UnregisterClassW(window_class_name, instance());
        holds_class_ = false;
    }
    model_.release_device_resources();
    if (backend_ != nullptr) backend_->release_device_resources();
    release_back_buffer();
    backend_.reset();
}

// Reads the atomic handle, not hwnd_, because the caller may be on another thread. Without a
// window the call is dropped.
void Win32Editor::notify_scale(std::uint32_t width, std::uint32_t height, float host_scale) {
    const HWND target = timer_hwnd_.load();
    if (target == nullptr || !std::isfinite(host_scale) || !(host_scale > 0.0f)) return;
    // Height goes in the high word and width in the low: 800 x 600 packs to 0x02580320. A scale of
    // 1.25 travels as 12500, so four decimals survive.
    const WPARAM packed = ((static_cast<WPARAM>(height) & 0xFFFFu) << 16) | (static_cast<WPARAM>(width) & 0xFFFFu);
    PostMessageW(target, WM_EDITOR_RESIZE, packed, static_cast<LPARAM>(std::lroundf(host_scale * 10000.0f)));
}

// Runs on a pool thread and touches only the two atomics; the work itself happens in
// WM_EDITOR_TICK.
void CALLBACK Win32Editor::on_timer(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER) {
    auto* self = static_cast<Win32Editor*>(context);
    const HWND target = self->timer_hwnd_.load();
    if (target == nullptr) return;
    // One tick queued at most: ticks falling due meanwhile are dropped.
    if (self->tick_pending_.exchange(true)) return;
    // If the post fails, no message will come to clear the flag, and every later tick would be
    // dropped.
    if (!PostMessageW(target, WM_EDITOR_TICK, 0, 0)) self->tick_pending_.store(false);
}

// The order matters: clear the target, disarm, wait for callbacks already running, then close.
// After the wait no callback can still use this object. The callback only posts and never waits
// for this thread, so the wait cannot deadlock. A second call stops at the null timer_.
void Win32Editor::stop_timer() {
    timer_hwnd_.store(nullptr);
    if (timer_ == nullptr) return;
    SetThreadpoolTimer(timer_, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer_, TRUE);
    CloseThreadpoolTimer(timer_);
    timer_ = nullptr;
}

LRESULT CALLBACK Win32Editor::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<Win32Editor*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->hwnd_ = hwnd;
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    auto* self = reinterpret_cast<Win32Editor*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // True before WM_NCCREATE has stored the pointer and after WM_NCDESTROY has cleared it.
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
    try {
        return self->handle(msg, wparam, lparam);
    } catch (...) {
        // Nothing may unwind into the system's dispatcher.
        return 0;
    }
}

LRESULT Win32Editor::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
    const std::uint64_t now = GetTickCount64();
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint validates the update region; without it WM_PAINT would keep coming back.
        HDC dc = BeginPaint(hwnd_, &ps);
        if (dc != nullptr && !IsRectEmpty(&ps.rcPaint)) present(dc, ps.rcPaint);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    // Claims the erase is done, so the old picture stays until the new one is copied over it and
    // nothing flickers.
    case WM_ERASEBKGND: return 1;
    // Draws the whole client area into the device context the sender supplies.
    case WM_PRINTCLIENT: {
        RECT r;
        GetClientRect(hwnd_, &r);
        present(reinterpret_cast<HDC>(wparam), r);
        return 0;
    }
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_SETCURSOR:
        // The message carries no position, so the cursor is asked for it. Other hit areas get the
        // default cursor handling.
        if (LOWORD(lparam) == HTCLIENT) {
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(hwnd_, &p);
            const Cursor c = model_.cursor_at(to_model(p));
            SetCursor(LoadCursorW(nullptr, cursor_id(c)));
            return TRUE;
        }
        break;
    case WM_MOUSEMOVE: {
        // The signed macros matter under mouse capture, when the pointer can be left of or above
        // the window: LOWORD would turn -5 into 65531.
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        model_.mouse_move(to_model(p), screen_x(p), now);
        return 0;
    }
    case WM_MOUSELEAVE: model_.mouse_leave(); return 0;
    // A double click's second press replaces WM_LBUTTONDOWN, so both messages count as presses and
    // a flag tells them apart.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        model_.left_press(to_model(p), screen_x(p), msg == WM_LBUTTONDBLCLK, now);
        return 0;
    }
    case WM_LBUTTONUP: model_.left_release(to_model({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}), now); return 0;
    case WM_RBUTTONUP: model_.right_release(to_model({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}), now); return 0;
    case WM_MOUSEWHEEL: {
        // Wheel messages carry screen coordinates, unlike the button messages.
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ScreenToClient(hwnd_, &p);
        model_.wheel(to_model(p), GET_WHEEL_DELTA_WPARAM(wparam), now);
        return 0;
    }
    case WM_CONTEXTMENU:
        // Both coordinates are -1 when the menu was asked for by keyboard. Mouse requests end here
        // too, as DefWindowProc would pass them on to the parent.
        if (GET_X_LPARAM(lparam) == -1 && GET_Y_LPARAM(lparam) == -1) model_.keyboard_context_menu(now);
        return 0;
    case WM_CANCELMODE:
        model_.cancel_mode(now);
        // ReleaseCapture sends WM_CAPTURECHANGED, so cancel_mode can run twice for one cancel.
        if (GetCapture() == hwnd_) ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED: model_.cancel_mode(now); return 0;
    case WM_EDITOR_RESIZE: {
        const float k = static_cast<float>(lparam) / 10000.0f;
        // A scale below 0.00005 was rounded to 0 when packed and is ignored here.
        if (k > 0.0f) {
            model_.host_scale_message(static_cast<std::uint32_t>(wparam & 0xFFFFu),
                                      static_cast<std::uint32_t>((wparam >> 16) & 0xFFFFu), k);
        }
        return 0;
    }
    case WM_EDITOR_TICK:
        model_.tick(now);
        // Without RDW_INVALIDATE this paints only what is already marked invalid, unlike
        // redraw_now.
        if (model_.needs_render()) RedrawWindow(hwnd_, nullptr, nullptr, RDW_UPDATENOW | RDW_NOERASE);
        // Cleared after the paint, so a slow frame drops ticks instead of piling them up.
        tick_pending_.store(false);
        return 0;
    // Arrives whether destroy or the parent ends the window. hwnd_ is still valid, so the model
    // can release the mouse during shutdown.
    case WM_DESTROY:
        stop_timer();
        model_.shutdown(now);
        return 0;
    // The window's last message. With hwnd_ null, later platform calls leave the window alone and
    // destroy skips DestroyWindow; the copy serves the final default call.
    case WM_NCDESTROY: {
        HWND h = hwnd_;
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        return DefWindowProcW(h, msg, wparam, lparam);
    }
    default: break;
    }
    return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

Point Win32Editor::to_model(POINT client) const {
    // The frame stretches over the client area the window really has (a
    // host may have resized it); the model maps points through the size the
    // editor gave the window, so points are carried over to that size.
    Point p{static_cast<float>(client.x), static_cast<float>(client.y)};
    RECT r;
    // With a model width of 600 in a window 1200 wide, x 300 becomes 150. Sizes of 0 or 1 leave
    // the point unscaled, which also rules out a division by zero.
    if (GetClientRect(hwnd_, &r) && r.right > 1 && r.bottom > 1) {
        p.x *= static_cast<float>(model_.client_width()) / static_cast<float>(r.right);
        p.y *= static_cast<float>(model_.client_height()) / static_cast<float>(r.bottom);
    }
    return p;
}

float Win32Editor::screen_x(POINT client) const {
    ClientToScreen(hwnd_, &client);
    return static_cast<float>(client.x);
}

// Renders for the window's real client size but copies only r. If the render or the copy fails, r
// gets the plain fill colour instead.
void Win32Editor::present(HDC dc, const RECT& r) {
    RECT client;
    GetClientRect(hwnd_, &client);
    const bool shown = render(client.right - client.left, client.bottom - client.top) &&
                       BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory_dc_, r.left, r.top,
                              SRCCOPY);
    if (!shown) fill_background(dc, r);
}

bool Win32Editor::render(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    if (!model_.needs_render() && rendered_width_ == width && rendered_height_ == height) return true;
    // Cleared first, so every failure below leaves the buffer marked as holding no frame.
    rendered_width_ = 0;
    rendered_height_ = 0;
    model_.mark_dirty();
    if (!ensure_back_buffer(width, height)) {
        ++frames_failed_;
        return false;
    }
    // Bound for each frame, after ensure_back_buffer, which may have put a new bitmap into
    // memory_dc_.
    Canvas* canvas = backend_->bind(memory_dc_, width, height);
    if (canvas == nullptr || !model_.paint(*canvas, width, height)) {
        ++frames_failed_;
        recover();
        return false;
    }
    // Finishes GDI calls still batched on this thread, so the bitmap is complete before it counts
    // as rendered.
    GdiFlush();
    ++frames_rendered_;
    rendered_width_ = width;
    rendered_height_ = height;
    return true;
}

void Win32Editor::recover() {
    // Everything made on the render target goes with it; the model stays
    // dirty, so the next paint starts from scratch.
    model_.release_device_resources();
    backend_->release_device_resources();
}

// Each side only grows: an 800 x 600 buffer asked for 700 x 900 becomes 800 x 900. If the new
// bitmap cannot be made, the old one stays selected and its size still holds.
bool Win32Editor::ensure_back_buffer(int width, int height) {
    if (dib_ != nullptr && dib_width_ >= width && dib_height_ >= height) return true;
    if (memory_dc_ == nullptr) {
        memory_dc_ = CreateCompatibleDC(nullptr);
        if (memory_dc_ == nullptr) return false;
    }
    const int w = std::max(dib_width_, width);
    const int h = std::max(dib_height_, height);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory_dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib == nullptr) return false;
    // Selecting the new bitmap frees the old one for DeleteObject, which fails on a selected
    // bitmap. The context's own first bitmap is kept for release_back_buffer.
    HGDIOBJ previous = SelectObject(memory_dc_, dib);
    if (first_bitmap_ == nullptr) first_bitmap_ = previous;
    if (dib_ != nullptr) DeleteObject(dib_);
    dib_ = dib;
    dib_width_ = w;
    dib_height_ = h;
    return true;
}

// Puts the original bitmap back so that dib_ can be deleted, then drops the context. The null
// checks allow a call when nothing was ever painted.
void Win32Editor::release_back_buffer() {
    if (memory_dc_ != nullptr && first_bitmap_ != nullptr) SelectObject(memory_dc_, first_bitmap_);
    if (dib_ != nullptr) DeleteObject(dib_);
    if (memory_dc_ != nullptr) DeleteDC(memory_dc_);
    memory_dc_ = nullptr;
    dib_ = nullptr;
    first_bitmap_ = nullptr;
    dib_width_ = 0;
    dib_height_ = 0;
    rendered_width_ = 0;
    rendered_height_ = 0;
}

// PlatformServices

void Win32Editor::capture_mouse() {
    if (hwnd_ != nullptr) SetCapture(hwnd_);
}

void Win32Editor::release_mouse() {
    // WM_CAPTURECHANGED is sent before ReleaseCapture returns, so cancel_mode runs inside
    // whichever model call asked for the release.
    if (hwnd_ != nullptr && GetCapture() == hwnd_) ReleaseCapture();
}

void Win32Editor::track_mouse_leave() {
    if (hwnd_ == nullptr) return;
    // The request is good for one WM_MOUSELEAVE and must be made again after it.
    TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd_, 0};
    TrackMouseEvent(&t);
}

void Win32Editor::invalidate() {
    // Only marks the window for a later WM_PAINT; redraw_now paints before it returns.
    if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
}

void Win32Editor::redraw_now() {
    if (hwnd_ != nullptr) RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOERASE);
}

// Renders at the new size before the window changes, so the frame is ready when it does. The
// model's size is taken as the old one, so the model must record the new size only after this
// call.
bool Win32Editor::set_client_size(int width, int height) {
    if (hwnd_ == nullptr || width < 1 || height < 1) return false;
    const int current_w = model_.client_width();
    const int current_h = model_.client_height();
    const bool shrinks = width < current_w || height < current_h;
    model_.mark_dirty();
    // The buffer must cover both sizes. Going from 800 x 600 to 600 x 450 fills the strips right
    // of 600 and below 450, then copies all 800 x 600 while the window is still large.
    if (shrinks && dib_ != nullptr && dib_width_ >= std::max(width, current_w) &&
        dib_height_ >= std::max(height, current_h)) {
        // What the window gives up shows background, not stale pixels.
        if (render(width, height)) {
            if (current_w > width) fill_background(memory_dc_, {width, 0, current_w, current_h});
            if (current_h > height) fill_background(memory_dc_, {0, height, current_w, current_h});
            if (HDC dc = GetDC(hwnd_)) {
                BitBlt(dc, 0, 0, current_w, current_h, memory_dc_, 0, 0, SRCCOPY);
                ReleaseDC(hwnd_, dc);
            }
        }
    } else {
        render(width, height);
    }
    return SetWindowPos(hwnd_, nullptr, 0, 0, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOCOPYBITS) != 0;
}

// IsWindowVisible is also false when a parent window is hidden.
bool Win32Editor::window_visible() const { return hwnd_ != nullptr && IsWindowVisible(hwnd_) != 0; }

void Win32Editor::open_url(std::string_view url) {
    if (url.empty()) return;
    // The first call only measures. The length is passed because a string_view need not end in a
    // null; the wstring adds the one ShellExecuteW needs.
    const int n = MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), nullptr, 0);
    if (n <= 0) return;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), wide.data(), n);
    ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace zive::editor::win32
