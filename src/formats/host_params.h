// The plug-in's parameters as both formats' hosts address them: by index in
// the plug-in's order (the editor's too) and by the numeric id hosts store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/plugin.h"

namespace zive::formats {

// What a host's parameter record says about one parameter, whatever the
// format's layout. Every parameter is automatable, and Bypass is an ordinary
// switch, deliberately not the host's bypass control.
struct HostParamInfo {
    uint32_t id = 0;
    const std::string* name = nullptr;
    const std::string* unit = nullptr;
    double min = 0.0;  // plain
    double max = 1.0;
    double default_plain = 0.0;
    double default_normalized = 0.0;
    bool is_switch = false;  // a boolean; float steps are the parameter's own
    uint32_t step_count = 0;
};

// Set on the main thread when the instance is made and kept until it goes;
// the lookups meanwhile are [thread-safe] and allocate nothing.
class HostParams {
public:
    // [main-thread] The plug-in's list, with ids derived from the string ids.
    void assign(const fw::Plugin& plugin);
    void clear() noexcept;

    uint32_t count() const noexcept { return static_cast<uint32_t>(params_.size()); }
    // Null past the end.
    fw::Param* at(uint32_t index) const noexcept { return index < params_.size() ? params_[index] : nullptr; }
    // The host id of the parameter at an index below count().
    uint32_t id(uint32_t index) const noexcept { return ids_[index]; }
    // The index of the parameter with this host id, or -1.
    int index_of(uint32_t id) const noexcept;
    // Null for an id that is none of ours.
    fw::Param* find(uint32_t id) const noexcept;
    // For an index below count().
    HostParamInfo info(uint32_t index) const noexcept;

    // [thread-safe] Every value, normalised, in order.
    std::vector<double> normalized_values() const;

private:
    std::vector<fw::Param*> params_;
    std::vector<uint32_t> ids_;
};

}  // namespace zive::formats
