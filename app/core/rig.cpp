/*
 * Ties the session, the processor and the command line together and words what the user is told
 * about them. The status and the playing line both derive the engine's name from the latency last
 * reported, so they mean something only after the processor was prepared.
 */
#include "live/rig.h"

#include <utility>

#include "live/log.h"

namespace zive::live {

std::optional<std::string> other_systems_option(const LiveOptions& options) {
#ifdef _WIN32
    // The order of this list decides, not the command line's: "--server x --no-connect" names
    // --no-connect.
    for (const auto& [given, flag] : {std::pair{options.no_connect, "--no-connect"},
                                      std::pair{options.connect_in.has_value(), "--connect-in"},
                                      std::pair{options.connect_out.has_value(), "--connect-out"},
                                      std::pair{options.server.has_value(), "--server"}}) {
        if (given) return std::string(flag) + " is for JACK; on Windows, zive-live plays on WASAPI";
    }
#else
    for (const auto& [given, flag] : {std::pair{options.list_devices, "--list-devices"},
                                      std::pair{options.exclusive, "--exclusive"},
                                      std::pair{options.shared, "--shared"},
                                      std::pair{options.input_device.has_value(), "--input-device"},
                                      std::pair{options.output_device.has_value(), "--output-device"}}) {
        if (given) return std::string(flag) + " is for the Windows audio system; on Linux, zive-live plays on JACK";
    }
#endif
    return std::nullopt;
}

// session_ must be declared before processor_: the processor takes the session's plug-in here, and
// its destructor still deactivates it.
LiveRig::LiveRig(const LiveOptions& options, persist::SettingsFolder folder)
    : session_(options, std::move(folder)), processor_(session_.plugin()) {
    processor_.set_muted(!options.unmute);
}

std::string LiveRig::engine_text() const {
    const std::uint32_t latency = processor_.latency();
    if (latency == 0) return "zero latency";
    return "worker engine, " + std::to_string(latency) + " frames latency";
}

WindowStatus LiveRig::status(std::string audio, bool connected) const {
    WindowStatus status;
    status.muted = processor_.muted();
    status.audio = std::move(audio);
    status.audio_ok = connected;
    // The processor keeps its last latency after a stop, so the text is blanked while
    // disconnected.
    status.engine = connected ? engine_text() : std::string();
    return status;
}

void LiveRig::say_playing(const std::string& where, const std::string& detail) const {
    // With "JACK" and "48000 Hz" at latency 0, unmuted: "playing on JACK (48000 Hz, zero latency);
    // input live".
    say("playing on " + where + " (" + (detail.empty() ? "" : detail + ", ") + engine_text() + "); input " +
        (processor_.muted() ? "muted until unmuted" : "live"));
}

void LiveRig::finish(std::uint64_t replaced) {
    // Dereferencing file() relies on a successful save implying a settings folder.
    if (session_.save()) inform("settings saved to " + session_.file()->string());
    if (replaced != 0) say(std::to_string(replaced) + " non-finite output samples were replaced by silence");
}

}  // namespace zive::live
