// The presets between a host's own menus and the open editor, both ways and
// through both formats, against the module variant's stand-in native editor
// in a real Win32 parent window: a host's choice shows in the editor as its
// own list's would, and the editor's choice reaches the host's menus.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../clap_harness.h"
#include "../vst3_harness.h"
#include "gui_harness.h"
#include "native_editor.h"
#include "product/parameters.h"

using namespace Steinberg;

namespace zive::gui_test {
namespace {

using product::preset_table;

// The preset's values where it sets one, else what was there.
void expect_shown(const ProbeState& state, uint32_t preset, float gain_db, float bypass) {
    // Slots 0 to 3 (distortion, filter, volume, dry/wet) are compared with the preset's row, slots
    // 4 and 5 with the gain and bypass that were in force before the preset was chosen. The loop
    // dereferences the row's value for each of the four slots, so a preset passed here has to set
    // them all.
    const product::PresetRow& row = preset_table[preset];
    EXPECT_EQ(state.preset_index, preset);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(state.snapshot_values[i], *row.value(i), 1e-6f) << i;
    EXPECT_FLOAT_EQ(state.snapshot_values[4], gain_db);
    EXPECT_FLOAT_EQ(state.snapshot_values[5], bypass);
}

// ---- VST3 -----------------------------------------------------------------------------------

class Vst3PresetsInTheEditor : public ::testing::Test {
protected:
    void SetUp() override {
        const harness::Vst3Module& module = harness::vst3_module(ZIVE_TEST_PROBE_MODULE);
        ASSERT_TRUE(module.module.loaded());
        IPluginFactory* factory = module.factory;
        ASSERT_NE(factory, nullptr);
        probe_ = std::make_unique<Probe>(module.module);
        ASSERT_TRUE(probe_->available());
        // The record lives in the module and not in this fixture, so counts from an earlier test's
        // editor would otherwise carry over into this one.
        probe_->reset();
        PClassInfo info{};
        ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
        void* obj = nullptr;
        ASSERT_EQ(factory->createInstance(info.cid, Vst::IComponent_iid, &obj), kResultOk);
        component_ = static_cast<Vst::IComponent*>(obj);
        ASSERT_EQ(component_->initialize(&app_), kResultOk);
        ASSERT_EQ(component_->queryInterface(Vst::IEditController_iid, &obj), kResultOk);
        controller_ = static_cast<Vst::IEditController*>(obj);
        ASSERT_EQ(controller_->setComponentHandler(&handler_), kResultOk);
        // The program parameter is found by its flag because it has no index of its own in the
        // editor's numbering. Gain and bypass are found by index, which relies on the controller
        // listing them at the editor's own parameter indices.
        for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
            Vst::ParameterInfo p{};
            ASSERT_EQ(controller_->getParameterInfo(i, p), kResultOk);
            if (p.flags & Vst::ParameterInfo::kIsProgramChange) program_ = p.id;
            if (i == EDITOR_PARAM_INPUT_GAIN) gain_ = p.id;
            if (i == EDITOR_PARAM_BYPASS) bypass_ = p.id;
        }
        // The view has to be attached before a test body runs: the probe's ticks and actions go to
        // the newest live editor and report failure when there is none.
        view_ = controller_->createView(Vst::ViewType::kEditor);
        ASSERT_NE(view_, nullptr);
        ASSERT_EQ(view_->attached(window_.hwnd(), kPlatformTypeHWND), kResultOk);
        ASSERT_EQ(probe_->state().live, 1);
    }
    // GoogleTest runs this even when an assertion stopped SetUp halfway, hence the null checks.
    // The window closes first, then the handler is detached, and the component is terminated last.
    void TearDown() override {
        if (view_) {
            view_->removed();
            view_->release();
        }
        if (controller_) {
            controller_->setComponentHandler(nullptr);
            controller_->release();
        }
        if (component_) {
            component_->terminate();
            component_->release();
        }
    }
    // A program list maps its entries evenly onto 0..1, so the divisor is the number of steps, one
    // less than the number of presets. In a table of five, preset 3 becomes 3 / 4 = 0.75. The
    // table needs at least two rows, or this divides zero by zero.
    static double program_value(uint32_t preset) {
        return static_cast<double>(preset) / static_cast<double>(preset_table.size() - 1);
    }

    // Members are destroyed only after TearDown has run, so the parent window, the host
    // application and the handler are still there while the plug-in shuts down.
    HostWindow window_;
    harness::HostApplication app_{u""};
    // Counts the restarts that make a host read every value again.
    harness::ComponentHandler handler_;
    std::unique_ptr<Probe> probe_;
    Vst::IComponent* component_ = nullptr;
    Vst::IEditController* controller_ = nullptr;
    IPlugView* view_ = nullptr;
    // If no parameter carries the program change flag, program_ keeps this value and not 0, which
    // could be a real parameter's id.
    Vst::ParamID program_ = 0xFFFFFFFFu, gain_ = 0, bypass_ = 0;
};

TEST_F(Vst3PresetsInTheEditor, AProgramChosenInTheHostsListShowsInTheOpenEditor) {
    // Gain and bypass are moved off their starting values of 0 dB and off, so a preset that
    // wrongly reset either one would fail the check after each choice.
    ASSERT_EQ(controller_->setParamNormalized(gain_, 0.5), kResultOk);  // +6 dB
    ASSERT_EQ(controller_->setParamNormalized(bypass_, 1.0), kResultOk);
    // Every step goes to a different preset than the one before, and preset 0 comes late, so an
    // editor that simply stayed on its first entry could not pass.
    for (const uint32_t preset : {3u, 1u, 4u, 0u, 2u}) {
        SCOPED_TRACE(std::string(preset_table[preset].name));
        ASSERT_EQ(controller_->setParamNormalized(program_, program_value(preset)), kResultOk);
        // The recorded snapshot is refreshed only by an action or a tick. Without the tick the
        // probe would still show the values from before the host's choice.
        ASSERT_TRUE(probe_->tick());
        expect_shown(probe_->state(), preset, 6.0f, 1.0f);
    }
}

TEST_F(Vst3PresetsInTheEditor, ThePresetChosenInTheEditorReachesTheHostsList) {
    for (const uint32_t preset : {3u, 1u}) {
        SCOPED_TRACE(std::string(preset_table[preset].name));
        // The count is taken anew for each preset, so one choice must cause exactly one restart:
        // none would leave the host's list stale, and two would be a repeated notice.
        const int before = handler_.value_restarts;
        ASSERT_TRUE(probe_->act(EDITOR_ACTION_APPLY_PRESET, preset));
        EXPECT_EQ(handler_.value_restarts, before + 1) << "the host reads the program again";
        EXPECT_DOUBLE_EQ(controller_->getParamNormalized(program_), program_value(preset));
        // No tick is needed here, since the probe takes a snapshot itself after each action. Gain
        // and bypass were not touched in this test and stay at 0 dB and off.
        expect_shown(probe_->state(), preset, 0.0f, 0.0f);
    }
}

// ---- CLAP -----------------------------------------------------------------------------------

struct ClapHost : harness::ClapHost {
    // The extensions are offered before the plug-in is created, so they are already in place when
    // it looks them up.
    ClapHost() : harness::ClapHost("preset harness") {
        offer(CLAP_EXT_PARAMS, &params);
        offer(CLAP_EXT_GUI, &gui);
        offer(CLAP_EXT_PRESET_LOAD, &preset_load);
    }
    // The load keys of the presets the plug-in said it loaded.
    std::vector<std::string> loaded() const {
        // Keys keep the order in which the notices arrived, and repeats are kept too, so comparing
        // the whole list also catches a notice sent twice.
        std::vector<std::string> keys;
        for (const harness::PresetNotice& notice : presets_loaded) keys.push_back(notice.load_key);
        return keys;
    }
};

class ClapPresetsInTheEditor : public ::testing::Test {
protected:
    void SetUp() override {
        const harness::ClapModule& module = harness::clap_module(ZIVE_TEST_PROBE_MODULE);
        ASSERT_TRUE(module.module.loaded());
        ASSERT_NE(module.entry, nullptr);
        const clap_plugin_factory_t* factory = module.factory;
        ASSERT_NE(factory, nullptr);
        probe_ = std::make_unique<Probe>(module.module);
        ASSERT_TRUE(probe_->available());
        probe_->reset();
        // CLAP fixes the order from here: init comes before the extensions are fetched, and the
        // GUI is created before it is given its parent.
        plugin_ = factory->create_plugin(factory, &host_.host, factory->get_plugin_descriptor(factory, 0)->id);
        ASSERT_NE(plugin_, nullptr);
        ASSERT_TRUE(plugin_->init(plugin_));
        gui_ = static_cast<const clap_plugin_gui_t*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
        preset_load_ =
            static_cast<const clap_plugin_preset_load_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PRESET_LOAD));
        ASSERT_NE(gui_, nullptr);
        ASSERT_NE(preset_load_, nullptr);
        clap_window_t w{};
        w.api = CLAP_WINDOW_API_WIN32;
        w.win32 = window_.hwnd();
        ASSERT_TRUE(gui_->create(plugin_, CLAP_WINDOW_API_WIN32, false));
        ASSERT_TRUE(gui_->set_parent(plugin_, &w));
        ASSERT_EQ(probe_->state().live, 1);
    }
    void TearDown() override {
        if (plugin_) plugin_->destroy(plugin_);
    }

    HostWindow window_;
    ClapHost host_;
    std::unique_ptr<Probe> probe_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_gui_t* gui_ = nullptr;
    const clap_plugin_preset_load_t* preset_load_ = nullptr;
};

// The load key is the preset's name. Presets inside the plug-in itself have no file, so the
// location passed with that kind is null.
TEST_F(ClapPresetsInTheEditor, APresetLoadedByTheHostShowsInTheOpenEditor) {
    for (const uint32_t preset : {3u, 1u, 4u, 0u, 2u}) {
        const std::string key(preset_table[preset].name);
        SCOPED_TRACE(key);
        ASSERT_TRUE(preset_load_->from_location(plugin_, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                                key.c_str()));
        ASSERT_TRUE(probe_->tick());
        expect_shown(probe_->state(), preset, 0.0f, 0.0f);
    }
}

TEST_F(ClapPresetsInTheEditor, ThePresetChosenInTheEditorReachesTheHostsBrowser) {
    ASSERT_TRUE(probe_->act(EDITOR_ACTION_APPLY_PRESET, 3));
    ASSERT_TRUE(probe_->act(EDITOR_ACTION_APPLY_PRESET, 4));
    // Two different choices must give exactly two notices, in the order they were made, and the
    // editor must end on the second.
    EXPECT_EQ(host_.loaded(), (std::vector<std::string>{std::string(preset_table[3].name),
                                                      std::string(preset_table[4].name)}));
    expect_shown(probe_->state(), 4, 0.0f, 0.0f);
}

}  // namespace
}  // namespace zive::gui_test
