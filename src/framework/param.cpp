/*
 * Holds one parameter's value as an atomic float and converts it between plain, normalized (0..1)
 * and text forms. The constructor repairs the description it is given, and constrain then clamps
 * and snaps on behalf of set, from_normalized and numeric text input. The value is stored and
 * converted with the same rules, so a stored value lies within the range and on a step. Parsing
 * text returns a value without storing it.
 */
#include "framework/param.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zive::fw {

namespace {

std::string_view trim(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char may hold, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A leading decimal number; the rest may be a unit. strtod wants a
// terminated string and honours the C locale, which is what hosts run us in.
std::optional<double> leading_number(std::string_view text) {
    std::string buffer(text);
    if (!buffer.empty() && buffer.front() == '+') buffer.erase(0, 1);
    const char* begin = buffer.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // No number at all, "inf", "nan" and a number too large for a double are refused here.
    if (end == begin || !std::isfinite(value)) return std::nullopt;
    // strtod also reads hexadecimal and "inf"/"nan"; people type decimals.
    for (const char* p = begin; p != end; ++p) {
        // Only the characters strtod consumed are searched, so "0x10" is refused while an x in a
        // trailing unit does no harm.
        if (*p == 'x' || *p == 'X') return std::nullopt;
    }
    return value;
}

}  // namespace

Param::Param(ParamInfo info) : info_(std::move(info)), value_(0.0f) {
    if (info_.kind == ParamKind::boolean) {
        info_.min = 0.0f;
        info_.max = 1.0f;
        info_.step = 1.0f;
    }
    // Written as a negation so that a NaN maximum is caught too; the range then collapses to the
    // single value min.
    if (!(info_.max > info_.min)) info_.max = info_.min;
    if (!(info_.step >= 0.0f) || !std::isfinite(info_.step)) info_.step = 0.0f;
    // Must follow the repairs above, because constrain reads the limits and the step.
    info_.default_value = constrain(info_.default_value);
    value_.store(info_.default_value, std::memory_order_relaxed);
}

uint32_t Param::step_count() const noexcept {
    if (info_.kind == ParamKind::boolean) return 1;
    if (info_.step <= 0.0f) return 0;
    // Rounded because a float step such as 0.1 is inexact and the quotient may fall just beside a
    // whole number. A range of -12..+24 with step 0.5 gives 72.
    const double steps = std::round((static_cast<double>(info_.max) - info_.min) / info_.step);
    return steps > 0.0 ? static_cast<uint32_t>(steps) : 0;
}

float Param::constrain(float plain) const noexcept {
    if (std::isnan(plain)) return info_.default_value;
    double v = std::clamp(static_cast<double>(plain), static_cast<double>(info_.min),
                          static_cast<double>(info_.max));
    if (info_.kind == ParamKind::boolean) return v >= 0.5 ? 1.0f : 0.0f;
    if (const uint32_t count = step_count(); count > 0) {
        // Steps are counted across the range rather than added up, so that
        // whole values (0 dB on a -12..+24 range) come out exact and snapping
        // a snapped value returns it unchanged.
        const double range = static_cast<double>(info_.max) - info_.min;
        // On -12..+24 with 72 steps, 0.3 lies at 24.6, rounds to step 25 and comes out as 0.5. An
        // empty range has no steps, so this never divides by zero.
        const double k = std::round((v - info_.min) / range * count);
        v = std::clamp(info_.min + k * range / count, static_cast<double>(info_.min),
                       static_cast<double>(info_.max));
    }
    return static_cast<float>(v);
}

void Param::set(float plain) noexcept {
    // constrain would turn NaN into the default; returning first keeps the current value instead.
    if (std::isnan(plain)) return;
    value_.store(constrain(plain), std::memory_order_relaxed);
}

double Param::to_normalized(float plain) const noexcept {
    const double range = static_cast<double>(info_.max) - info_.min;
    // A range of one value has no positions to tell apart, and dividing by it would fail.
    if (range <= 0.0) return 0.0;
    const double v = std::isnan(plain) ? info_.default_value : plain;
    return std::clamp((v - info_.min) / range, 0.0, 1.0);
}

float Param::from_normalized(double normalized) const noexcept {
    if (std::isnan(normalized)) return info_.default_value;
    const double n = std::clamp(normalized, 0.0, 1.0);
    const double plain = info_.min + n * (static_cast<double>(info_.max) - info_.min);
    // Snapping happens in plain units: 0.5 on -12..+24 gives 6 before constrain rounds it to a
    // step.
    return constrain(static_cast<float>(plain));
}

std::string Param::value_to_text(float plain) const {
    if (info_.to_text) return info_.to_text(plain);
    if (info_.kind == ParamKind::boolean) return std::string(plain >= 0.5f ? on_text : off_text);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(plain));
    return text;
}

std::optional<float> Param::text_to_value(std::string_view text) const {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    if (info_.kind == ParamKind::boolean) {
        for (std::string_view word : {on_text, std::string_view("true"), std::string_view("yes")})
            if (equals_ignoring_case(text, word)) return 1.0f;
        for (std::string_view word : {off_text, std::string_view("false"), std::string_view("no")})
            if (equals_ignoring_case(text, word)) return 0.0f;
        // Numbers work for switches as well: "0.7" is on, "0" is off.
        const auto number = leading_number(text);
        if (!number) return std::nullopt;
        return *number >= 0.5 ? 1.0f : 0.0f;
    }
    const auto number = leading_number(text);
    if (!number) return std::nullopt;
    // Text after the number is ignored, so "3 dB" reads as 3; a number outside the range is
    // clamped rather than refused.
    return constrain(static_cast<float>(*number));
}

}  // namespace zive::fw
