// The VST3 host as the adapter calls it: the context it initialised us with,
// the component handler it set, and a timer on its main thread. Every call
// is checked, so a host that gave no handler is simply not told.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include "framework/plugin_view.h"

namespace zive::formats::vst3 {

using namespace Steinberg;
using FUnknownPrivate::iidEqual;

class Vst3Plugin;

class Vst3Host {
public:
    Vst3Host() = default;
    ~Vst3Host() { release(); }
    Vst3Host(const Vst3Host&) = delete;
    Vst3Host& operator=(const Vst3Host&) = delete;

    // [main-thread] Holds a reference to each until release.
    void set_context(FUnknown* context) noexcept;
    void set_handler(Vst::IComponentHandler* handler) noexcept;
    // [main-thread]
    void release() noexcept;

    FUnknown* context() const noexcept { return context_; }
#ifndef _WIN32
    // [main-thread] The run loop of the host's context, with a reference the
    // caller releases; null where the context offers none.
    Linux::IRunLoop* run_loop() const noexcept;
#endif

    // [main-thread] Gestures and restarts; nothing without a handler.
    void begin_edit(Vst::ParamID id) const noexcept;
    void perform_edit(Vst::ParamID id, Vst::ParamValue normalized) const noexcept;
    void end_edit(Vst::ParamID id) const noexcept;
    void restart_component(int32 flags) const noexcept;

private:
    FUnknown* context_ = nullptr;
    Vst::IComponentHandler* handler_ = nullptr;
};

#ifdef _WIN32
// Latency changes found on the audio thread are told to the host from its
// main thread; a thread timer on that thread looks for them.
class MainThreadTimer {
public:
    explicit MainThreadTimer(Vst3Plugin& owner);
    ~MainThreadTimer();
    MainThreadTimer(const MainThreadTimer&) = delete;
    MainThreadTimer& operator=(const MainThreadTimer&) = delete;

private:
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) noexcept;
    UINT_PTR id_ = 0;
};
#else
// On Linux the host's run loop, where its context offers one.
class MainThreadTimer final : public Linux::ITimerHandler {
public:
    MainThreadTimer(Vst3Plugin& owner, const Vst3Host& host);
    ~MainThreadTimer();
    MainThreadTimer(const MainThreadTimer&) = delete;
    MainThreadTimer& operator=(const MainThreadTimer&) = delete;

    void PLUGIN_API onTimer() override;
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, Linux::ITimerHandler_iid)) {
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Owned by the plug-in, which unregisters it before it goes.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst3Plugin& owner_;
    Linux::IRunLoop* run_loop_ = nullptr;
};

// An open window's descriptor and timer on the host's run loop, for a
// window without a thread of its own.
class EditorRunLoop final : public Linux::IEventHandler, public Linux::ITimerHandler {
public:
    EditorRunLoop() = default;
    ~EditorRunLoop() { stop(); }
    EditorRunLoop(const EditorRunLoop&) = delete;
    EditorRunLoop& operator=(const EditorRunLoop&) = delete;

    // [main-thread] Takes a reference to loop; false, with nothing
    // registered, when the host refuses either.
    bool start(Linux::IRunLoop* loop, fw::RunLoopHooks& hooks) noexcept;
    // [main-thread] Unregisters both; before the window goes.
    void stop() noexcept;

    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override;
    void PLUGIN_API onTimer() override;
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override;
    // Owned by the view, which unregisters it before it goes.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Linux::IRunLoop* loop_ = nullptr;
    fw::RunLoopHooks* hooks_ = nullptr;
    Linux::FileDescriptor fd_ = -1;
    bool timer_ = false;
};
#endif

}  // namespace zive::formats::vst3
