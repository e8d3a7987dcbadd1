// What the editor harnesses share: loading a module the way a host does,
// a settings folder of their own, and a top-level window to parent into.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "../harness_support.h"
#include "editor_probe.h"

namespace zive::gui_test {

// Loaded and isolated exactly as the process harnesses do.
using harness::isolate_settings;
using harness::Module;

// The stand-in editor's record inside the variant module.
class Probe {
public:
    explicit Probe(const Module& module)
        : reset_(reinterpret_cast<ProbeResetFn>(module.symbol("zive_probe_reset"))),
          state_(reinterpret_cast<ProbeStateFn>(module.symbol("zive_probe_state"))),
          action_(reinterpret_cast<ProbeActionFn>(module.symbol("zive_probe_action"))),
          tick_(reinterpret_cast<ProbeTickFn>(module.symbol("zive_probe_tick"))) {}

    bool available() const { return reset_ && state_ && action_ && tick_; }
    void reset() const { reset_(); }
    ProbeState state() const {
        ProbeState s{};
        state_(&s);
        return s;
    }
    // The user acting in the newest open window; false when none is open.
    bool act(uint32_t kind, uint32_t index, float value = 0.0f) const {
        return action_(kind, index, value) != 0;
    }
    // A timer tick of the newest open window; false when none is open.
    bool tick() const { return tick_() != 0; }

private:
    ProbeResetFn reset_;
    ProbeStateFn state_;
    ProbeActionFn action_;
    ProbeTickFn tick_;
};

#ifdef _WIN32
// The host's plug-in window: a real top-level window on the display.
class HostWindow {
public:
    HostWindow() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZiveGuiHarnessHost";
        RegisterClassExW(&wc);  // a second registration fails harmlessly
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"harness host", WS_OVERLAPPEDWINDOW, 0, 0,
                                1600, 1200, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~HostWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    uint64_t id() const { return reinterpret_cast<uintptr_t>(hwnd_); }

private:
    HWND hwnd_ = nullptr;
};
#endif

}  // namespace zive::gui_test
