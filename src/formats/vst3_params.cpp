// The edit controller's parameters: records, texts, conversions, values;
// the program change among them answered from vst3_units.cpp.
#include <cmath>
#include <cstring>
#include <optional>

#include "adapter_common.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "text_fields.h"
#include "vst3_plugin.h"
#include "vst3_programs.h"

namespace zive::formats::vst3 {

tresult PLUGIN_API Vst3Plugin::getParameterInfo(int32 index, Vst::ParameterInfo& info)
{
    // The count is 0 before initialize, so every index is refused then, the program change's
    // included.
    if (index < 0 || index >= getParameterCount())
        return kInvalidArgument;
    // The program change sits just past the plug-in's own parameters: with 10 of them, indices 0
    // to 9 come from params_ and 10 lands here.
    if (static_cast<uint32_t>(index) == params_.count()) {
        program_param_info(info);
        return kResultOk;
    }
    const HostParamInfo param = params_.info(static_cast<uint32_t>(index));
    // Clearing the record first leaves no stale host memory in fields that are not set below.
    std::memset(&info, 0, sizeof(info));
    info.id = param.id;
    copy_utf16(info.title, *param.name);
    copy_utf16(info.shortTitle, *param.name);
    copy_utf16(info.units, *param.unit);
    info.stepCount = static_cast<int32>(param.step_count);
    info.defaultNormalizedValue = param.default_normalized;
    info.unitId = Vst::kRootUnitId;
    info.flags = Vst::ParameterInfo::kCanAutomate;
    return kResultOk;
}

tresult PLUGIN_API Vst3Plugin::getParamStringByValue(Vst::ParamID id, Vst::ParamValue normalized,
                                                     Vst::String128 string)
{
    // A null string or a non-finite value skips this branch and is refused by the common check
    // below.
    if (id == programs::param_id && string && std::isfinite(normalized)) {
        utf8_to_utf16(product::preset_table[programs::index_of(normalized)].name, string, 128);
        return kResultOk;
    }
    const fw::Param* param = params_.find(id);
    if (!param || !string || !std::isfinite(normalized))
        return kInvalidArgument;
    // Building the text can throw, for instance on allocation, and the host must get a result code
    // instead.
    try {
        utf8_to_utf16(param->value_to_text(param->from_normalized(normalized)), string, 128);
        return kResultOk;
    } catch (...) {
        log_caught(log_target, "getParamStringByValue");
        return kResultFalse;
    }
}

tresult PLUGIN_API Vst3Plugin::getParamValueByString(Vst::ParamID id, Vst::TChar* string,
                                                     Vst::ParamValue& normalized)
{
    if (id == programs::param_id && string) {
        try {
            // A text that names no preset gives kResultFalse and leaves normalized as the caller
            // had it.
            const std::optional<size_t> index = product::preset_index_of(utf16_to_utf8(string, 128));
            if (!index)
                return kResultFalse;
            normalized = programs::normalized_of(static_cast<uint32_t>(*index));
            return kResultOk;
        } catch (...) {
            log_caught(log_target, "getParamValueByString");
            return kResultFalse;
        }
    }
    const fw::Param* param = params_.find(id);
    if (!param || !string)
        return kInvalidArgument;
    try {
        // Text the parameter cannot read is a plain failure, not an invalid argument, and
        // normalized stays untouched here too.
        const std::optional<float> plain = param->text_to_value(utf16_to_utf8(string, 128));
        if (!plain)
            return kResultFalse;
        normalized = param->to_normalized(*plain);
        return kResultOk;
    } catch (...) {
        log_caught(log_target, "getParamValueByString");
        return kResultFalse;
    }
}

Vst::ParamValue PLUGIN_API Vst3Plugin::normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue normalized)
{
    // The plain value of the program change is the preset index itself, so the fourth preset reads
    // as 3.0.
    if (id == programs::param_id)
        return programs::index_of(normalized);
    const fw::Param* param = params_.find(id);
    return param ? param->from_normalized(normalized) : 0.0;
}

Vst::ParamValue PLUGIN_API Vst3Plugin::plainParamToNormalized(Vst::ParamID id, Vst::ParamValue plain)
{
    if (id == programs::param_id)
        return programs::normalized_of_plain(plain);
    const fw::Param* param = params_.find(id);
    // The return type has no room for an error, so an unknown id and a non-finite value both give
    // 0.0.
    if (!param || !std::isfinite(plain))
        return 0.0;
    return param->to_normalized(static_cast<float>(plain));
}

Vst::ParamValue PLUGIN_API Vst3Plugin::getParamNormalized(Vst::ParamID id)
{
    // A host that polls values also collects a waiting latency change here, which helps where no
    // run loop took the timer.
    service_main_thread();
    if (id == programs::param_id)
        return program_normalized();
    const fw::Param* param = params_.find(id);
    return param ? param->get_normalized() : 0.0;
}

tresult PLUGIN_API Vst3Plugin::setParamNormalized(Vst::ParamID id, Vst::ParamValue value)
{
    // The program change is not a plug-in parameter, so it is handled before the lookup and goes
    // to choose_program, which applies a preset.
    if (id == programs::param_id)
        return choose_program(value);
    fw::Param* param = params_.find(id);
    if (!param || !std::isfinite(value))
        return kInvalidArgument;
    // The value came from the host, so no edit is reported back to the handler from here.
    param->set_normalized(value);
    return kResultOk;
}

}  // namespace zive::formats::vst3
