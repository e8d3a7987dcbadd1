// Parameter objects, the pedal's parameter set, its value texts and the
// rules by which the settings files decide the initial values.
#include <gtest/gtest.h>

#include <fstream>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "framework/param.h"
#include "shell/mode_switch.h"
#include "shell/pedal_params.h"
#include "log_recorder.h"
#include "temp_folder.h"

namespace zive {
namespace {

using fw::Param;
using fw::ParamKind;
using fw::ParamInfo;
using shell::PedalParams;

// Pins down how a parameter limits, snaps and converts its value, and how the pedal's parameter
// set gets its start state, shows its texts and survives a save and a load. The first tests drive
// single parameter objects built from a small description; the later ones build the whole set on a
// fresh temporary folder, so the files a test writes there are what the constructor finds. Order
// matters in those: files go in before construction when they should decide the start values, and
// after it when a later lookup is meant. Expected results stand in tables of cases, and a trace or
// message names the row that failed.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// The range is 36 wide in steps of 0.1, which makes 360 steps with zero at step 120. Several tests
// below rely on these numbers, so a change here moves their expected values.
ParamInfo gain_info() {
    ParamInfo info;
    info.id = "gain";
    info.name = "Gain";
    info.min = -12.0f;
    info.max = 24.0f;
    info.step = 0.1f;
    return info;
}

// --- framework parameter objects -------------------------------------------

TEST(Param, SteppedRangeSnapsAndLimits) {
    Param gain(gain_info());
    EXPECT_EQ(gain.step_count(), 360u);
    struct Case {
        float in;
        float out;
    };
    // Snapping goes to the nearest step counted from the minimum: 0.149 is 121.49 steps above -12
    // and falls to step 121, which is 0.1, while 0.151 is 121.51 steps and rises to 0.2. Values
    // outside the range end at its limits, and 23.96 rounds up to the maximum itself.
    const Case cases[] = {
        {0.0f, 0.0f},  {0.123f, 0.1f}, {0.149f, 0.1f}, {0.151f, 0.2f}, {-3.0f, -3.0f},
        {30.0f, 24.0f}, {-20.0f, -12.0f}, {23.96f, 24.0f}, {6.0f, 6.0f},
    };
    for (const Case& c : cases) {
        gain.set(c.in);
        EXPECT_NEAR(gain.get(), c.out, 1e-5f) << "set " << c.in;
        // Snapping is stable: the snapped value survives a second set.
        const float snapped = gain.get();
        gain.set(snapped);
        EXPECT_EQ(gain.get(), snapped) << "set " << c.in;
    }
    // Whole steps counted across the range land exactly on zero.
    gain.set(0.04f);
    // Compared exactly, not nearly: 0.04 is 120.4 steps above the minimum, and step 120 must give
    // a true zero rather than a tiny remainder.
    EXPECT_EQ(gain.get(), 0.0f);
}

TEST(Param, NormalisedConversionIsLinearOverThePlainRange) {
    Param gain(gain_info());
    struct Case {
        double normalized;
        float plain;
    };
    // Plain is -12 + 36 times the normalised value, so one third gives 0 and a half gives 6.
    // Inputs below 0 or above 1 are limited to the ends.
    const Case cases[] = {{0.0, -12.0f}, {1.0, 24.0f}, {0.5, 6.0f}, {1.0 / 3.0, 0.0f}, {-1.0, -12.0f}, {2.0, 24.0f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(gain.from_normalized(c.normalized), c.plain, 1e-5f) << c.normalized;
        // The way back is checked only inside 0..1, because a limited value has lost its input:
        // 2.0 becomes 24, and 24 converts back to 1.
        if (c.normalized >= 0.0 && c.normalized <= 1.0) {
            EXPECT_NEAR(gain.to_normalized(c.plain), c.normalized, 1e-6) << c.plain;
        }
    }
    // 0.75 of 36 is 27, and 27 above -12 is 15, which is already on a step, so the normalised
    // value reads back unchanged.
    gain.set_normalized(0.75);
    EXPECT_NEAR(gain.get(), 15.0f, 1e-5f);
    EXPECT_NEAR(gain.get_normalized(), 0.75, 1e-6);
}

TEST(Param, NanIsRefusedAndTheValueKept) {
    Param gain(gain_info());
    gain.set(3.0f);
    gain.set(nan_value);
    // A stored NaN would fail this comparison too, since NaN equals nothing.
    EXPECT_EQ(gain.get(), 3.0f);
    gain.set_normalized(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(std::isnan(gain.get()));
}

TEST(Param, BooleanKind) {
    ParamInfo info;
    info.id = "switch";
    info.kind = ParamKind::boolean;
    info.min = -5.0f;  // ignored: a boolean is 0..1 with one step
    info.max = 7.0f;
    Param on_off(info);
    EXPECT_EQ(on_off.min(), 0.0f);
    EXPECT_EQ(on_off.max(), 1.0f);
    EXPECT_EQ(on_off.step_count(), 1u);
    // With one step between 0 and 1 the nearer end wins: 0.7 turns the switch on, and the
    // normalised 0.2 below turns it off again.
    on_off.set(0.7f);
    EXPECT_EQ(on_off.get(), 1.0f);
    on_off.set_normalized(0.2);
    EXPECT_EQ(on_off.get(), 0.0f);
    EXPECT_EQ(on_off.value_to_text(1.0f), "On");
    EXPECT_EQ(on_off.value_to_text(0.0f), "Off");

    struct Case {
        const char* text;
        std::optional<float> value;
    };
    // Case and surrounding spaces do not matter. An unknown word or an empty text gives no value,
    // which is different from Off, so a caller can keep the old setting.
    const Case cases[] = {{"On", 1.0f},  {" off ", 0.0f}, {"TRUE", 1.0f}, {"no", 0.0f},
                          {"1", 1.0f},   {"0", 0.0f},     {"maybe", std::nullopt}, {"", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(on_off.text_to_value(c.text), c.value) << '"' << c.text << '"';
}

TEST(Param, DefaultFloatParserReadsPlainNumbers) {
    Param gain(gain_info());
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    // A trailing unit is skipped, and the number read is snapped and limited like any other: -3.04
    // becomes -3.0, 100 becomes 24, and -1e3 is read as -1000 and ends at -12. Texts that spell
    // nan, inf or a hexadecimal number are refused, not read in part: 0x10 must not pass as 0.
    const Case cases[] = {
        {"6", 6.0f},        {"+6.0 dB", 6.0f}, {" -3.04 ", -3.0f}, {"100", 24.0f},
        {"-1e3", -12.0f},   {"dB", std::nullopt}, {"", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = gain.text_to_value(c.text);
        // Stops the test on a mismatch, because the value comparison below dereferences both
        // optionals.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_NEAR(*got, *c.value, 1e-5f) << '"' << c.text << '"';
        }
    }
}

// --- the pedal's parameter set ---------------------------------------------

// A new instance reads each settings file once: three oversized files give
// the defaults and one log line each, not two for the default preset.
TEST(PedalParams, EachSettingsFileIsReadOnceAtCreation) {
    test::TempFolder folder;
    // One byte over the limit is the smallest size that must be refused.
    const std::string big(static_cast<std::size_t>(persist::settings_file_limit) + 1, ' ');
    for (const char* name : {"ui_defaults.json", "default_preset.txt", "zero_latency.txt"})
        std::ofstream(folder.path() / name, std::ios::binary) << big;
    // The recorder has to exist before the parameters, as the lines it counts are logged during
    // construction.
    test::LogRecorder log;
    PedalParams params(folder.path());
    for (const char* name : {"ui_defaults.json", "default_preset.txt", "zero_latency.txt"})
        EXPECT_EQ(log.count(name), 1u) << name;
    EXPECT_EQ(params.default_preset_index(), 0u);
    EXPECT_FALSE(params.live_mode.load());
}

TEST(PedalParams, TableOfParametersInHostOrder) {
    test::TempFolder folder;
    PedalParams params(folder.path());
    struct Row {
        const char* id;
        const char* name;
        ParamKind kind;
        float min, max, step;
        const char* unit;
    };
    const Row rows[] = {
        {"distortion", "Distortion", ParamKind::floating, 0.0f, 1.0f, 0.0f, "%"},
        {"filter", "Filter", ParamKind::floating, 0.0f, 1.0f, 0.0f, ""},
        {"volume", "Volume", ParamKind::floating, 0.0f, 1.0f, 0.0f, ""},
        {"mix", "Dry / Wet", ParamKind::floating, 0.0f, 1.0f, 0.0f, "%"},
        {"input_gain", "Input Gain", ParamKind::floating, -12.0f, 24.0f, 0.1f, ""},
        {"bypass", "Bypass", ParamKind::boolean, 0.0f, 1.0f, 1.0f, ""},
    };
    const auto list = params.list();
    // A wrong size has to stop the test here, since the loop indexes the rows by the list's
    // length.
    ASSERT_EQ(list.size(), std::size(rows));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(list[i]->id(), rows[i].id);
        EXPECT_EQ(list[i]->name(), rows[i].name);
        EXPECT_EQ(list[i]->kind(), rows[i].kind);
        EXPECT_EQ(list[i]->min(), rows[i].min);
        EXPECT_EQ(list[i]->max(), rows[i].max);
        EXPECT_FLOAT_EQ(list[i]->step(), rows[i].step);
        EXPECT_EQ(list[i]->unit(), rows[i].unit);
    }
    // Compares addresses: the list must hold the set's own members at the indices the product
    // constants name, so that a change made through the list reaches the member.
    EXPECT_EQ(list[product::input_gain_index], &params.input_gain);
    EXPECT_EQ(list[product::bypass_index], &params.bypass);
}

TEST(PedalParams, ValueTexts) {
    test::TempFolder folder;
    PedalParams params(folder.path());
    // Holds a reference to the parameter, so the parameter set must outlive the table.
    struct Case {
        const Param& param;
        float value;
        const char* text;
    };
    // The values go straight to the text function without being stored first, so it has to cope
    // with out-of-range input itself: a filter of 3.0 reads like 1.0, and NaN reads as 0%.
    // Percentages round to whole numbers, with 12.5 shown as 13. A half-turned filter is about
    // 6742 Hz and shows as 6.7 kHz. Gains above zero carry a plus sign, while zero has none.
    const Case cases[] = {
        {params.distortion, 0.78f, "78%"},
        {params.distortion, 0.0f, "0%"},
        {params.distortion, 1.0f, "100%"},
        {params.distortion, 0.125f, "13%"},
        {params.distortion, nan_value, "0%"},
        {params.mix, 0.35f, "35%"},
        {params.filter, 0.0f, "20.0 kHz"},
        {params.filter, 0.5f, "6.7 kHz"},
        {params.filter, 1.0f, "400 Hz"},
        {params.filter, -0.5f, "20.0 kHz"},
        {params.filter, 3.0f, "400 Hz"},
        {params.volume, 0.0f, "-\u221e dB"},
        {params.volume, 0.0001f, "-\u221e dB"},
        {params.volume, 0.5f, "-15.0 dB"},
        {params.volume, 0.9f, "-0.6 dB"},
        {params.volume, 1.0f, "0.0 dB"},
        {params.volume, 2.0f, "0.0 dB"},
        {params.input_gain, 0.0f, "0.0 dB"},
        {params.input_gain, 0.1f, "+0.1 dB"},
        {params.input_gain, 6.0f, "+6.0 dB"},
        {params.input_gain, -3.0f, "-3.0 dB"},
        {params.input_gain, 24.0f, "+24.0 dB"},
        {params.bypass, 1.0f, "On"},
        {params.bypass, 0.0f, "Off"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.param.value_to_text(c.value), c.text) << c.param.id() << " at " << c.value;
}

TEST(PedalParams, FilterCutoffFollowsItsTaper) {
    // 20 kHz x 0.02^(c^1.847): the ends are 20 kHz and 400 Hz, the curve is
    // monotonic, and halfway sits where the exponent says.
    EXPECT_DOUBLE_EQ(shell::filter_cutoff_hz(0.0f), 20000.0);
    EXPECT_NEAR(shell::filter_cutoff_hz(1.0f), 400.0, 1e-9);
    EXPECT_NEAR(shell::filter_cutoff_hz(0.5f), 20000.0 * std::pow(0.02, std::pow(0.5, 1.847)), 1e-9);
    // Starts above any cutoff in the range, so the first point passes. The comparison is strict,
    // and two neighbouring positions with the same cutoff would fail.
    double last = 1e9;
    for (int i = 0; i <= 100; ++i) {
        const double hz = shell::filter_cutoff_hz(static_cast<float>(i) / 100.0f);
        EXPECT_LT(hz, last);
        last = hz;
    }
}

TEST(PedalParams, PresetTable) {
    struct Row {
        const char* name;
        float d, f, v, m;
    };
    const Row rows[] = {
        {"Default", 0.0f, 0.0f, 1.0f, 1.0f},       {"Classic Rat", 0.78f, 0.70f, 0.87f, 1.0f},
        {"Crunch", 0.38f, 0.56f, 1.0f, 0.65f},     {"Heavy", 0.92f, 0.76f, 0.78f, 1.0f},
        {"Clean Blend", 0.48f, 0.48f, 1.0f, 0.35f},
    };
    ASSERT_EQ(shell::preset_table.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(shell::preset_table[i].name, rows[i].name);
        // The lookup by name and the table must agree on the order, because the index found for a
        // stored name is used to pick the table's row.
        EXPECT_EQ(persist::preset_index_of(rows[i].name), i);
        EXPECT_EQ(shell::preset_table[i].distortion, rows[i].d);
        EXPECT_EQ(shell::preset_table[i].filter, rows[i].f);
        EXPECT_EQ(shell::preset_table[i].volume, rows[i].v);
        EXPECT_EQ(shell::preset_table[i].dry_wet, rows[i].m);
    }
}

// --- construction from the settings files ----------------------------------

struct StartCase {
    // Shown in the trace when a case fails.
    const char* label;
    std::optional<std::string> default_preset;  // file content, nothing = no file
    // As with the preset, nothing means no file, while an empty string means a file with no
    // content. Both must lead to the default.
    std::optional<std::string> zero_latency;
    std::optional<std::string> ui_defaults;
    // Index into the preset table of the row the parameters should start from.
    size_t preset_row;
    bool live;
    float scope_zoom;
};

TEST(PedalParams, StartsFromTheSettingsFiles) {
    // Preset names are trimmed but matched by exact case, so a lower case "heavy" falls back to
    // row 0. Zero latency is on only when the trimmed text is exactly 1; 10, 01 and true all leave
    // it off. A zoom of 50 is limited to 8, but a record with an invalid field is dropped whole:
    // the zoom of 3 next to the bad "frozen" is not taken, and 1 remains.
    const StartCase cases[] = {
        {"no files", {}, {}, {}, 0, false, 1.0f},
        {"Heavy with a line end", "Heavy\n", {}, {}, 3, false, 1.0f},
        {"lower case name", "heavy", {}, {}, 0, false, 1.0f},
        {"spaces and CR LF", " Classic Rat\r\n", {}, {}, 1, false, 1.0f},
        {"empty preset file", "", {}, {}, 0, false, 1.0f},
        {"zero latency with spaces", {}, " 1 ", {}, 0, true, 1.0f},
        {"zero latency with line end", {}, "1\n", {}, 0, true, 1.0f},
        {"zero latency 10", {}, "10", {}, 0, false, 1.0f},
        {"zero latency true", {}, "true", {}, 0, false, 1.0f},
        {"zero latency 01", {}, "01", {}, 0, false, 1.0f},
        {"zero latency empty", {}, "", {}, 0, false, 1.0f},
        {"editor defaults limited where read", "Crunch", {}, R"({"selected_preset":"Heavy","scope_zoom":50})", 2,
         false, 8.0f},
        {"invalid editor defaults", {}, {}, R"({"frozen":1,"scope_zoom":3})", 0, false, 1.0f},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder per case keeps one case's files from deciding the next one's start.
        test::TempFolder folder;
        if (c.default_preset) folder.write("default_preset.txt", *c.default_preset);
        if (c.zero_latency) folder.write("zero_latency.txt", *c.zero_latency);
        if (c.ui_defaults) folder.write("ui_defaults.json", *c.ui_defaults);
        PedalParams params(folder.path());
        const shell::PresetRow& row = shell::preset_table[c.preset_row];
        EXPECT_EQ(params.default_preset_index(), c.preset_row);
        EXPECT_EQ(params.distortion.get(), row.distortion);
        EXPECT_EQ(params.filter.get(), row.filter);
        EXPECT_EQ(params.volume.get(), row.volume);
        EXPECT_EQ(params.mix.get(), row.dry_wet);
        // The preset sets the default values as well as the current ones, so resetting a parameter
        // returns to the user's preset and not to row 0.
        EXPECT_EQ(params.distortion.default_value(), row.distortion);
        EXPECT_EQ(params.mix.default_value(), row.dry_wet);
        EXPECT_EQ(params.input_gain.get(), 0.0f);
        EXPECT_EQ(params.bypass.get(), 0.0f);
        EXPECT_EQ(params.live_mode.load(), c.live);
        const shell::ModeSwitch modes(fw::LatencyChange::needs_restart);
        EXPECT_FALSE(modes.restart_pending.load());
        EXPECT_FALSE(modes.restart_blocked.load());
        const persist::UiPersistData ui = params.ui_state();
        // The editor record always names the default preset, never the stored one.
        EXPECT_EQ(ui.selected_preset, row.name);
        EXPECT_EQ(ui.scope_zoom, c.scope_zoom);
        EXPECT_TRUE(ui.waveform_when_collapsed);
    }
}

TEST(PedalParams, NoSettingsFolderGivesTheDefaults) {
    PedalParams params(persist::SettingsFolder{});
    EXPECT_EQ(params.default_preset_index(), 0u);
    EXPECT_EQ(params.distortion.get(), 0.0f);
    EXPECT_EQ(params.volume.get(), 1.0f);
    EXPECT_FALSE(params.live_mode.load());
    // Compares the whole record, so a new field that starts with another value without a folder
    // shows up here.
    EXPECT_EQ(params.ui_state(), persist::UiPersistData{});
}

#ifdef _WIN32
// An empty value removes the variable on Windows, which makes null mean the same here as in the
// other version.
void set_env(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }
#else
// Null removes the variable, so a test can put back the state of one that was not set before.
void set_env(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}
#endif

TEST(PedalParams, DefaultConstructionFindsTheFolderFromTheEnvironment) {
    test::TempFolder root;
    std::filesystem::create_directories(root.path() / "vorlix");
    {
        // Each stream is a temporary that closes at the end of its statement, so the content is on
        // disk before the parameters are built.
        std::ofstream(root.path() / "vorlix" / "default_preset.txt") << "Crunch";
        std::ofstream(root.path() / "vorlix" / "zero_latency.txt") << "1\n";
    }
    const char* saved = std::getenv("APPDATA");
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // environment changes.
    const std::optional<std::string> saved_appdata = saved ? std::optional<std::string>(saved) : std::nullopt;
    set_env("APPDATA", root.path().string().c_str());
    PedalParams params;
    // Restored before the first check. The folder is needed only while the constructor runs, and
    // later tests must not see the changed variable.
    set_env("APPDATA", saved_appdata ? saved_appdata->c_str() : nullptr);
    EXPECT_EQ(params.default_preset_index(), 2u);
    EXPECT_EQ(params.mix.get(), 0.65f);
    EXPECT_TRUE(params.live_mode.load());
}

// --- persisted fields ------------------------------------------------------

TEST(PedalParams, SavedFieldsHoldTheRecordAndTheFlag) {
    test::TempFolder folder;
    PedalParams params(folder.path());
    params.live_mode.store(true);
    params.update_ui_state([](persist::UiPersistData& ui) { ui.scope_zoom = 2.5f; });
    const fw::FieldMap fields = params.save_fields();
    ASSERT_EQ(fields.size(), 2u);
    // std::map orders "live-mode" before "ui-state", as the document wants.
    EXPECT_EQ(fields.begin()->first, "live-mode");
    EXPECT_EQ(fields.at("live-mode"), "true");
    // Read back through the parser instead of compared as text, so the test depends on the zoom
    // surviving and not on the layout of the record.
    const auto back = persist::read_ui_persist(fields.at("ui-state"), "Default");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->scope_zoom, 2.5f);
}

TEST(PedalParams, LoadingFieldsKeepsWhatDoesNotParse) {
    struct Case {
        const char* label;
        fw::FieldMap fields;
        bool live_after;
        float zoom_after;
        const char* preset_after;
    };
    // Live mode starts as true, so only a parsed "false" can change it; "0" is not accepted here
    // and leaves it on. Keys match by exact case, which is why "Live-Mode" does nothing. A record
    // that fails to parse changes nothing, so the zoom of 4 beside the invalid field is lost and 1
    // stays.
    const Case cases[] = {
        {"live-mode yes", {{"live-mode", "yes"}}, true, 1.0f, "Default"},
        {"live-mode false", {{"live-mode", "false"}}, false, 1.0f, "Default"},
        {"live-mode padded", {{"live-mode", " false\n"}}, false, 1.0f, "Default"},
        {"live-mode 0", {{"live-mode", "0"}}, true, 1.0f, "Default"},
        {"ui-state invalid", {{"ui-state", R"({"frozen":1,"scope_zoom":4})"}}, true, 1.0f, "Default"},
        {"ui-state not json", {{"ui-state", "{"}}, true, 1.0f, "Default"},
        {"ui-state valid", {{"ui-state", R"({"scope_zoom":4,"selected_preset":"Heavy"})"}}, true, 4.0f, "Heavy"},
        {"ui-state without preset takes the default preset", {{"ui-state", R"({"scope_zoom":3})"}}, true, 3.0f,
         "Crunch"},
        {"unknown keys", {{"colour", "red"}, {"Live-Mode", "false"}}, true, 1.0f, "Default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempFolder folder;
        // Built while the folder is still empty, so the record starts with the preset "Default".
        // "Crunch" can then appear only if loading looks up the file again.
        PedalParams params(folder.path());
        params.live_mode.store(true);
        // The default preset is looked up when the record is read, not at construction.
        folder.write("default_preset.txt", "Crunch");
        params.load_fields(c.fields);
        EXPECT_EQ(params.live_mode.load(), c.live_after);
        const persist::UiPersistData ui = params.ui_state();
        EXPECT_EQ(ui.scope_zoom, c.zoom_after);
        EXPECT_EQ(ui.selected_preset, c.preset_after);
    }
}

}  // namespace
}  // namespace zive
