#include "shell/mode_switch.h"

namespace zive::shell {

void ModeSwitch::want_switch(fw::RestartRequester& host) noexcept {
    if (switches_in_process() || restart_blocked.load()) return;
    // One request outstanding at a time: only the call that sets the flag asks.
    if (restart_pending.exchange(true)) return;
    if (!host.request_restart()) restart_pending.store(false);
}

void ModeSwitch::initialized(fw::ProcessMode mode) noexcept {
    restart_blocked.store(mode == fw::ProcessMode::offline);
    restart_pending.store(false);
}

void ModeSwitch::deactivated() noexcept {
    restart_blocked.store(false);
    restart_pending.store(false);
}

}  // namespace zive::shell
