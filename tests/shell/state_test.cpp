// The state document hosts keep, written and read through the framework
// with the pedal plug-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/state.h"
#include "product/descriptor.h"
#include "shell/pedal_plugin.h"
#include "temp_folder.h"

namespace zive {
namespace {

using shell::PedalParams;
using shell::PedalPlugin;

// Checks that fw::save_state and fw::load_state carry the parameters, the live-mode flag and the
// UI state of a pedal plug-in through a text document. The tests set values away from the
// defaults, take a snapshot with values_of, load a document and compare with expect_same. Each
// plug-in gets a temporary folder as its settings folder, so no values come in from the user's
// settings or from another instance. The folder is declared before the plug-in in each test and is
// therefore removed after the plug-in is gone.
std::unique_ptr<PedalPlugin> plugin_in(const test::TempFolder& folder) {
    return std::make_unique<PedalPlugin>(fw::LatencyChange::while_active, std::make_shared<PedalParams>(folder.path()));
}

// Holds copies, so a snapshot taken before a load is not changed by it.
struct Values {
    float distortion, filter, volume, mix, input_gain;
    bool bypass;
    bool live;
    persist::UiPersistData ui;
};

Values values_of(PedalPlugin& plugin) {
    PedalParams& p = *plugin.shared_params();
    // The list fills Values by position, so its order must match the members there. Bypass is kept
    // as a float and counts as on from 0.5 upwards.
    return {p.distortion.get(), p.filter.get(),        p.volume.get(),    p.mix.get(),
            p.input_gain.get(), p.bypass.get() >= 0.5f, p.live_mode.load(), p.ui_state()};
}

// Floats are compared exactly: a value must survive the trip through text to the last bit. EXPECT
// rather than ASSERT lets one run show each member that differs.
void expect_same(const Values& a, const Values& b) {
    EXPECT_EQ(a.distortion, b.distortion);
    EXPECT_EQ(a.filter, b.filter);
    EXPECT_EQ(a.volume, b.volume);
    EXPECT_EQ(a.mix, b.mix);
    EXPECT_EQ(a.input_gain, b.input_gain);
    EXPECT_EQ(a.bypass, b.bypass);
    EXPECT_EQ(a.live, b.live);
    EXPECT_EQ(a.ui, b.ui);
}

// Each parameter and the live flag differ from their defaults, so a value that was lost or reset
// shows up. Numbers such as 0.1 and -7.3 have no exact binary form and so also test that enough
// digits are written.
void set_unusual_values(PedalPlugin& plugin) {
    PedalParams& p = *plugin.shared_params();
    p.distortion.set(0.3125f);
    p.filter.set(0.1f);
    p.volume.set(0.66f);
    p.mix.set(0.2f);
    p.input_gain.set(-7.3f);
    p.bypass.set(1.0f);
    p.live_mode.store(true);
    p.update_ui_state([](persist::UiPersistData& ui) {
        ui.scope_zoom = 2.5f;
        ui.sync_bar = true;
        ui.bar_mult = 0.5f;
        ui.selected_preset = "Crunch";
        ui.lumora_enabled = true;
        ui.lumora_mode = true;
        ui.lumora_focus_idx = 3;
        ui.ui_scale = 1.3f;
        ui.waveform_when_collapsed = false;
    });
}

TEST(StateDocument, SaveThenLoadReproducesEveryValueAndBothFields) {
    test::TempFolder folder_a, folder_b;
    auto source = plugin_in(folder_a);
    set_unusual_values(*source);
    const std::string document = fw::save_state(*source);
    ASSERT_FALSE(document.empty());

    // The target still has its defaults here, so equality afterwards can only come from the
    // document.
    auto target = plugin_in(folder_b);
    ASSERT_TRUE(fw::load_state(*target, document));
    expect_same(values_of(*target), values_of(*source));
    // Saving the restored instance gives the same bytes back.
    EXPECT_EQ(fw::save_state(*target), document);
}

TEST(StateDocument, LayoutOfTheDocument) {
    test::TempFolder folder;
    auto plugin = plugin_in(folder);
    const std::string document = fw::save_state(*plugin);
    // Members in order, parameter keys ascending, kinds by parameter kind,
    // fields "live-mode" then "ui-state", compact.
    const std::string expected_start =
        R"({"version":")" + std::string(descriptor::version) +
        R"(","params":{"bypass":{"bool":false},"distortion":{"f32":0.0},"filter":{"f32":0.0},)"
        R"("input_gain":{"f32":0.0},"mix":{"f32":1.0},"volume":{"f32":1.0}},"fields":{"live-mode":"false","ui-state":")";
    // Only the start is compared, up to the opening quote of ui-state. Field values are strings
    // holding text, so live-mode appears as "false" in quotes and not as a JSON boolean.
    EXPECT_EQ(document.substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(document.find(' '), std::string::npos);
    EXPECT_EQ(document.back(), '}');
}

TEST(StateDocument, InvalidDocumentsChangeNothing) {
    // A load must be all or nothing: in the case with a good member before a bad one, distortion
    // would move from 0.3125 to 0.9 if members were applied while reading. Even a repeated key, a
    // number as version or a bare boolean as field refuses the whole document.
    const char* cases[] = {
        "",
        "not json",
        "[]",
        R"({"version":"0.1.38","params":{"distortion":{"f32":0.9}})",  // cut short
        R"({"params":{"distortion":{"bool":true}}})",                   // wrong kind for a float
        R"({"params":{"bypass":{"f32":1.0}}})",                         // wrong kind for a boolean
        R"({"params":{"distortion":{"f32":0.9},"bypass":{"f32":1.0}}})",  // a good member before a bad one
        R"({"params":{"distortion":{"f32":"0.9"}}})",
        R"({"params":{"distortion":{"i32":1}}})",
        R"({"params":{"volume":{"f32":0.1},"distortion":{"f32":0.9,"bool":true}}})",
        R"({"params":[]})",
        R"({"params":{"distortion":{"f32":0.9}},"fields":{"live-mode":false}})",
        R"({"version":38,"params":{"distortion":{"f32":0.9}}})",
        R"({"params":{"distortion":{"f32":0.9},"distortion":{"f32":0.8}}})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        test::TempFolder folder;
        auto plugin = plugin_in(folder);
        // Starting away from the defaults also catches a failed load that resets the plug-in.
        set_unusual_values(*plugin);
        const Values before = values_of(*plugin);
        EXPECT_FALSE(fw::load_state(*plugin, text));
        expect_same(values_of(*plugin), before);
    }
}

TEST(StateDocument, MissingMembersKeepTheirValuesAndUnknownOnesAreIgnored) {
    test::TempFolder folder;
    auto plugin = plugin_in(folder);
    set_unusual_values(*plugin);
    const Values before = values_of(*plugin);
    // The document is well formed and its kinds are right, so the load succeeds although single
    // values are unusable. A foreign version string is no reason to refuse it either.
    ASSERT_TRUE(fw::load_state(
        *plugin,
        R"({"version":"9.9","colour":"red","params":{"volume":{"f32":0.25},"tone":{"f32":3.0},)"
        R"("input_gain":{"f32":null},"mix":{"f32":7.0}},"fields":{"live-mode":"yes","other":"x"}})"));
    // Starts from the old values, so that each member not changed below is expected to stay.
    Values expected = before;
    expected.volume = 0.25f;
    expected.mix = 1.0f;  // limited to the range
    // A null (non-finite) value and a live-mode that is not a JSON boolean
    // keep what was there.
    expect_same(values_of(*plugin), expected);
}

}  // namespace
}  // namespace zive
