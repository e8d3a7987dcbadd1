// The editor through its real Win32 window: a parent window made by the
// test, the entry points of native_editor.h, synthetic mouse messages, the
// message loop pumped until the timer's ticks did their work, and frames
// captured with WM_PRINTCLIENT into a DIB of the test's own.
#pragma once

#include <windows.h>
#include <windowsx.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "native_editor.h"
#include "native_editor_win32.h"
// The probe table names an expectation `near`, which <windows.h> defines away.
#undef near
#undef far
#include "pixel_probes.h"

namespace zive::editor::testing {

inline void pump_messages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Runs the message loop until `done` holds or `timeout_ms` passed.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 2000) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    while (GetTickCount64() < end) {
        pump_messages();
        if (done()) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    }
    pump_messages();
    return done();
}

inline void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

// A top-level window standing in for the host's plug-in window. One for the
// whole run: without a window manager Wine waits two seconds for every
// visible top-level window that goes away.
class ParentWindow {
public:
    static HWND create(bool visible) {
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"zive test host window";
            return RegisterClassExW(&wc) != 0;
        }();
        (void)registered;
        return CreateWindowExW(0, L"zive test host window", L"host",
                               WS_POPUP | WS_CLIPCHILDREN | (visible ? WS_VISIBLE : 0), 0, 0, 1700, 1300, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    HWND get() const {
        static const HWND shared = create(true);
        return shared;
    }
    int children() const {
        int n = 0;
        EnumChildWindows(
            get(), [](HWND, LPARAM count) -> BOOL { ++*reinterpret_cast<int*>(count); return TRUE; },
            reinterpret_cast<LPARAM>(&n));
        return n;
    }
};

inline bool class_registered() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    return GetClassInfoExW(win32::Win32Editor::instance(), win32::window_class_name, &wc) != 0;
}

// One frame as the window shows it, straight RGB.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB
    probes::Rgb at(int x, int y) const {
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(x)];
        return {static_cast<int>((p >> 16) & 0xFFu), static_cast<int>((p >> 8) & 0xFFu), static_cast<int>(p & 0xFFu)};
    }
};

// Asks the window to print its client area into a DIB that starts magenta,
// so a window that draws nothing shows.
inline Capture print_client(HWND window) {
    Capture c;
    RECT r;
    GetClientRect(window, &r);
    c.width = r.right;
    c.height = r.bottom;
    if (c.width <= 0 || c.height <= 0) return c;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = c.width;
    info.bmiHeader.biHeight = -c.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, dib);
    auto* px = static_cast<std::uint32_t*>(bits);
    const std::size_t n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    std::fill(px, px + n, 0x00FF00FFu);
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    GdiFlush();
    c.pixels.resize(n);
    for (std::size_t i = 0; i < n; ++i) c.pixels[i] = px[i] & 0x00FFFFFFu;
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    return c;
}

// An editor opened through native_editor_create into a parent, answered by
// the fake shell.
struct WindowedEditor {
    FakeShell shell;
    NativeEditor* editor = nullptr;

    // At the size the shell's state asks for.
    bool open(HWND parent, float host_scale = 1.0f) {
        const EditorCallbacks callbacks = shell.callbacks();
        const float s = shell.state.ui_scale;
        const bool collapsed = (shell.state.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0;
        editor = native_editor_create(parent, static_cast<std::uint32_t>(std::lround(800.0f * s)),
                                      static_cast<std::uint32_t>(std::lround((collapsed ? 408.0f : 560.0f) * s)),
                                      host_scale, &shell, &callbacks);
        return editor != nullptr;
    }
    void close() {
        native_editor_destroy(editor);
        editor = nullptr;
    }
    ~WindowedEditor() { close(); }
    WindowedEditor() = default;
    WindowedEditor(const WindowedEditor&) = delete;
    WindowedEditor& operator=(const WindowedEditor&) = delete;

    win32::Win32Editor& window() { return *win32::window_of(editor); }
    HWND hwnd() { return window().window(); }
    SIZE client_size() {
        RECT r;
        GetClientRect(hwnd(), &r);
        return {r.right, r.bottom};
    }
    // A design point in client pixels, packed as a mouse message's lParam.
    LPARAM at(Point design) {
        const SIZE s = client_size();
        const float h = window().model().layout().height;
        const int x = static_cast<int>(std::floor(design.x * static_cast<float>(s.cx) / 1100.0f));
        const int y = static_cast<int>(std::floor(design.y * static_cast<float>(s.cy) / h));
        return MAKELPARAM(x, y);
    }
    LRESULT send(UINT msg, WPARAM wparam, LPARAM lparam) { return SendMessageW(hwnd(), msg, wparam, lparam); }
    Capture capture() { return print_client(hwnd()); }
};

// Writes 0x00RRGGBB rows as a PNG (stored deflate blocks: no compression
// library needed, and any viewer reads it).
inline bool write_png(const std::string& path, const Capture& c) {
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<std::size_t>(c.height) * (1u + 3u * static_cast<std::size_t>(c.width)));
    for (int y = 0; y < c.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < c.width; ++x) {
            const probes::Rgb p = c.at(x, y);
            raw.push_back(static_cast<unsigned char>(p.r));
            raw.push_back(static_cast<unsigned char>(p.g));
            raw.push_back(static_cast<unsigned char>(p.b));
        }
    }
    std::uint32_t crc_table[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t v = n;
        for (int k = 0; k < 8; ++k) v = (v & 1u) ? 0xEDB88320u ^ (v >> 1) : v >> 1;
        crc_table[n] = v;
    }
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto put32 = [](std::vector<unsigned char>& v, std::uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
    };
    const auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
        put32(out, static_cast<std::uint32_t>(data.size()));
        std::vector<unsigned char> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char b : body) crc = crc_table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
        out.insert(out.end(), body.begin(), body.end());
        put32(out, crc ^ 0xFFFFFFFFu);
    };
    std::vector<unsigned char> header;
    put32(header, static_cast<std::uint32_t>(c.width));
    put32(header, static_cast<std::uint32_t>(c.height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    chunk("IHDR", header);
    std::vector<unsigned char> z = {0x78, 0x01};
    std::uint32_t a = 1, b = 0;
    for (unsigned char v : raw) {
        a = (a + v) % 65521u;
        b = (b + a) % 65521u;
    }
    for (std::size_t i = 0; i < raw.size() || i == 0; i += 65535) {
        const std::size_t len = std::min<std::size_t>(65535, raw.size() - i);
        z.push_back(i + len >= raw.size() ? 1 : 0);
        z.push_back(static_cast<unsigned char>(len & 0xFF));
        z.push_back(static_cast<unsigned char>(len >> 8));
        z.push_back(static_cast<unsigned char>(~len & 0xFF));
        z.push_back(static_cast<unsigned char>((~len >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(i),
                 raw.begin() + static_cast<std::ptrdiff_t>(i + len));
        if (raw.empty()) break;
    }
    put32(z, (b << 16) | a);
    chunk("IDAT", z);
    chunk("IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace zive::editor::testing
