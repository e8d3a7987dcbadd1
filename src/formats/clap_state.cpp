// clap.state: the state document through the host's streams.
#include "adapter_common.h"
#include "clap_instance.h"
#include "state_io.h"

namespace zive::formats::clap {
namespace {

// [main-thread]
bool state_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !self->plugin_ || !stream || !stream->write || !self->host_.main_thread_call_allowed())
        return false;
    try {
        // Passes on the stream's own result, the number of bytes taken or a negative value on
        // error. A host may take fewer bytes than offered, so that count must not be reduced to a
        // plain success flag.
        return save_state_stream(*self->plugin_, [stream](const char* data, size_t size) {
            return stream->write(stream, data, size);
        });
    } catch (...) {
        log_caught(log_target, "state_save");
        return false;
    }
}

// [main-thread]
bool state_load(const clap_plugin_t* plugin, const clap_istream_t* stream) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !self->plugin_ || !stream || !stream->read || !self->host_.main_thread_call_allowed())
        return false;
    try {
        const LoadedState state =
            load_state_stream(*self->plugin_, self->params_, [stream](char* chunk, size_t capacity) {
                // The host's result goes through unchanged: the bytes read, 0 at the end of the
                // stream, or a negative value on error.
                return StreamRead{stream->read(stream, chunk, capacity), false};
            });
        // A failed load returns before either the host or the plug-in is notified.
        if (!state.loaded)
            return false;
        if (state.values_changed)
            self->host_.rescan_values();
        // Independent of values_changed: an activated plug-in gets this call even when no
        // parameter value moved.
        if (self->activated())
            self->plugin_->state_loaded(self->host_);
        return true;
    } catch (...) {
        log_caught(log_target, "state_load");
        return false;
    }
}

}  // namespace

const clap_plugin_state_t state_extension = {state_save, state_load};

}  // namespace zive::formats::clap
