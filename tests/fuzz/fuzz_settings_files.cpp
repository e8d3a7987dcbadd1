// Any bytes as the three settings files, read the way a new instance reads
// them: nothing crashes, a damaged file gives its defaults with at most one
// log line, what comes out is within its limits and names the preset the
// preset file gave, and writing it back reads back the same.
//
// Input: one control byte, then the contents of ui_defaults.json,
// default_preset.txt and zero_latency.txt separated by 0xFF bytes (never
// part of UTF-8 text). Control bits 0..2 leave the files out, bits 3..5
// repeat their content until it is one byte past the size limit, bits 6 and
// 7 put a folder in the place of the first two.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "framework/log.h"
#include "persist/settings_files.h"

using namespace zive::persist;
namespace fs = std::filesystem;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// In memory where the system has such a folder: every write forces its file
// to the disk, which on a real disk would leave the fuzzer few runs.
fs::path scratch_root() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
  return fs::temp_directory_path();
}

const fs::path& folder() {
  static const fs::path path = [] {
    const fs::path p = scratch_root() / ("zive-fuzz-settings-" + std::to_string(::getpid()));
    return p / settings_folder_name;
  }();
  return path;
}

std::atomic<int> log_lines{0};

void count_line(zive::fw::LogLevel, std::string_view, std::string_view) noexcept { ++log_lines; }

void put(const char* name, std::string_view content, bool present, bool past_limit, bool as_folder) {
  const fs::path path = folder() / name;
  if (as_folder) {
    fs::create_directories(path / "inside");
    return;
  }
  if (!present) return;
  std::string text(content);
  if (past_limit) {
    const std::string unit = content.empty() ? std::string(" ") : std::string(content);
    text.clear();
    while (text.size() <= settings_file_limit) text += unit;
  }
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool within_limits(const UiPersistData& r) {
  return r.scope_zoom >= UiLimits::scope_zoom_min && r.scope_zoom <= UiLimits::scope_zoom_max &&
         r.time_zoom >= UiLimits::time_zoom_min && r.time_zoom <= UiLimits::time_zoom_max &&
         r.bar_mult >= UiLimits::bar_mult_min && r.bar_mult <= UiLimits::bar_mult_max &&
         r.ui_scale >= UiLimits::ui_scale_min && r.ui_scale <= UiLimits::ui_scale_max &&
         r.lumora_focus_idx <= UiLimits::lumora_focus_max && r.lumora_color_idx <= UiLimits::lumora_color_max &&
         r.lumora_fade_idx <= UiLimits::lumora_fade_max;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const bool sink_installed = (zive::fw::set_log_sink(count_line), true);
  (void)sink_installed;

  const unsigned control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto cut = i < 2 ? rest.find('\xFF') : std::string_view::npos;
    parts[i] = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  // Made for each input and removed after it: libFuzzer ends without
  // running exit handlers.
  fs::create_directories(folder());
  const char* names[3] = {ui_defaults_file, default_preset_file, zero_latency_file};
  bool damaged[3];
  bool folder_in_place[3];
  for (int i = 0; i < 3; ++i) {
    const bool present = (control & (1u << i)) == 0;
    folder_in_place[i] = i < 2 && (control & (64u << i)) != 0;
    damaged[i] = (present && (control & (8u << i)) != 0) || folder_in_place[i];
    put(names[i], parts[i], present, damaged[i], folder_in_place[i]);
  }

  log_lines = 0;
  const InstanceSettings settings = read_instance_settings_in(folder());
  check(log_lines <= 3);  // at most one line a file

  check(settings.default_preset < zive::product::preset_table.size());
  check(settings.ui_defaults.selected_preset == zive::product::preset_table[settings.default_preset].name);
  check(within_limits(settings.ui_defaults));
  if (damaged[0]) check(settings.ui_defaults == load_ui_defaults_in(std::nullopt, settings.default_preset));
  if (damaged[1]) check(settings.default_preset == 0);
  if (damaged[2]) check(!settings.zero_latency);

  // The same answers from each reader alone.
  check(read_default_preset_in(folder()) == settings.default_preset);
  check(read_zero_latency_in(folder()) == settings.zero_latency);
  check(load_ui_defaults_in(folder()) == settings.ui_defaults);

  // What an instance starts from writes back and reads back unchanged; a
  // folder in a file's place is never replaced.
  check(write_ui_defaults_in(folder(), settings.ui_defaults) != folder_in_place[0]);
  check(write_default_preset_in(folder(), settings.default_preset) != folder_in_place[1]);
  check(write_zero_latency_in(folder(), settings.zero_latency));
  check(fs::is_directory(folder() / ui_defaults_file) == folder_in_place[0]);
  check(fs::is_directory(folder() / default_preset_file) == folder_in_place[1]);
  const InstanceSettings again = read_instance_settings_in(folder());
  check(again.default_preset == settings.default_preset);
  check(again.ui_defaults == settings.ui_defaults);
  check(again.zero_latency == settings.zero_latency);
  std::error_code ec;
  fs::remove_all(folder().parent_path(), ec);
  return 0;
}
