// The framework's logger. By default nothing is written; a host build or a
// test installs a sink. Never called from the audio thread.
#pragma once

#include <string_view>

namespace zive::fw {

enum class LogLevel { error, warning, info, debug };

// [thread-safe] Must not throw; it may be called from any thread.
using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message) noexcept;

// [thread-safe] Null silences the log again. Returns the previous sink.
LogSink set_log_sink(LogSink sink) noexcept;

// [thread-safe] Writes "[level] target: message" to the standard error stream.
void stderr_log_sink(LogLevel level, std::string_view target, std::string_view message) noexcept;

// [thread-safe] Hands the line to the installed sink, if any.
void log_message(LogLevel level, std::string_view target, std::string_view message) noexcept;

}  // namespace zive::fw
