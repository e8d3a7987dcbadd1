#pragma once
// UTF-8 checks for the settings files and JSON strings.

#include <optional>
#include <string_view>

namespace zive::persist::detail {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either end;
// nothing when it is not valid UTF-8.
std::optional<std::string_view> trim_unicode_space(std::string_view text);

}  // namespace zive::persist::detail
