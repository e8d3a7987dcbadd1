/*
 * Converts a UiPersistData record to JSON text and back, and applies the limits on its values. The
 * table `fields` drives both directions: a row's position selects the record member through the
 * slot functions, so the writers and the reader agree on keys and order. Reading runs
 * UiRecordReader over the text and either yields a whole record or nothing. Numbers are stored as
 * read, without limits; those are applied by the setters and by limited_for_use.
 */
#include "persist/ui_persist.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "persist/settings_files.h"

namespace zive::persist {

namespace {

// Decides which JSON values the reader accepts for a key and which slot function finds its member.
enum class FieldKind { real, flag, index, name };

struct FieldInfo {
  std::string_view key;
  FieldKind kind;
};

// Table order = write order.
constexpr std::array<FieldInfo, ui_persist_key_count> fields = {{
    {"scope_zoom", FieldKind::real},
    {"time_zoom", FieldKind::real},
    {"sync_bar", FieldKind::flag},
    {"bar_mult", FieldKind::real},
    {"frozen", FieldKind::flag},
    {"scope_collapsed", FieldKind::flag},
    {"ui_scale", FieldKind::real},
    {"selected_preset", FieldKind::name},
    {"lumora_mode", FieldKind::flag},
    {"lumora_focus_idx", FieldKind::index},
    {"lumora_color_idx", FieldKind::index},
    {"lumora_fade_idx", FieldKind::index},
    {"lumora_blur", FieldKind::flag},
    {"waveform_hold", FieldKind::flag},
    {"lumora_hold", FieldKind::flag},
    {"lumora_enabled", FieldKind::flag},
    {"waveform_when_collapsed", FieldKind::flag},
}};

// Position of "selected_preset" in `fields`; it has to move with that row, since parse_record uses
// it to tell whether the name was present.
constexpr std::size_t selected_preset_slot = 7;

// Templates so the reader and the writers share one field map, with and
// without const.
template <class Record>
auto real_slot(Record& r, std::size_t i) -> decltype(&r.scope_zoom) {
  // The case numbers are positions in `fields`, so inserting or reordering rows means renumbering
  // here and in the two functions below. Callers dereference the result unchecked on the strength
  // of the row's kind: a `real` row without a case here would be a null dereference.
  switch (i) {
    case 0: return &r.scope_zoom;
    case 1: return &r.time_zoom;
    case 3: return &r.bar_mult;
    case 6: return &r.ui_scale;
    default: return nullptr;
  }
}

template <class Record>
auto flag_slot(Record& r, std::size_t i) -> decltype(&r.sync_bar) {
  // Covers the `flag` rows; any other position gives null.
  switch (i) {
    case 2: return &r.sync_bar;
    case 4: return &r.frozen;
    case 5: return &r.scope_collapsed;
    case 8: return &r.lumora_mode;
    case 12: return &r.lumora_blur;
    case 13: return &r.waveform_hold;
    case 14: return &r.lumora_hold;
    case 15: return &r.lumora_enabled;
    case 16: return &r.waveform_when_collapsed;
    default: return nullptr;
  }
}

template <class Record>
auto index_slot(Record& r, std::size_t i) -> decltype(&r.lumora_focus_idx) {
  // Covers the `index` rows, positions 9 to 11.
  switch (i) {
    case 9: return &r.lumora_focus_idx;
    case 10: return &r.lumora_color_idx;
    case 11: return &r.lumora_fade_idx;
    default: return nullptr;
  }
}

// Value texts in table order; nothing when the name cannot be written.
std::optional<std::vector<std::string>> value_texts(const UiPersistData& r) {
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string v;
    switch (fields[i].kind) {
      case FieldKind::real: detail::append_f32(v, *real_slot(r, i)); break;
      case FieldKind::flag: v = *flag_slot(r, i) ? "true" : "false"; break;
      case FieldKind::index: v = std::to_string(*index_slot(r, i)); break;
      case FieldKind::name:
        // One name that cannot be written gives up the whole record, so no writer returns partial
        // text.
        if (!detail::append_json_string(v, r.selected_preset)) return std::nullopt;
        break;
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Streams one object through nlohmann's SAX interface so that repeated keys
// (which its DOM parser silently collapses) and wrong kinds are seen.
class UiRecordReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  // Starts out with the default values, so a key absent from the text keeps its default.
  UiPersistData record;
  // One bit per row of `fields`, set when the key is met at the top level; it catches repeats and
  // later tells whether the name was given.
  std::bitset<ui_persist_key_count> seen;

  // A null is accepted for real fields alone and stored as NaN, which clamp_real later turns into
  // the field's default.
  bool null() { return scalar([&](std::size_t i) {
      if (fields[i].kind != FieldKind::real) return false;
      *real_slot(record, i) = std::numeric_limits<float>::quiet_NaN();
      return true;
    }); }
  bool boolean(bool v) { return scalar([&](std::size_t i) {
      if (fields[i].kind != FieldKind::flag) return false;
      *flag_slot(record, i) = v;
      return true;
    }); }
  // Gets the negative integers, which suit real fields: -3 becomes -3.0f, while for an index it
  // fails the read.
  bool number_integer(number_integer_t v) { return scalar([&](std::size_t i) {
      if (fields[i].kind == FieldKind::real) {
        *real_slot(record, i) = static_cast<float>(v);
        return true;
      }
      // The lexer hands out non-negative integers as unsigned, except "-0".
      if (fields[i].kind == FieldKind::index && v >= 0) {
        *index_slot(record, i) = static_cast<std::uint64_t>(v);
        return true;
      }
      return false;
    }); }
  // Gets plain non-negative integers. An index is kept even when above its maximum, because limits
  // are not the reader's job.
  bool number_unsigned(number_unsigned_t v) { return scalar([&](std::size_t i) {
      if (fields[i].kind == FieldKind::real) {
        *real_slot(record, i) = static_cast<float>(v);
        return true;
      }
      if (fields[i].kind == FieldKind::index) {
        *index_slot(record, i) = v;
        return true;
      }
      return false;
    }); }
  // Passes on the number's original text along with the parsed double, so the conversion to float
  // can work from the digits themselves.
  bool number_float(number_float_t v, const string_t& text) {
    return scalar([&](std::size_t i) {
      // A number written with a fraction or exponent is never an index.
      if (fields[i].kind != FieldKind::real) return false;
      *real_slot(record, i) = detail::f32_from_number_text(text, v);
      return true;
    });
  }
  bool string(string_t& v) { return scalar([&](std::size_t i) {
      if (fields[i].kind != FieldKind::name) return false;
      record.selected_preset = std::move(v);
      return true;
    }); }
  // JSON text has no binary values; the method is here because the SAX interface demands it.
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) {
    // A top-level array is refused; nested ones are skipped like objects.
    if (depth_ == 0) return false;
    return open();
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    // Keys inside a nested value are ignored, so a "frozen" within an unknown object neither sets
    // the flag nor counts as a repeat.
    if (depth_ != 1) return true;
    pending_ = unknown_key;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == k) {
        // A repeated known key fails the whole read, since returning false stops the parser.
        // Repeated unknown keys pass.
        if (seen[i]) return false;
        seen[i] = true;
        pending_ = static_cast<int>(i);
        break;
      }
    }
    return true;
  }

  // Returning false makes sax_parse report failure instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  static constexpr int unknown_key = -1;

  // Common path of the scalar events. It hands `store` the table position of the waiting key, and
  // what `store` returns decides whether parsing goes on.
  template <class Store>
  bool scalar(Store store) {
    if (depth_ == 0) return false;  // the text must be an object
    if (depth_ > 1 || pending_ == unknown_key) return true;  // inside a skipped value
    const auto i = static_cast<std::size_t>(pending_);
    // Cleared before storing, so each key takes one value.
    pending_ = unknown_key;
    return store(i);
  }

  // Keeps count of nesting for objects and arrays alike; the outermost object takes depth_ from 0
  // to 1.
  bool open() {
    // A container is never the value of a known key.
    if (depth_ == 1 && pending_ != unknown_key) return false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) pending_ = unknown_key;
    return true;
  }

  // 0 outside the object, 1 among its own keys, 2 or more inside a value that is being skipped.
  int depth_ = 0;
  // Position in `fields` of the key whose value comes next, or unknown_key when that value is to
  // be ignored.
  int pending_ = unknown_key;
};

// Reports through had_name whether the name was in the text, because the record alone cannot tell
// a default name from one that was read. had_name is left untouched on failure.
std::optional<UiPersistData> parse_record(std::string_view text, bool& had_name) {
  UiRecordReader reader;
  const char* begin = text.data();
  const char* end = begin + text.size();
  bool ok = false;
  try {
    // Strict mode also fails on anything but white space after the closing brace, and comments
    // count as errors.
    ok = nlohmann::json::sax_parse(begin, end, &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  had_name = reader.seen[selected_preset_slot];
  return std::move(reader.record);
}

// Takes the default from a fresh record, so the defaults are not repeated here.
float default_real(UiReal which) {
  const UiPersistData d;
  switch (which) {
    case UiReal::scope_zoom: return d.scope_zoom;
    case UiReal::time_zoom: return d.time_zoom;
    case UiReal::bar_mult: return d.bar_mult;
    case UiReal::ui_scale: return d.ui_scale;
  }
  return 1.0f;
}

float clamp_real(UiReal which, float v) {
  // Has to come before the clamp: comparisons with NaN are false, so std::clamp would hand the NaN
  // back. Infinities need no such care and end at the nearer limit.
  if (std::isnan(v)) return default_real(which);
  switch (which) {
    case UiReal::scope_zoom: return std::clamp(v, UiLimits::scope_zoom_min, UiLimits::scope_zoom_max);
    case UiReal::time_zoom: return std::clamp(v, UiLimits::time_zoom_min, UiLimits::time_zoom_max);
    case UiReal::bar_mult: return std::clamp(v, UiLimits::bar_mult_min, UiLimits::bar_mult_max);
    case UiReal::ui_scale: return std::clamp(v, UiLimits::ui_scale_min, UiLimits::ui_scale_max);
  }
  return v;
}

}  // namespace

// Writes every field on one line without spaces, as in {"scope_zoom":1,"time_zoom":1,...}.
std::optional<std::string> write_ui_persist_compact(const UiPersistData& record) {
  const auto values = value_texts(record);
  if (!values) return std::nullopt;
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += fields[i].key;
    out += "\":";
    out += (*values)[i];
  }
  out += '}';
  return out;
}

std::optional<std::string> write_ui_persist_indented(const UiPersistData& record) {
  const auto values = value_texts(record);
  if (!values) return std::nullopt;
  std::string out = "{\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += "  \"";
    out += fields[i].key;
    out += "\": ";
    out += (*values)[i];
    // The last row gets no comma, which JSON would reject.
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  out += '}';
  return out;
}

// The given name fills in only when the key is missing; a name that was read is kept without
// checking it against the presets.
std::optional<UiPersistData> read_ui_persist(std::string_view text,
                                             std::string_view default_preset_name) {
  bool had_name = false;
  auto record = parse_record(text, had_name);
  if (record && !had_name) record->selected_preset = std::string(default_preset_name);
  return record;
}

// Same as above, but the fallback is the name of the default preset. read_default_preset is called
// only when the text parsed and held no name.
std::optional<UiPersistData> read_ui_persist(std::string_view text) {
  bool had_name = false;
  auto record = parse_record(text, had_name);
  if (record && !had_name)
    record->selected_preset = std::string(product::preset_table[read_default_preset()].name);
  return record;
}

void set_ui_real(UiPersistData& record, UiReal which, float value) {
  const float v = clamp_real(which, value);
  switch (which) {
    case UiReal::scope_zoom: record.scope_zoom = v; break;
    case UiReal::time_zoom: record.time_zoom = v; break;
    case UiReal::bar_mult:
      record.bar_mult = v;
      // Setting the bar multiplier also switches bar sync on, whatever it was before.
      record.sync_bar = true;
      break;
    case UiReal::ui_scale: record.ui_scale = v; break;
  }
}

// The values are unsigned, so an upper limit is enough.
void set_ui_index(UiPersistData& record, UiIndex which, std::uint64_t value) {
  switch (which) {
    case UiIndex::lumora_focus:
      record.lumora_focus_idx = std::min(value, UiLimits::lumora_focus_max);
      break;
    case UiIndex::lumora_color:
      record.lumora_color_idx = std::min(value, UiLimits::lumora_color_max);
      break;
    case UiIndex::lumora_fade:
      record.lumora_fade_idx = std::min(value, UiLimits::lumora_fade_max);
      break;
  }
}

void set_ui_flag(UiPersistData& record, UiFlag which, float value) {
  const bool on = !(value == 0.0f);  // NaN counts as on
  switch (which) {
    case UiFlag::sync_bar: record.sync_bar = on; break;
    case UiFlag::frozen: record.frozen = on; break;
    case UiFlag::scope_collapsed: record.scope_collapsed = on; break;
    // The mode can be turned on only while lumora_enabled is set; otherwise the request leaves it
    // off.
    case UiFlag::lumora_mode: record.lumora_mode = on && record.lumora_enabled; break;
    case UiFlag::lumora_blur: record.lumora_blur = on; break;
    case UiFlag::waveform_hold: record.waveform_hold = on; break;
    case UiFlag::lumora_hold: record.lumora_hold = on; break;
    case UiFlag::lumora_enabled:
      record.lumora_enabled = on;
      // Keeps the same rule from the other side: disabling clears the mode, and enabling again
      // does not bring it back.
      if (!on) record.lumora_mode = false;
      break;
    case UiFlag::waveform_when_collapsed: record.waveform_when_collapsed = on; break;
  }
}

// Works on a copy, so the caller's record keeps the values as read, including NaN and oversized
// indices.
UiPersistData limited_for_use(const UiPersistData& record) {
  UiPersistData r = record;
  r.scope_zoom = clamp_real(UiReal::scope_zoom, r.scope_zoom);
  r.time_zoom = clamp_real(UiReal::time_zoom, r.time_zoom);
  r.bar_mult = clamp_real(UiReal::bar_mult, r.bar_mult);
  r.ui_scale = clamp_real(UiReal::ui_scale, r.ui_scale);
  r.lumora_focus_idx = std::min(r.lumora_focus_idx, UiLimits::lumora_focus_max);
  r.lumora_color_idx = std::min(r.lumora_color_idx, UiLimits::lumora_color_max);
  r.lumora_fade_idx = std::min(r.lumora_fade_idx, UiLimits::lumora_fade_max);
  return r;
}

std::string live_mode_text(bool live) { return live ? "true" : "false"; }

std::optional<bool> parse_live_mode(std::string_view text) {
  // With exceptions off, bad text yields a discarded value, which is not a boolean either. So
  // "tru", "1" and "\"true\"" all give nothing, while "true" with white space around it is
  // accepted.
  const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                           /*allow_exceptions=*/false);
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

}  // namespace zive::persist
