// A stand-in for the shell's side of the seam: it answers the snapshot call
// from its own state and applies actions the way the shell does (values
// limited where they enter), and it records every call.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "native_editor.h"

namespace zive::editor::testing {

// One logged call with the arguments exactly as they arrived. Two NaN values compare equal here,
// which plain float comparison would deny, so a log entry holding NaN can still be matched against
// an expected one.
struct ActionCall {
    std::uint32_t kind;
    std::uint32_t index;
    float value;
    friend bool operator==(const ActionCall& a, const ActionCall& b) {
        return a.kind == b.kind && a.index == b.index && (a.value == b.value || (a.value != a.value && b.value != b.value));
    }
};

// The callbacks are static functions that find their object through the user pointer, so
// callbacks() and user_data() must be handed over together, and this object must stay at its
// address while they are in use. Actions change state, and the next snapshot call copies that
// state out, which closes the loop.
struct FakeShell {
    EditorSnapshot state{};
    std::vector<ActionCall> actions;
    int snapshot_calls = 0;
    // The want argument of each snapshot call, oldest first. It grows in step with snapshot_calls,
    // and clear_log() resets both.
    std::vector<int> want_analysis;
    // Off: the shell ignores actions (a host that does not follow at once).
    bool apply = true;

    // Distortion, Filter, Volume, Dry / Wet of the five presets.
    static constexpr float preset_values[5][4] = {
        {0.5f, 0.5f, 0.5f, 1.0f}, {0.6f, 0.4f, 0.55f, 1.0f}, {0.35f, 0.55f, 0.6f, 1.0f},
        {0.9f, 0.3f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.6f, 0.5f}};

    // The four sound values equal row 0 of preset_values, so they agree with preset_index 0 from
    // the start.
    FakeShell() {
        state.distortion = 0.5f;
        state.filter = 0.5f;
        state.volume = 0.5f;
        state.dry_wet = 1.0f;
        state.ui_scale = 1.0f;
        state.scope_zoom = 1.0f;
        state.time_zoom = 1.0f;
        state.bar_mult = 1.0f;
        state.preset_index = 0;
        state.default_preset_index = 0;
        // Seven bytes are the six characters plus the terminating null.
        std::memcpy(state.version, "0.1.38", 7);
        put(state.about_web_address, web_address);
        put(state.about_product_url, product_url);
        put(state.about_first_credit_url, first_credit_url);
        put(state.about_second_credit_url, second_credit_url);
        put(state.about_second_credit_name, second_credit_name);
    }

    // The about panel's configuration this shell passes.
    static constexpr const char* web_address = "maker.test";
    static constexpr const char* product_url = "https://maker.test/product";
    static constexpr const char* first_credit_url = "https://maker.test/people/first";
    static constexpr const char* second_credit_url = "https://maker.test/people/second";
    static constexpr const char* second_credit_name = "Ada Second";
    template <std::size_t n>
    static void put(char (&field)[n], const char* text) {
        // Clearing all n bytes and copying at most n - 1 keeps the last byte null, so longer text
        // is cut short but still terminated. With n = 8, "maker.test" becomes "maker.t".
        std::memset(field, 0, n);
        std::strncpy(field, text, n - 1);
    }

    EditorCallbacks callbacks() const { return {&FakeShell::snapshot_call, &FakeShell::action_call}; }
    void* user_data() { return this; }

    // Empties only the records; state and apply keep their values, so a test can set things up
    // first and then count from zero.
    void clear_log() {
        actions.clear();
        snapshot_calls = 0;
        want_analysis.clear();
    }

    static void snapshot_call(void* user, EditorSnapshot* s, std::int32_t want) {
        auto* self = static_cast<FakeShell*>(user);
        ++self->snapshot_calls;
        // The request is only recorded; the same full state is copied out whatever its value.
        self->want_analysis.push_back(want);
        *s = self->state;
    }

    static void action_call(void* user, std::uint32_t kind, std::uint32_t index, float value) {
        auto* self = static_cast<FakeShell*>(user);
        // Logged before anything is limited or ignored: an input gain of 30 stays 30 in the log
        // while state gets 24. With apply off, the entry is still made.
        self->actions.push_back({kind, index, value});
        if (self->apply) self->act(kind, index, value);
    }

    void set_flag(std::uint32_t bit, bool on) { state.flags = on ? (state.flags | bit) : (state.flags & ~bit); }

    // Calling this directly changes state without a log entry and regardless of apply.
    void act(std::uint32_t kind, std::uint32_t index, float value) {
        // Switches read any nonzero value as on, NaN included; -0.0 counts as off.
        const bool on = value != 0.0f || std::isnan(value);
        switch (kind) {
        case EDITOR_ACTION_SET_PARAMETER:
            switch (index) {
            case 0: state.distortion = std::clamp(value, 0.0f, 1.0f); break;
            case 1: state.filter = std::clamp(value, 0.0f, 1.0f); break;
            case 2: state.volume = std::clamp(value, 0.0f, 1.0f); break;
            case 3: state.dry_wet = std::clamp(value, 0.0f, 1.0f); break;
            case 4: state.input_gain_db = std::clamp(value, -12.0f, 24.0f); break;
            // Snaps to exactly 0 or 1 instead of clamping, so 0.3 becomes 1.
            case 5: state.bypass = value == 0.0f ? 0.0f : 1.0f; break;
            default: break;
            }
            break;
        case EDITOR_ACTION_APPLY_PRESET:
            // An index past the last preset changes nothing at all. Index 4 sets 0.5, 0.5, 0.6 and
            // 0.5; input gain and bypass are left alone.
            if (index < 5) {
                state.preset_index = index;
                state.distortion = preset_values[index][0];
                state.filter = preset_values[index][1];
                state.volume = preset_values[index][2];
                state.dry_wet = preset_values[index][3];
            }
            break;
        case EDITOR_ACTION_SET_DEFAULT_PRESET:
            // Only the choice is stored; the current sound values and preset_index stay as they
            // are.
            if (index < 5) state.default_preset_index = index;
            break;
        case EDITOR_ACTION_SCOPE_ZOOM: state.scope_zoom = std::clamp(value, 0.2f, 8.0f); break;
        case EDITOR_ACTION_TIME_ZOOM: state.time_zoom = std::clamp(value, 0.25f, 4.0f); break;
        case EDITOR_ACTION_SYNC_BAR: set_flag(EDITOR_FLAG_SYNC_BAR, on); break;
        case EDITOR_ACTION_BAR_MULT:
            state.bar_mult = std::clamp(value, 0.25f, 4.0f);
            // Choosing a multiplier also turns bar sync on, even if sync was off before.
            set_flag(EDITOR_FLAG_SYNC_BAR, true);
            break;
        case EDITOR_ACTION_FROZEN: set_flag(EDITOR_FLAG_FROZEN, on); break;
        case EDITOR_ACTION_SCOPE_COLLAPSED: set_flag(EDITOR_FLAG_SCOPE_COLLAPSED, on); break;
        case EDITOR_ACTION_UI_SCALE: state.ui_scale = std::clamp(value, 0.85f, 1.3f); break;
        case EDITOR_ACTION_LUMORA_MODE:
            // The mode can be on only while the enabled flag is set; asking for it otherwise
            // leaves it off.
            set_flag(EDITOR_FLAG_LUMORA_MODE, on && (state.flags & EDITOR_FLAG_LUMORA_ENABLED) != 0);
            break;
        // The choice travels in index, and value is unused. Too large an index is pulled down to
        // the last choice, so 7 becomes 3, unlike presets, where it is ignored.
        case EDITOR_ACTION_LUMORA_FOCUS: state.lumora_focus_idx = std::min(index, 3u); break;
        case EDITOR_ACTION_LUMORA_FADE: state.lumora_fade_idx = std::min(index, 2u); break;
        case EDITOR_ACTION_LUMORA_BLUR: set_flag(EDITOR_FLAG_LUMORA_BLUR, on); break;
        case EDITOR_ACTION_LUMORA_COLOR: state.lumora_color_idx = std::min(index, 2u); break;
        case EDITOR_ACTION_WAVEFORM_HOLD: set_flag(EDITOR_FLAG_WAVEFORM_HOLD, on); break;
        case EDITOR_ACTION_LUMORA_HOLD: set_flag(EDITOR_FLAG_LUMORA_HOLD, on); break;
        case EDITOR_ACTION_LUMORA_ENABLED:
            set_flag(EDITOR_FLAG_LUMORA_ENABLED, on);
            // Disabling also leaves the mode, so it can't stay on without the enabled flag.
            // Enabling again doesn't bring it back.
            if (!on) set_flag(EDITOR_FLAG_LUMORA_MODE, false);
            break;
        case EDITOR_ACTION_WAVEFORM_WHEN_COLLAPSED: set_flag(EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED, on); break;
        case EDITOR_ACTION_ZERO_LATENCY: set_flag(EDITOR_FLAG_ZERO_LATENCY, on); break;
        default: break;
        }
    }

    // Calls of one kind, in order.
    std::vector<ActionCall> of_kind(std::uint32_t kind) const {
        // The matches are copied, so the result stays valid after clear_log() or further actions.
        std::vector<ActionCall> out;
        for (const ActionCall& a : actions) {
            if (a.kind == kind) out.push_back(a);
        }
        return out;
    }
};

}  // namespace zive::editor::testing
