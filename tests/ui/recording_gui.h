// A GUI context that records what the editor asks of the host.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/context.h"

namespace zive::test {

struct GuiEvent {
    enum Kind { begin, set, end, resize, restart } kind;
    uint32_t index = 0;  // parameter, or the width of a resize
    double value = 0.0;  // normalised value, or the height of a resize

    friend bool operator==(const GuiEvent&, const GuiEvent&) = default;
};

class RecordingGui final : public fw::GuiContext {
public:
    void begin_gesture(uint32_t i) override { events.push_back({GuiEvent::begin, i, 0.0}); }
    void set_parameter_normalized(uint32_t i, double v) override {
        events.push_back({GuiEvent::set, i, v});
    }
    void end_gesture(uint32_t i) override { events.push_back({GuiEvent::end, i, 0.0}); }
    bool request_resize(uint32_t w, uint32_t h) override {
        events.push_back({GuiEvent::resize, w, static_cast<double>(h)});
        return true;
    }
    bool request_restart() override {
        events.push_back({GuiEvent::restart, 0, 0.0});
        return accept_restart;
    }
    void preset_chosen(uint32_t preset_index) override { chosen_presets.push_back(preset_index); }

    int count(GuiEvent::Kind kind) const {
        int n = 0;
        for (const GuiEvent& e : events) n += e.kind == kind ? 1 : 0;
        return n;
    }

    std::vector<GuiEvent> events;
    std::vector<uint32_t> chosen_presets;  // what the host's menus were told
    bool accept_restart = true;
};

}  // namespace zive::test
