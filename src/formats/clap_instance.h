// One CLAP plug-in instance: the host's handle, the stage the host has
// taken it to, and the plug-in object. The instance's own functions and the
// small extensions are in clap_instance.cpp and clap_process.cpp; each larger
// extension lives in its own file (parameters, state, ports, GUI) and gives
// its table to get_extension through the declarations below.
//
// Every function the host calls is a noexcept trampoline that checks its
// arguments and the instance's stage before it reaches the plug-in object,
// so a host calling in the wrong order gets a refusal instead of a crash.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin.h"

#include "clap_host.h"
#include "editor_context.h"
#include "formats/clap_extensions.h"
#include "framework/param_timeline.h"
#include "framework/plugin.h"
#include "gesture_queue.h"
#include "host_params.h"

namespace zive::formats::clap {

constexpr std::string_view log_target = "vorlix::formats::clap";

// The one descriptor, built on first use (clap_entry.cpp).
const clap_plugin_descriptor_t& plugin_descriptor() noexcept;

// The two port layouts, in order of preference.
struct PortConfig {
    clap_id id;
    const char* name;
    uint32_t channels;
    const char* port_type;
};
constexpr PortConfig port_configs[] = {
    {0, "Stereo", 2, CLAP_PORT_STEREO},
    {1, "Mono", 1, CLAP_PORT_MONO},
};

class ClapInstance;

// Gestures go to the host's event queue through the instance (clap_gui.cpp).
class ClapGuiContext final : public EditorContext {
public:
    ClapGuiContext(ClapInstance& owner, const HostParams& params) : EditorContext(params), owner_(owner) {}
    bool request_resize(uint32_t width, uint32_t height) override;
    bool request_restart() override;
    // The host's preset browser follows (clap_presets.cpp).
    void preset_chosen(uint32_t preset_index) override;

private:
    void gesture_began(uint32_t param_index) override;
    void value_set(uint32_t param_index, const fw::Param& param) override;
    void gesture_ended(uint32_t param_index) override;

    ClapInstance& owner_;
};

class ClapProcessContext final : public fw::ProcessContext {
public:
    explicit ClapProcessContext(ClapInstance& owner) : owner_(owner) {}
    const fw::Transport& transport() const override { return transport_; }
    void set_latency(uint32_t samples) override;
    bool request_restart() override;

    fw::Transport transport_;

private:
    ClapInstance& owner_;
};

enum class Stage { created, initialized, active, processing };

class ClapInstance {
public:
    explicit ClapInstance(const clap_host_t* host);

    const clap_plugin_t* clap() const noexcept { return &clap_; }
    // Null for a handle that is not a live instance of ours.
    static ClapInstance* from(const clap_plugin_t* plugin) noexcept
    {
        if (!plugin || plugin->desc != &plugin_descriptor())
            return nullptr;
        return static_cast<ClapInstance*>(plugin->plugin_data);
    }

    bool activated() const noexcept { return stage_ == Stage::active || stage_ == Stage::processing; }
    uint32_t channels() const noexcept { return port_configs[port_config_].channels; }

    // [main-thread] From deactivate and destroy.
    void do_deactivate() noexcept;

    // Parameter events both ways (clap_params.cpp). [audio-thread] while
    // processing, else [main-thread]: the host's process or flush.
    void apply_input_events(const clap_input_events_t* in) noexcept;
    // [audio-thread] A block's events, for the plug-in to take at their
    // times; frames > 0.
    void queue_input_events(const clap_input_events_t* in, uint32_t frames) noexcept;
    void drain_gestures(const clap_output_events_t* out) noexcept;
    // [main-thread] From the editor's gestures.
    void queue_gesture(const GestureEvent& event) noexcept;

    ClapHost host_;
    std::unique_ptr<fw::Plugin> plugin_;
    HostParams params_;
    // The host's parameter events of the block being processed.
    std::optional<fw::ParamTimeline> timeline_;

    Stage stage_ = Stage::created;
    uint32_t port_config_ = 0;
    bool offline_ = false;
    uint32_t reported_latency_ = 0;
    std::atomic<uint32_t> tail_{0};
    std::atomic<uint32_t> pending_latency_{0};
    std::vector<float*> channel_ptrs_;

    GestureQueue gestures_;
    ClapGuiContext gui_context_{*this, params_};
    ClapProcessContext process_context_{*this};
    std::unique_ptr<fw::PluginView> editor_;
    // The host's run loop serving the open window, where it needs one.
    clap_id editor_timer_ = CLAP_INVALID_ID;
    int editor_fd_ = -1;

private:
    // clap_plugin (clap_instance.cpp). [main-thread]
    static bool init(const clap_plugin_t* plugin) noexcept;
    static void destroy(const clap_plugin_t* plugin) noexcept;
    // [main-thread] While deactivated.
    static bool activate(const clap_plugin_t* plugin, double sample_rate, uint32_t min_frames,
                         uint32_t max_frames) noexcept;
    // [main-thread] While activated.
    static void deactivate(const clap_plugin_t* plugin) noexcept;
    // [thread-safe]
    static const void* get_extension(const clap_plugin_t* plugin, const char* id) noexcept;
    // [main-thread]
    static void on_main_thread(const clap_plugin_t*) noexcept {}

    // The audio thread's part (clap_process.cpp). [audio-thread] While activated.
    static bool start_processing(const clap_plugin_t* plugin) noexcept;
    // [audio-thread] While processing.
    static void stop_processing(const clap_plugin_t* plugin) noexcept;
    // [audio-thread] While activated.
    static void reset(const clap_plugin_t* plugin) noexcept;
    // [audio-thread] While processing.
    static clap_process_status process(const clap_plugin_t* plugin, const clap_process_t* process) noexcept;

    clap_plugin_t clap_{};
};

// The extensions' tables, each defined beside its concern.
extern const clap_plugin_params_t params_extension;                 // clap_params.cpp
extern const clap_plugin_state_t state_extension;                   // clap_state.cpp
extern const clap_plugin_audio_ports_t ports_extension;             // clap_ports.cpp
extern const clap_plugin_audio_ports_config_t configs_extension;    // clap_ports.cpp
extern const clap_plugin_preset_load_t preset_load_extension;       // clap_presets.cpp
// The module's factory of the providers that list the presets to a host's
// browser (clap_presets.cpp), offered by the entry.
extern const clap_preset_discovery_factory_t preset_discovery_factory;

// [thread-safe] The GUI unit's extension with this id, where this
// instance offers it (clap_gui.cpp); null otherwise.
const void* gui_extension(ClapInstance& instance, const char* id) noexcept;
// [main-thread] The window goes, after the host has stopped serving it.
void close_editor(ClapInstance& instance) noexcept;

}  // namespace zive::formats::clap
