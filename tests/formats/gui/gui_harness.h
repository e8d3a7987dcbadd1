// What the editor harnesses share: loading a module the way a host does,
// a settings folder of their own, and a top-level window to parent into.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "editor_probe.h"

namespace zive::gui_test {

class Module {
public:
    explicit Module(const std::string& path) {
#ifdef _WIN32
        std::string native = path;
        // Under Wine the build tree is reached through drive Z:.
        if (!native.empty() && native[0] == '/') native = "Z:" + native;
        for (char& c : native)
            if (c == '/') c = '\\';
        handle_ = LoadLibraryA(native.c_str());
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~Module() {
#ifdef _WIN32
        if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
        if (handle_) dlclose(handle_);
#endif
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const {
        if (!handle_) return nullptr;
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        return dlsym(handle_, name);
#endif
    }

private:
    void* handle_ = nullptr;
};

// Points the settings folder at an empty one of this run, removed at exit,
// so every instance starts from the documented defaults whatever the user
// saved.
inline void isolate_settings() {
    struct Folder {
        std::filesystem::path path;
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder;
    if (!folder.path.empty()) return;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder.path = std::filesystem::temp_directory_path() /
                  ("zive-formats-gui-" + std::to_string(stamp));
    std::filesystem::create_directories(folder.path);
#ifdef _WIN32
    _putenv_s("APPDATA", folder.path.string().c_str());
    _putenv_s("HOME", folder.path.string().c_str());
#else
    setenv("APPDATA", folder.path.c_str(), 1);
    setenv("HOME", folder.path.c_str(), 1);
#endif
}

// The stand-in editor's record inside the variant module.
class Probe {
public:
    explicit Probe(const Module& module)
        : reset_(reinterpret_cast<ProbeResetFn>(module.symbol("zive_probe_reset"))),
          state_(reinterpret_cast<ProbeStateFn>(module.symbol("zive_probe_state"))),
          action_(reinterpret_cast<ProbeActionFn>(module.symbol("zive_probe_action"))) {}

    bool available() const { return reset_ && state_ && action_; }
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

private:
    ProbeResetFn reset_;
    ProbeStateFn state_;
    ProbeActionFn action_;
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
