// Text into and out of the fixed-size fields of host records: UTF-8 for
// CLAP, ASCII and UTF-16 for VST3. Invalid UTF-8 becomes U+FFFD rather than
// being passed through, so a host never sees a broken sequence.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zive::formats {

// Writes at most size - 1 bytes and a terminating zero; never cuts a
// multi-byte character in half.
inline void copy_utf8(char* dest, size_t size, std::string_view text) noexcept
{
    if (!dest || size == 0)
        return;
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// For fields whose texts are ASCII by construction; cut at the field's end.
template <size_t N>
void copy_ascii(char (&dest)[N], std::string_view text) noexcept
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// Writes at most capacity - 1 units and a terminating zero; never splits a
// surrogate pair. Returns the number of units written before the zero.
template <class Char16>
size_t utf8_to_utf16(std::string_view text, Char16* out, size_t capacity) noexcept
{
    if (!out || capacity == 0)
        return 0;
    size_t n = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            bool valid = i + len <= text.size();
            uint32_t value = b0 & (0x7F >> len);
            for (size_t k = 1; valid && k < len; ++k) {
                const auto b = static_cast<unsigned char>(text[i + k]);
                valid = (b & 0xC0) == 0x80;
                value = (value << 6) | (b & 0x3F);
            }
            static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (valid && value >= smallest[len] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
                cp = value;
            else
                len = 1;
        }
        i += len;
        const size_t units = cp >= 0x10000 ? 2 : 1;
        if (n + units > capacity - 1)
            break;
        if (units == 2) {
            cp -= 0x10000;
            out[n++] = static_cast<Char16>(0xD800 + (cp >> 10));
            out[n++] = static_cast<Char16>(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = static_cast<Char16>(cp);
        }
    }
    out[n] = 0;
    return n;
}

// Reads up to the first zero unit or max_units, whichever comes first.
template <class Char16>
std::string utf16_to_utf8(const Char16* text, size_t max_units)
{
    std::string out;
    if (!text)
        return out;
    for (size_t i = 0; i < max_units && text[i] != 0; ++i) {
        uint32_t cp = static_cast<uint16_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < max_units) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A whole UTF-16 field.
template <class Char16, size_t N>
void copy_utf16(Char16 (&dest)[N], std::string_view text) noexcept
{
    utf8_to_utf16(text, dest, N);
}

}  // namespace zive::formats
