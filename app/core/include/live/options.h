// Command line of zive-live. The pedal's own values are the flags
// zive-render takes, read by its parser, so both programs agree on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "render_options.h"

namespace zive::live {

inline constexpr const char* program_name = "zive-live";

// How the default connections (and the port patterns) feed the two inputs.
enum class InputMode { mono, stereo };
enum class EngineChoice { zero_latency, worker };

struct LiveOptions {
    bool help = false;
    bool version = false;
    bool headless = false;
    bool unmute = false;    // start with the input live (scripted rigs)
    bool verbose = false;   // also the informational lines
    std::optional<InputMode> inputs;       // nothing: as saved
    std::optional<EngineChoice> engine;    // nothing: as saved
    // JACK
    bool no_connect = false;
    std::optional<std::string> connect_in;   // regular expressions over port names
    std::optional<std::string> connect_out;
    std::optional<std::string> server;       // JACK server name
    std::string client_name = "zive-live";
    // WASAPI
    bool list_devices = false;
    bool exclusive = false;
    bool shared = false;  // back from a saved exclusive mode
    std::optional<std::string> input_device;   // endpoint names, or parts of them
    std::optional<std::string> output_device;
    // The pedal: --preset, --distortion, --filter, --volume, --mix,
    // --input-gain, --bypass, as zive-render reads them.
    render::RenderOptions pedal;
};

// Either the options or a one-line message naming the problem.
std::variant<LiveOptions, std::string> parse_live_options(const std::vector<std::string_view>& args);

std::string live_usage_text();

const char* input_mode_name(InputMode mode) noexcept;
std::optional<InputMode> input_mode_named(std::string_view name) noexcept;

}  // namespace zive::live
