/*
 * Turns knob positions, gains and preset indices into the short strings the editor shows, choosing
 * unit, sign and precision by value.
 */
#include <cmath>
#include <cstdio>

#include "paint.h"
#include "snapshot_text.h"

namespace zive::editor {

const char* const knob_titles[knob_count] = {"DISTORTION", "FILTER", "VOLUME", "DRY / WET"};
const char* const knob_subtitles[knob_count] = {"DRIVE AMOUNT", "TONE SHAPING", "OUTPUT LEVEL", "WET SIGNAL"};

namespace {

std::string format(const char* pattern, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

}  // namespace

std::string preset_name(const EditorSnapshot& snapshot, std::uint32_t preset) {
    return snapshot_text(snapshot.preset_names[preset < preset_count ? preset : 0]);
}

std::string decibel_text(float db) {
    // Levels that would round to zero get one unsigned text, so "-0.0 dB" can't appear.
    if (std::fabs(db) < 0.05f) return "0.0 dB";
    return format(db > 0.05f ? "+%.1f dB" : "%.1f dB", db);
}

std::string knob_value_text(int knob, float v) {
    switch (knob) {
    case 1: {
        // Falls from 20 kHz at v = 0 to 400 Hz at v = 1 (20000 x 0.02).
        const double f = 20000.0 * std::pow(0.02, std::pow(static_cast<double>(v), 1.847));
        return f >= 1000.0 ? format("%.1f kHz", f / 1000.0) : format("%.0f Hz", std::round(f));
    }
    case 2: {
        if (v <= 0.0005f) return "-\xE2\x88\x9E dB";
        // A square law: v = 0.5 gives -15 dB, v = 1 gives 0 dB.
        const double u = -60.0 * (1.0 - v) * (1.0 - v);
        return decibel_text(static_cast<float>(u));
    }
    default: return format("%.0f%%", std::round(100.0 * v));
    }
}

}  // namespace zive::editor
