// Plain value types shared by the plug-in object, the format adapters and
// the renderer.
#pragma once

#include <cstdint>
#include <optional>

namespace zive::fw {

class ParamTimeline;

enum class ProcessMode { realtime, buffered, offline };

// What a host allows when the latency changes while the plug-in is active.
// Each adapter declares its format's answer; the plug-in never asks which
// format hosts it.
enum class LatencyChange {
    while_active,   // reported from process; the host is told and adapts
    needs_restart,  // reported at the next activation, which the plug-in asks for
};

struct AudioLayout {
    uint32_t channels = 2;  // 1 or 2
};

struct BufferConfig {
    float sample_rate = 48000.0f;
    std::optional<uint32_t> min_block;
    uint32_t max_block = 0;
    ProcessMode mode = ProcessMode::realtime;

    friend bool operator==(const BufferConfig&, const BufferConfig&) = default;
};

// What the host tells about its timeline; every value but the playing flag
// may be unknown.
struct Transport {
    bool playing = false;
    std::optional<double> tempo;
    std::optional<int32_t> time_sig_numerator;
    std::optional<double> pos_beats;
    std::optional<double> pos_seconds;
    std::optional<int64_t> pos_samples;
};

struct ProcessStatus {
    enum class Kind { normal, tail };
    Kind kind = Kind::normal;
    uint32_t tail_samples = 0;

    static constexpr ProcessStatus normal() noexcept { return {}; }
    static constexpr ProcessStatus tail(uint32_t samples) noexcept { return {Kind::tail, samples}; }
    friend bool operator==(const ProcessStatus&, const ProcessStatus&) = default;
};

// Processed in place: adapters copy the input into the output buffers first
// when the host hands separate ones.
struct AudioBuffer {
    float* const* channels = nullptr;
    uint32_t channel_count = 0;
    uint32_t frames = 0;
    // Bit c: the host marked input channel c silent (the adapter has cleared
    // it), so the plug-in need not look at it.
    uint64_t silent_input = 0;
    // Written by process. Bit c: output channel c is exactly zero.
    uint64_t silent_output = 0;
    // Written by process: the output is exactly zero and nothing that came
    // in is still to be heard, so while the input stays silent the output
    // stays zero; a host may stop calling until input or an event comes.
    bool at_rest = false;
    // The host's parameter changes inside the block, for the plug-in to take
    // at their frames; null when the adapter applied them all before.
    ParamTimeline* timeline = nullptr;
};

}  // namespace zive::fw
