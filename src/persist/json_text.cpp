/*
 * Turns floats and strings into JSON text and number tokens back into floats; f32_from_number_text
 * tries the token's own text first and hands over to f32_from_double when that fails.
 */
#include "json_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "unicode_text.h"

namespace zive::persist::detail {

void append_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  // 1.0f is printed as "1" and becomes "1.0", while 1e+20 stays as it is. -0.0f becomes "-0.0",
  // whose sign an integer token would lose.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

float f32_from_double(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  constexpr double float_max = std::numeric_limits<float>::max();
  // Halfway between FLT_MAX and 2^128: from here on, round-to-nearest
  // gives infinity.
  constexpr double overflow_at = 3.4028235677973366e38;
  const double magnitude = std::fabs(value);
  float result;
  if (magnitude >= overflow_at)
    result = std::numeric_limits<float>::infinity();
  else if (magnitude > float_max)
    result = std::numeric_limits<float>::max();
  else
    return static_cast<float>(value);
  return std::signbit(value) ? -result : result;
}

float f32_from_number_text(std::string_view text, double parsed) {
  float value = 0.0f;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole token must be consumed. 1e39 is out of range for a float, so it takes the fallback
  // and comes back as infinity.
  if (res.ec == std::errc() && res.ptr == text.data() + text.size()) return value;
  return f32_from_double(parsed);
}

bool append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  try {
    out += nlohmann::json(std::string(text)).dump();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace zive::persist::detail
