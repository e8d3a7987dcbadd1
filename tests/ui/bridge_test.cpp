// The bridge's two callbacks: what a snapshot reports and what each action
// changes, asks of the host or writes to the settings folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/lumora.h"
#include "bridge_fixture.h"
#include "persist/ui_persist.h"
#include "product/descriptor.h"

namespace zive::test {
namespace {

// NaN needs an answer of its own in each place: a stored view setting falls back to its default,
// an on/off action takes it as on, and a continuous parameter change is dropped.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
using Record = persist::UiPersistData;

// ---------------------------------------------------------------- snapshot

using SnapshotTest = BridgeFixture;

// The index is the preset's place in the list, 0 to 4, and 255 stands for no match. The comparison
// is exact, so a different case, a stray space or a shortened name counts as no match.
TEST_F(SnapshotTest, PresetIndexMatchesNamesExactly) {
    const struct {
        const char* stored;
        uint32_t expected;
    } cases[] = {
        {"Default", 0},  {"Classic Rat", 1}, {"Crunch", 2},  {"Heavy", 3},
        {"Clean Blend", 4}, {"heavy", 255},  {"Heavy ", 255}, {" Crunch", 255},
        {"Clean", 255},  {"", 255},          {"Bogus preset", 255},
    };
    for (const auto& c : cases) {
        change_record([&](Record& r) { r.selected_preset = c.stored; });
        // 77 is neither a preset index nor 255, so a snapshot that failed to write the field would
        // show.
        snap.preset_index = 77;
        snapshot(0);
        EXPECT_EQ(snap.preset_index, c.expected) << '"' << c.stored << '"';
    }
}

// Limits apply to the snapshot's copy. A stored scale of 2.0 is reported as 1.3 and a focus index
// of 9 as 3, the last choice, while a value in range, such as colour 1, passes through.
TEST_F(SnapshotTest, ViewSettingsAreLimitedForUseButStoredAsSet) {
    change_record([](Record& r) {
        r.ui_scale = 2.0f;
        r.scope_zoom = 50.0f;
        r.time_zoom = 0.01f;
        r.bar_mult = nan_value;
        r.lumora_focus_idx = 9;
        r.lumora_fade_idx = 7;
        r.lumora_color_idx = 1;
    });
    snapshot(0);
    EXPECT_FLOAT_EQ(snap.ui_scale, 1.3f);
    EXPECT_FLOAT_EQ(snap.scope_zoom, 8.0f);
    EXPECT_FLOAT_EQ(snap.time_zoom, 0.25f);
    EXPECT_FLOAT_EQ(snap.bar_mult, 1.0f);  // a NaN counts as the default
    EXPECT_EQ(snap.lumora_focus_idx, 3u);
    EXPECT_EQ(snap.lumora_fade_idx, 2u);
    EXPECT_EQ(snap.lumora_color_idx, 1u);
    // Read after the snapshot, so this also shows that taking one does not write the limited
    // values back.
    const Record stored = record();
    EXPECT_FLOAT_EQ(stored.ui_scale, 2.0f);
    EXPECT_FLOAT_EQ(stored.scope_zoom, 50.0f);
    EXPECT_EQ(stored.lumora_focus_idx, 9u);
}

TEST_F(SnapshotTest, ParameterValuesVersionAndDefaultPreset) {
    params->distortion.set(0.25f);
    params->filter.set(0.5f);
    params->volume.set(0.75f);
    params->mix.set(0.125f);
    params->input_gain.set(6.0f);
    params->bypass.set(1.0f);
    analysis->level_db.store(-17.5f);
    // The fixture's context was built with default preset 0; this one gets 3, so the value checked
    // below cannot be a leftover zero.
    context = std::make_unique<ui::EditorBridgeContext>(params, modes, analysis, gui, shared, 3);
    // snap starts out zeroed. Filling the field with 0x7f first means the zero bytes expected
    // after the version text must have been written by the callback.
    std::memset(snap.version, 0x7f, sizeof snap.version);
    snapshot(0);
    EXPECT_FLOAT_EQ(snap.distortion, 0.25f);
    EXPECT_FLOAT_EQ(snap.filter, 0.5f);
    EXPECT_FLOAT_EQ(snap.volume, 0.75f);
    EXPECT_FLOAT_EQ(snap.dry_wet, 0.125f);
    EXPECT_FLOAT_EQ(snap.input_gain_db, 6.0f);
    EXPECT_EQ(snap.bypass, 1.0f);
    EXPECT_FLOAT_EQ(snap.output_level_db, -17.5f);
    EXPECT_EQ(snap.default_preset_index, 3u);
    EXPECT_EQ(std::string_view(snap.version), descriptor::version);
    for (size_t i = descriptor::version.size(); i < sizeof snap.version; ++i)
        EXPECT_EQ(snap.version[i], '\0') << i;

    params->bypass.set(0.0f);
    snapshot(0);
    EXPECT_EQ(snap.bypass, 0.0f);
}

// The whole flags word is compared, so a setting that raises a second bit by mistake fails as
// well. Bit 3 needs two settings: lumora_mode alone gives 0, and together with lumora_enabled it
// gives 8 + 128 = 136.
TEST_F(SnapshotTest, EachFlagBitReportsItsSetting) {
    const struct {
        const char* name;
        std::function<void(Record&)> set;
        bool live;
        uint32_t bits;
    } cases[] = {
        {"sync_bar", [](Record& r) { r.sync_bar = true; }, false, 1u << 0},
        {"frozen", [](Record& r) { r.frozen = true; }, false, 1u << 1},
        {"scope_collapsed", [](Record& r) { r.scope_collapsed = true; }, false, 1u << 2},
        {"lumora_mode without lumora_enabled", [](Record& r) { r.lumora_mode = true; }, false, 0},
        {"lumora_mode with lumora_enabled",
         [](Record& r) { r.lumora_mode = r.lumora_enabled = true; }, false, (1u << 3) | (1u << 7)},
        {"lumora_blur", [](Record& r) { r.lumora_blur = true; }, false, 1u << 4},
        {"waveform_hold", [](Record& r) { r.waveform_hold = true; }, false, 1u << 5},
        {"lumora_hold", [](Record& r) { r.lumora_hold = true; }, false, 1u << 6},
        {"lumora_enabled", [](Record& r) { r.lumora_enabled = true; }, false, 1u << 7},
        {"waveform_when_collapsed", [](Record& r) { r.waveform_when_collapsed = true; }, false,
         1u << 8},
        {"live mode", [](Record&) {}, true, 1u << 9},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh record, so settings do not pile up from one case to the
        // next.
        Record r;
        r.waveform_when_collapsed = false;  // its default is on
        c.set(r);
        params->set_ui_state(r);
        // Live mode sits in the parameters and not in the record, so replacing the record does not
        // reset it. It has to be stored in every case, or an earlier value would carry over.
        params->live_mode.store(c.live);
        snapshot(0);
        EXPECT_EQ(snap.flags, c.bits) << c.name;
    }
}

// A block of a 1 kHz sine, left channel only, through both captures.
void feed_left_sine(AnalysisShared& shared, size_t frames) {
    std::vector<float> left(frames), right(frames, 0.0f);
    // At 48000 Hz one period is 48 samples, so sample 12 falls exactly on the crest: sin(2 pi * 12
    // / 48) = 1, scaled to 0.5. Tests can therefore expect a peak of 0.5.
    for (size_t i = 0; i < frames; ++i)
        left[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
    const float* channels[] = {left.data(), right.data()};
    lumora_push(shared, channels, frames, 48000.0, true);
    // The sine is passed twice here; the silent right channel goes only to the capture above.
    scope_push(shared, left, left, 48000.0, 120.0, 4.0, std::nullopt, true, 0);
}

// Marks planted in a snapshot to tell a field that was not written from one that was written as
// zero. 7 is no valid 0 or 1 flag, and 42 lies far from the levels the test signal produces.
struct Sentinels {
    static constexpr float column = 42.0f;
    static constexpr uint32_t word = 7;
    static void fill(EditorSnapshot& s) {
        std::fill(std::begin(s.in_min), std::end(s.in_min), column);
        std::fill(std::begin(s.out_max), std::end(s.out_max), column);
        for (::LumoraBand& b : s.bands) b = {column, column, column};
        s.waveform_active = s.waveform_has_data = s.lumora_valid = s.lumora_has_data = word;
    }
    // True only if both flags and every in_min column still hold their marks, so its negation
    // proves no more than that something changed. The tests check the new values separately.
    static bool waveform_kept(const EditorSnapshot& s) {
        return s.waveform_active == word && s.waveform_has_data == word &&
               std::all_of(std::begin(s.in_min), std::end(s.in_min),
                           [](float v) { return v == column; });
    }
    static bool spectrogram_kept(const EditorSnapshot& s) {
        return s.lumora_valid == word && s.lumora_has_data == word &&
               std::all_of(std::begin(s.bands), std::end(s.bands),
                           [](const ::LumoraBand& b) { return b.level_db == column; });
    }
};

// The waveform is pulled when the caller wants analysis, the view is not frozen, and the scope is
// either open or allowed to show its waveform while collapsed. lumora_mode is off in every case,
// so the spectrogram must keep its marks throughout.
TEST_F(SnapshotTest, AnalysisRunsOnlyWhenWantedAndAllowed) {
    feed_left_sine(*analysis, 4096);
    const struct {
        const char* name;
        int32_t want;
        std::function<void(Record&)> set;
        bool analyses;
        float span_bars;  // what the waveform pull publishes for the audio side
    } cases[] = {
        {"window hidden", 0, [](Record&) {}, false, 3.0f},
        {"frozen", 1, [](Record& r) { r.frozen = true; }, false, 3.0f},
        {"collapsed without waveform", 1,
         [](Record& r) { r.scope_collapsed = true; r.waveform_when_collapsed = false; }, false, 3.0f},
        {"collapsed with waveform", 1, [](Record& r) { r.scope_collapsed = true; }, true, 0.25f},
        {"visible tick", 1, [](Record&) {}, true, 2.0f},
    };
    for (const auto& c : cases) {
        Record r;
        r.bar_mult = 2.0f;
        c.set(r);
        params->set_ui_state(r);
        // 3.0 is planted before each snapshot, so a case without a pull still reads 3.0
        // afterwards. A pull overwrites it: the open scope publishes the record's bar_mult of 2.0,
        // and the collapsed one publishes 0.25 in spite of that setting.
        analysis->span_bars.store(3.0f);
        Sentinels::fill(snap);
        snapshot(c.want);
        EXPECT_EQ(!Sentinels::waveform_kept(snap), c.analyses) << c.name;
        EXPECT_TRUE(Sentinels::spectrogram_kept(snap)) << c.name;
        EXPECT_FLOAT_EQ(analysis->span_bars.load(), c.span_bars) << c.name;
        // These values have to come from the pull: an unwritten flag would still be 7, and an
        // unwritten out_max would give a maximum of 42.
        if (c.analyses) {
            EXPECT_EQ(snap.waveform_active, 1u) << c.name;
            EXPECT_EQ(snap.waveform_has_data, 1u) << c.name;
            // The output trace of a 0.5 sine reaches its peak in some column.
            EXPECT_NEAR(*std::max_element(std::begin(snap.out_max), std::end(snap.out_max)), 0.5f,
                        0.01f) << c.name;
        }
    }
}

TEST_F(SnapshotTest, SpectrogramBranchPlacesALeftOnlyToneOnTheLeft) {
    feed_left_sine(*analysis, 8192);
    // Both settings are needed; lumora_mode without lumora_enabled leaves the spectrogram off, as
    // the flag test shows.
    change_record([](Record& r) { r.lumora_enabled = r.lumora_mode = true; });
    Sentinels::fill(snap);
    snapshot(0);
    EXPECT_TRUE(Sentinels::spectrogram_kept(snap)) << "no analysis without want_analysis";

    snapshot(1);
    EXPECT_TRUE(Sentinels::waveform_kept(snap)) << "the waveform is not pulled meanwhile";
    EXPECT_EQ(snap.lumora_valid, 1u);
    EXPECT_EQ(snap.lumora_has_data, 1u);
    // Bands are compared by level alone, and the distance from the first one is the band's index,
    // which lumora_band_range turns into frequencies.
    const auto loudest = static_cast<size_t>(
        std::max_element(std::begin(snap.bands), std::end(snap.bands),
                         [](const ::LumoraBand& a, const ::LumoraBand& b) { return a.level_db < b.level_db; }) -
        std::begin(snap.bands));
    const LumoraBandRange range = lumora_band_range(loudest, 48000.0f);
    // The loudest band has to hold the 1000 Hz tone with 8 percent of slack at each edge: it may
    // start no higher than 1080 Hz and end no lower than about 926 Hz.
    EXPECT_LE(range.low_hz, 1000.0f * 1.08f) << loudest;
    EXPECT_GE(range.high_hz, 1000.0f / 1.08f) << loudest;
    EXPECT_GT(snap.bands[loudest].level_db, -40.0f);
    // A negative balance means the left side is louder.
    EXPECT_LT(snap.bands[loudest].balance_db, -100.0f);  // right is silence
}

// ----------------------------------------------------------------- actions

using ActionTest = BridgeFixture;

// Index 4 runs from -12 to 24, so a value v becomes (v + 12) / 36: 6 gives 18 / 36 = 0.5, 0 gives
// 1/3, and 30 is first limited to 24 and gives 1. Index 5 is a switch, where anything but zero
// counts as on, even -1 or NaN.
TEST_F(ActionTest, SetParameterLimitsAndNormalisesThroughTheParametersRange) {
    const struct {
        uint32_t index;
        float value;
        double normalized;  // expected at the GUI context
        float plain;        // what that normalised value means for the parameter
    } cases[] = {
        {0, 0.3f, 0.3, 0.3f},   {0, 1.7f, 1.0, 1.0f},   {1, -0.5f, 0.0, 0.0f},
        {2, 0.87f, 0.87, 0.87f}, {3, 0.35f, 0.35, 0.35f},
        {4, 30.0f, 1.0, 24.0f}, {4, -20.0f, 0.0, -12.0f}, {4, 6.0f, 0.5, 6.0f},
        {4, 0.0f, 1.0 / 3.0, 0.0f},
        {5, 0.0f, 0.0, 0.0f},   {5, 0.2f, 1.0, 1.0f},   {5, -1.0f, 1.0, 1.0f},
        {5, nan_value, 1.0, 1.0f},
    };
    for (const auto& c : cases) {
        gui.events.clear();
        act(EDITOR_ACTION_SET_PARAMETER, c.index, c.value);
        // One event exactly: setting a parameter does not open or close a gesture by itself, so
        // the editor has to send those as actions of their own.
        ASSERT_EQ(gui.events.size(), 1u) << c.index << ' ' << c.value;
        const GuiEvent& e = gui.events[0];
        EXPECT_EQ(e.kind, GuiEvent::set);
        EXPECT_EQ(e.index, c.index);
        EXPECT_NEAR(e.value, c.normalized, 1e-6) << c.index << ' ' << c.value;
        // Converts the value back through the parameter's own range, so an error in the scaling
        // cannot hide behind a plausible normalised number.
        EXPECT_NEAR(params->list()[c.index]->from_normalized(e.value), c.plain, 1e-4)
            << c.index << ' ' << c.value;
    }
}

TEST_F(ActionTest, GesturesAndParameterChangesNeedAParameterIndex) {
    for (uint32_t i = 0; i < 6; ++i) {
        gui.events.clear();
        act(EDITOR_ACTION_BEGIN_GESTURE, i, 0.0f);
        act(EDITOR_ACTION_END_GESTURE, i, 0.0f);
        EXPECT_EQ(gui.events, (std::vector<GuiEvent>{{GuiEvent::begin, i, 0.0}, {GuiEvent::end, i, 0.0}}));
    }
    gui.events.clear();
    // Parameters are numbered 0 to 5, so 6 is the first index that must be refused. The largest
    // value would expose a check that adds to the index and wraps around.
    for (const uint32_t bad : {6u, 7u, 255u, std::numeric_limits<uint32_t>::max()}) {
        act(EDITOR_ACTION_BEGIN_GESTURE, bad, 0.0f);
        act(EDITOR_ACTION_SET_PARAMETER, bad, 0.5f);
        act(EDITOR_ACTION_END_GESTURE, bad, 0.0f);
    }
    // NaN has no place in a continuous range, so parameter 0 gets no event, while the switch at
    // index 5 takes the same value as on.
    act(EDITOR_ACTION_SET_PARAMETER, 0, nan_value);  // no position to hand on
    EXPECT_TRUE(gui.events.empty());
}

TEST_F(ActionTest, ApplyPresetBeginsAndSetsTheFourPedalControls) {
    const struct {
        uint32_t index;
        const char* name;
        double values[4];
    } cases[] = {
        {0, "Default", {0.0, 0.0, 1.0, 1.0}},       {1, "Classic Rat", {0.78, 0.70, 0.87, 1.0}},
        {2, "Crunch", {0.38, 0.56, 1.0, 0.65}},     {3, "Heavy", {0.92, 0.76, 0.78, 1.0}},
        {4, "Clean Blend", {0.48, 0.48, 1.0, 0.35}},
    };
    for (const auto& c : cases) {
        gui.events.clear();
        act(EDITOR_ACTION_APPLY_PRESET, c.index, 0.0f);
        EXPECT_EQ(record().selected_preset, c.name);
        ASSERT_EQ(gui.events.size(), 8u) << c.name;
        // Events come in pairs, so parameter p has its begin at 2p and its set at 2p + 1; for p =
        // 3 these are 6 and 7, the last of the eight. The action sends no end, which the count
        // after this loop confirms.
        for (uint32_t p = 0; p < 4; ++p) {
            EXPECT_EQ(gui.events[2 * p], (GuiEvent{GuiEvent::begin, p, 0.0})) << c.name;
            EXPECT_EQ(gui.events[2 * p + 1].kind, GuiEvent::set) << c.name;
            EXPECT_EQ(gui.events[2 * p + 1].index, p) << c.name;
            EXPECT_NEAR(gui.events[2 * p + 1].value, c.values[p], 1e-6) << c.name << ' ' << p;
        }
        EXPECT_EQ(gui.count(GuiEvent::end), 0);
    }
    // The last case stored the name "Clean Blend", and the snapshot finds index 4 again from that
    // name.
    snapshot(0);
    EXPECT_EQ(snap.preset_index, 4u);

    gui.events.clear();
    // 5 is the first index past the presets. A refused index must leave the stored name alone as
    // well as send nothing.
    act(EDITOR_ACTION_APPLY_PRESET, 5, 0.0f);
    act(EDITOR_ACTION_APPLY_PRESET, 1000, 0.0f);
    EXPECT_TRUE(gui.events.empty());
    EXPECT_EQ(record().selected_preset, "Clean Blend");
}

// Limits are applied here as the value is stored: a zoom of 50 is recorded as 8 and one of 0 as
// 0.2. Some fields move together: bar_mult switches sync_bar on, lumora_mode is ignored while
// lumora_enabled is off, and switching lumora_enabled off clears lumora_mode. The kinds are plain
// numbers, so renumbering the EDITOR_ACTION constants means changing this table too. An index of
// 1u << 31 would turn negative in a signed int and slip under an upper limit.
TEST_F(ActionTest, ViewSettingActionsChangeTheirFieldWithItsCoupling) {
    const struct {
        const char* name;
        std::function<void(Record&)> before;
        uint32_t kind;
        uint32_t index;
        float value;
        std::function<void(Record&)> expect;  // applied to the prior record
    } cases[] = {
        {"scope_zoom", {}, 5, 0, 3.0f, [](Record& r) { r.scope_zoom = 3.0f; }},
        {"scope_zoom high", {}, 5, 0, 50.0f, [](Record& r) { r.scope_zoom = 8.0f; }},
        {"scope_zoom low", {}, 5, 0, 0.0f, [](Record& r) { r.scope_zoom = 0.2f; }},
        {"time_zoom", {}, 6, 0, 9.0f, [](Record& r) { r.time_zoom = 4.0f; }},
        {"sync_bar", {}, 7, 0, 1.0f, [](Record& r) { r.sync_bar = true; }},
        {"bar_mult sets sync_bar", {}, 8, 0, 2.0f,
         [](Record& r) { r.bar_mult = 2.0f; r.sync_bar = true; }},
        {"bar_mult limited", {}, 8, 0, 0.1f, [](Record& r) { r.bar_mult = 0.25f; r.sync_bar = true; }},
        {"frozen", {}, 9, 0, 1.0f, [](Record& r) { r.frozen = true; }},
        {"frozen off", [](Record& r) { r.frozen = true; }, 9, 0, 0.0f, [](Record& r) { r.frozen = false; }},
        {"scope_collapsed", {}, 10, 0, nan_value, [](Record& r) { r.scope_collapsed = true; }},
        {"ui_scale", {}, 11, 0, 2.0f, [](Record& r) { r.ui_scale = 1.3f; }},
        {"lumora_mode while disabled", {}, 12, 0, 1.0f, [](Record&) {}},
        {"lumora_mode while enabled", [](Record& r) { r.lumora_enabled = true; }, 12, 0, 1.0f,
         [](Record& r) { r.lumora_mode = true; }},
        {"lumora_focus", {}, 13, 2, 0.0f, [](Record& r) { r.lumora_focus_idx = 2; }},
        {"lumora_focus limited", {}, 13, 99, 0.0f, [](Record& r) { r.lumora_focus_idx = 3; }},
        {"lumora_fade limited", {}, 14, 5, 0.0f, [](Record& r) { r.lumora_fade_idx = 2; }},
        {"lumora_blur", {}, 15, 0, -1.0f, [](Record& r) { r.lumora_blur = true; }},
        {"lumora_color", {}, 16, 0, 0.0f, [](Record& r) { r.lumora_color_idx = 0; }},
        {"lumora_color limited", {}, 16, 1u << 31, 0.0f, [](Record& r) { r.lumora_color_idx = 2; }},
        {"waveform_hold", {}, 17, 0, 1.0f, [](Record& r) { r.waveform_hold = true; }},
        {"lumora_hold", {}, 18, 0, 1.0f, [](Record& r) { r.lumora_hold = true; }},
        {"lumora_enabled", {}, 19, 0, 1.0f, [](Record& r) { r.lumora_enabled = true; }},
        {"lumora_enabled off clears mode",
         [](Record& r) { r.lumora_enabled = r.lumora_mode = true; }, 19, 0, 0.0f,
         [](Record& r) { r.lumora_enabled = r.lumora_mode = false; }},
        {"waveform_when_collapsed off", {}, 20, 0, 0.0f,
         [](Record& r) { r.waveform_when_collapsed = false; }},
    };
    for (const auto& c : cases) {
        Record prior;
        // Most cases leave `before` empty, and calling an empty std::function throws.
        if (c.before) c.before(prior);
        params->set_ui_state(prior);
        Record expected = prior;
        c.expect(expected);
        act(c.kind, c.index, c.value);
        // Whole records are compared, so an action that also touches an unrelated field fails.
        EXPECT_EQ(record(), expected) << c.name;
    }
    EXPECT_TRUE(gui.events.empty());
    EXPECT_FALSE(std::filesystem::exists(*settings())) << "view changes write no file";
}

TEST_F(ActionTest, UnknownKindsDoNothing) {
    Record prior;
    // lumora_mode can be switched on only while this is set, so without it an unknown kind treated
    // as the mode action would leave no trace.
    prior.lumora_enabled = true;
    params->set_ui_state(prior);
    params->live_mode.store(false);
    // 0x10000 + 1 would pass for kind 1 if the number were cut to 16 bits. The indexes below are
    // valid for parameters and presets alike, so a kind sent to the wrong action would have a
    // visible effect.
    for (const uint32_t kind : {24u, 25u, 100u, 0x10000u + 1u, std::numeric_limits<uint32_t>::max()})
        for (const uint32_t index : {0u, 1u, 4u})
            act(kind, index, 1.0f);
    EXPECT_EQ(record(), prior);
    EXPECT_TRUE(gui.events.empty());
    EXPECT_FALSE(params->live_mode.load());
    EXPECT_FALSE(std::filesystem::exists(*settings()));
}

// The file holds the preset's name and not its number, so reading the default back means looking
// the name up again; "Heavy" leads to 3. The context keeps the index too, and the next snapshot
// reports it.
TEST_F(ActionTest, MarkDefaultPresetWritesTheNameAndKeepsTheIndex) {
    const auto file = *settings() / "default_preset.txt";
    act(EDITOR_ACTION_SET_DEFAULT_PRESET, 3, 0.0f);
    EXPECT_EQ(TempFolder::read(file), "Heavy");
    snapshot(0);
    EXPECT_EQ(snap.default_preset_index, 3u);
    EXPECT_EQ(persist::read_default_preset_in(settings()), 3u);

    act(EDITOR_ACTION_SET_DEFAULT_PRESET, 1, 0.0f);
    EXPECT_EQ(TempFolder::read(file), "Classic Rat");

    // An index past the last preset changes neither the file nor the index in the context.
    act(EDITOR_ACTION_SET_DEFAULT_PRESET, 5, 0.0f);
    EXPECT_EQ(TempFolder::read(file), "Classic Rat");
    EXPECT_EQ(context->default_preset_index(), 1u);
}

TEST_F(ActionTest, SaveViewSettingsWritesTheRecordAsItIs) {
    const auto file = *settings() / "ui_defaults.json";
    act(EDITOR_ACTION_SCOPE_ZOOM, 0, 2.5f);
    act(EDITOR_ACTION_LUMORA_ENABLED, 0, 1.0f);
    act(EDITOR_ACTION_APPLY_PRESET, 2, 0.0f);
    // Written straight into the record because the action would limit the value to 4 on its way
    // in. The file must then hold 50, since saving applies no limits.
    change_record([](Record& r) { r.time_zoom = 50.0f; });  // stored out of range, kept so
    act(EDITOR_ACTION_SAVE_VIEW_DEFAULTS, 0, 0.0f);
    const auto first = TempFolder::read(file);
    ASSERT_TRUE(first.has_value());
    // The stored preset is "Crunch" by now, so a reader that merely handed back the "Default"
    // passed here would not match the record.
    EXPECT_EQ(persist::read_ui_persist(*first, "Default"), record());
    EXPECT_EQ(first, persist::write_ui_persist_indented(record()));

    act(EDITOR_ACTION_SAVE_VIEW_DEFAULTS, 0, 0.0f);
    EXPECT_EQ(TempFolder::read(file), first) << "a second save without a change is identical";
}

TEST_F(ActionTest, ResizeRequestCarriesTheCurrentWindowSize) {
    change_record([](Record& r) { r.ui_scale = 1.3f; r.scope_collapsed = true; });
    act(EDITOR_ACTION_REQUEST_RESIZE, 0, 0.0f);
    {
        // The scale is changed under the mutex that guards the shared state. The braces release it
        // before the next act(), which would block if it took the same lock.
        std::lock_guard lock(shared->mutex);
        shared->host_scale = 1.5f;
    }
    act(EDITOR_ACTION_REQUEST_RESIZE, 0, 0.0f);
    // A resize event carries the width in its index and the height in its value. The host's scale
    // multiplies both: 1040 * 1.5 = 1560 and 530 * 1.5 = 795.
    EXPECT_EQ(gui.events, (std::vector<GuiEvent>{{GuiEvent::resize, 1040, 530.0},
                                                 {GuiEvent::resize, 1560, 795.0}}));
}

// Zero latency under each way of taking a latency change, and each flag state.
struct ZeroLatencyCase {
    const char* name;
    fw::LatencyChange latency_change;
    bool live_before;
    float value;
    bool blocked;
    bool pending_before;
    bool host_accepts;
    int restart_requests;
    bool pending_after;
};

class ZeroLatencyTest : public ::testing::TestWithParam<ZeroLatencyCase> {};

// The file and the live flag follow the value in every case, whatever becomes of the restart. A
// restart is requested only if the latency change needs one, the flag really changes, restarts are
// not blocked and none is pending. restart_pending ends up set if it was set before or the host
// accepted the request, so a refusal counts as one request and leaves it clear.
TEST_P(ZeroLatencyTest, WritesTheFileSwapsTheFlagAndAsksForRestart) {
    const ZeroLatencyCase& c = GetParam();
    BridgeRig f(c.latency_change);
    f.params->live_mode.store(c.live_before);
    f.modes->restart_blocked.store(c.blocked);
    f.modes->restart_pending.store(c.pending_before);
    f.gui.accept_restart = c.host_accepts;

    f.act(EDITOR_ACTION_ZERO_LATENCY, 0, c.value);

    const bool on = !(c.value == 0.0f);
    EXPECT_EQ(TempFolder::read(*f.settings() / "zero_latency.txt"), on ? "1\n" : "0\n");
    EXPECT_EQ(f.params->live_mode.load(), on);
    EXPECT_EQ(f.gui.count(GuiEvent::restart), c.restart_requests);
    EXPECT_EQ(f.modes->restart_pending.load(), c.pending_after);
    // The snapshot has to show the new state at once, even where the restart was blocked or
    // refused.
    f.snapshot(0);
    EXPECT_EQ((f.snap.flags & EDITOR_FLAG_ZERO_LATENCY) != 0, on);
    // Only the target survives: no temporary file is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(*f.settings())) ++files;
    EXPECT_EQ(files, 1u);
}

constexpr auto restarts = fw::LatencyChange::needs_restart;
constexpr auto in_process = fw::LatencyChange::while_active;

// The first string of each case becomes part of the test's name, so it must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroLatencyTest,
    ::testing::Values(
        ZeroLatencyCase{"restart_on", restarts, false, 1.0f, false, false, true, 1, true},
        ZeroLatencyCase{"restart_off", restarts, true, 0.0f, false, false, true, 1, true},
        ZeroLatencyCase{"restart_nan_is_on", restarts, false, nan_value, false, false, true, 1, true},
        ZeroLatencyCase{"restart_unchanged", restarts, true, 1.0f, false, false, true, 0, false},
        ZeroLatencyCase{"restart_blocked", restarts, false, 1.0f, true, false, true, 0, false},
        ZeroLatencyCase{"restart_already_pending", restarts, false, 1.0f, false, true, true, 0, true},
        ZeroLatencyCase{"restart_host_refuses", restarts, false, 1.0f, false, false, false, 1, false},
        ZeroLatencyCase{"in_process_on", in_process, false, 1.0f, false, false, true, 0, false},
        ZeroLatencyCase{"in_process_off", in_process, true, 0.0f, false, false, true, 0, false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace zive::test
