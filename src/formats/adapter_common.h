// What both format adapters do the same way between the host and the
// plug-in object.
#pragma once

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
// are gathered into channels. False, with nothing gathered past the fault,
// when the host left an output channel out. [audio-thread]
inline bool gather_in_place(float* const* outputs, const float* const* inputs, uint32_t input_count,
                            uint32_t count, uint32_t frames, float** channels) noexcept
{
    for (uint32_t c = 0; c < count; ++c) {
        float* dst = outputs[c];
        const float* src = inputs && c < input_count ? inputs[c] : nullptr;
        if (!dst)
            return false;
        if (!src)
            std::memset(dst, 0, frames * sizeof(float));
        else if (src != dst)
            std::memcpy(dst, src, frames * sizeof(float));
        channels[c] = dst;
    }
    return true;
}

}  // namespace zive::formats
