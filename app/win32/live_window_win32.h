// zive-live's window on Windows: a top-level window holding the plug-in's
// Win32 editor (its own timer posts the ticks; the program's message loop
// delivers them) above a status strip that shows and toggles the input
// mute. Ctrl+Q or closing the window quits; Ctrl+M or the strip's button
// toggles the mute.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "framework/plugin.h"
#include "framework/plugin_view.h"
#include "live/gui_context.h"
#include "live/window_status.h"

namespace zive::live {

class LiveWindow {
public:
    // [main-thread] Null, with the reason, when the window or the editor
    // cannot open.
    static std::unique_ptr<LiveWindow> open(fw::Plugin& plugin, const std::string& title, std::string& error);
    ~LiveWindow();
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;

    // [main-thread] The program's shortcuts, looked at before a message is
    // dispatched (the editor's window has the keyboard focus). True when
    // the message was one of them.
    bool take_shortcut(const MSG& message);

    bool quit_requested() const noexcept { return quit_; }
    bool take_mute_toggle() noexcept;
    void show(const WindowStatus& status);
    HWND window() const noexcept { return window_; }

private:
    explicit LiveWindow(fw::Plugin& plugin);
    bool create(const std::string& title, std::string& error);
    bool resize_for_editor(std::uint32_t width, std::uint32_t height);
    void paint_strip(HDC dc);
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);

    fw::Plugin& plugin_;
    LiveGuiContext gui_;
    std::unique_ptr<fw::PluginView> view_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    float scale_ = 1.0f;
    int editor_width_ = 0, editor_height_ = 0, strip_height_ = 30;
    RECT button_{};
    bool quit_ = false;
    bool mute_toggle_ = false;
    WindowStatus status_;
};

}  // namespace zive::live
