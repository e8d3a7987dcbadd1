// What the preset harnesses of both formats hold a host's preset choice to:
// the edits the editor's preset list makes, and the preset the editor then
// shows, as the state document records it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "product/parameters.h"

namespace zive::harness {

// One edit as the host hears it, by the parameter's display name.
struct Edit {
    enum Kind { begin, set, end } kind;
    std::string param;
    double value = 0.0;  // plain, for set edits

    friend bool operator==(const Edit& a, const Edit& b)
    {
        // Values cross the formats as doubles made from floats.
        return a.kind == b.kind && a.param == b.param &&
               (a.kind != set || (a.value - b.value < 1e-6 && b.value - a.value < 1e-6));
    }
    friend std::ostream& operator<<(std::ostream& out, const Edit& e)
    {
        const char* kinds[] = {"begin", "set", "end"};
        out << kinds[e.kind] << ' ' << e.param;
        if (e.kind == set)
            out << " = " << e.value;
        return out;
    }
};

// The editor's choice of a preset: a gesture on each parameter the preset
// holds, with its value, in the table's order; the gestures end after all
// four values are set (the editor a moment later, a host's menu at once).
inline std::vector<Edit> preset_edits(const product::PresetRow& row)
{
    std::vector<Edit> edits;
    std::vector<Edit> ends;
    for (uint32_t i = 0; i < product::param_count; ++i) {
        if (!row.value(i))
            continue;
        const std::string name(product::param_table[i].name);
        edits.push_back({Edit::begin, name});
        edits.push_back({Edit::set, name, *row.value(i)});
        ends.push_back({Edit::end, name});
    }
    edits.insert(edits.end(), ends.begin(), ends.end());
    return edits;
}

// The preset name the editor shows, from a state document: the ui-state
// field's "selected_preset". Empty when the document has none.
inline std::string selected_preset_in(const std::string& document)
{
    const nlohmann::json state = nlohmann::json::parse(document, nullptr, false);
    if (!state.is_object() || !state.contains("fields") || !state["fields"].contains("ui-state"))
        return {};
    const nlohmann::json ui = nlohmann::json::parse(state["fields"]["ui-state"].get<std::string>(), nullptr, false);
    return ui.is_object() && ui.contains("selected_preset") ? ui["selected_preset"].get<std::string>() : std::string();
}

}  // namespace zive::harness
