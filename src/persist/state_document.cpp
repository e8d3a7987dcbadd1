#include "persist/state_document.h"

#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "json_text.h"

namespace zive::persist {

namespace {

// Floats parsed straight from their text, so an f32 written by us reads back
// bit for bit.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, float>;

// First pass: nlohmann's DOM keeps the last of repeated keys; we refuse them
// wherever we read ("version", "params", "fields" and what they hold), not
// in members we ignore.
class DuplicateKeyCheck {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    Level& level = levels_.back();
    if (levels_.size() == 1) {
      last_top_key_ = k;
      if (!is_read_member(k)) return true;
    }
    return !level.checked || level.keys.insert(k).second;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  struct Level {
    bool checked;
    std::set<std::string> keys;
  };

  static bool is_read_member(const std::string& k) {
    return k == "version" || k == "params" || k == "fields";
  }

  bool open() {
    bool checked = true;
    if (levels_.size() == 1)
      checked = last_top_key_ == "params" || last_top_key_ == "fields";
    else if (!levels_.empty())
      checked = levels_.back().checked;
    levels_.push_back({checked, {}});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }

  std::vector<Level> levels_;
  std::string last_top_key_;
};

std::optional<StateValue> read_value(const Json& holder) {
  if (!holder.is_object() || holder.size() != 1) return std::nullopt;
  const auto first = holder.begin();
  const std::string& kind = first.key();
  const Json& v = first.value();
  if (kind == "f32") {
    if (v.is_null()) return StateValue(std::numeric_limits<float>::quiet_NaN());
    if (v.is_number_float()) return StateValue(v.get<float>());
    if (v.is_number_unsigned()) return StateValue(static_cast<float>(v.get<std::uint64_t>()));
    if (v.is_number_integer()) return StateValue(static_cast<float>(v.get<std::int64_t>()));
    return std::nullopt;
  }
  if (kind == "i32") {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
      return StateValue(static_cast<std::int32_t>(u));
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (i < std::numeric_limits<std::int32_t>::min() ||
          i > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
      return StateValue(static_cast<std::int32_t>(i));
    }
    return std::nullopt;
  }
  if (kind == "bool") {
    if (!v.is_boolean()) return std::nullopt;
    return StateValue(v.get<bool>());
  }
  if (kind == "string") {
    if (!v.is_string()) return std::nullopt;
    return StateValue(v.get<std::string>());
  }
  return std::nullopt;
}

bool append_value(std::string& out, const StateValue& value) {
  out += "{\"";
  out += state_kind_key(value);
  out += "\":";
  if (const auto* f = std::get_if<float>(&value)) {
    detail::append_f32(out, *f);
  } else if (const auto* i = std::get_if<std::int32_t>(&value)) {
    out += std::to_string(*i);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    out += *b ? "true" : "false";
  } else if (!detail::append_json_string(out, std::get<std::string>(value))) {
    return false;
  }
  out += '}';
  return true;
}

}  // namespace

std::string_view state_kind_key(const StateValue& value) {
  switch (value.index()) {
    case 0: return "f32";
    case 1: return "i32";
    case 2: return "bool";
    default: return "string";
  }
}

std::optional<std::string> write_state_document(
    std::string_view version, const std::vector<StateParam>& params,
    const std::map<std::string, std::string>& fields) {
  // std::map orders std::string keys by unsigned byte value.
  std::map<std::string, const StateValue*> sorted;
  for (const auto& p : params)
    if (!sorted.emplace(p.id, &p.value).second) return std::nullopt;

  std::string out = "{\"version\":";
  if (!detail::append_json_string(out, version)) return std::nullopt;
  out += ",\"params\":{";
  bool first = true;
  for (const auto& [id, value] : sorted) {
    if (!first) out += ',';
    first = false;
    if (!detail::append_json_string(out, id)) return std::nullopt;
    out += ':';
    if (!append_value(out, *value)) return std::nullopt;
  }
  out += "},\"fields\":{";
  first = true;
  for (const auto& [key, text] : fields) {
    if (!first) out += ',';
    first = false;
    if (!detail::append_json_string(out, key)) return std::nullopt;
    out += ':';
    if (!detail::append_json_string(out, text)) return std::nullopt;
  }
  out += "}}";
  return out;
}

std::optional<StateDocument> read_state_document(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  Json doc;
  try {
    DuplicateKeyCheck check;
    if (!Json::sax_parse(begin, end, &check)) return std::nullopt;
    doc = Json::parse(begin, end, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;

  StateDocument out;
  if (const auto it = doc.find("version"); it != doc.end()) {
    if (!it->is_string()) return std::nullopt;
    out.version = it->get<std::string>();
  }
  if (const auto it = doc.find("params"); it != doc.end()) {
    if (!it->is_object()) return std::nullopt;
    for (auto p = it->begin(); p != it->end(); ++p) {
      auto value = read_value(p.value());
      if (!value) return std::nullopt;
      out.params.emplace(p.key(), std::move(*value));
    }
  }
  if (const auto it = doc.find("fields"); it != doc.end()) {
    if (!it->is_object()) return std::nullopt;
    for (auto f = it->begin(); f != it->end(); ++f) {
      if (!f.value().is_string()) return std::nullopt;
      out.fields.emplace(f.key(), f.value().get<std::string>());
    }
  }
  return out;
}

}  // namespace zive::persist
