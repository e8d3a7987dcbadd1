// The one state document through the host's streams, for component and
// controller alike.
#include <algorithm>

#include "adapter_common.h"
#include "state_io.h"
#include "vst3_plugin.h"

namespace zive::formats::vst3 {

// Loading and saving both hand a shared stream helper a lambda that turns the host's byte count
// and result code into the helper's terms. Pending main-thread work is serviced after a load but
// before a save, and exceptions end here as kResultFalse.
tresult PLUGIN_API Vst3Plugin::setState(IBStream* stream)
{
    if (!plugin_)
        return kNotInitialized;
    if (!stream)
        return kInvalidArgument;
    try {
        // The program change is a value the host reads too: it follows the
        // chosen preset that a state carries.
        const Vst::ParamValue program_before = program_normalized();
        const LoadedState state = load_state_stream(*plugin_, params_, [stream](char* chunk, size_t capacity) {
            int32 got = 0;
            const tresult result = stream->read(chunk, static_cast<int32>(capacity), &got);
            return StreamRead{got, result != kResultOk};
        });
        if (!state.read)
            return kResultFalse;
        // Comparing the program as well catches a state with the same parameter values but another
        // chosen preset.
        if (state.values_changed || program_normalized() != program_before)
            host_.restart_component(Vst::kParamValuesChanged);
        service_main_thread();
        // A state that was read but not loaded also gets this far, so changed values reach the
        // host before the failure does.
        return state.loaded ? kResultOk : kResultFalse;
    } catch (...) {
        log_caught(log_target, "setState");
        return kResultFalse;
    }
}

tresult PLUGIN_API Vst3Plugin::getState(IBStream* stream)
{
    if (!plugin_)
        return kNotInitialized;
    if (!stream)
        return kInvalidArgument;
    service_main_thread();
    try {
        const bool saved = save_state_stream(*plugin_, [stream](const char* data, size_t size) -> int64_t {
            int32 wrote = 0;
            // The cap keeps the count within int32: 3 GiB is offered as 1 GiB, and the returned
            // count says how much was taken.
            const size_t left = std::min<size_t>(size, 1u << 30);
            if (stream->write(const_cast<char*>(data), static_cast<int32>(left), &wrote) != kResultOk)
                return -1;
            return wrote;
        });
        return saved ? kResultOk : kResultFalse;
    } catch (...) {
        log_caught(log_target, "getState");
        return kResultFalse;
    }
}

}  // namespace zive::formats::vst3
