// The plug-in object the format adapters own, one per instance.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/context.h"
#include "framework/plugin_view.h"
#include "framework/param.h"
#include "framework/types.h"

namespace zive::fw {

using FieldMap = std::map<std::string, std::string>;

// The adapters never call initialize, reset, deactivate and process
// concurrently on one instance. Parameter values are atomics and may be
// read or set from any thread.
class Plugin {
public:
    virtual ~Plugin() = default;

    // In host order; the index is also the editor's parameter index. The
    // list and the objects live as long as the plug-in.
    virtual std::span<Param* const> params() const = 0;

    // [main-thread] Activation. False is a failed activation.
    virtual bool initialize(const AudioLayout& layout, const BufferConfig& config,
                            InitContext& context) = 0;
    // [audio-thread] Clears processing state as if silence had played forever.
    virtual void reset() = 0;
    // [main-thread]
    virtual void deactivate() = 0;
    // [audio-thread] Never allocates, locks or waits.
    virtual ProcessStatus process(AudioBuffer& buffer, ProcessContext& context) = 0;

    // [main-thread] The latency the next activation with this configuration
    // will report, for hosts that read it before activating.
    virtual uint32_t planned_latency(const BufferConfig& config) const = 0;

    // [main-thread] Extra persisted members of the state document's "fields".
    virtual FieldMap save_fields() = 0;
    virtual void load_fields(const FieldMap& fields) = 0;
    // [main-thread] After a state was loaded: asks for the restart a changed
    // setting needs (formats that switch modes only through a restart).
    virtual void state_loaded(RestartRequester& requester) = 0;

    virtual std::string_view version() const = 0;

    // [main-thread] Whether a view opens into parent windows of this kind;
    // adapters offer a GUI only for the kind their platform's hosts hand over.
    virtual bool has_view(WindowKind kind) const = 0;
    // [main-thread] Null when there is no view. The context outlives the view.
    virtual std::unique_ptr<PluginView> create_view(GuiContext& context) = 0;
};

// Index of the parameter with this id, or -1.
int find_param(const Plugin& plugin, std::string_view id);

// The one plug-in class of this product; implemented by the shell. The
// adapter says how its format takes a latency change.
std::unique_ptr<Plugin> create_pedal_plugin(LatencyChange latency_change);

// The preset choice of a plug-in that create_pedal_plugin made, for the
// hosts' own preset menus; defined beside it.
// [main-thread] Chooses the preset at this index of the product's table as
// the editor's preset list does, through `gui`, and ends the gestures it
// begins. False, with nothing changed, for an index past the table or a
// plug-in of another class.
bool choose_pedal_preset(Plugin& plugin, uint32_t preset_index, GuiContext& gui);
// [thread-safe, !audio-thread] The index of the preset the editor shows as
// chosen; nothing when the chosen name is none of the table's.
std::optional<uint32_t> chosen_pedal_preset(const Plugin& plugin);

}  // namespace zive::fw
