// A host as the X11 editor meets it: a connection of the host's own with a
// top-level window standing in for the plug-in window, a run loop that
// watches the editor's descriptor and calls its timer every 15 ms, and
// synthetic input through XTest on the host's connection.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "cairo_canvas.h"
#include "fake_shell.h"
#include "pixel_probes.h"
#include "x11_window.h"

namespace zive::editor::testing {

inline std::uint64_t steady_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

inline x11::CanvasFactory cairo_factory() {
    return [](int w, int h) { return cairo::create_canvas(w, h); };
}

class X11Host {
public:
    explicit X11Host(int width = 1900, int height = 1180) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) throw std::runtime_error("no X display: run under xvfb-run");
        int event = 0, error = 0, major = 0, minor = 0;
        has_xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor) != 0;
        parent_ = make_parent(width, height);
    }
    ~X11Host() {
        if (parent_ != 0) XDestroyWindow(display_, parent_);
        XCloseDisplay(display_);
    }
    X11Host(const X11Host&) = delete;
    X11Host& operator=(const X11Host&) = delete;

    Display* display() const { return display_; }
    Window parent() const { return parent_; }
    bool has_xtest() const { return has_xtest_; }

    Window make_parent(int width, int height) {
        XSetWindowAttributes a{};
        a.background_pixel = 0x303030;
        const Window w = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixel, &a);
        XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }
    // Mapped and every ancestor mapped, as the server has it now.
    bool viewable(Window w) const {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, w, &a) != 0 && a.map_state == IsViewable;
    }
    // The host takes its plug-in window down (the editor's window with it).
    void destroy_parent() {
        XDestroyWindow(display_, parent_);
        XSync(display_, False);
        parent_ = 0;
    }

    // The host's run loop for `ms`, or until `done` holds: the descriptor
    // when readable, the timer every tick, and the host's own events
    // (`host_events`) every round.
    static bool run(x11::X11Window& editor, int ms, const std::function<bool()>& done = {},
                    const std::function<void()>& host_events = {}) {
        const std::uint64_t end = steady_ms() + static_cast<std::uint64_t>(ms);
        std::uint64_t next_tick = steady_ms() + x11::tick_period_ms;
        for (;;) {
            if (host_events) host_events();
            if (done && done()) return true;
            const std::uint64_t now = steady_ms();
            if (now >= end) break;
            if (now >= next_tick) {
                editor.on_timer();
                next_tick += x11::tick_period_ms;
                continue;
            }
            pollfd p{editor.fd(), POLLIN, 0};
            const auto wait = static_cast<int>(std::min(next_tick, end) - now);
            if (p.fd >= 0 && poll(&p, 1, wait) > 0) editor.on_fd_ready();
        }
        return done && done();
    }

    // Root coordinates of a point in the editor's client area.
    void to_root(Window editor, int x, int y, int& rx, int& ry) const {
        Window child;
        XTranslateCoordinates(display_, editor, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
    }
    void move_to(Window editor, int x, int y) {
        int rx = 0, ry = 0;
        to_root(editor, x, y, rx, ry);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
        XFlush(display_);
    }
    void move_to_root(int x, int y) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XFlush(display_);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(display_, b, down ? True : False, CurrentTime);
        XFlush(display_);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
        XFlush(display_);
    }

    // The editor window's pixels as the screen shows them.
    struct Shot {
        XImage* image = nullptr;
        ~Shot() {
            if (image != nullptr) XDestroyImage(image);
        }
        probes::Rgb at(int x, int y) const {
            const unsigned long p = XGetPixel(image, x, y);
            return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
        }
    };
    std::unique_ptr<Shot> screenshot(Window editor, int width, int height) const {
        auto shot = std::make_unique<Shot>();
        XSync(display_, False);
        shot->image = XGetImage(display_, editor, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                AllPlanes, ZPixmap);
        return shot;
    }

private:
    Display* display_ = nullptr;
    Window parent_ = 0;
    bool has_xtest_ = false;
};

}  // namespace zive::editor::testing
