// The product module as a host loads it, with its real native editor: the
// editor opened through clap.gui and through IPlugView into a window of the
// test, the Distortion knob dragged with window messages, and what the host
// hears of it; open and close cycles; two editors at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../formats/harness_support.h"
#include "../formats/vst3_harness.h"
#include "clap/entry.h"
#include "clap/ext/gui.h"
#include "clap/ext/params.h"
#include "clap/plugin-factory.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "win32_window_harness.h"

namespace zive::editor::testing {
namespace {

using harness::Module;
using namespace Steinberg;

// Searches only the direct children of `parent`. A null `after` starts at the first child; passing
// a window already found continues behind it, which is how editor_windows_in walks through several
// editors.
HWND editor_window_in(HWND parent, HWND after = nullptr) {
    return FindWindowExW(parent, after, win32::window_class_name, nullptr);
}

// Counts by feeding each hit back in as the starting point. With two editors the lookup returns
// the first, then the second, then null, giving 2; with none the loop body never runs and the
// result is 0.
int editor_windows_in(HWND parent) {
    int n = 0;
    for (HWND w = editor_window_in(parent); w != nullptr; w = editor_window_in(parent, w)) ++n;
    return n;
}

// The window class as the module registered it.
bool product_class_registered(const Module& module) {
    HMODULE instance = nullptr;
    // Window classes are registered per module instance, so the lookup needs the product's own
    // handle, found here from the address of one of its functions. The reference count is left
    // unchanged, so there is nothing to free afterwards.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(module.symbol("GetPluginFactory")), &instance);
    WNDCLASSEXW wc{};
    // GetClassInfoExW expects the structure size to be filled in before the call.
    wc.cbSize = sizeof(wc);
    return instance != nullptr && GetClassInfoExW(instance, win32::window_class_name, &wc) != 0;
}

// A drag on the Distortion knob of the editor window `w`, `units` design
// units upwards, with the ticks that send the values in between.
void drag_distortion(HWND w, float units) {
    RECT r;
    GetClientRect(w, &r);
    const EditorLayout l = make_layout(EditorSnapshot{});
    // Turns design units (1100 by 770) into client pixels, so the drag works at any window size.
    // Client y grows downwards, so an upward distance is subtracted. In an 800 by 560 client area,
    // 44 units become 44 * 560 / 770 = 32 pixels.
    const auto at = [&](float dy) {
        return MAKELPARAM(static_cast<int>(l.knob_x[0] * static_cast<float>(r.right) / 1100.0f),
                          static_cast<int>((l.knob_centre_y - dy) * static_cast<float>(r.bottom) / 770.0f));
    };
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at(0.0f));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, at(units * 0.5f));
    // SendMessageW calls the window procedure directly and does not run the message queue. Pumping
    // here gives the editor's ticks a chance to send the halfway value before the next move
    // replaces it.
    pump_for(60);
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, at(units));
    // The final value also needs a tick before the button goes up, because the tests expect it as
    // the last value ahead of the end of the gesture.
    pump_for(60);
    SendMessageW(w, WM_LBUTTONUP, 0, at(units));
}

// --- CLAP ---

struct ClapEvent {
    // One output event reduced to what the tests compare. `value` carries meaning only for
    // parameter value events; gesture events store 0.0.
    uint16_t type;
    clap_id id;
    double value;
};

// Plays the CLAP host for the tests. The plugin receives pointers to `host` and its extension
// tables, and `host_data` points back at this object, so it must stay at one address and outlive
// every ClapInstance made from it. `module` is declared first and therefore destroyed last, after
// the destructor body has called deinit.
struct ClapProduct {
    Module module{ZIVE_PRODUCT_CLAP};
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    clap_host_t host{};
    clap_host_params_t host_params{};
    clap_host_gui_t host_gui{};

    ClapProduct() {
        entry = static_cast<const clap_plugin_entry_t*>(module.symbol("clap_entry"));
        // CLAP requires a successful init before get_factory. If the entry is absent or init
        // fails, `factory` stays null; SetUp then stops the test and the destructor skips deinit.
        if (entry == nullptr || !entry->init(ZIVE_PRODUCT_CLAP)) return;
        factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "product harness";
        host.vendor = host.url = host.version = "";
        // The callback has no captures, as a C function pointer demands, so it recovers the object
        // through `host_data`. It hands out pointers to members, which stay valid as long as the
        // ClapProduct lives.
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* self = static_cast<ClapProduct*>(h->host_data);
            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self->host_params;
            if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &self->host_gui;
            return nullptr;
        };
        host.request_restart = host.request_process = host.request_callback = [](const clap_host_t*) {};
        host_params.rescan = [](const clap_host_t*, clap_param_rescan_flags) {};
        host_params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
        host_params.request_flush = [](const clap_host_t*) {};
        host_gui.resize_hints_changed = [](const clap_host_t*) {};
        // Agrees to the request without resizing the parent window.
        host_gui.request_resize = [](const clap_host_t*, uint32_t, uint32_t) { return true; };
        host_gui.request_show = host_gui.request_hide = [](const clap_host_t*) { return true; };
        host_gui.closed = [](const clap_host_t*, bool) {};
    }
    ~ClapProduct() {
        if (factory != nullptr) entry->deinit();
    }
};

// One plugin created from the first descriptor of the factory. `gui` and `params` stay null when
// creation or init fails, so tests check `gui` before relying on it. The destructor destroys the
// plugin but does not close the editor; the tests call gui->destroy themselves first.
struct ClapInstance {
    ClapProduct& product;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_params_t* params = nullptr;

    explicit ClapInstance(ClapProduct& p) : product(p) {
        plugin = p.factory->create_plugin(p.factory, &p.host, p.factory->get_plugin_descriptor(p.factory, 0)->id);
        if (plugin == nullptr || !plugin->init(plugin)) return;
        gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    }
    ~ClapInstance() {
        if (plugin != nullptr) plugin->destroy(plugin);
    }
    // Runs the embedding sequence in order: create, scale, parent, show. The && chain stops at the
    // first refusal, so a later step never runs on an editor that an earlier step failed to set
    // up.
    bool open(HWND parent) {
        clap_window_t w{};
        w.api = CLAP_WINDOW_API_WIN32;
        w.win32 = parent;
        return gui->is_api_supported(plugin, CLAP_WINDOW_API_WIN32, false) &&
               gui->create(plugin, CLAP_WINDOW_API_WIN32, false) && gui->set_scale(plugin, 1.0) &&
               gui->set_parent(plugin, &w) && gui->show(plugin);
    }
    clap_id param(uint32_t index) const {
        clap_param_info_t info{};
        params->get_info(plugin, index, &info);
        return info.id;
    }
    double value(clap_id id) const {
        // Stays at -1.0 if get_value fails without writing a result.
        double v = -1.0;
        params->get_value(plugin, id, &v);
        return v;
    }
    // Collects pending output events without processing audio; the tests never activate the
    // plugin, so this is how they hear of a gesture. The input list is empty, and the output
    // callback reaches the local vector through `ctx` because it cannot capture.
    std::vector<ClapEvent> flush() {
        std::vector<ClapEvent> events;
        clap_output_events_t out{};
        out.ctx = &events;
        out.try_push = [](const clap_output_events_t* list, const clap_event_header_t* e) {
            auto* seen = static_cast<std::vector<ClapEvent>*>(list->ctx);
            if (e->type == CLAP_EVENT_PARAM_VALUE) {
                const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
                // Copies the fields out, since the event is only guaranteed to exist during the
                // call.
                seen->push_back({e->type, v->param_id, v->value});
            } else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) {
                seen->push_back({e->type, reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id, 0.0});
            }
            // Reports every event as accepted, including the types that are not recorded.
            return true;
        };
        const clap_input_events_t in{nullptr, [](const clap_input_events_t*) -> uint32_t { return 0; },
                                     [](const clap_input_events_t*, uint32_t) -> const clap_event_header_t* {
                                         return nullptr;
                                     }};
        params->flush(plugin, &in, &out);
        return events;
    }
};

class ProductClap : public ::testing::Test {
protected:
    // Runs before the first fixture is constructed, so the settings are isolated before the
    // product module is loaded.
    static void SetUpTestSuite() { harness::isolate_settings(); }
    void SetUp() override {
        ASSERT_TRUE(product.module.loaded()) << ZIVE_PRODUCT_CLAP;
        ASSERT_NE(product.factory, nullptr);
    }
    // Declared before `parent`, so the parent window is destroyed while the module is still
    // loaded.
    ClapProduct product;
    ParentWindow parent;
};

TEST_F(ProductClap, ADragOnTheDistortionKnobReachesTheHostAsAGesture) {
    ClapInstance a(product);
    ASSERT_NE(a.gui, nullptr) << "the product offers its editor";
    ASSERT_TRUE(a.open(parent.get()));
    const HWND w = editor_window_in(parent.get());
    ASSERT_NE(w, nullptr);
    pump_for(50);
    RECT r;
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 800);
    EXPECT_EQ(r.bottom, 560);
    // The editor constant is used as a parameter index; events and get_value work with the id
    // looked up from it.
    const clap_id distortion = a.param(EDITOR_PARAM_DISTORTION);
    const double start = a.value(distortion);
    // Discards whatever opening the editor produced, so that `seen` holds only the events of the
    // drag.
    a.flush();

    drag_distortion(w, 44.0f); // +0.2
    const std::vector<ClapEvent> seen = a.flush();
    // The shortest valid gesture is begin, one value, end. With a value from each move it is four
    // events: indices 1 and 2 must be values, and index 2, at size - 2, is the final one.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(seen.back().type, CLAP_EVENT_PARAM_GESTURE_END);
    for (const ClapEvent& e : seen) EXPECT_EQ(e.id, distortion);
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].type, CLAP_EVENT_PARAM_VALUE);
    // The drag adds 44 units' worth, 0.2, capped at 1.0: a start of 0.5 gives 0.7, a start of 0.9
    // gives 1.0. The tolerance absorbs the rounding to whole pixels, where one pixel is 1.375
    // units or about 0.006.
    EXPECT_NEAR(seen[seen.size() - 2].value, std::min(start + 0.2, 1.0), 0.01);
    EXPECT_NEAR(a.value(distortion), std::min(start + 0.2, 1.0), 0.01) << "the parameter itself moved";

    // The window shows what the parameter says.
    const Capture c = print_client(w);
    const EditorLayout l = make_layout(EditorSnapshot{});
    // Computes where the pointer should be from the value the plugin reports, then scales that
    // design point to the 800 by 560 capture to read its pixel.
    const Point tip = probes::knob_point(l, 0, 35.0f, probes::pointer_degrees(static_cast<float>(a.value(distortion))));
    EXPECT_GE(c.at(static_cast<int>(tip.x * 800.0f / 1100.0f), static_cast<int>(tip.y * 560.0f / 770.0f)).r, 185);
    a.gui->destroy(a.plugin);
    EXPECT_EQ(editor_windows_in(parent.get()), 0);
}

TEST_F(ProductClap, TwentyOpenAndCloseCyclesAndTwoEditorsAtOnce) {
    ClapInstance a(product);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(a.open(parent.get())) << "cycle " << i;
        ASSERT_EQ(editor_windows_in(parent.get()), 1) << "cycle " << i;
        pump_for(20);
        a.gui->destroy(a.plugin);
        ASSERT_EQ(editor_windows_in(parent.get()), 0) << "cycle " << i;
        // The class must go with the last editor window. One left registered would refer to a
        // window procedure in a module that can be unloaded.
        ASSERT_FALSE(product_class_registered(product.module)) << "cycle " << i;
    }

    // Held by pointer so that the second plugin can be destroyed while the first keeps its editor
    // open.
    auto b = std::make_unique<ClapInstance>(product);
    ASSERT_TRUE(a.open(parent.get()));
    ASSERT_TRUE(b->open(parent.get()));
    EXPECT_EQ(editor_windows_in(parent.get()), 2);
    pump_for(40);
    b->gui->destroy(b->plugin);
    b.reset();
    EXPECT_EQ(editor_windows_in(parent.get()), 1);
    // Closing one editor must not unregister the class while the other still uses it. Only the
    // close of `a` at the end may remove it.
    EXPECT_TRUE(product_class_registered(product.module));
    const HWND w = editor_window_in(parent.get());
    const Capture c = print_client(w);
    EXPECT_EQ(c.width, 800);
    const EditorLayout l = make_layout(EditorSnapshot{});
    EXPECT_EQ(probes::check_probe(probes::background_probe(l), c.width, c.height, l.height,
                                  [&c](int x, int y) { return c.at(x, y); }),
              "")
        << "the other editor still paints";
    a.gui->destroy(a.plugin);
    EXPECT_FALSE(product_class_registered(product.module));
}

// --- VST3 ---

using harness::ComponentHandler;
using Edit = harness::HandlerEdit;

TEST(ProductVst3, ADragOnTheDistortionKnobCallsBeginPerformAndEndEdit) {
    harness::isolate_settings();
    Module module(ZIVE_PRODUCT_VST3);
    ASSERT_TRUE(module.loaded()) << ZIVE_PRODUCT_VST3;
    using InitFn = bool (*)();
    // InitDll is optional here, but when exported it has to succeed before the factory is
    // requested.
    if (auto init = reinterpret_cast<InitFn>(module.symbol("InitDll"))) {
        ASSERT_TRUE(init());
    }
    auto get_factory = reinterpret_cast<IPluginFactory* (*)()>(module.symbol("GetPluginFactory"));
    ASSERT_NE(get_factory, nullptr);
    IPluginFactory* factory = get_factory();
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, Vst::IComponent_iid, &obj), kResultOk);
    auto* component = static_cast<Vst::IComponent*>(obj);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    // The controller is obtained from the component object itself, not created as a separate
    // class. The query adds a reference of its own, so both pointers are released at the end.
    ASSERT_EQ(component->queryInterface(Vst::IEditController_iid, &obj), kResultOk);
    auto* controller = static_cast<Vst::IEditController*>(obj);
    ComponentHandler handler;
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    Vst::ParameterInfo p0{};
    ASSERT_EQ(controller->getParameterInfo(EDITOR_PARAM_DISTORTION, p0), kResultOk);
    const double start = controller->getParamNormalized(p0.id);

    ParentWindow parent;
    // Two rounds with the same controller: the first drags the knob, the second checks that a new
    // view can be attached after the earlier one was removed and released.
    for (int round = 0; round < 2; ++round) {
        IPlugView* view = controller->createView(Vst::ViewType::kEditor);
        ASSERT_NE(view, nullptr) << "the product offers its editor";
        ASSERT_EQ(view->attached(parent.get(), kPlatformTypeHWND), kResultOk);
        const HWND w = editor_window_in(parent.get());
        ASSERT_NE(w, nullptr);
        pump_for(50);
        if (round == 0) {
            // Drops edits reported while the view was opening, so the first entry has to be the
            // begin of the drag.
            handler.edits.clear();
            drag_distortion(w, 44.0f);
            ASSERT_GE(handler.edits.size(), 3u);
            EXPECT_EQ(handler.edits.front().kind, Edit::begin);
            EXPECT_EQ(handler.edits.back().kind, Edit::end);
            for (const Edit& e : handler.edits) EXPECT_EQ(e.id, p0.id);
            for (std::size_t i = 1; i + 1 < handler.edits.size(); ++i) EXPECT_EQ(handler.edits[i].kind, Edit::perform);
            EXPECT_NEAR(handler.edits[handler.edits.size() - 2].value, std::min(start + 0.2, 1.0), 0.01);
            EXPECT_NEAR(controller->getParamNormalized(p0.id), std::min(start + 0.2, 1.0), 0.01);
        }
        // The view is detached from its parent before the last reference is released; the window
        // and its class must both be gone before the next round.
        EXPECT_EQ(view->removed(), kResultOk);
        view->release();
        EXPECT_EQ(editor_windows_in(parent.get()), 0);
        EXPECT_FALSE(product_class_registered(module));
    }
    // `handler` is a local object, so the controller is made to drop its pointer before the
    // shutdown. Then the interfaces are released, with terminate ahead of the component's release,
    // and ExitDll runs after that, while the module is still loaded.
    controller->setComponentHandler(nullptr);
    controller->release();
    component->terminate();
    component->release();
    using ExitFn = bool (*)();
    if (auto exit_dll = reinterpret_cast<ExitFn>(module.symbol("ExitDll"))) exit_dll();
}

}  // namespace
}  // namespace zive::editor::testing
