// The plug-in's editor as the adapters drive it.
#pragma once

#include <cstdint>

namespace zive::fw {

struct EditorSize {
    uint32_t width = 0;   // physical pixels
    uint32_t height = 0;
    friend bool operator==(const EditorSize&, const EditorSize&) = default;
};

class Editor {
public:
    virtual ~Editor() = default;  // closes the window if open
    // [main-thread] parent is the platform's native window handle (HWND on
    // Windows). False when no window could be made.
    virtual bool open(void* parent_native_window) = 0;
    virtual void close() = 0;
    virtual EditorSize size() const = 0;
    // [main-thread] Refuses zero, negative and non-finite factors.
    virtual bool set_scale_factor(double factor) = 0;
    virtual bool can_resize() const = 0;
};

}  // namespace zive::fw
