/*
 * Holds the host's context and component handler as counted references, passes edits and restarts
 * on to the handler, and runs periodic work on the main thread. On Windows a thread timer finds
 * its plug-in through a locked registry keyed by timer id. Elsewhere the timer goes on the run
 * loop queried from the context, so the context must be set before the timer is built. Both timers
 * end in the plug-in's service_main_thread. EditorRunLoop separately puts a window's descriptor
 * and timer on a run loop, and a failed start, a repeated start and destruction all unwind through
 * its stop.
 */
#include "vst3_host.h"

#include <mutex>
#include <utility>
#include <vector>

#include "adapter_common.h"
#include "vst3_plugin.h"

namespace zive::formats::vst3 {

void Vst3Host::set_context(FUnknown* context) noexcept
{
    // The new reference is taken before the old one is dropped, so passing the same context again
    // cannot bring its count to zero in between.
    if (context)
        context->addRef();
    if (context_)
        context_->release();
    context_ = context;
}

void Vst3Host::set_handler(Vst::IComponentHandler* handler) noexcept
{
    if (handler == handler_)
        return;
    if (handler)
        handler->addRef();
    if (handler_)
        handler_->release();
    handler_ = handler;
}

void Vst3Host::release() noexcept
{
    // Each pointer is nulled once released, so the destructor may call this again after shut_down
    // has.
    if (handler_) {
        handler_->release();
        handler_ = nullptr;
    }
    if (context_) {
        context_->release();
        context_ = nullptr;
    }
}

#ifndef _WIN32
Linux::IRunLoop* Vst3Host::run_loop() const noexcept
{
    void* loop = nullptr;
    if (!context_ || context_->queryInterface(Linux::IRunLoop_iid, &loop) != kResultOk)
        return nullptr;
    return static_cast<Linux::IRunLoop*>(loop);
}
#endif

void Vst3Host::begin_edit(Vst::ParamID id) const noexcept
{
    if (handler_)
        handler_->beginEdit(id);
}

void Vst3Host::perform_edit(Vst::ParamID id, Vst::ParamValue normalized) const noexcept
{
    if (handler_)
        handler_->performEdit(id, normalized);
}

void Vst3Host::end_edit(Vst::ParamID id) const noexcept
{
    if (handler_)
        handler_->endEdit(id);
}

void Vst3Host::restart_component(int32 flags) const noexcept
{
    if (handler_)
        handler_->restartComponent(flags);
}

// ---- main-thread timer -----------------------------------------------------------

namespace {
constexpr uint32 timer_interval_ms = 30;
}

#ifdef _WIN32
namespace {
std::mutex timer_registry_lock;
std::vector<std::pair<UINT_PTR, Vst3Plugin*>> timer_registry;
}  // namespace

MainThreadTimer::MainThreadTimer(Vst3Plugin& owner)
{
    // Without a window the system picks the id and calls back through this thread's message loop,
    // so construction belongs on the main thread. An id of 0 means failure: nothing is registered
    // and the destructor returns early.
    id_ = SetTimer(nullptr, 0, timer_interval_ms, &MainThreadTimer::on_timer);
    if (id_ != 0) {
        std::lock_guard<std::mutex> lock(timer_registry_lock);
        timer_registry.emplace_back(id_, &owner);
    }
}

MainThreadTimer::~MainThreadTimer()
{
    if (id_ == 0)
        return;
    // A timer message already queued can outlive KillTimer; with the registry entry gone, on_timer
    // finds no owner for it.
    KillTimer(nullptr, id_);
    std::lock_guard<std::mutex> lock(timer_registry_lock);
    std::erase_if(timer_registry, [this](const auto& entry) { return entry.first == id_; });
}

void CALLBACK MainThreadTimer::on_timer(HWND, UINT, UINT_PTR id, DWORD) noexcept
{
    // The owner is looked up under the lock but called outside it. The call can reach the host,
    // and a timer created or destroyed from there would deadlock on this non-recursive mutex.
    Vst3Plugin* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(timer_registry_lock);
        for (const auto& entry : timer_registry)
            if (entry.first == id)
                owner = entry.second;
    }
    if (owner)
        owner->service_main_thread();
}
#else
MainThreadTimer::MainThreadTimer(Vst3Plugin& owner, const Vst3Host& host) : owner_(owner)
{
    run_loop_ = host.run_loop();
    // A refused registration gives the reference back, so a non-null run_loop_ means a registered
    // timer, which the destructor relies on.
    if (run_loop_ && run_loop_->registerTimer(this, timer_interval_ms) != kResultOk) {
        run_loop_->release();
        run_loop_ = nullptr;
    }
}

MainThreadTimer::~MainThreadTimer()
{
    if (run_loop_) {
        run_loop_->unregisterTimer(this);
        run_loop_->release();
    }
}

void PLUGIN_API MainThreadTimer::onTimer()
{
    owner_.service_main_thread();
}

bool EditorRunLoop::start(Linux::IRunLoop* loop, fw::RunLoopHooks& hooks) noexcept
{
    stop();
    const int fd = hooks.fd();
    if (!loop || fd < 0)
        return false;
    loop->addRef();
    loop_ = loop;
    hooks_ = &hooks;
    // fd_ and timer_ record only what the host accepted. If the descriptor is taken but the timer
    // refused, stop unregisters just the event handler.
    if (loop_->registerEventHandler(this, fd) == kResultOk)
        fd_ = fd;
    if (fd_ >= 0)
        timer_ = loop_->registerTimer(this, hooks.timer_period_ms()) == kResultOk;
    if (!timer_) {
        stop();
        return false;
    }
    return true;
}

void EditorRunLoop::stop() noexcept
{
    if (!loop_)
        return;
    if (timer_)
        loop_->unregisterTimer(this);
    if (fd_ >= 0)
        loop_->unregisterEventHandler(this);
    loop_->release();
    loop_ = nullptr;
    hooks_ = nullptr;
    fd_ = -1;
    timer_ = false;
}

void PLUGIN_API EditorRunLoop::onFDIsSet(Linux::FileDescriptor fd)
{
    if (!hooks_ || fd != fd_)
        return;
    // No exception may cross into the host's run loop.
    try {
        hooks_->on_fd_ready();
    } catch (...) {
        log_caught(log_target, "onFDIsSet");
    }
}

void PLUGIN_API EditorRunLoop::onTimer()
{
    if (!hooks_)
        return;
    try {
        hooks_->on_timer();
    } catch (...) {
        log_caught(log_target, "onTimer");
    }
}

tresult PLUGIN_API EditorRunLoop::queryInterface(const TUID query_iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // Both bases derive from FUnknown, so one is chosen for it and the object keeps a single
    // identity.
    if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, Linux::IEventHandler_iid))
        *obj = static_cast<Linux::IEventHandler*>(this);
    else if (iidEqual(query_iid, Linux::ITimerHandler_iid))
        *obj = static_cast<Linux::ITimerHandler*>(this);
    else
        return kNoInterface;
    return kResultOk;
}
#endif

}  // namespace zive::formats::vst3
