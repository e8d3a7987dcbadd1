// clap.params, and parameter events both ways: the host's values into the
// parameters, the editor's gestures out to the host's queue.
#include <algorithm>
#include <cstring>
#include <optional>

#include "adapter_common.h"
#include "clap_instance.h"
#include "text_fields.h"

namespace zive::formats::clap {

namespace {

// Each parameter value event of a host's list, in the list's order.
template <class OnValue>
void for_each_param_value(const clap_input_events_t* in, OnValue&& on_value) noexcept
{
    // A null list, or one without its functions, counts as empty.
    if (!in || !in->size || !in->get)
        return;
    const uint32_t count = in->size(in);
    for (uint32_t i = 0; i < count; ++i) {
        const clap_event_header_t* header = in->get(in, i);
        // Other event spaces number their types independently, so the type means nothing until the
        // space is known to be the core one.
        if (!header || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;
        // The size test keeps the cast from reading past a shorter event. The cast itself works
        // because the header is the first member of the event struct.
        if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof(clap_event_param_value_t))
            on_value(*reinterpret_cast<const clap_event_param_value_t*>(header));
    }
}

}  // namespace

// Sets each value at once and ignores event times, so with several events for one parameter the
// last in the list wins. Unknown ids are skipped.
void ClapInstance::apply_input_events(const clap_input_events_t* in) noexcept
{
    for_each_param_value(in, [this](const clap_event_param_value_t& event) {
        if (fw::Param* param = params_.find(event.param_id))
            param->set(static_cast<float>(event.value));
    });
}

void ClapInstance::queue_input_events(const clap_input_events_t* in, uint32_t frames) noexcept
{
    for_each_param_value(in, [this, frames](const clap_event_param_value_t& event) {
        const int index = params_.index_of(event.param_id);
        // The time is held inside the block: with 512 frames, an event at 600 lands on frame 511.
        // With 0 frames, frames - 1 would wrap to the largest uint32_t and limit nothing, hence
        // the precondition frames > 0.
        if (index >= 0)
            timeline_->add_step(static_cast<uint32_t>(index), std::min(event.header.time, frames - 1),
                                static_cast<float>(event.value));
    });
}

// Turns the editor's queued gestures into CLAP events, in the order they are popped. Each event is
// built on the stack, which is enough because try_push copies it.
void ClapInstance::drain_gestures(const clap_output_events_t* out) noexcept
{
    GestureEvent event;
    // Runs until the queue is empty even when there is no output list; gestures without a list or
    // with an index out of range are dropped and do not wait for the next call.
    while (gestures_.pop(event)) {
        if (!out || !out->try_push || event.param_index >= params_.count())
            continue;
        const clap_id id = params_.id(event.param_index);
        if (event.kind == GestureEvent::Kind::value) {
            clap_event_param_value_t value{};
            value.header = {sizeof(value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            value.param_id = id;
            // The same pointer params_get_info hands out as the cookie. Incoming events are
            // matched by id, so a host that returns no cookie works too.
            value.cookie = params_.at(event.param_index);
            // In CLAP, -1 is the wildcard: the value holds for the whole parameter, not for a
            // single note, port, channel or key.
            value.note_id = -1;
            value.port_index = -1;
            value.channel = -1;
            value.key = -1;
            value.value = event.plain;
            out->try_push(out, &value.header);
        } else {
            clap_event_param_gesture_t gesture{};
            const uint16_t type = event.kind == GestureEvent::Kind::begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                          : CLAP_EVENT_PARAM_GESTURE_END;
            gesture.header = {sizeof(gesture), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
            gesture.param_id = id;
            out->try_push(out, &gesture.header);
        }
    }
}

void ClapInstance::queue_gesture(const GestureEvent& event) noexcept
{
    // Queued before the flush is requested, so a flush that follows at once already finds the
    // gesture.
    gestures_.push(event);
    // While processing, the process call can carry gestures out; in the other stages a flush has
    // to be asked for.
    if (stage_ != Stage::processing)
        host_.request_flush();
}

namespace {

// [main-thread]
uint32_t params_count(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    return self ? self->params_.count() : 0;
}

// [main-thread]
bool params_get_info(const clap_plugin_t* plugin, uint32_t index, clap_param_info_t* info) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !info || index >= self->params_.count())
        return false;
    const HostParamInfo param = self->params_.info(index);
    // Fields not set below reach the host as zero, not as whatever its memory held.
    std::memset(info, 0, sizeof(*info));
    info->id = param.id;
    // A float step finer than 1 has no CLAP flag; the parameter snaps to it
    // itself.
    info->flags = CLAP_PARAM_IS_AUTOMATABLE;
    // Only switches are announced as stepped.
    if (param.is_switch)
        info->flags |= CLAP_PARAM_IS_STEPPED;
    info->cookie = self->params_.at(index);
    copy_utf8(info->name, CLAP_NAME_SIZE, *param.name);
    info->module[0] = '\0';
    info->min_value = param.min;
    info->max_value = param.max;
    info->default_value = param.default_plain;
    return true;
}

// [main-thread]
bool params_get_value(const clap_plugin_t* plugin, clap_id id, double* value) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !value)
        return false;
    const fw::Param* param = self->params_.find(id);
    if (!param)
        return false;
    *value = param->get();
    return true;
}

// [main-thread]
bool params_value_to_text(const clap_plugin_t* plugin, clap_id id, double value, char* display,
                          uint32_t size) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !display || size == 0)
        return false;
    // Only the formatting comes from the parameter; the text is for the value passed in, which
    // need not be the current one.
    const fw::Param* param = self->params_.find(id);
    if (!param)
        return false;
    // An exception leaving a noexcept function would end the whole host process, so a throw
    // becomes a plain false.
    try {
        copy_utf8(display, size, param->value_to_text(static_cast<float>(value)));
        return true;
    } catch (...) {
        log_caught(log_target, "params_value_to_text");
        return false;
    }
}

// [main-thread]
bool params_text_to_value(const clap_plugin_t* plugin, clap_id id, const char* display, double* value) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !display || !value)
        return false;
    const fw::Param* param = self->params_.find(id);
    if (!param)
        return false;
    try {
        // Text that does not parse gives false and leaves the host's value untouched.
        const std::optional<float> parsed = param->text_to_value(display);
        if (!parsed)
            return false;
        *value = *parsed;
        return true;
    } catch (...) {
        log_caught(log_target, "params_text_to_value");
        return false;
    }
}

// [thread-safe] The audio thread while active, else the main thread.
void params_flush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !self->plugin_)
        return;
    // Whatever the last block left waiting comes before the flush's events.
    if (self->timeline_)
        self->timeline_->apply_all();
    // This has to follow the timeline: if a leftover step of 0.3 were applied after a flush event
    // of 0.8, the parameter would end at the older 0.3.
    self->apply_input_events(in);
    self->drain_gestures(out);
}

}  // namespace

// Filled by position, so the order must match the members of clap_plugin_params_t.
const clap_plugin_params_t params_extension = {
    params_count, params_get_info, params_get_value, params_value_to_text, params_text_to_value, params_flush,
};

}  // namespace zive::formats::clap
