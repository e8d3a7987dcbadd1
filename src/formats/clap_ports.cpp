// clap.audio-ports and clap.audio-ports-config: one main port each way,
// stereo or mono.
#include <cstring>
#include <iterator>

#include "clap_instance.h"
#include "text_fields.h"

namespace zive::formats::clap {
namespace {

// [main-thread]
uint32_t ports_count(const clap_plugin_t* plugin, bool) noexcept { return ClapInstance::from(plugin) ? 1 : 0; }

// [main-thread]
bool ports_get(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !info || index != 0)
        return false;
    // port_config_ is a position in port_configs, not a layout id. It needs no range check here
    // because configs_select stores only positions it has just found in the table.
    const PortConfig& config = port_configs[self->port_config_];
    std::memset(info, 0, sizeof(*info));
    info->id = 0;
    copy_utf8(info->name, CLAP_NAME_SIZE, is_input ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = config.channels;
    info->port_type = config.port_type;
    // Names port id 0 in the other direction, the id given above to both ports, so the host may
    // pass one buffer as input and output. The process call has to cope with the two being the
    // same memory.
    info->in_place_pair = 0;
    return true;
}

// [main-thread]
uint32_t configs_count(const clap_plugin_t* plugin) noexcept
{
    return ClapInstance::from(plugin) ? static_cast<uint32_t>(std::size(port_configs)) : 0;
}

// [main-thread]
bool configs_get(const clap_plugin_t* plugin, uint32_t index, clap_audio_ports_config_t* config) noexcept
{
    if (!ClapInstance::from(plugin) || !config || index >= std::size(port_configs))
        return false;
    const PortConfig& layout = port_configs[index];
    std::memset(config, 0, sizeof(*config));
    // The id, not the index, is what configs_select later searches for, so ids in the table must
    // be distinct.
    config->id = layout.id;
    copy_utf8(config->name, CLAP_NAME_SIZE, layout.name);
    config->input_port_count = 1;
    config->output_port_count = 1;
    config->has_main_input = true;
    config->main_input_channel_count = layout.channels;
    config->main_input_port_type = layout.port_type;
    config->has_main_output = true;
    config->main_output_channel_count = layout.channels;
    config->main_output_port_type = layout.port_type;
    return true;
}

// [main-thread] While deactivated. Once activated, the layout stays fixed
// until deactivation.
bool configs_select(const clap_plugin_t* plugin, clap_id id) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    // Only the initialized stage passes. An active or processing instance is refused, so the
    // channel count can't change under running audio.
    if (!self || self->stage_ != Stage::initialized || !self->host_.main_thread_call_allowed())
        return false;
    for (uint32_t i = 0; i < std::size(port_configs); ++i) {
        if (port_configs[i].id == id) {
            // Stores the position rather than the id, so ports_get can index the table directly.
            // An id that matches nothing falls out of the loop and leaves the earlier choice in
            // place.
            self->port_config_ = i;
            return true;
        }
    }
    return false;
}

}  // namespace

const clap_plugin_audio_ports_t ports_extension = {ports_count, ports_get};
const clap_plugin_audio_ports_config_t configs_extension = {configs_count, configs_get, configs_select};

}  // namespace zive::formats::clap
