// The one way a preset is chosen, from the editor's preset list or from a
// host's own preset menu: the same parameters take the same values, and the
// editor shows the same preset.
#pragma once

#include <cstdint>
#include <optional>

#include "framework/context.h"
#include "shell/pedal_params.h"

namespace zive::ui {

// Who ends the gestures the choice begins: the native editor ends them
// itself a moment later, so that the host sees one edit per control; a
// host's menu has no one to do it, so the choice ends them at once.
enum class PresetGestures { left_open, ended };

// [main-thread] Marks the preset the chosen one, sets each parameter it
// holds to its value inside a gesture of its own through `gui`, then tells
// `gui` of the choice. Input Gain and Bypass are not part of a preset. False,
// with nothing changed, for an index past the product's table.
bool choose_preset(shell::PedalParams& params, fw::GuiContext& gui, uint32_t preset_index,
                   PresetGestures gestures);

// [thread-safe, !audio-thread] The index of the chosen preset, or nothing
// when the chosen name is none of the table's.
std::optional<uint32_t> chosen_preset(shell::PedalParams& params);

}  // namespace zive::ui
