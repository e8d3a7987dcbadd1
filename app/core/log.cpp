/*
 * Sends the program's own lines and the plug-in's through one mutex-guarded writer to standard
 * error, with an atomic flag, read afresh for each line, deciding whether informational ones pass.
 */
#include "live/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "framework/log.h"
#include "live/options.h"

namespace zive::live {

namespace {

std::atomic<bool> verbose_lines{false};
std::mutex write_mutex;

void write_line(std::string_view line) noexcept {
    std::lock_guard lock(write_mutex);
    // The precision bounds the print because a string_view need not end in a null character.
    std::fprintf(stderr, "%s: %.*s\n", program_name, static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

void plugin_sink(fw::LogLevel level, std::string_view, std::string_view message) noexcept {
    if (level == fw::LogLevel::error || level == fw::LogLevel::warning || verbose_lines.load()) write_line(message);
}

}  // namespace

void set_verbose(bool on) noexcept { verbose_lines.store(on); }
bool verbose() noexcept { return verbose_lines.load(); }

void say(std::string_view line) noexcept { write_line(line); }

void inform(std::string_view line) noexcept {
    if (verbose_lines.load()) write_line(line);
}

void install_plugin_log() noexcept { fw::set_log_sink(plugin_sink); }

}  // namespace zive::live
