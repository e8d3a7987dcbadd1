#pragma once
// The editor's persisted view settings and their JSON forms.
//
// UiPersistData is a plain record; whoever shares it (PedalParams) owns the
// lock. Everything here is pure: no files, no environment, no locks.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "product/parameters.h"

namespace zive::persist {

// Presets are named by the product table.
using product::preset_index_of;

// Limits applied when an editor action sets a field and when a field is read
// for use; stored values may lie outside them.
struct UiLimits {
  static constexpr float scope_zoom_min = 0.2f, scope_zoom_max = 8.0f;
  static constexpr float time_zoom_min = 0.25f, time_zoom_max = 4.0f;
  static constexpr float bar_mult_min = 0.25f, bar_mult_max = 4.0f;
  static constexpr float ui_scale_min = 0.85f, ui_scale_max = 1.3f;
  static constexpr std::uint64_t lumora_focus_max = 3;
  static constexpr std::uint64_t lumora_color_max = 2;
  static constexpr std::uint64_t lumora_fade_max = 2;
};

// Field order is the key order of both writers.
struct UiPersistData {
  float scope_zoom = 1.0f;
  float time_zoom = 1.0f;
  bool sync_bar = false;
  float bar_mult = 1.0f;
  bool frozen = false;
  bool scope_collapsed = false;
  float ui_scale = 1.0f;
  std::string selected_preset = std::string(product::preset_table[0].name);
  bool lumora_mode = false;
  std::uint64_t lumora_focus_idx = 1;
  std::uint64_t lumora_color_idx = 2;
  std::uint64_t lumora_fade_idx = 0;
  bool lumora_blur = false;
  bool waveform_hold = false;
  bool lumora_hold = false;
  bool lumora_enabled = false;
  bool waveform_when_collapsed = true;

  // Field-wise; a NaN real never compares equal (compare writer output instead).
  bool operator==(const UiPersistData&) const = default;
};

inline constexpr std::size_t ui_persist_key_count = 17;

// --- JSON -----------------------------------------------------------------

// Compact form, for the "ui-state" field of the plug-in state. Nothing when the
// preset name is not valid UTF-8 (the caller then leaves the field out).
std::optional<std::string> write_ui_persist_compact(const UiPersistData& record);

// Two-space indented form, for "ui_defaults.json"; no line end after the brace.
std::optional<std::string> write_ui_persist_indented(const UiPersistData& record);

// Strict reader: one object; each known key at most once and of its kind
// (integers accepted for reals, null read back as a non-finite real);
// unknown keys skipped; anything else rejects the whole text. A missing
// "selected_preset" takes `default_preset_name`.
std::optional<UiPersistData> read_ui_persist(std::string_view text,
                                             std::string_view default_preset_name);

// [main-thread] As above, with the default preset read from the settings
// folder (see settings_files.h) only when the text lacks "selected_preset".
std::optional<UiPersistData> read_ui_persist(std::string_view text);

// --- Editor-action rules ---------------------------------------------------

enum class UiReal { scope_zoom, time_zoom, bar_mult, ui_scale };
enum class UiIndex { lumora_focus, lumora_color, lumora_fade };
enum class UiFlag {
  sync_bar, frozen, scope_collapsed, lumora_mode, lumora_blur, waveform_hold,
  lumora_hold, lumora_enabled, waveform_when_collapsed
};

// Clamps to the field's limits (NaN gives the field's default); setting
// bar_mult also turns sync_bar on.
void set_ui_real(UiPersistData& record, UiReal which, float value);
// Limits to the field's maximum.
void set_ui_index(UiPersistData& record, UiIndex which, std::uint64_t value);
// On when value != 0 (NaN counts as non-zero). lumora_mode can only turn on
// while lumora_enabled is; clearing lumora_enabled clears lumora_mode.
void set_ui_flag(UiPersistData& record, UiFlag which, float value);

// The record as the views use it: reals clamped (NaN gives the default),
// indices limited. The stored record is left as it is.
UiPersistData limited_for_use(const UiPersistData& record);

// --- Persisted fields of the plug-in state --------------------------------

inline constexpr std::string_view ui_state_field = "ui-state";
inline constexpr std::string_view live_mode_field = "live-mode";

// "true" or "false".
std::string live_mode_text(bool live);
// The text as a JSON boolean (surrounding JSON whitespace allowed), or nothing.
std::optional<bool> parse_live_mode(std::string_view text);

}  // namespace zive::persist
