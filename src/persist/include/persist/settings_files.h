#pragma once
// The three small settings files under the user's settings folder.
//
// Reads fall back to defaults silently; writes are best effort and report
// only a bool. The `_in` forms take the folder explicitly (nothing = no
// folder could be named) so tests never touch the real one; the plain forms
// compute it from the environment. All of these run on the main thread.

#include <cstddef>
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

// [main-thread] "vorlix" under $APPDATA, or under $HOME when APPDATA is unset
// or empty; nothing when neither names a directory.
SettingsFolder settings_folder();

// [main-thread] Preset index 0..4 from "default_preset.txt": the content,
// trimmed of Unicode white space, matched exactly; 0 on any failure.
std::size_t read_default_preset_in(const SettingsFolder& folder);
std::size_t read_default_preset();

// [main-thread] The record from "ui_defaults.json" (defaults when missing or
// invalid), always with "selected_preset" = the default preset's name.
UiPersistData load_ui_defaults_in(const SettingsFolder& folder);
UiPersistData load_ui_defaults();

// [main-thread] Initial zero-latency switch: on exactly when the trimmed
// content of "zero_latency.txt" is "1".
bool read_zero_latency_in(const SettingsFolder& folder);
bool read_zero_latency();

// [main-thread] Writes the preset's name (no line end) as the whole file.
// Indices above 4 are ignored (false).
bool write_default_preset_in(const SettingsFolder& folder, std::size_t preset_index);
bool write_default_preset(std::size_t preset_index);

// [main-thread] Writes the indented JSON of `record` as the whole file. The
// caller copies the record under its lock and releases it before calling.
bool write_ui_defaults_in(const SettingsFolder& folder, const UiPersistData& record);
bool write_ui_defaults(const UiPersistData& record);

// [main-thread] Writes "1\n" or "0\n" through a temporary file in the same
// folder renamed over the target; no temporary file survives either way.
// The live-mode flag and any restart are the caller's business.
bool write_zero_latency_in(const SettingsFolder& folder, bool on);
bool write_zero_latency(bool on);

// [thread-safe] The temporary name used for an atomic replacement of `target`:
// its extension replaced by "<pid>.0x<token>.<counter>.tmp", the counter
// process-wide and advanced on every call.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace zive::persist
