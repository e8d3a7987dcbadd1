// The plug-in class the module's adapters create: the shell's plug-in
// object, with the editor bridge as its view.
#include "framework/plugin.h"
#include "framework/user_log.h"
#include "shell/pedal_plugin.h"
#include "ui/editor_bridge.h"

namespace zive::fw {

std::unique_ptr<Plugin> create_pedal_plugin(LatencyChange latency_change) {
    // The first instance a host creates opens the log for the module.
    static const bool log_open = (log_to_user_settings(), true);
    (void)log_open;
    return std::make_unique<shell::PedalPlugin>(
        latency_change, shell::ViewFactory{ui::editor_bridge_opens_in, ui::create_editor_bridge});
}

}  // namespace zive::fw
