// Where there is no native editor to show in this platform's windows,
// neither format offers a GUI: on Linux a module that links the Win32 editor
// (the stand-in). The product's X11 editor runs on the host's run loop, so a
// host without timer and descriptor support gets none either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/gui.h"
#include "clap/plugin-factory.h"
#include "gui_harness.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

using namespace Steinberg;

namespace zive::gui_test {
namespace {

struct ModuleCase {
    const char* label;
    const char* path;
    bool links_editor;  // the stand-in, for Win32 windows
    bool x11_editor;    // the product's X11 editor
};

std::vector<ModuleCase> module_cases() {
#ifdef _WIN32
    std::vector<ModuleCase> cases{{"product", ZIVE_TEST_PRODUCT_MODULE, false, false}};
#else
    std::vector<ModuleCase> cases{{"product", ZIVE_TEST_PRODUCT_MODULE, false, true}};
#endif
#if defined(ZIVE_TEST_PROBE_MODULE) && !defined(_WIN32)
    cases.push_back({"with stand-in editor", ZIVE_TEST_PROBE_MODULE, true, false});
#endif
    return cases;
}

class GuiAbsentTest : public ::testing::TestWithParam<ModuleCase> {
protected:
    static void SetUpTestSuite() { isolate_settings(); }
};

TEST_P(GuiAbsentTest, ClapOffersNoUsableGui) {
    Module module(GetParam().path);
    ASSERT_TRUE(module.loaded()) << GetParam().path;
    const auto* entry = static_cast<const clap_plugin_entry_t*>(module.symbol("clap_entry"));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->init(GetParam().path));
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE(factory, nullptr);
    clap_host_t host{};
    host.clap_version = CLAP_VERSION;
    host.name = "gui harness";
    host.vendor = host.url = host.version = "";
    host.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    host.request_restart = host.request_process = host.request_callback = [](const clap_host_t*) {};
    const clap_plugin_t* plugin =
        factory->create_plugin(factory, &host, factory->get_plugin_descriptor(factory, 0)->id);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));

    const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    if (GetParam().x11_editor) {
        // Offered, but refused by a host that cannot tick the window.
        ASSERT_NE(gui, nullptr);
        EXPECT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
        gui->destroy(plugin);
        plugin->destroy(plugin);
        entry->deinit();
        return;
    }
    if (gui) {
        // An extension that is there must still refuse every window kind.
        for (const char* api : {CLAP_WINDOW_API_WIN32, CLAP_WINDOW_API_X11, CLAP_WINDOW_API_WAYLAND,
                                CLAP_WINDOW_API_COCOA}) {
            for (bool floating : {false, true}) {
                EXPECT_FALSE(gui->is_api_supported(plugin, api, floating)) << api;
                EXPECT_FALSE(gui->create(plugin, api, floating)) << api;
            }
        }
        const char* api = nullptr;
        bool floating = false;
        EXPECT_FALSE(gui->get_preferred_api(plugin, &api, &floating));
    }
#ifndef _WIN32
    EXPECT_EQ(gui, nullptr) << "no clap.gui extension on Linux";
#endif
    if (GetParam().links_editor) {
        Probe probe(module);
        ASSERT_TRUE(probe.available());
        EXPECT_EQ(probe.state().created, 0u);
    }
    plugin->destroy(plugin);
    entry->deinit();
}

TEST_P(GuiAbsentTest, Vst3CreatesNoView) {
    Module module(GetParam().path);
    ASSERT_TRUE(module.loaded()) << GetParam().path;
    using FactoryFn = IPluginFactory* (*)();
    auto get_factory = reinterpret_cast<FactoryFn>(module.symbol("GetPluginFactory"));
    ASSERT_NE(get_factory, nullptr);
    IPluginFactory* factory = get_factory();
    ASSERT_NE(factory, nullptr);
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, Vst::IComponent_iid, &obj), kResultOk);
    auto* component = static_cast<Vst::IComponent*>(obj);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    ASSERT_EQ(component->queryInterface(Vst::IEditController_iid, &obj), kResultOk);
    auto* controller = static_cast<Vst::IEditController*>(obj);

    IPlugView* view = controller->createView(Vst::ViewType::kEditor);
    if (GetParam().x11_editor) {
        // The view exists; attaching it is refused without a run loop (the
        // X11 tests show that against a real parent window).
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    } else {
        EXPECT_EQ(view, nullptr);
    }
    if (view) view->release();
    if (GetParam().links_editor) {
        Probe probe(module);
        ASSERT_TRUE(probe.available());
        EXPECT_EQ(probe.state().created, 0u);
    }
    controller->release();
    component->terminate();
    component->release();
}

INSTANTIATE_TEST_SUITE_P(Modules, GuiAbsentTest, ::testing::ValuesIn(module_cases()),
                         [](const ::testing::TestParamInfo<ModuleCase>& p) {
                             return std::string(p.param.links_editor ? "StandInEditor" : "Product");
                         });

}  // namespace
}  // namespace zive::gui_test
