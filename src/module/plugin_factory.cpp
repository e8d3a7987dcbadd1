// The plug-in class the module's adapters create: the shell's plug-in
// object, with the editor bridge as its view and the bridge's preset choice
// for the hosts' preset menus.
#include "framework/log.h"
#include "framework/plugin.h"
#include "framework/user_log.h"
#include "shell/pedal_plugin.h"
#include "ui/editor_bridge.h"
#include "ui/preset_choice.h"

namespace zive::fw {

std::unique_ptr<Plugin> create_pedal_plugin(LatencyChange latency_change) {
    // The first instance a host creates opens the log for the module,
    // unless the program that made it keeps a log of its own.
    static const bool log_open = (log_sink_installed() || (log_to_user_settings(), true));
    (void)log_open;
    return std::make_unique<shell::PedalPlugin>(
        latency_change, shell::ViewFactory{ui::editor_bridge_opens_in, ui::create_editor_bridge});
}

bool choose_pedal_preset(Plugin& plugin, uint32_t preset_index, GuiContext& gui) {
    auto* pedal = dynamic_cast<shell::PedalPlugin*>(&plugin);
    return pedal != nullptr &&
           ui::choose_preset(*pedal->shared_params(), gui, preset_index, ui::PresetGestures::ended);
}

std::optional<uint32_t> chosen_pedal_preset(const Plugin& plugin) {
    const auto* pedal = dynamic_cast<const shell::PedalPlugin*>(&plugin);
    if (pedal == nullptr) return std::nullopt;
    return ui::chosen_preset(*pedal->shared_params());
}

}  // namespace zive::fw
