// What both format adapters do the same way between the host and the
// plug-in object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "framework/log.h"
#include "framework/plugin.h"

namespace zive::formats {

// The kind of parent window this platform's hosts hand over.
#ifdef _WIN32
inline constexpr fw::WindowKind platform_window_kind = fw::WindowKind::win32;
#else
inline constexpr fw::WindowKind platform_window_kind = fw::WindowKind::x11;
#endif

// [main-thread] Inside a catch block: what the plug-in threw from `call`, as
// an error in the host's log. Never lets anything out.
inline void log_caught(std::string_view target, std::string_view call) noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            fw::log_message(fw::LogLevel::error, target, std::string(call) + ": " + e.what());
        } catch (...) {
            fw::log_message(fw::LogLevel::error, target, std::string(call) + ": unknown exception");
        }
    } catch (...) {
        // No memory for the message.
    }
}

// The plug-in processes in place, so each host input channel is copied into
// its output channel first (an absent input is silence) and the outputs
// are gathered into channels. A channel the host marks as zero (VST3's
// silence flags) is cleared without being read; one it marks as constant
// (CLAP's constant mask) is its first sample throughout. `silent` gets a
// bit for each channel known to be zero that way. False, with nothing
// gathered past the fault, when the host left an output channel out.
// [audio-thread]
inline bool gather_in_place(float* const* outputs, const float* const* inputs, uint32_t input_count,
                            uint32_t count, uint32_t frames, float** channels, uint64_t zero_inputs = 0,
                            uint64_t constant_inputs = 0, uint64_t* silent = nullptr) noexcept
{
    uint64_t known_zero = 0;
    for (uint32_t c = 0; c < count; ++c) {
        float* dst = outputs[c];
        const float* src = inputs && c < input_count ? inputs[c] : nullptr;
        if (!dst)
            return false;
        const uint64_t bit = c < 64 ? uint64_t{1} << c : 0;
        if (!src || (zero_inputs & bit)) {
            std::memset(dst, 0, frames * sizeof(float));
            known_zero |= bit;
        } else if (constant_inputs & bit) {
            const float value = src[0];
            std::fill(dst, dst + frames, value);
            if (value == 0.0f)
                known_zero |= bit;
        } else if (src != dst) {
            std::memcpy(dst, src, frames * sizeof(float));
        }
        channels[c] = dst;
    }
    if (silent)
        *silent = known_zero;
    return true;
}

}  // namespace zive::formats
