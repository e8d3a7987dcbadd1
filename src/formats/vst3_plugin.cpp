// The VST3 object's life: interfaces, initialise and terminate, buses,
// activation, shut-down.
#include "vst3_plugin.h"

#include <cstring>

#include "adapter_common.h"
#include "framework/headless_host.h"
#include "text_fields.h"

namespace zive::formats::vst3 {

tresult PLUGIN_API Vst3Plugin::queryInterface(const TUID query_iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!query_iid)
        return kInvalidArgument;
    // Several bases lead to FUnknown and IPluginBase, so a direct cast would be ambiguous. Going
    // through IComponent for both also gives the same FUnknown pointer on each query, which hosts
    // compare for identity.
    if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, IPluginBase_iid) || iidEqual(query_iid, Vst::IComponent_iid))
        *obj = static_cast<Vst::IComponent*>(this);
    else if (iidEqual(query_iid, Vst::IAudioProcessor_iid))
        *obj = static_cast<Vst::IAudioProcessor*>(this);
    else if (iidEqual(query_iid, Vst::IEditController_iid))
        *obj = static_cast<Vst::IEditController*>(this);
    else if (iidEqual(query_iid, Vst::IUnitInfo_iid))
        *obj = static_cast<Vst::IUnitInfo*>(this);
    else if (iidEqual(query_iid, Vst::IProcessContextRequirements_iid))
        *obj = static_cast<Vst::IProcessContextRequirements*>(this);
    else
        return kNoInterface;
    addRef();
    return kResultOk;
}

// A host may initialise the object once as component and once more as
// controller; the second call finds everything in place.
tresult PLUGIN_API Vst3Plugin::initialize(FUnknown* context)
{
    // Calls are counted and only the first context is kept. After two calls the count is 2; the
    // first terminate lowers it to 1 and the second shuts down.
    if (plugin_) {
        ++init_count_;
        return kResultOk;
    }
    try {
        // A latency change is announced with a restart of the component, so
        // the mode switches while active.
        plugin_ = fw::create_pedal_plugin(fw::LatencyChange::while_active);
        if (!plugin_)
            return kResultFalse;
        params_.assign(*plugin_);
        timeline_.emplace(plugin_->params());
        // Two entries cover the largest layout setBusArrangements accepts, so process needs no
        // allocation on the audio thread.
        channel_ptrs_.resize(2);
        // The context has to be in place before the timer is made, since the run-loop timer asks
        // host_ for its loop.
        host_.set_context(context);
#ifdef _WIN32
        timer_ = std::make_unique<MainThreadTimer>(*this);
#else
        timer_ = std::make_unique<MainThreadTimer>(*this, host_);
#endif
        init_count_ = 1;
        return kResultOk;
    } catch (...) {
        log_caught(log_target, "initialize");
        // Undoes whatever was built before the exception and zeroes the count, so a later
        // initialize starts afresh.
        shut_down();
        return kResultFalse;
    }
}

tresult PLUGIN_API Vst3Plugin::terminate()
{
    if (init_count_ > 1) {
        --init_count_;
        return kResultOk;
    }
    // Also reached with a count of 0, when there is nothing left to undo and the call still
    // succeeds.
    shut_down();
    return kResultOk;
}

void Vst3Plugin::shut_down() noexcept
{
    try {
        // The timer goes first, so no tick can arrive while the plug-in is being taken down.
        timer_.reset();
        if (plugin_ && active_) {
            // Points still waiting in the timeline would be lost with it, so they become parameter
            // values before the plug-in is deactivated.
            timeline_->apply_all();
            plugin_->deactivate();
        }
        active_ = false;
        plugin_.reset();
    } catch (...) {
        log_caught(log_target, "shut_down");
    }
    // Outside the try, so the rest is cleared and the host's references are dropped even if
    // deactivation threw.
    params_.clear();
    timeline_.reset();
    init_count_ = 0;
    host_.release();
}

int32 PLUGIN_API Vst3Plugin::getBusCount(Vst::MediaType type, Vst::BusDirection)
{
    return type == Vst::kAudio ? 1 : 0;
}

tresult PLUGIN_API Vst3Plugin::getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus)
{
    if (type != Vst::kAudio || index != 0 || (dir != Vst::kInput && dir != Vst::kOutput))
        return kInvalidArgument;
    std::memset(&bus, 0, sizeof(bus));
    bus.mediaType = Vst::kAudio;
    bus.direction = dir;
    bus.channelCount = static_cast<int32>(channels_);
    copy_utf16(bus.name, dir == Vst::kInput ? "Input" : "Output");
    bus.busType = Vst::kMain;
    bus.flags = Vst::BusInfo::kDefaultActive;
    return kResultOk;
}

tresult PLUGIN_API Vst3Plugin::activateBus(Vst::MediaType type, Vst::BusDirection, int32 index, TBool)
{
    // Accepts the single audio bus in either direction but records nothing; processing does not
    // depend on this call.
    return type == Vst::kAudio && index == 0 ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API Vst3Plugin::setActive(TBool state)
{
    if (!plugin_)
        return kNotInitialized;
    service_main_thread();
    try {
        if (!state) {
            if (active_) {
                // The host's last values hold from here on.
                timeline_->apply_all();
                plugin_->deactivate();
                active_ = false;
            }
            return kResultOk;
        }
        if (active_)
            return kResultOk;
        // config_ is filled by setupProcessing, and the plug-in cannot be initialised without it.
        if (!setup_done_)
            return kNotInitialized;
        fw::AudioLayout layout;
        layout.channels = channels_;
        // If 0 was announced and the plug-in now reports 256, the exchange below returns 0, the
        // flag is raised and the next service_main_thread sends the restart.
        fw::HeadlessInitContext init_context{latency_.load(std::memory_order_relaxed)};
        if (!plugin_->initialize(layout, config_, init_context))
            return kResultFalse;
        // The latency was announced at set-up; tell the host again only
        // if the mode changed since (a state load, the editor's switch).
        if (latency_.exchange(init_context.latency(), std::memory_order_relaxed) != init_context.latency())
            latency_dirty_.store(true, std::memory_order_release);
        // A tail left from an earlier run must not be reported for this one.
        tail_.store(0, std::memory_order_relaxed);
        // Set last, so a refused initialise leaves the object inactive and process keeps returning
        // kNotInitialized.
        active_ = true;
        return kResultOk;
    } catch (...) {
        log_caught(log_target, "setActive");
        active_ = false;
        return kResultFalse;
    }
}

}  // namespace zive::formats::vst3
