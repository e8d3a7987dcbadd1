/*
 * Shows the plugin's editor in a top-level window with a status strip painted below it. open
 * builds the object and create makes the view, the frame around it and the font, then places the
 * view inside the frame. Mouse, keyboard and close requests only set flags such as mute_toggle_
 * and quit_, so the program's loop acts on them and decides when the window is destroyed. In the
 * other direction show stores a new status and marks the strip for repainting, and paint_strip
 * draws it and records where the mute button lies for the next click.
 */
#include "live_window_win32.h"

#include <algorithm>
#include <cmath>

namespace zive::live {

namespace {

constexpr wchar_t window_class[] = L"VorlixZiveLive";
constexpr DWORD window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // The count includes the terminating null, hence one less; a failed conversion gives 0, which
    // max turns into an empty string.
    std::wstring out(static_cast<std::size_t>(std::max(n, 1) - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

float screen_scale() {
    HDC dc = GetDC(nullptr);
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc != nullptr) ReleaseDC(nullptr, dc);
    // 96 dots per inch is a scale of 1, so 144 gives 1.5. A reading outside 48 to 480 is taken as
    // wrong and gives 1.
    return dpi >= 48 && dpi <= 480 ? static_cast<float>(dpi) / 96.0f : 1.0f;
}

}  // namespace

LiveWindow::LiveWindow(fw::Plugin& plugin)
    : plugin_(plugin), gui_(plugin, [this](std::uint32_t w, std::uint32_t h) { return resize_for_editor(w, h); }) {}

std::unique_ptr<LiveWindow> LiveWindow::open(fw::Plugin& plugin, const std::string& title, std::string& error) {
    std::unique_ptr<LiveWindow> window(new LiveWindow(plugin));
    // Dropping a half-built window is fine at any step: the destructor checks the view, the window
    // and the font one by one.
    if (!window->create(title, error)) return nullptr;
    return window;
}

bool LiveWindow::create(const std::string& title, std::string& error) {
    if (!plugin_.has_view(fw::WindowKind::win32)) {
        error = "this build has no editor to show";
        return false;
    }
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = nullptr;
    wc.lpszClassName = window_class;
    RegisterClassExW(&wc);  // a second window finds it registered

    scale_ = screen_scale();
    // 30 units at scale 1, so 45 pixels at 1.5.
    strip_height_ = static_cast<int>(std::lround(30.0f * scale_));
    view_ = plugin_.create_view(gui_);
    if (!view_) {
        error = "the editor could not be made";
        return false;
    }
    view_->set_scale_factor(scale_);
    const fw::ViewSize size = view_->size();
    editor_width_ = static_cast<int>(size.width);
    editor_height_ = static_cast<int>(size.height);
    RECT r{0, 0, editor_width_, editor_height_ + strip_height_};
    // Grows the wanted client area by the borders and the caption, so that the editor and the
    // strip get their full size.
    AdjustWindowRectEx(&r, window_style, FALSE, 0);
    // The last argument passes this object on to procedure, which picks it up in WM_NCCREATE.
    window_ = CreateWindowExW(0, window_class, wide(title).c_str(), window_style, CW_USEDEFAULT, CW_USEDEFAULT,
                              r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, this);
    if (window_ == nullptr) {
        error = "the window could not be made";
        return false;
    }
    // A negative height asks for the character height, without the extra leading. The font must
    // exist before the window is shown, as UpdateWindow paints the strip at once.
    font_ = CreateFontW(-static_cast<int>(std::lround(12.0f * scale_)), 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                        L"Segoe UI");
    fw::ParentWindow parent;
    parent.kind = fw::WindowKind::win32;
    parent.win32 = window_;
    if (!view_->open(parent)) {
        error = "the editor's window could not open";
        return false;
    }
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    return true;
}

LiveWindow::~LiveWindow() {
    // The view closes while its parent window still exists.
    if (view_) view_->close();
    view_.reset();
    if (window_ != nullptr) {
        // Cuts the link to this object, so messages sent by DestroyWindow go to the default
        // handler and not to an object being destroyed.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (font_ != nullptr) DeleteObject(font_);
}

bool LiveWindow::resize_for_editor(std::uint32_t width, std::uint32_t height) {
    // The editor may ask for a size while it is still being made; without a window the answer is
    // no, and create reads the size itself later.
    if (window_ == nullptr || width == 0 || height == 0) return false;
    editor_width_ = static_cast<int>(width);
    editor_height_ = static_cast<int>(height);
    RECT r{0, 0, editor_width_, editor_height_ + strip_height_};
    AdjustWindowRectEx(&r, window_style, FALSE, 0);
    SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The strip moves with the editor's lower edge, so the whole window is marked for repainting.
    InvalidateRect(window_, nullptr, FALSE);
    return true;
}

bool LiveWindow::take_shortcut(const MSG& message) {
    // The high bit of the key state means Ctrl is held. Letter keys have their capital's code as
    // wParam, whatever the shift state.
    if (message.message != WM_KEYDOWN || (GetKeyState(VK_CONTROL) & 0x8000) == 0) return false;
    if (message.wParam == 'Q') {
        quit_ = true;
        return true;
    }
    if (message.wParam == 'M') {
        mute_toggle_ = true;
        return true;
    }
    return false;
}

// Reports a request once and clears it; a click and a key press between two calls count as one.
bool LiveWindow::take_mute_toggle() noexcept {
    const bool toggle = mute_toggle_;
    mute_toggle_ = false;
    return toggle;
}

void LiveWindow::show(const WindowStatus& status) {
    // An unchanged status costs no repaint, so this can be called on each pass of the loop.
    if (status == status_ || window_ == nullptr) return;
    status_ = status;
    RECT strip{0, editor_height_, editor_width_, editor_height_ + strip_height_};
    InvalidateRect(window_, &strip, FALSE);
}

void LiveWindow::paint_strip(HDC dc) {
    const int top = editor_height_;
    RECT all{0, top, editor_width_, top + strip_height_};
    HBRUSH background = CreateSolidBrush(RGB(0x17, 0x18, 0x1C));
    FillRect(dc, &all, background);
    DeleteObject(background);
    // Selected before the text is measured, because the button's width depends on the font.
    HGDIOBJ old_font = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);

    const std::wstring label = status_.muted ? L"INPUT MUTED \u2014 click or Ctrl+M to play" : L"INPUT LIVE \u2014 Ctrl+M mutes";
    RECT measure{0, 0, 0, 0};
    DrawTextW(dc, label.c_str(), -1, &measure, DT_CALCRECT | DT_SINGLELINE);
    const int pad = static_cast<int>(10 * scale_), dot = static_cast<int>(8 * scale_);
    const int bh = strip_height_ - static_cast<int>(10 * scale_);
    // Kept in a member for the hit test in procedure. At scale 1 with a label 200 pixels wide,
    // left is 8 and right is 8 + 10 + 8 + 7 + 200 + 10 = 243.
    button_ = {static_cast<int>(8 * scale_), top + static_cast<int>(5 * scale_), 0, 0};
    button_.right = button_.left + pad + dot + static_cast<int>(7 * scale_) + measure.right + pad;
    button_.bottom = button_.top + bh;
    HBRUSH pill = CreateSolidBrush(status_.muted ? RGB(0x7A, 0x24, 0x24) : RGB(0x1F, 0x5C, 0x3A));
    HGDIOBJ old_brush = SelectObject(dc, pill);
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    RoundRect(dc, button_.left, button_.top, button_.right, button_.bottom, bh, bh);
    HBRUSH light = CreateSolidBrush(status_.muted ? RGB(0xFF, 0x6B, 0x5E) : RGB(0x5F, 0xE3, 0x9A));
    SelectObject(dc, light);
    const int cx = button_.left + pad, cy = button_.top + bh / 2 - dot / 2;
    Ellipse(dc, cx, cy, cx + dot, cy + dot);
    // The old objects go back first, since a brush must not be deleted while a device context has
    // it selected.
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(pill);
    DeleteObject(light);
    SetTextColor(dc, RGB(0xF2, 0xF2, 0xF2));
    RECT text{cx + dot + static_cast<int>(7 * scale_), button_.top, button_.right, button_.bottom};
    DrawTextW(dc, label.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);

    // Joined as UTF-8, where the two escaped bytes are a middle dot, and converted as a whole by
    // wide.
    const std::string right = status_.audio + (status_.engine.empty() ? "" : "  \xC2\xB7  " + status_.engine);
    SetTextColor(dc, status_.audio_ok ? RGB(0xA9, 0xAD, 0xB8) : RGB(0xE8, 0xB0, 0x4A));
    RECT area{button_.right, top, editor_width_ - static_cast<int>(12 * scale_), top + strip_height_};
    DrawTextW(dc, wide(right).c_str(), -1, &area, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    SelectObject(dc, old_font);
}

LRESULT CALLBACK LiveWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<LiveWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that come before WM_NCCREATE or after the destructor has cleared the pointer have
    // no object to go to.
    if (self == nullptr) return DefWindowProcW(window, message, w, l);
    switch (message) {
    // Leaves the window standing, as the default handler would destroy it here; it goes with its
    // LiveWindow.
    case WM_CLOSE: self->quit_ = true; return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        self->paint_strip(dc);
        EndPaint(window, &ps);
        return 0;
    }
    // Claims the background is done, which avoids flicker: paint_strip fills its own area and the
    // editor covers the rest.
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
        // Through short, so that a position left of or above the client area stays negative.
        POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        if (PtInRect(&self->button_, p)) self->mute_toggle_ = true;
        return 0;
    }
    case WM_DESTROY: self->window_ = nullptr; self->quit_ = true; return 0;
    default: return DefWindowProcW(window, message, w, l);
    }
}

}  // namespace zive::live
