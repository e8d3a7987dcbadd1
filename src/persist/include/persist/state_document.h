#pragma once
// The plug-in state document hosts keep in their projects:
//   {"version":"…","params":{"<id>":{"<kind>":<value>},…},"fields":{"<key>":"<text>",…}}
// compact, params and fields in ascending byte order of their keys.
// Format-independent: it knows nothing of parameters beyond (id, kind, value).
// Pure functions; the framework calls them on the main thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zive::persist {

// A parameter's value by kind: "f32", "i32", "bool", "string" in that order.
// A non-finite f32 is written as null and read back as NaN.
using StateValue = std::variant<float, std::int32_t, bool, std::string>;

struct StateParam {
  std::string id;
  StateValue value;
};

struct StateDocument {
  std::optional<std::string> version;           // absent when the text had none
  std::map<std::string, StateValue> params;     // only those present
  std::map<std::string, std::string> fields;    // only those present
};

// The member key naming the value's kind ("f32", "i32", "bool", "string").
std::string_view state_kind_key(const StateValue& value);

// Nothing when two params share an id, or a text is not valid UTF-8.
std::optional<std::string> write_state_document(
    std::string_view version, const std::vector<StateParam>& params,
    const std::map<std::string, std::string>& fields);

// Containers nested deeper than this refuse a document: ours nest three
// deep, and a damaged one must not cost memory or time by its depth.
inline constexpr std::size_t state_document_depth_limit = 64;

// Nothing when the text is not one JSON object, nests deeper than the limit
// anywhere, repeats "version", "params" or "fields" or a key inside the
// latter two, or one of them has the wrong kind: "version" not a string,
// "params" not an object of one-member objects with a known kind key and a
// value of that kind (i32 an integer within 32 bits, f32 a number or null),
// "fields" not an object of strings. Other top-level members are ignored,
// whatever they hold, and cost nothing to skip. `why`, when given, is set
// to what refused the text.
std::optional<StateDocument> read_state_document(std::string_view text, std::string* why = nullptr);

}  // namespace zive::persist
