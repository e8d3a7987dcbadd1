/*
 * Filters the editor's gestures before the format's hooks hear of them: an index past the
 * parameter list or a non-finite value is dropped silently.
 */
#include "editor_context.h"

#include <cmath>

namespace zive::formats {

void EditorContext::begin_gesture(uint32_t param_index)
{
    if (param_index < params_.count())
        gesture_began(param_index);
}

void EditorContext::set_parameter_normalized(uint32_t param_index, double normalized)
{
    fw::Param* param = params_.at(param_index);
    if (!param || !std::isfinite(normalized))
        return;
    // Must precede value_set, which reads the stored value.
    param->set_normalized(normalized);
    value_set(param_index, *param);
}

void EditorContext::end_gesture(uint32_t param_index)
{
    if (param_index < params_.count())
        gesture_ended(param_index);
}

}  // namespace zive::formats
