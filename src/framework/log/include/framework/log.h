// The framework's logger. Until a sink is installed nothing is written; the
// module installs the product's (stderr and a log file in the settings
// folder), a test installs its own. Never called from the audio thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zive::fw {

enum class LogLevel { error, warning, info, debug };

// [thread-safe, !audio-thread] Must not throw.
using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message) noexcept;

// [thread-safe] Null silences the log again. Returns the previous sink.
LogSink set_log_sink(LogSink sink) noexcept;
// [thread-safe] Whether a sink is installed.
bool log_sink_installed() noexcept;

// [thread-safe, !audio-thread] Hands the line to the installed sink, if any.
void log_message(LogLevel level, std::string_view target, std::string_view message) noexcept;

// Messages are cut to this many bytes, so a line always fits one write to a
// pipe without being split.
inline constexpr std::size_t log_message_limit = 1024;

// [thread-safe, !audio-thread] One line "<UTC time> <level> [thread <id>]
// <target>: <message>" on the standard error stream; skipped when the stream
// could not take it at once (a full pipe nobody reads must not stall a host).
void stderr_log_sink(LogLevel level, std::string_view target, std::string_view message) noexcept;

inline constexpr const char* log_file_name = "zive.log";
inline constexpr const char* old_log_file_name = "zive.log.1";
// A log file that would grow past this is renamed to the old one (replacing
// it) and started afresh, so the two never hold more than twice this.
inline constexpr std::uintmax_t log_file_limit = std::uintmax_t{1} << 20;

// [main-thread] Installs the product's sink: every line to stderr as above
// and appended to "zive.log" in `folder`, which is created when missing (its
// parent never is). Without a folder, or when the file cannot be written,
// stderr only. Returns the previous sink.
LogSink log_to_folder(const std::optional<std::filesystem::path>& folder) noexcept;

}  // namespace zive::fw
