/*
 * Applies a preset row to the parameters through the GUI context and reads back which preset the
 * UI state names. The choice is stored by name and looked up again on reading, which gives no
 * index when the name matches no preset.
 */
#include "ui/preset_choice.h"

#include "product/parameters.h"

namespace zive::ui {

bool choose_preset(shell::PedalParams& params, fw::GuiContext& gui, uint32_t preset_index,
                   PresetGestures gestures) {
    if (preset_index >= product::preset_table.size()) return false;
    const product::PresetRow& row = product::preset_table[preset_index];
    params.update_ui_state([&row](persist::UiPersistData& r) { r.selected_preset.assign(row.name); });
    for (uint32_t i = 0; i < product::param_count; ++i) {
        const std::optional<float> value = row.value(i);
        // A parameter the row leaves out gets neither a gesture nor a new value.
        if (!value) continue;
        gui.begin_gesture(i);
        gui.set_parameter_normalized(i, params.list()[i]->to_normalized(*value));
    }
    // Otherwise the begun gestures stay open for the caller to end.
    if (gestures == PresetGestures::ended) {
        for (uint32_t i = 0; i < product::param_count; ++i)
            if (row.value(i)) gui.end_gesture(i);
    }
    gui.preset_chosen(preset_index);
    return true;
}

std::optional<uint32_t> chosen_preset(shell::PedalParams& params) {
    std::optional<uint32_t> index;
    params.update_ui_state([&index](persist::UiPersistData& r) {
        if (const auto found = product::preset_index_of(r.selected_preset)) index = static_cast<uint32_t>(*found);
    });
    return index;
}

}  // namespace zive::ui
