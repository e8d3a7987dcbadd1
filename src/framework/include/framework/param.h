// One host-automatable parameter: range, step, texts and the current value.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zive::fw {

enum class ParamKind { floating, boolean };

// Plain value to display text; a plain function so parameters stay copyable
// descriptions and cost nothing to call from any thread.
using ValueToText = std::string (*)(float plain);

struct ParamInfo {
    std::string id;
    std::string name;
    ParamKind kind = ParamKind::floating;
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    float step = 0.0f;  // 0 continuous; booleans are treated as step 1
    std::string unit;
    ValueToText to_text = nullptr;  // null: the default text for the kind
};

class Param {
public:
    explicit Param(ParamInfo info);
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    const std::string& id() const noexcept { return info_.id; }
    const std::string& name() const noexcept { return info_.name; }
    ParamKind kind() const noexcept { return info_.kind; }
    float min() const noexcept { return info_.min; }
    float max() const noexcept { return info_.max; }
    float default_value() const noexcept { return info_.default_value; }
    float step() const noexcept { return info_.step; }
    const std::string& unit() const noexcept { return info_.unit; }

    // Number of discrete steps across the range: 0 continuous, 1 for a
    // boolean, (max - min) / step for a stepped float (hosts' step count).
    uint32_t step_count() const noexcept;

    // [thread-safe] The current plain value; the audio thread reads it once
    // per block.
    float get() const noexcept { return value_.load(std::memory_order_relaxed); }
    // [thread-safe] Limits to the range, snaps to the step (booleans to 0 or
    // 1); a NaN is refused and leaves the value unchanged.
    void set(float plain) noexcept;

    // [thread-safe]
    double get_normalized() const noexcept { return to_normalized(get()); }
    void set_normalized(double normalized) noexcept { set(from_normalized(normalized)); }

    // Pure conversions; from_normalized limits to 0..1 and snaps like set.
    double to_normalized(float plain) const noexcept;
    float from_normalized(double normalized) const noexcept;
    float constrain(float plain) const noexcept;

    std::string value_to_text(float plain) const;
    // The default parser for the kind: a float reads a leading number (a
    // trailing unit is allowed) and is limited to the range; a boolean reads
    // "On"/"Off", "true"/"false", "yes"/"no" or a number (any case).
    std::optional<float> text_to_value(std::string_view text) const;

    static constexpr std::string_view on_text = "On";
    static constexpr std::string_view off_text = "Off";

private:
    ParamInfo info_;
    std::atomic<float> value_;
};

}  // namespace zive::fw
