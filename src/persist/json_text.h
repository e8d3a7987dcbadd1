#pragma once
// Pieces of JSON text shared by the writers and readers of this library.

#include <string>
#include <string_view>

namespace zive::persist::detail {

// Shortest text that reads back as the same 32-bit float, always with a
// fraction or an exponent; null when not finite.
void append_f32(std::string& out, float value);

// Nearest float to `value`, saturating to infinity beyond the float range
// (a plain cast is undefined there).
float f32_from_double(double value);

// The float a JSON number token denotes, read directly from its text so no
// double rounding creeps in; `parsed` (the reader's double) is the fallback.
float f32_from_number_text(std::string_view text, double parsed);

// Quoted and escaped; false (and `out` unchanged) for invalid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

}  // namespace zive::persist::detail
