// The editor's context, the same for both formats up to how the host hears
// of each gesture: the parameter index and the value are checked, and the
// value set, here; the format only tells its host.
#pragma once

#include <cstdint>

#include "framework/context.h"
#include "host_params.h"

namespace zive::formats {

class EditorContext : public fw::GuiContext {
public:
    explicit EditorContext(const HostParams& params) : params_(params) {}

    // [main-thread]
    void begin_gesture(uint32_t param_index) final;
    void set_parameter_normalized(uint32_t param_index, double normalized) final;
    void end_gesture(uint32_t param_index) final;

protected:
    // [main-thread] For an index below the parameter count.
    virtual void gesture_began(uint32_t param_index) = 0;
    // The parameter holds the value, limited and snapped.
    virtual void value_set(uint32_t param_index, const fw::Param& param) = 0;
    virtual void gesture_ended(uint32_t param_index) = 0;

private:
    const HostParams& params_;
};

}  // namespace zive::formats
