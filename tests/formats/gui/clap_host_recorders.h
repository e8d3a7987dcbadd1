// What a CLAP test host records of the plug-in's output events: parameter
// values and gestures, in order.
#pragma once

#include <cstdint>
#include <vector>

#include "clap/events.h"

namespace zive::gui_test {

// Collects the output events a plug-in pushes, so that a test can inspect them afterwards. The
// test hands the plug-in the address of `out`; the callback finds its recorder through ctx and
// appends one entry per parameter value or gesture edge, in push order. The empty input list is
// for calls that need a list but have nothing to deliver.
struct HostEvent {
    uint16_t type;
    clap_id param_id;
    double value;
};

struct OutEvents {
    clap_output_events_t out{};
    std::vector<HostEvent> events;

    OutEvents() {
        // The callback finds its way back through this raw pointer, so a copied or moved recorder
        // would still push into the original object.
        out.ctx = this;
        out.try_push = [](const clap_output_events_t* list, const clap_event_header_t* e) {
            auto* self = static_cast<OutEvents*>(list->ctx);
            if (e->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
            if (e->type == CLAP_EVENT_PARAM_VALUE) {
                const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
                self->events.push_back({e->type, v->param_id, v->value});
            } else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) {
                const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(e);
                self->events.push_back({e->type, g->param_id, 0.0});
            }
            // Other core events are accepted but leave no entry.
            return true;
        };
    }
};

inline const clap_input_events_t no_input = {
    nullptr, [](const clap_input_events_t*) -> uint32_t { return 0; },
    [](const clap_input_events_t*, uint32_t) -> const clap_event_header_t* { return nullptr; }};

}  // namespace zive::gui_test
