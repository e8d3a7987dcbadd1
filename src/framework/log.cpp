/*
 * Passes log lines through one atomic function pointer: set_log_sink swaps it and returns the
 * previous one, log_message calls whichever sink is set and drops the line when there is none.
 */
#include "framework/log.h"

#include <atomic>
#include <cstdio>

namespace zive::fw {
namespace {

std::atomic<LogSink> installed_sink{nullptr};

const char* level_text(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::error: return "error";
        case LogLevel::warning: return "warning";
        case LogLevel::info: return "info";
        case LogLevel::debug: return "debug";
    }
    return "info";
}

}  // namespace

LogSink set_log_sink(LogSink sink) noexcept { return installed_sink.exchange(sink); }

void stderr_log_sink(LogLevel level, std::string_view target, std::string_view message) noexcept {
    // The views need not end in a zero byte, so %.*s bounds each read by its size.
    std::fprintf(stderr, "[%s] %.*s: %.*s\n", level_text(level), static_cast<int>(target.size()),
                 target.data(), static_cast<int>(message.size()), message.data());
}

void log_message(LogLevel level, std::string_view target, std::string_view message) noexcept {
    if (const LogSink sink = installed_sink.load()) sink(level, target, message);
}

}  // namespace zive::fw
