// zive-live's log: one line per event on the standard error stream,
// "zive-live: what happened". Never used from the audio callback.
#pragma once

#include <string_view>

namespace zive::live {

// [thread-safe] Also prints the informational lines (inform) from now on.
void set_verbose(bool on) noexcept;
bool verbose() noexcept;

// [thread-safe, !audio-thread] A line the user always sees.
void say(std::string_view line) noexcept;
// [thread-safe, !audio-thread] A line only --verbose shows.
void inform(std::string_view line) noexcept;

// [main-thread] The plug-in's own log lines go to the same stream: errors
// and warnings always, the rest with --verbose.
void install_plugin_log() noexcept;

}  // namespace zive::live
