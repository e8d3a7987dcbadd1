// What the format adapters offer the plug-in object during its calls.
#pragma once

#include <cstdint>

#include "framework/types.h"

namespace zive::fw {

class InitContext {
public:
    virtual ~InitContext() = default;
    // Latency, in samples, that the host is to compensate from now on.
    virtual void set_latency(uint32_t samples) = 0;
};

// The host's restart request, wherever the plug-in finds a restart due.
class RestartRequester {
public:
    virtual ~RestartRequester() = default;
    // Asks the host to deactivate and reactivate the plug-in. False when the
    // request cannot be queued. Never blocks.
    virtual bool request_restart() = 0;
};

class ProcessContext : public RestartRequester {
public:
    // [audio-thread]
    virtual const Transport& transport() const = 0;
    // [audio-thread] Adapters tell the host only when the value differs from
    // the one last reported (VST3: a latency-changed restart from the main
    // thread later; CLAP: at the next activation). Never blocks.
    virtual void set_latency(uint32_t samples) = 0;
    // [audio-thread] The host marks this block as rendered offline although
    // it set up realtime processing (VST3's per-block process mode).
    virtual bool block_offline() const { return false; }
};

// Handed to an editor; one per open window, owned by the adapter, outliving
// the editor it was given to.
class GuiContext : public RestartRequester {
public:
    // [main-thread] Parameter gestures by index in Plugin::params() order.
    virtual void begin_gesture(uint32_t param_index) = 0;
    virtual void set_parameter_normalized(uint32_t param_index, double normalized) = 0;
    virtual void end_gesture(uint32_t param_index) = 0;
    // [main-thread] False when the host refuses or cannot be asked.
    virtual bool request_resize(uint32_t width, uint32_t height) = 0;
    // [main-thread] The preset at this index of the product's table became
    // the chosen one; a format whose host lists the presets tells it, so
    // that its menus show the same choice as the editor.
    virtual void preset_chosen(uint32_t /*preset_index*/) {}
};

}  // namespace zive::fw
