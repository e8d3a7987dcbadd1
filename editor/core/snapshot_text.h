// The snapshot's text fields as the editor reads them.
#pragma once

#include <cstddef>
#include <string>

namespace zive::editor {

// A NUL-padded text field of the snapshot, up to its first zero byte.
template <std::size_t n>
std::string snapshot_text(const char (&field)[n]) {
    std::size_t length = 0;
    while (length < n && field[length] != '\0') ++length;
    return std::string(field, length);
}

}  // namespace zive::editor
