#pragma once
// The three small settings files under the user's settings folder.
//
// Reads fall back to defaults; a file that is larger than any of ours can
// be, unreadable or of the wrong content counts as damaged and costs one
// line in the log. Writes replace a file whole or not at all and say why in
// the log when they fail. The `_in` forms take the folder explicitly
// (nothing = no folder could be named) so tests never touch the real one;
// the plain forms compute it from the environment. All of these run on the
// main thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "persist/ui_persist.h"

namespace zive::persist {

using SettingsFolder = std::optional<std::filesystem::path>;

inline constexpr const char* settings_folder_name = "vorlix";
inline constexpr const char* ui_defaults_file = "ui_defaults.json";
inline constexpr const char* default_preset_file = "default_preset.txt";
inline constexpr const char* zero_latency_file = "zero_latency.txt";

// Our files hold a few hundred bytes; anything past this is damaged, and is
// never read further than this.
inline constexpr std::uintmax_t settings_file_limit = std::uintmax_t{256} << 10;

// [main-thread] "vorlix" under $APPDATA, or under $HOME when APPDATA is unset
// or empty; nothing when neither names a directory.
SettingsFolder settings_folder();

// [main-thread] Preset index 0..4 from "default_preset.txt": the content,
// trimmed of Unicode white space, matched exactly; 0 on any failure.
std::size_t read_default_preset_in(const SettingsFolder& folder);
std::size_t read_default_preset();

// [main-thread] The record from "ui_defaults.json" (defaults when missing or
// invalid), its values brought within their limits, always with
// "selected_preset" = the default preset's name.
UiPersistData load_ui_defaults_in(const SettingsFolder& folder);
UiPersistData load_ui_defaults();
// As above with the default preset already read (index 0..4).
UiPersistData load_ui_defaults_in(const SettingsFolder& folder, std::size_t default_preset);

// [main-thread] Initial zero-latency switch: on exactly when the trimmed
// content of "zero_latency.txt" is "1".
bool read_zero_latency_in(const SettingsFolder& folder);
bool read_zero_latency();

// What a new plug-in instance starts from.
struct InstanceSettings {
  std::size_t default_preset = 0;
  UiPersistData ui_defaults;
  bool zero_latency = false;
};

// [main-thread] The three files, each read once.
InstanceSettings read_instance_settings_in(const SettingsFolder& folder);

// Every write below creates the settings folder when it is missing, but
// never its parent; goes through a temporary file in the target's folder
// renamed over the target, so a reader or a crash sees the old file or the
// new one, never a mixture; leaves no temporary file behind; refuses a
// target that is read-only or not a regular file (a link is followed); and
// on any failure leaves the old file as it was and logs why.

// [main-thread] Writes the preset's name (no line end) as the whole file.
// Indices above 4 are ignored (false).
bool write_default_preset_in(const SettingsFolder& folder, std::size_t preset_index);
bool write_default_preset(std::size_t preset_index);

// [main-thread] Writes the indented JSON of `record` as the whole file. The
// caller copies the record under its lock and releases it before calling.
bool write_ui_defaults_in(const SettingsFolder& folder, const UiPersistData& record);
bool write_ui_defaults(const UiPersistData& record);

// [main-thread] Writes "1\n" or "0\n". The live-mode flag and any restart
// are the caller's business.
bool write_zero_latency_in(const SettingsFolder& folder, bool on);
bool write_zero_latency(bool on);

// [thread-safe] The temporary name used for an atomic replacement of `target`:
// its extension replaced by "<pid>.0x<token>.<counter>.tmp", the counter
// process-wide and advanced on every call.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace zive::persist
