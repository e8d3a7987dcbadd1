// The edit controller's units: the root unit with its one program list, the
// product's presets, and the program-change parameter through which a host's
// list chooses one as the editor's preset list does.
#include <cstring>

#include "adapter_common.h"
#include "product/descriptor.h"
#include "text_fields.h"
#include "vst3_plugin.h"
#include "vst3_programs.h"

namespace zive::formats::vst3 {

tresult PLUGIN_API Vst3Plugin::getUnitInfo(int32 unit_index, Vst::UnitInfo& info)
{
    if (unit_index != 0)
        return kInvalidArgument;
    std::memset(&info, 0, sizeof(info));
    info.id = Vst::kRootUnitId;
    info.parentUnitId = Vst::kNoParentUnitId;
    copy_utf16(info.name, descriptor::name);
    info.programListId = programs::list_id;
    return kResultOk;
}

tresult PLUGIN_API Vst3Plugin::getProgramListInfo(int32 list_index, Vst::ProgramListInfo& info)
{
    if (list_index != 0)
        return kInvalidArgument;
    std::memset(&info, 0, sizeof(info));
    info.id = programs::list_id;
    copy_utf16(info.name, programs::list_name);
    info.programCount = static_cast<int32>(programs::count);
    return kResultOk;
}

tresult PLUGIN_API Vst3Plugin::getProgramName(Vst::ProgramListID list_id, int32 program_index,
                                              Vst::String128 name)
{
    if (list_id != programs::list_id || program_index < 0 ||
        static_cast<uint32_t>(program_index) >= programs::count || !name)
        return kInvalidArgument;
    utf8_to_utf16(product::preset_table[static_cast<size_t>(program_index)].name, name, 128);
    return kResultOk;
}

void Vst3Plugin::program_param_info(Vst::ParameterInfo& info) const noexcept
{
    std::memset(&info, 0, sizeof(info));
    info.id = programs::param_id;
    copy_utf16(info.title, programs::param_title);
    copy_utf16(info.shortTitle, programs::param_title);
    info.stepCount = static_cast<int32>(programs::count - 1);
    info.defaultNormalizedValue = 0.0;
    info.unitId = Vst::kRootUnitId;
    // Not automatable: a choice made in the host's menu, not a control that
    // plays, so no lane of it can fight the six parameters' own.
    info.flags = Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kIsList;
}

Vst::ParamValue Vst3Plugin::program_normalized() const noexcept
{
    if (!plugin_)
        return 0.0;
    try {
        // A name that is none of the table's shows as the first, as in the editor.
        return programs::normalized_of(fw::chosen_pedal_preset(*plugin_).value_or(0));
    } catch (...) {
        log_caught(log_target, "getParamNormalized");
        return 0.0;
    }
}

tresult Vst3Plugin::choose_program(Vst::ParamValue normalized) noexcept
{
    if (!plugin_)
        return kNotInitialized;
    if (!std::isfinite(normalized))
        return kInvalidArgument;
    choosing_program_ = true;
    bool chosen = false;
    try {
        chosen = fw::choose_pedal_preset(*plugin_, programs::index_of(normalized), gui_context_);
    } catch (...) {
        log_caught(log_target, "setParamNormalized");
    }
    choosing_program_ = false;
    return chosen ? kResultOk : kResultFalse;
}

void Vst3GuiContext::preset_chosen(uint32_t)
{
    if (!owner_.choosing_program_)
        owner_.host_.restart_component(Vst::kParamValuesChanged);
}

}  // namespace zive::formats::vst3
