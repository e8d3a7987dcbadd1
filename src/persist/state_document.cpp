/*
 * Writes the plug-in state as compact JSON and reads it back strictly. The writer sorts the
 * parameters by id and gives up on the first repeated id or text it cannot encode. The reader
 * hands a StateReader to nlohmann's SAX parser, whose events drive a small state machine: the
 * nesting depth and the current top-level member decide what each key, scalar or container means.
 * A callback that returns false stops the parse, with the reason left in `why`. A document half
 * filled by then is dropped, so callers get a complete result or none.
 */
#include "persist/state_document.h"

#include <bitset>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_text.h"

namespace zive::persist {

namespace {

// Reads the document in one pass through nlohmann's SAX interface: what is
// kept goes straight into the result, what is ignored is only counted past
// (so its size costs no memory), and repeated keys, which the DOM parser
// would silently collapse, are seen.
class StateReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  StateDocument document;
  std::string why;

  // The scalar callbacks wrap their value in a Token and leave the decision to scalar(), which
  // knows where in the document it stands.
  bool null() { return scalar(Token{Lexeme::null}); }
  bool boolean(bool v) {
    Token t{Lexeme::boolean};
    t.flag = v;
    return scalar(t);
  }
  // The parser reports negative integers here and the others through number_unsigned; integers
  // beyond 64 bits arrive as number_float.
  bool number_integer(number_integer_t v) {
    Token t{Lexeme::integer};
    t.integer = v;
    return scalar(t);
  }
  bool number_unsigned(number_unsigned_t v) {
    Token t{Lexeme::natural};
    t.natural = v;
    return scalar(t);
  }
  bool number_float(number_float_t v, const string_t& text) {
    Token t{Lexeme::real};
    t.real = v;
    // Points into the parser's own buffer, which is good only during this callback; store_param
    // uses it before returning.
    t.number_text = &text;
    return scalar(t);
  }
  bool string(string_t& v) {
    Token t{Lexeme::string};
    t.chars = &v;
    return scalar(t);
  }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // depth_ counts the open containers. In {"params":{"gain":{"f32":0.5}}}, "params" comes at depth
  // 1 and sets member_, "gain" at depth 2 sets param_id_, "f32" at depth 3 sets kind_, and 0.5
  // then reaches store_param. Keys inside ignored members fall through to the end.
  bool key(string_t& k) {
    if (depth_ == 1) {
      member_ = member_of(k);
      // Unknown members leave no mark in `seen_`, so repeats of them are accepted.
      if (member_ == Member::other) return true;
      const auto bit = static_cast<std::size_t>(member_);
      if (seen_[bit]) return fail("it repeats the member \"" + k + "\"");
      seen_[bit] = true;
      return true;
    }
    if (depth_ == 2 && member_ == Member::params) {
      // An earlier parameter is in the map by now, because its object had to hold a value before
      // it could close, so looking there finds every repeat.
      if (document.params.count(k)) return fail("it repeats the parameter \"" + k + "\"");
      param_id_ = k;
      return true;
    }
    if (depth_ == 2 && member_ == Member::fields) {
      if (document.fields.count(k)) return fail("it repeats the field \"" + k + "\"");
      field_key_ = k;
      return true;
    }
    if (depth_ == 3 && member_ == Member::params) {
      // Counts keys, not kinds: {"f32":1.0,"f32":2.0} is refused just like two different kinds.
      if (++holder_values_ > 1) return fail(param("holds more than one value"));
      const auto kind = kind_of(k);
      if (!kind) return fail(param("has the unknown kind \"" + k + "\""));
      kind_ = *kind;
    }
    return true;
  }

  // Called for malformed text only. When a callback stops the parse itself, this is not reached
  // and the reason it gave stands.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    return fail("it is not valid JSON (at byte " + std::to_string(position) + ")");
  }

 private:
  // Bits of `seen_` for the members read; anything else is skipped.
  enum class Member : std::size_t { version, params, fields, other, none };
  // Must match the spellings in kind_of and state_kind_key, or written documents would not read
  // back.
  enum class Kind { f32, i32, boolean, string };

  enum class Lexeme { null, boolean, integer, natural, real, string };
  struct Token {
    Lexeme type;
    bool flag = false;
    number_integer_t integer = 0;
    number_unsigned_t natural = 0;
    number_float_t real = 0.0;
    const string_t* number_text = nullptr;  // a real's own text
    string_t* chars = nullptr;
  };

  static Member member_of(const std::string& k) {
    if (k == "version") return Member::version;
    if (k == "params") return Member::params;
    if (k == "fields") return Member::fields;
    return Member::other;
  }

  static std::optional<Kind> kind_of(const std::string& k) {
    if (k == "f32") return Kind::f32;
    if (k == "i32") return Kind::i32;
    if (k == "bool") return Kind::boolean;
    if (k == "string") return Kind::string;
    return std::nullopt;
  }

  bool fail(std::string reason) {
    why = std::move(reason);
    return false;
  }

  std::string param(const std::string& what) const { return "the parameter \"" + param_id_ + "\" " + what; }

  // Judges a container by the depth around it, before counting it: the 64th nested one still
  // opens, the 65th is refused. The limit comes first so that it holds inside ignored members too.
  bool open(bool object) {
    if (depth_ >= state_document_depth_limit)
      return fail("it nests deeper than " + std::to_string(state_document_depth_limit) + " levels");
    if (depth_ == 0 && !object) return fail("it is not an object");
    if (depth_ == 1 && member_ == Member::version) return fail("\"version\" is not a string");
    if (depth_ == 1 && member_ == Member::params && !object) return fail("\"params\" is not an object");
    if (depth_ == 1 && member_ == Member::fields && !object) return fail("\"fields\" is not an object");
    if (depth_ == 2 && member_ == Member::params) {
      if (!object) return fail(param("is not a kind-tagged value"));
      // Starts afresh for each parameter, so key() can refuse a second value and close() an empty
      // object.
      holder_values_ = 0;
    }
    if (depth_ == 2 && member_ == Member::fields) return fail("the field \"" + field_key_ + "\" is not a string");
    if (depth_ == 3 && member_ == Member::params) return fail(param("holds a container"));
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // After the decrement, depth 2 means that a parameter's own object has just ended; "gain":{}
    // is refused here.
    if (depth_ == 2 && member_ == Member::params && holder_values_ == 0) return fail(param("holds no value"));
    return true;
  }

  bool scalar(const Token& t) {
    switch (depth_) {
      // A bare value such as 42 is valid JSON but no document.
      case 0: return fail("it is not an object");
      case 1:
        if (member_ == Member::version) {
          if (t.type != Lexeme::string) return fail("\"version\" is not a string");
          document.version = std::move(*t.chars);
        } else if (member_ == Member::params) {
          return fail("\"params\" is not an object");
        } else if (member_ == Member::fields) {
          return fail("\"fields\" is not an object");
        }
        return true;
      case 2:
        if (member_ == Member::params) return fail(param("is not a kind-tagged value"));
        if (member_ == Member::fields) {
          if (t.type != Lexeme::string) return fail("the field \"" + field_key_ + "\" is not a string");
          // key() has already refused a repeated field, so this insertion takes place.
          document.fields.emplace(field_key_, std::move(*t.chars));
        }
        return true;
      case 3:
        if (member_ == Member::params) return store_param(t);
        return true;
      default:
        return true;  // inside an ignored member
    }
  }

  bool store_param(const Token& t) {
    // Stays empty when token and tag disagree, which the check after the switch turns into a
    // refusal. Each assignment has the exact type of its alternative, since the variant picks the
    // alternative by type.
    std::optional<StateValue> value;
    switch (kind_) {
      case Kind::f32:
        // null stands for any non-finite float, so an infinity that was written comes back as NaN.
        // Whole numbers are accepted too: {"f32":2} gives 2.0f.
        if (t.type == Lexeme::null) value = std::numeric_limits<float>::quiet_NaN();
        else if (t.type == Lexeme::integer) value = static_cast<float>(t.integer);
        else if (t.type == Lexeme::natural) value = static_cast<float>(t.natural);
        else if (t.type == Lexeme::real) value = detail::f32_from_number_text(*t.number_text, t.real);
        break;
      case Kind::i32:
        // Compared as unsigned, so a huge value cannot wrap to a negative one and pass. 2147483647
        // is accepted and 2147483648 refused; 1.0 is refused as well, because it arrives as a
        // real.
        if (t.type == Lexeme::natural && t.natural <= static_cast<number_unsigned_t>(max_i32))
          value = static_cast<std::int32_t>(t.natural);
        else if (t.type == Lexeme::integer && t.integer >= min_i32 && t.integer <= max_i32)
          value = static_cast<std::int32_t>(t.integer);
        break;
      case Kind::boolean:
        if (t.type == Lexeme::boolean) value = t.flag;
        break;
      case Kind::string:
        if (t.type == Lexeme::string) value = std::move(*t.chars);
        break;
    }
    if (!value) return fail(param("holds a value of another kind than its tag"));
    document.params.emplace(param_id_, std::move(*value));
    return true;
  }

  static constexpr std::int64_t min_i32 = std::numeric_limits<std::int32_t>::min();
  static constexpr std::int64_t max_i32 = std::numeric_limits<std::int32_t>::max();

  std::size_t depth_ = 0;
  // Keeps its value until the next key at depth 1, so it also tells the deeper levels which member
  // they belong to.
  Member member_ = Member::none;
  std::bitset<3> seen_;
  std::string param_id_;
  std::string field_key_;
  Kind kind_ = Kind::f32;
  int holder_values_ = 0;
};

// On failure `out` is left with an unfinished object, so the caller must drop the whole text.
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
  // The cases follow the order of the alternatives in StateValue; reordering those would mislabel
  // saved values.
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
  // Stores pointers into `params`, which outlives the map, so no value is copied. A failed
  // insertion means a repeated id.
  for (const auto& p : params)
    if (!sorted.emplace(p.id, &p.value).second) return std::nullopt;

  std::string out = "{\"version\":";
  if (!detail::append_json_string(out, version)) return std::nullopt;
  out += ",\"params\":{";
  bool first = true;
  for (const auto& [id, value] : sorted) {
    // The comma goes before each entry but the first, so an empty map gives {} and no trailing
    // comma appears.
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

std::optional<StateDocument> read_state_document(std::string_view text, std::string* why) {
  StateReader reader;
  bool ok = false;
  try {
    // The parser also insists that the text ends after the one object, so anything but whitespace
    // behind it is refused.
    ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader);
  } catch (const std::exception& e) {
    reader.why = e.what();
  }
  if (ok) return std::move(reader.document);
  // Set on failure only; after a success the caller's string keeps what it held.
  if (why) *why = reader.why.empty() ? "it cannot be read" : reader.why;
  return std::nullopt;
}

}  // namespace zive::persist
