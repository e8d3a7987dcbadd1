// What the editor's window asks of its host, answered by zive-live itself:
// the application is the host, so a gesture sets the parameter and nothing
// else needs to hear of it.
#pragma once

#include <functional>

#include "framework/context.h"
#include "framework/plugin.h"

namespace zive::live {

class LiveGuiContext final : public fw::GuiContext {
public:
    // resize gets the editor's new size in physical pixels; false refuses.
    LiveGuiContext(fw::Plugin& plugin, std::function<bool(std::uint32_t, std::uint32_t)> resize)
        : plugin_(plugin), resize_(std::move(resize)) {}

    void begin_gesture(std::uint32_t) override {}
    void set_parameter_normalized(std::uint32_t index, double normalized) override {
        const auto params = plugin_.params();
        if (index < params.size()) params[index]->set_normalized(normalized);
    }
    void end_gesture(std::uint32_t) override {}
    bool request_resize(std::uint32_t width, std::uint32_t height) override {
        return resize_ ? resize_(width, height) : false;
    }
    // The engines switch inside the audio callback: no restart is ever due.
    bool request_restart() override { return false; }

private:
    fw::Plugin& plugin_;
    std::function<bool(std::uint32_t, std::uint32_t)> resize_;
};

}  // namespace zive::live
