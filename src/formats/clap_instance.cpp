// The CLAP instance's life: init, activation, deactivation, destruction,
// the extension lookup, and the small extensions that report what an
// activation settled (latency, tail, render mode).
#include "clap_instance.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "adapter_common.h"
#include "clap/ext/latency.h"
#include "framework/headless_host.h"

namespace zive::formats::clap {

// Fills the C function table the host calls through. plugin_data holds this object's address and
// the table lies inside the object, so an instance must stay where it was built. from() recognises
// a handle by the address in desc.
ClapInstance::ClapInstance(const clap_host_t* host) : host_(host)
{
    clap_.desc = &plugin_descriptor();
    clap_.plugin_data = this;
    clap_.init = &ClapInstance::init;
    clap_.destroy = &ClapInstance::destroy;
    clap_.activate = &ClapInstance::activate;
    clap_.deactivate = &ClapInstance::deactivate;
    clap_.start_processing = &ClapInstance::start_processing;
    clap_.stop_processing = &ClapInstance::stop_processing;
    clap_.reset = &ClapInstance::reset;
    clap_.process = &ClapInstance::process;
    clap_.get_extension = &ClapInstance::get_extension;
    clap_.on_main_thread = &ClapInstance::on_main_thread;
}

// Takes an activated instance back to initialized. In the created or initialized stage it changes
// nothing, so destroy can call it whether or not the host deactivated first.
void ClapInstance::do_deactivate() noexcept
{
    // A host may get here without stopping processing, so that stage first drops to active and
    // then takes the common path.
    if (stage_ == Stage::processing)
        stage_ = Stage::active;
    // Past this check plugin_ and timeline_ both exist: activate requires the initialized stage,
    // which init sets only after making them.
    if (stage_ != Stage::active)
        return;
    // The host's last values hold from here on.
    timeline_->apply_all();
    try {
        plugin_->deactivate();
    } catch (...) {
        log_caught(log_target, "do_deactivate");
    }
    // Also reached when the plug-in's deactivate threw, so the host can still activate again.
    stage_ = Stage::initialized;
}

bool ClapInstance::init(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = from(plugin);
    if (!self || self->stage_ != Stage::created || self->plugin_)
        return false;
    try {
        // Must come before the thread test below, which permits everything while thread_check_ is
        // null.
        self->host_.query_extensions();
        if (!self->host_.main_thread_call_allowed())
            return false;
        // A CLAP host hears of a new latency only at activation.
        self->plugin_ = fw::create_pedal_plugin(fw::LatencyChange::needs_restart);
        if (!self->plugin_)
            return false;
        self->params_.assign(*self->plugin_);
        self->timeline_.emplace(self->plugin_->params());
        // Two is the largest channel count in port_configs.
        self->channel_ptrs_.resize(2);
        self->stage_ = Stage::initialized;
        return true;
    } catch (...) {
        log_caught(log_target, "init");
        // stage_ is still created here, since init sets it after the last step that can throw;
        // with the members emptied, a later init can start over.
        self->plugin_.reset();
        self->timeline_.reset();
        self->params_.clear();
        return false;
    }
}

void ClapInstance::destroy(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = from(plugin);
    if (!self)
        return;
    try {
        self->host_.stop_flush_requests();
        clap::close_editor(*self);
        // Deactivation comes before the reset because do_deactivate still calls into the plug-in
        // object.
        if (self->plugin_)
            self->do_deactivate();
        self->plugin_.reset();
    } catch (...) {
        log_caught(log_target, "destroy");
    }
    self->clap_.desc = nullptr;
    // The host's handle is the clap_ member of this object, so the handle ends with it.
    delete self;
}

bool ClapInstance::activate(const clap_plugin_t* plugin, double sample_rate, uint32_t min_frames,
                            uint32_t max_frames) noexcept
{
    ClapInstance* self = from(plugin);
    if (!self || self->stage_ != Stage::initialized || !self->host_.main_thread_call_allowed())
        return false;
    // The isfinite test is needed for NaN, which would pass both range comparisons because each of
    // them is false for it.
    if (!std::isfinite(sample_rate) || sample_rate < 1.0 || sample_rate > 1.0e7 || max_frames == 0 ||
        min_frames > max_frames)
        return false;
    try {
        fw::BufferConfig config;
        config.sample_rate = static_cast<float>(sample_rate);
        // A minimum of 0 leaves min_block at BufferConfig's own default.
        if (min_frames > 0)
            config.min_block = min_frames;
        config.max_block = max_frames;
        config.mode = self->offline_ ? fw::ProcessMode::offline : fw::ProcessMode::realtime;
        fw::AudioLayout layout;
        layout.channels = self->channels();
        fw::HeadlessInitContext init_context{self->reported_latency_};
        // A refusal leaves the stage at initialized, so the host may try again with another
        // configuration.
        if (!self->plugin_->initialize(layout, config, init_context))
            return false;
        // The context was given the last reported latency to start from. If that was 0 and
        // initialize settles on 64, changed is true and the host is told; if the next activation
        // ends at 64 again, it is not.
        const bool changed = init_context.latency() != self->reported_latency_;
        // Stored before latency_changed is called, since the host may ask latency_get from within
        // that call.
        self->reported_latency_ = init_context.latency();
        self->pending_latency_.store(init_context.latency(), std::memory_order_relaxed);
        self->tail_.store(0, std::memory_order_relaxed);
        self->stage_ = Stage::active;
        // Allowed during activation only.
        if (changed)
            self->host_.latency_changed();
        return true;
    } catch (...) {
        log_caught(log_target, "activate");
        return false;
    }
}

void ClapInstance::deactivate(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = from(plugin);
    if (!self || !self->plugin_ || !self->host_.main_thread_call_allowed())
        return;
    self->do_deactivate();
}

namespace {

// [main-thread]
uint32_t latency_get(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    // Answers with the latency activate recorded, not with pending_latency_.
    return self ? self->reported_latency_ : 0;
}

// [thread-safe]
uint32_t tail_get(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    return self ? self->tail_.load(std::memory_order_relaxed) : 0;
}

// [main-thread]
bool render_has_hard_realtime_requirement(const clap_plugin_t*) noexcept { return false; }

// [main-thread] The mode is part of the buffer configuration, so a change
// while active takes effect through a restart.
bool render_set(const clap_plugin_t* plugin, clap_plugin_render_mode mode) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
        return false;
    const bool offline = mode == CLAP_RENDER_OFFLINE;
    if (offline == self->offline_)
        return true;
    // activate reads this flag when it builds the buffer configuration. The answer is true even if
    // the host offers no restart; the mode then waits for the next activation.
    self->offline_ = offline;
    if (self->activated())
        self->host_.request_restart();
    return true;
}

constexpr clap_plugin_latency_t latency_extension = {latency_get};
constexpr clap_plugin_tail_t tail_extension = {tail_get};
constexpr clap_plugin_render_t render_extension = {render_has_hard_realtime_requirement, render_set};

// Offered to every host; the GUI unit decides its own per instance.
struct Extension {
    const char* id;
    const void* table;
};
// Preset loading is listed under its current and its compat id with one table, so a host that
// knows either id finds it.
const Extension extensions[] = {
    {CLAP_EXT_PARAMS, &params_extension},     {CLAP_EXT_STATE, &state_extension},
    {CLAP_EXT_LATENCY, &latency_extension},   {CLAP_EXT_TAIL, &tail_extension},
    {CLAP_EXT_AUDIO_PORTS, &ports_extension}, {CLAP_EXT_AUDIO_PORTS_CONFIG, &configs_extension},
    {CLAP_EXT_RENDER, &render_extension},     {CLAP_EXT_PRESET_LOAD, &preset_load_extension},
    {CLAP_EXT_PRESET_LOAD_COMPAT, &preset_load_extension},
};

}  // namespace

// Compares ids by content, because the host may pass its own copy of the string. An id missing
// from the table goes on to gui_extension, which can decide by instance and gives null for what it
// does not offer.
const void* ClapInstance::get_extension(const clap_plugin_t* plugin, const char* id) noexcept
{
    ClapInstance* self = from(plugin);
    if (!self || !id)
        return nullptr;
    for (const Extension& extension : extensions)
        if (std::strcmp(id, extension.id) == 0)
            return extension.table;
    return clap::gui_extension(*self, id);
}

}  // namespace zive::formats::clap
