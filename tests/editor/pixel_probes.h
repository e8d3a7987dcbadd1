// One table of editor states and pixel probes, named in design units, that
// every drawing backend's frames are held to. Probes sit inside shapes,
// never on their edges, and compare with a tolerance, so a backend without
// anti-aliasing passes as well as one with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "editor_model.h"
#include "geometry.h"
#include "layout.h"
#include "native_editor.h"
#include "path.h"

namespace zive::editor::probes {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// The straight colour of the frame's pixel at (x, y).
using PixelReader = std::function<Rgb(int x, int y)>;

enum class Expect {
    near,            // every channel within `tolerance` of `colour`
    accent,          // the orange of the accent colour and its gradients
    not_accent,
    at_most,         // every channel <= colour's
    at_least,        // every channel >= colour's
    region_accent,   // some pixel of the rectangle at..to is accent
    region_no_accent // no pixel of it is
};

struct Probe {
    std::string name;
    Point at;
    Expect expect = Expect::near;
    Rgb colour{};
    int tolerance = 0;
    Point to{};
};

struct ProbeState {
    std::string name;
    float ui_scale = 1.0f;
    float host_scale = 1.0f;
    // Changes to the shell's default state (Distortion, Filter, Volume 0.5,
    // Dry / Wet 1, preset 0, expanded, waveform view).
    std::function<void(EditorSnapshot&)> setup;
    bool open_preset_list = false; // by a click on the selector
    // Run on the open editor before its picture is taken: events and ticks
    // on the model, changes to the shell's state between them. Either
    // backend's window may tick on its own as well; the states are chosen
    // so that extra ticks do not change what the probes see.
    std::function<void(EditorModel&, EditorSnapshot& shell)> drive;
    std::vector<Probe> probes;
};

inline bool is_accent(Rgb c) { return c.r >= 170 && c.r - c.b >= 70 && c.r - c.g >= 40; }

// Where the knob's parts are, for the value v it shows.
inline Point knob_point(const EditorLayout& l, int knob, float radius, float degrees) {
    return point_on_circle({l.knob_x[static_cast<std::size_t>(knob)], l.knob_centre_y}, radius, degrees);
}
inline float pointer_degrees(float v) { return 270.0f * v - 135.0f; }

inline void add_knob_probes(std::vector<Probe>& out, const EditorLayout& l, const float (&values)[4], bool bypassed) {
    static const char* const names[4] = {"distortion", "filter", "volume", "dry/wet"};
    for (int i = 0; i < 4; ++i) {
        const float v = values[i];
        const std::string n = names[i];
        const float a = pointer_degrees(v);
        if (bypassed) {
            out.push_back({n + " pointer dimmed", knob_point(l, i, 35.0f, a), Expect::at_most, {150, 150, 150}});
            out.push_back({n + " pointer still drawn", knob_point(l, i, 35.0f, a), Expect::at_least, {70, 68, 66}});
        } else {
            out.push_back({n + " pointer", knob_point(l, i, 35.0f, a), Expect::at_least, {185, 180, 175}});
        }
        out.push_back({n + " cap opposite the pointer", knob_point(l, i, 35.0f, a + 180.0f), Expect::at_most,
                       {60, 60, 66}});
        // The track arc, 270 degrees from -135; the value arc covers its first
        // 270 v degrees.
        for (float at : {-90.0f, 0.0f, 90.0f}) {
            const float covered = 270.0f * v - 135.0f;
            std::ostringstream what;
            what << n << " arc at " << at << " degrees";
            const Point p = knob_point(l, i, 76.0f, at);
            if (bypassed) {
                out.push_back({what.str() + " dimmed", p, Expect::at_most, {175, 120, 100}});
            } else if (at < covered - 3.0f) {
                out.push_back({what.str() + " lit", p, Expect::accent});
            } else if (at > covered + 3.0f) {
                out.push_back({what.str() + " only the track", p, Expect::near, {80, 80, 86}, 24});
            }
        }
        if (v == 0.0f && !bypassed) {
            out.push_back({n + " start dot", knob_point(l, i, 76.0f, -135.0f), Expect::accent});
        }
    }
}

inline Probe background_probe(const EditorLayout& l) {
    return {"window background", {1085.0f, l.height * 0.78f}, Expect::near, {23, 23, 25}, 3};
}

// Client pixels of a design point in the model's window.
inline Point client_of(const EditorModel& m, Point design) {
    return {design.x * static_cast<float>(m.client_width()) / design_width,
            design.y * static_cast<float>(m.client_height()) / m.layout().height};
}

inline void click(EditorModel& m, Point design, std::uint64_t now) {
    m.left_press(client_of(m, design), 0.0f, false, now);
    m.left_release(client_of(m, design), now + 5);
}

// A loud output (envelope +-0.8) over a quiet input (+-0.2).
inline void fill_scope(EditorSnapshot& s) {
    for (int k = 0; k < NATIVE_EDITOR_SCOPE_COLUMNS; ++k) {
        s.in_max[k] = 0.2f;
        s.in_min[k] = -0.2f;
        s.out_max[k] = 0.8f;
        s.out_min[k] = -0.8f;
    }
    s.waveform_has_data = 1;
    s.waveform_active = 1;
}

// Silence but for two tones: band 30 left-heavy, band 70 right-heavy.
inline void fill_two_tones(EditorSnapshot& s) {
    for (LumoraBand& b : s.bands) b = {0.0f, -90.0f, 0.0f};
    s.bands[30] = {-9.0f, -6.0f, 0.0f};
    s.bands[70] = {9.0f, -6.0f, 0.0f};
    s.flags |= EDITOR_FLAG_LUMORA_ENABLED | EDITOR_FLAG_LUMORA_MODE;
    s.lumora_valid = 1;
    s.lumora_has_data = 1;
}

// The view-panel and popup states.
inline void add_panel_and_popup_states(std::vector<ProbeState>& states) {
    const EditorSnapshot expanded{};
    const EditorLayout l = make_layout(expanded);
    // The output trace's top edge, 3.5 units inside: under its glow and fill.
    const float baseline = l.view_panel.top + 0.51f * l.view_panel.height();
    const Point in_output_glow{400.0f, baseline - 0.26f * l.view_panel.height() * 1.15f * 0.8f + 3.5f};

    ProbeState traces;
    traces.name = "waveform traces after a signal";
    traces.setup = [](EditorSnapshot& s) { fill_scope(s); };
    traces.drive = [](EditorModel& m, EditorSnapshot&) { m.tick(2000); };
    traces.probes = {background_probe(l),
                     {"output trace's glow", in_output_glow, Expect::at_least, {65, 0, 0}},
                     {"output trace's glow is orange", in_output_glow, Expect::at_most, {255, 120, 100}},
                     {"above the traces", {400.0f, l.view_panel.top + 60.0f}, Expect::at_most, {45, 40, 40}}};
    states.push_back(std::move(traces));

    ProbeState faded;
    faded.name = "waveform traces faded out";
    faded.setup = [](EditorSnapshot& s) { fill_scope(s); };
    faded.drive = [](EditorModel& m, EditorSnapshot& shell) {
        std::uint64_t now = 2000;
        m.tick(now);
        shell.waveform_active = 0;
        shell.waveform_has_data = 0;
        for (int i = 0; i < 40; ++i) m.tick(now += 15);
    };
    faded.probes = {background_probe(l),
                    {"no trace left", in_output_glow, Expect::at_most, {45, 40, 40}}};
    states.push_back(std::move(faded));

    ProbeState tones;
    tones.name = "spectrogram of a left and a right tone";
    tones.setup = [](EditorSnapshot& s) { fill_two_tones(s); };
    tones.drive = [](EditorModel& m, EditorSnapshot&) { m.tick(2000); };
    {
        EditorSnapshot s{};
        fill_two_tones(s);
        const EditorLayout ll = make_layout(s);
        const Rect plot{ll.view_panel.left + 71.5f, ll.view_panel.top + 60.5f, ll.view_panel.right - 27.5f,
                        ll.view_panel.bottom - 68.75f};
        const auto at = [&plot](int band, float position) {
            return Point{plot.left + plot.width() * static_cast<float>(band) / 95.0f,
                         plot.top + plot.height() * position};
        };
        // Balance +-9 dB of a +-12 dB focus: an eighth of the way from the edge.
        tones.probes = {background_probe(ll),
                        {"left-heavy tone above the centre", at(30, 0.125f), Expect::at_least, {150, 150, 150}},
                        {"nothing below it", at(30, 0.875f), Expect::at_most, {90, 90, 90}},
                        {"right-heavy tone below the centre", at(70, 0.875f), Expect::at_least, {150, 150, 150}},
                        {"nothing above it", at(70, 0.125f), Expect::at_most, {90, 90, 90}},
                        {"silent bands draw nothing", at(50, 0.3f), Expect::at_most, {90, 90, 90}}};
    }
    states.push_back(std::move(tones));

    // The menu at 115 %: that row and its tick in the accent colour.
    ProbeState menu;
    menu.name = "context menu at 115 percent";
    menu.ui_scale = 1.15f;
    menu.setup = [](EditorSnapshot& s) { s.ui_scale = 1.15f; };
    menu.drive = [](EditorModel& m, EditorSnapshot&) { m.right_release(client_of(m, {300.0f, 150.0f}), 2000); };
    for (int row = 0; row < 4; ++row) {
        const float top = 150.0f + 37.0f + 40.0f * static_cast<float>(row);
        menu.probes.push_back({"size row " + std::to_string(row) + (row == 2 ? " ticked in the accent colour" : " plain"),
                               {300.0f + 22.0f, top + 12.0f}, row == 2 ? Expect::region_accent : Expect::region_no_accent,
                               {}, 0, {300.0f + 140.0f, top + 28.0f}});
    }
    menu.probes.push_back({"menu fill", {300.0f + 262.0f, 150.0f + 20.0f}, Expect::near, {37, 38, 41}, 4});
    states.push_back(std::move(menu));

    ProbeState about;
    about.name = "about panel";
    about.setup = [](EditorSnapshot&) {};
    about.drive = [](EditorModel& m, EditorSnapshot&) { click(m, {100.0f, 37.0f}, 2000); };
    const float top = (l.height - 366.0f) * 0.5f;
    about.probes = {{"window dimmed", {1085.0f, l.height * 0.78f}, Expect::near, {12, 12, 13}, 3},
                    {"knob cap dimmed", {416.7f, l.knob_centre_y + 40.0f}, Expect::at_most, {20, 20, 22}},
                    {"panel fill", {340.0f, top + 190.0f}, Expect::near, {30, 31, 36}, 5},
                    {"link in its colour", {441.0f, top + 328.0f}, Expect::region_accent, {}, 0, {659.0f, top + 342.0f}}};
    states.push_back(std::move(about));
}

inline std::vector<ProbeState> probe_states() {
    struct Values {
        const char* name;
        float v[4];
        float ui_scale;
        float host_scale;
        bool bypassed;
        bool collapsed;
    };
    const Values plain[] = {
        {"default", {0.5f, 0.5f, 0.5f, 1.0f}, 1.0f, 1.0f, false, false},
        {"bypassed", {0.5f, 0.5f, 0.5f, 1.0f}, 1.0f, 1.0f, true, false},
        {"knobs at 0", {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, false, false},
        {"knobs at 0.5", {0.5f, 0.5f, 0.5f, 0.5f}, 1.0f, 1.0f, false, false},
        {"knobs at 1", {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f, 1.0f, false, false},
        {"collapsed", {0.0f, 0.5f, 1.0f, 0.25f}, 1.0f, 1.0f, false, true},
        {"scale 0.85", {0.25f, 0.5f, 0.75f, 1.0f}, 0.85f, 1.0f, false, false},
        {"scale 1.3", {0.25f, 0.5f, 0.75f, 1.0f}, 1.3f, 1.0f, false, false},
        {"scale 1.3 at host scale 1.5", {0.5f, 0.5f, 0.5f, 1.0f}, 1.3f, 1.5f, false, false},
    };
    std::vector<ProbeState> states;
    for (const Values& p : plain) {
        ProbeState s;
        s.name = p.name;
        s.ui_scale = p.ui_scale;
        s.host_scale = p.host_scale;
        const Values copy = p;
        s.setup = [copy](EditorSnapshot& snap) {
            snap.distortion = copy.v[0];
            snap.filter = copy.v[1];
            snap.volume = copy.v[2];
            snap.dry_wet = copy.v[3];
            snap.ui_scale = copy.ui_scale;
            snap.bypass = copy.bypassed ? 1.0f : 0.0f;
            if (copy.collapsed) snap.flags |= EDITOR_FLAG_SCOPE_COLLAPSED;
        };
        EditorSnapshot snap{};
        s.setup(snap);
        const EditorLayout l = make_layout(snap);
        s.probes.push_back(background_probe(l));
        add_knob_probes(s.probes, l, p.v, p.bypassed);
        states.push_back(std::move(s));
    }

    // The preset list with "Crunch" current: its row's name in the accent
    // colour, the other names not.
    ProbeState list;
    list.name = "preset list open";
    list.setup = [](EditorSnapshot& snap) { snap.preset_index = 2; };
    list.open_preset_list = true;
    EditorSnapshot snap{};
    const EditorLayout l = make_layout(snap);
    list.probes.push_back(background_probe(l));
    for (int row = 0; row < 5; ++row) {
        const Rect r = l.preset_row(row);
        const float cy = (r.top + r.bottom) * 0.5f;
        const Point from{l.preset_list.left + 18.0f, cy - 6.0f};
        const Point to{l.preset_list.left + 70.0f, cy + 6.0f};
        list.probes.push_back({"preset row " + std::to_string(row) + (row == 2 ? " in the accent colour" : " not accent"),
                               from, row == 2 ? Expect::region_accent : Expect::region_no_accent, {}, 0, to});
    }
    list.probes.push_back({"preset list fill", {l.preset_list.left + 100.0f, 290.0f}, Expect::near, {37, 38, 41}, 4});
    states.push_back(std::move(list));
    add_panel_and_popup_states(states);
    return states;
}

// Empty when the probe holds, else what was seen.
inline std::string check_probe(const Probe& p, int width, int height, float design_height, const PixelReader& read) {
    const auto px = [&](float x) {
        return std::clamp(static_cast<int>(std::floor(x * static_cast<float>(width) / design_width)), 0, width - 1);
    };
    const auto py = [&](float y) {
        return std::clamp(static_cast<int>(std::floor(y * static_cast<float>(height) / design_height)), 0, height - 1);
    };
    const auto show = [](Rgb c) {
        std::ostringstream s;
        s << "(" << c.r << ", " << c.g << ", " << c.b << ")";
        return s.str();
    };
    if (p.expect == Expect::region_accent || p.expect == Expect::region_no_accent) {
        bool found = false;
        Rgb seen{};
        for (int y = py(p.at.y); y <= py(p.to.y) && !found; ++y) {
            for (int x = px(p.at.x); x <= px(p.to.x) && !found; ++x) {
                seen = read(x, y);
                found = is_accent(seen);
            }
        }
        if (found == (p.expect == Expect::region_accent)) return {};
        return found ? "an accent pixel " + show(seen) : "no accent pixel";
    }
    const Rgb c = read(px(p.at.x), py(p.at.y));
    bool ok = false;
    switch (p.expect) {
    case Expect::near:
        ok = std::abs(c.r - p.colour.r) <= p.tolerance && std::abs(c.g - p.colour.g) <= p.tolerance &&
             std::abs(c.b - p.colour.b) <= p.tolerance;
        break;
    case Expect::accent: ok = is_accent(c); break;
    case Expect::not_accent: ok = !is_accent(c); break;
    case Expect::at_most: ok = c.r <= p.colour.r && c.g <= p.colour.g && c.b <= p.colour.b; break;
    case Expect::at_least: ok = c.r >= p.colour.r && c.g >= p.colour.g && c.b >= p.colour.b; break;
    default: break;
    }
    return ok ? std::string() : "saw " + show(c);
}

}  // namespace zive::editor::probes
