// zive-live's window on X11: a top-level window holding the plug-in's
// editor (the same X11 editor hosts embed, driven here by the
// application's own run loop) above a status strip that shows and toggles
// the input mute and says how the audio stands. Ctrl+Q or closing the
// window quits; Ctrl+M or a click on the strip's button toggles the mute.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/plugin.h"
#include "framework/plugin_view.h"
#include "live/gui_context.h"
#include "live/window_status.h"

namespace zive::live {

// The window's property that holds the strip's two texts (the mute
// button's, then how the audio stands), one per line, in UTF-8: what the
// strip says, for scripts and tools that cannot read its pixels.
inline constexpr const char* status_property = "_ZIVE_LIVE_STATUS";

class LiveWindow {
public:
    using Clock = std::chrono::steady_clock;

    // [main-thread] Null, with the reason, when there is no display or the
    // editor cannot open.
    static std::unique_ptr<LiveWindow> open(fw::Plugin& plugin, const std::string& title, std::string& error);
    ~LiveWindow();
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;

    // The descriptors the run loop watches for reading; -1 when none.
    int display_fd() const noexcept;
    int editor_fd() const noexcept;
    // Milliseconds until the editor's next tick is due.
    int ms_until_tick(Clock::time_point now) const noexcept;

    // [main-thread] The window's own connection is readable.
    void on_display_ready();
    // [main-thread] The editor's connection is readable.
    void on_editor_ready();
    // [main-thread] Ticks the editor when its period has passed.
    void on_time(Clock::time_point now);

    bool quit_requested() const noexcept { return quit_; }
    // True once after each request to toggle the mute.
    bool take_mute_toggle() noexcept;
    // [main-thread] The strip shows this from now on.
    void show(const WindowStatus& status);

    Window window() const noexcept { return window_; }
    // The editor's child window (0 when it is not open).
    Window editor_window() const;
    std::uint32_t strip_height() const noexcept { return strip_height_; }

private:
    LiveWindow(fw::Plugin& plugin);
    bool create(const std::string& title, std::string& error);
    bool resize_for_editor(std::uint32_t width, std::uint32_t height);
    void draw_strip();
    void publish_status();
    std::string mute_text() const;
    std::string audio_text() const;
    bool in_button(int x, int y) const noexcept;

    fw::Plugin& plugin_;
    LiveGuiContext gui_;
    std::unique_ptr<fw::PluginView> view_;
    fw::RunLoopHooks* hooks_ = nullptr;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom delete_atom_ = 0;
    float scale_ = 1.0f;
    std::uint32_t editor_width_ = 0;
    std::uint32_t editor_height_ = 0;
    std::uint32_t strip_height_ = 30;
    int button_left_ = 0, button_right_ = 0;
    Clock::time_point next_tick_{};
    bool quit_ = false;
    bool mute_toggle_ = false;
    WindowStatus status_;
};

}  // namespace zive::live
