// The plug-in's view as the adapters drive it: what a host opens into its
// own window when it shows the plug-in.
#pragma once

#include <cstdint>

namespace zive::fw {

// The kinds of parent window hosts hand over.
enum class WindowKind { win32, x11 };

struct ParentWindow {
    WindowKind kind = WindowKind::win32;
    void* win32 = nullptr;  // the HWND
    uint64_t x11 = 0;       // the X window id
};

struct ViewSize {
    uint32_t width = 0;   // physical pixels
    uint32_t height = 0;
    friend bool operator==(const ViewSize&, const ViewSize&) = default;
};

// What a window without a thread of its own (an X11 editor on its own
// connection) needs from the host's run loop, all on the host's main
// thread: a descriptor to watch for reading and a periodic timer.
class RunLoopHooks {
public:
    // [main-thread] The descriptor to watch while the window is open; -1 otherwise.
    virtual int fd() const = 0;
    // [main-thread]
    virtual uint32_t timer_period_ms() const = 0;
    // [main-thread] The descriptor is readable.
    virtual void on_fd_ready() = 0;
    // [main-thread]
    virtual void on_timer() = 0;

protected:
    ~RunLoopHooks() = default;
};

class PluginView {
public:
    virtual ~PluginView() = default;  // closes the window if open
    // [main-thread] False when no window could be made in this parent.
    virtual bool open(const ParentWindow& parent) = 0;
    // [main-thread]
    virtual void close() = 0;
    // [main-thread]
    virtual ViewSize size() const = 0;
    // [main-thread] Refuses zero, negative and non-finite factors.
    virtual bool set_scale_factor(double factor) = 0;
    // [main-thread]
    virtual bool can_resize() const = 0;
    // [main-thread] Null when the window runs without the host's run loop;
    // otherwise a host that cannot serve these hooks gets no window.
    virtual RunLoopHooks* run_loop_hooks() { return nullptr; }
};

}  // namespace zive::fw
