// The presets as VST3 hosts list them: one program list on the root unit,
// and the program-change parameter that chooses among its programs. The
// parameter comes after the plug-in's own, so their ids and order stay as
// projects stored them, and no state document holds it: its value is the
// preset the editor shows as chosen.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "host_ids.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "product/parameters.h"

namespace zive::formats::vst3::programs {

using namespace Steinberg;

inline constexpr Vst::ParamID param_id = host_param_id("program");
inline constexpr Vst::ProgramListID list_id = 1;
inline constexpr uint32_t count = static_cast<uint32_t>(product::preset_table.size());
inline constexpr std::string_view param_title = "Preset";
inline constexpr std::string_view list_name = "Presets";

static_assert([] {
    for (const product::ParamRow& row : product::param_table)
        if (host_param_id(row.id) == param_id) return false;
    return true;
}(), "the program-change parameter's id is none of the plug-in's");
static_assert(count > 1);

// The program nearest a normalised value, and back.
inline uint32_t index_of(Vst::ParamValue normalized) noexcept
{
    const double clamped = std::clamp(std::isnan(normalized) ? 0.0 : normalized, 0.0, 1.0);
    return static_cast<uint32_t>(std::lround(clamped * (count - 1)));
}
inline Vst::ParamValue normalized_of(uint32_t index) noexcept
{
    return static_cast<Vst::ParamValue>(std::min(index, count - 1)) / (count - 1);
}
// A plain value, the program's index, limited to the list.
inline Vst::ParamValue normalized_of_plain(Vst::ParamValue plain) noexcept
{
    return normalized_of(plain > 0.0 ? index_of(plain / (count - 1)) : 0);
}

}  // namespace zive::formats::vst3::programs
