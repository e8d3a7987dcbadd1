#include "framework/state.h"

#include <variant>
#include <vector>

#include "framework/log.h"
#include "persist/state_document.h"

namespace zive::fw {

namespace {

// A refused state is worth a line: the host shows nothing, and the user is
// left wondering why the project came back with other settings.
bool refused(std::size_t bytes, const std::string& why) noexcept {
    try {
        log_message(LogLevel::warning, "vorlix::framework",
                    "The saved state (" + std::to_string(bytes) + " bytes) is refused: " + why +
                        "; the instance keeps its current state");
    } catch (...) {
        // No memory for the message.
    }
    return false;
}

}  // namespace

std::string save_state(Plugin& plugin) {
    std::vector<persist::StateParam> params;
    for (const Param* param : plugin.params()) {
        if (param->kind() == ParamKind::boolean)
            params.push_back({param->id(), persist::StateValue(param->get() >= 0.5f)});
        else
            params.push_back({param->id(), persist::StateValue(param->get())});
    }
    const FieldMap fields = plugin.save_fields();
    auto document = persist::write_state_document(plugin.version(), params, fields);
    return document ? std::move(*document) : std::string();
}

bool load_state(Plugin& plugin, std::string_view text) {
    std::string why;
    const auto document = persist::read_state_document(text, &why);
    if (!document) return refused(text.size(), why);

    // Every member is checked before anything is applied, so a document with
    // one bad member leaves the instance exactly as it was.
    const auto list = plugin.params();
    std::vector<std::pair<Param*, float>> values;
    for (Param* param : list) {
        const auto it = document->params.find(param->id());
        if (it == document->params.end()) continue;
        if (param->kind() == ParamKind::boolean) {
            const bool* on = std::get_if<bool>(&it->second);
            if (!on) return refused(text.size(), "the parameter \"" + param->id() + "\" is not a bool");
            values.emplace_back(param, *on ? 1.0f : 0.0f);
        } else {
            const float* value = std::get_if<float>(&it->second);
            if (!value) return refused(text.size(), "the parameter \"" + param->id() + "\" is not an f32");
            values.emplace_back(param, *value);
        }
    }
    // A non-finite value (written as null) cannot be a setting: Param::set
    // keeps the current value for NaN.
    for (auto& [param, value] : values) param->set(value);
    plugin.load_fields(document->fields);
    return true;
}

}  // namespace zive::fw
