/*
 * Keeps two parallel vectors, parameter pointers and host ids, which assign fills together so that
 * one index serves both. Lookups by id scan the ids for a position and use it to reach the
 * parameter. The pointers are borrowed from the plug-in and never freed here.
 */
#include "host_params.h"

#include "host_ids.h"

namespace zive::formats {

void HostParams::assign(const fw::Plugin& plugin)
{
    // Makes a repeated assign replace the list instead of appending to it.
    clear();
    for (fw::Param* param : plugin.params()) {
        params_.push_back(param);
        ids_.push_back(host_param_id(param->id()));
    }
}

void HostParams::clear() noexcept
{
    params_.clear();
    ids_.clear();
}

int HostParams::index_of(uint32_t id) const noexcept
{
    // On equal ids the lowest index wins.
    for (size_t i = 0; i < ids_.size(); ++i)
        if (ids_[i] == id)
            return static_cast<int>(i);
    return -1;
}

fw::Param* HostParams::find(uint32_t id) const noexcept
{
    const int index = index_of(id);
    return index < 0 ? nullptr : params_[static_cast<size_t>(index)];
}

HostParamInfo HostParams::info(uint32_t index) const noexcept
{
    // Unchecked, unlike at().
    const fw::Param& param = *params_[index];
    HostParamInfo info;
    info.id = ids_[index];
    // Points into the parameter, so the record must not outlive it.
    info.name = &param.name();
    info.unit = &param.unit();
    info.min = param.min();
    info.max = param.max();
    info.default_plain = param.default_value();
    info.default_normalized = param.to_normalized(param.default_value());
    info.is_switch = param.kind() == fw::ParamKind::boolean;
    info.step_count = param.step_count();
    return info;
}

std::vector<double> HostParams::normalized_values() const
{
    std::vector<double> values;
    values.reserve(params_.size());
    for (const fw::Param* param : params_)
        values.push_back(param->get_normalized());
    return values;
}

}  // namespace zive::formats
