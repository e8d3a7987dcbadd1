// The switch between zero-latency mode and latency mode, as far as it
// involves the host: where a latency change needs a restart, the request and
// the two flags that keep it to one outstanding request.
#pragma once

#include <atomic>

#include "framework/context.h"
#include "framework/types.h"

namespace zive::shell {

class ModeSwitch {
public:
    explicit ModeSwitch(fw::LatencyChange latency_change) noexcept : latency_change_(latency_change) {}
    ModeSwitch(const ModeSwitch&) = delete;
    ModeSwitch& operator=(const ModeSwitch&) = delete;

    fw::LatencyChange latency_change() const noexcept { return latency_change_; }
    // The engines switch inside process, and the host hears of the latency.
    bool switches_in_process() const noexcept {
        return latency_change_ == fw::LatencyChange::while_active;
    }

    // [thread-safe] A different mode is wanted. Where the switch needs a
    // restart, asks the host for one unless one is already out or the
    // instance renders offline; a request the host refuses may be made again.
    // Elsewhere nothing happens here: the next process call switches.
    void want_switch(fw::RestartRequester& host) noexcept;

    // [main-thread] A full initialisation: no request is out any more, and
    // an offline render asks for none.
    void initialized(fw::ProcessMode mode) noexcept;
    // [main-thread]
    void deactivated() noexcept;

    // A host restart has been asked for and no full initialisation followed.
    std::atomic<bool> restart_pending{false};
    // Set while initialised for offline rendering: no restart is asked for.
    std::atomic<bool> restart_blocked{false};

private:
    const fw::LatencyChange latency_change_;
};

}  // namespace zive::shell
