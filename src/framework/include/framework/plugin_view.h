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
};

}  // namespace zive::fw
