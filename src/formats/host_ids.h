// Numeric parameter ids that hosts store in projects and automation. They
// derive from the string ids, so reordering or adding parameters never moves
// an existing automation lane to another parameter.
#pragma once

#include <cstdint>
#include <string_view>

namespace zive::formats {

// FNV-1a over the id's bytes, kept below 2^31 because VST3 reserves the
// upper half for hosts and CLAP reserves 0xFFFFFFFF.
constexpr uint32_t host_param_id(std::string_view id) noexcept
{
    uint32_t hash = 2166136261u;
    for (char c : id) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash & 0x7FFFFFFFu;
}

}  // namespace zive::formats
