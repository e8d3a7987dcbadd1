// The editor through clap.gui with a real Win32 parent window, against the
// module variant's stand-in native editor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../clap_harness.h"
#include "gui_harness.h"
#include "native_editor.h"

namespace zive::gui_test {
namespace {

using harness::HostEvent;

// A host with the params and gui extensions; it flushes when asked.
struct ClapHost : harness::ClapHost {
    // The plug-in asks for a flush through the params extension and for a new window size through
    // the gui one; the tests read both from the counters and lists the host keeps.
    ClapHost() : harness::ClapHost("gui harness") {
        offer(CLAP_EXT_PARAMS, &params);
        offer(CLAP_EXT_GUI, &gui);
    }
};

class ClapGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module_ = &harness::clap_module(ZIVE_TEST_PROBE_MODULE);
        ASSERT_TRUE(module_->module.loaded());
        ASSERT_NE(module_->entry, nullptr);
        factory_ = module_->factory;
        ASSERT_NE(factory_, nullptr);
        // Created once for the suite and deleted in its tear-down, after each test has destroyed
        // its plug-in, so no editor outlives its parent window.
        window_ = new HostWindow();
        ASSERT_NE(window_->hwnd(), nullptr);
    }
    static void TearDownTestSuite() {
        delete window_;
        window_ = nullptr;
        // The module stays loaded: other suites of this run share it.
    }

    void SetUp() override {
        // Repeats the suite's check, because a suite set-up that stopped early leaves this pointer
        // null and the calls below go through it.
        ASSERT_NE(factory_, nullptr);
        probe_ = std::make_unique<Probe>(module_->module);
        ASSERT_TRUE(probe_->available());
        // The module outlasts a single test and its counters with it. Resetting them before the
        // instance exists lets a test expect exact numbers, such as one window created.
        probe_->reset();
        ASSERT_EQ(probe_->state().live, 0);
        const clap_plugin_descriptor_t* desc = factory_->get_plugin_descriptor(factory_, 0);
        ASSERT_NE(desc, nullptr);
        plugin_ = factory_->create_plugin(factory_, &host_.host, desc->id);
        ASSERT_NE(plugin_, nullptr);
        // CLAP allows extensions to be asked for only after init, so this has to come before the
        // two get_extension calls.
        ASSERT_TRUE(plugin_->init(plugin_));
        gui_ = static_cast<const clap_plugin_gui_t*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
        params_ = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        ASSERT_NE(gui_, nullptr);
        ASSERT_NE(params_, nullptr);
    }
    void TearDown() override {
        // Null when set-up stopped before creating the instance, or when a test destroyed it
        // itself and cleared the pointer.
        if (plugin_) plugin_->destroy(plugin_);
        // However a test left the editor, the instance takes it along.
        if (probe_) {
            EXPECT_EQ(probe_->state().live, 0);
        }
    }

    clap_window_t parent() const {
        clap_window_t w{};
        w.api = CLAP_WINDOW_API_WIN32;
        w.win32 = window_->hwnd();
        return w;
    }
    // The order matters: with the factor given before the parent, the window opens at that scale
    // and gets no notice of a change. A failing step stops the chain and leaves the earlier ones
    // in place.
    bool open(double scale = 1.0) {
        const clap_window_t w = parent();
        return gui_->create(plugin_, CLAP_WINDOW_API_WIN32, false) && gui_->set_scale(plugin_, scale) &&
               gui_->set_parent(plugin_, &w);
    }
    std::pair<uint32_t, uint32_t> size() const {
        // Starts from zeros, so a get_size that fails without writing gives a size that matches
        // none of the expected ones.
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(gui_->get_size(plugin_, &w, &h));
        return {w, h};
    }
    // The tests pass the EDITOR_PARAM_ numbers as the index, so the editor's numbering has to
    // follow the order in which the plug-in lists its parameters to the host.
    clap_id param_id(uint32_t index) const {
        clap_param_info_t info{};
        EXPECT_TRUE(params_->get_info(plugin_, index, &info));
        return info.id;
    }
    // What the host sees when it answers the plug-in's flush requests.
    std::vector<HostEvent> flush() {
        // No events go in, so whatever comes out was started by the plug-in or its window.
        harness::InEvents none;
        harness::OutEvents out;
        params_->flush(plugin_, &none.list, &out.list);
        return out.events;
    }

    static inline harness::ClapModule* module_ = nullptr;
    static inline const clap_plugin_factory_t* factory_ = nullptr;
    static inline HostWindow* window_ = nullptr;

    ClapHost host_;
    std::unique_ptr<Probe> probe_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_gui_t* gui_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
};

TEST_F(ClapGuiTest, OnlyEmbeddedWin32IsSupported) {
    struct Case {
        const char* api;
        bool floating;
        bool supported;
    };
    // The name must match exactly: upper-case letters are refused like a foreign window system,
    // and so is null. Win32 itself is refused when the host wants it floating.
    const Case cases[] = {
        {CLAP_WINDOW_API_WIN32, false, true}, {CLAP_WINDOW_API_WIN32, true, false},
        {CLAP_WINDOW_API_X11, false, false},  {CLAP_WINDOW_API_WAYLAND, false, false},
        {CLAP_WINDOW_API_COCOA, false, false}, {"WIN32", false, false},
        {"", false, false},                   {nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api ? c.api : "(null)");
        EXPECT_EQ(gui_->is_api_supported(plugin_, c.api, c.floating), c.supported) << c.floating;
        // Creation follows the same answer; undo a successful one.
        EXPECT_EQ(gui_->create(plugin_, c.api, c.floating), c.supported);
        // A second create is refused while a GUI exists, so without this the later cases would
        // fail to create for the wrong reason.
        if (c.supported) gui_->destroy(plugin_);
    }
    const char* api = nullptr;
    // Both variables start out as the opposite of the expected answer, so the call must really
    // write them to pass.
    bool floating = true;
    ASSERT_TRUE(gui_->get_preferred_api(plugin_, &api, &floating));
    EXPECT_STREQ(api, CLAP_WINDOW_API_WIN32);
    EXPECT_FALSE(floating);
    EXPECT_EQ(probe_->state().created, 0u) << "creating the GUI opens no window yet";
}

TEST_F(ClapGuiTest, CreatedEditorHasDesignSizeAndCannotBeDragged) {
    uint32_t w = 0, h = 0;
    // The size depends on the GUI existing, so the host gets a failure here and not the design
    // size.
    EXPECT_FALSE(gui_->get_size(plugin_, &w, &h)) << "no size before create";
    ASSERT_TRUE(gui_->create(plugin_, CLAP_WINDOW_API_WIN32, false));
    EXPECT_FALSE(gui_->create(plugin_, CLAP_WINDOW_API_WIN32, false)) << "a second create while one exists";
    EXPECT_TRUE(gui_->set_scale(plugin_, 1.0));
    EXPECT_EQ(size(), std::make_pair(800u, 560u));
    EXPECT_FALSE(gui_->can_resize(plugin_));
    clap_gui_resize_hints_t hints{};
    EXPECT_FALSE(gui_->get_resize_hints(plugin_, &hints));
    // Whatever the host proposes, the editor keeps its own size.
    w = 1000;
    h = 300;
    // Adjusting succeeds and writes the editor's own size over the proposal, so 1000 by 300 comes
    // back as 800 by 560. Setting a size is stricter: it succeeds only for the size the editor
    // already has.
    EXPECT_TRUE(gui_->adjust_size(plugin_, &w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(800u, 560u));
    EXPECT_FALSE(gui_->set_size(plugin_, 1000, 300));
    EXPECT_TRUE(gui_->set_size(plugin_, 800, 560));
}

TEST_F(ClapGuiTest, ScaleFactorsThatAreNotPositiveAndFiniteAreRefused) {
    ASSERT_TRUE(gui_->create(plugin_, CLAP_WINDOW_API_WIN32, false));
    // A factor other than 1 makes a silent reset visible: 800 by 560 times 1.25 is 1000 by 700,
    // the size expected after each refusal.
    ASSERT_TRUE(gui_->set_scale(plugin_, 1.25));
    // NaN compares false with everything, so a test for "zero or less" alone would let it through.
    // 1e300 is finite as a double but becomes infinite as a float.
    const double refused[] = {0.0, -0.0, -1.0, -1.5, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              1e300 /* not representable as the 32-bit factor kept */};
    for (double scale : refused) {
        SCOPED_TRACE(scale);
        EXPECT_FALSE(gui_->set_scale(plugin_, scale));
        EXPECT_EQ(size(), std::make_pair(1000u, 700u)) << "a refused factor changes nothing";
    }
    const clap_window_t w = parent();
    ASSERT_TRUE(gui_->set_parent(plugin_, &w));
    // The window opened after all the refusals still gets the last accepted factor.
    EXPECT_FLOAT_EQ(probe_->state().host_scale, 1.25f);
    EXPECT_EQ(probe_->state().notices, 0u);
}

TEST_F(ClapGuiTest, SetParentCreatesTheEditorWithTheScaleGivenBefore) {
    ASSERT_TRUE(gui_->create(plugin_, CLAP_WINDOW_API_WIN32, false));
    ASSERT_TRUE(gui_->set_scale(plugin_, 1.5));
    // The size already includes the factor while no window exists: 800 by 560 times 1.5 gives 1200
    // by 840.
    EXPECT_EQ(size(), std::make_pair(1200u, 840u));
    EXPECT_EQ(probe_->state().created, 0u);
    const clap_window_t w = parent();
    ASSERT_TRUE(gui_->set_parent(plugin_, &w));

    const ProbeState s = probe_->state();
    EXPECT_EQ(s.created, 1u);
    EXPECT_EQ(s.live, 1);
    EXPECT_EQ(s.parent, window_->id());
    // Created at the unscaled size with the host scale apart.
    EXPECT_EQ(s.width, 800u);
    EXPECT_EQ(s.height, 560u);
    EXPECT_FLOAT_EQ(s.host_scale, 1.5f);
    EXPECT_EQ(s.notices, 0u) << "a factor given before opening is only stored";
    EXPECT_EQ(s.snapshots_at_create, 1u);
    EXPECT_STREQ(s.version, plugin_->desc->version) << "the creation snapshot went through the shell";
    EXPECT_TRUE(gui_->show(plugin_));
    EXPECT_TRUE(gui_->hide(plugin_));

    // A later change reaches the open window.
    ASSERT_TRUE(gui_->set_scale(plugin_, 2.0));
    const ProbeState after = probe_->state();
    EXPECT_EQ(after.notices, 1u);
    EXPECT_EQ(after.notice_width, 800u);
    EXPECT_EQ(after.notice_height, 560u);
    EXPECT_FLOAT_EQ(after.notice_scale, 2.0f);
    EXPECT_EQ(after.notice_to_newest, 1);
    EXPECT_EQ(size(), std::make_pair(1600u, 1120u));
}

TEST_F(ClapGuiTest, ParentsOfOtherKindsOrWithoutHandleAreRefused) {
    const clap_window_t w = parent();
    EXPECT_FALSE(gui_->set_parent(plugin_, &w)) << "no GUI created yet";
    EXPECT_FALSE(gui_->show(plugin_));
    EXPECT_FALSE(gui_->hide(plugin_));
    ASSERT_TRUE(gui_->create(plugin_, CLAP_WINDOW_API_WIN32, false));
    clap_window_t x11{};
    x11.api = CLAP_WINDOW_API_X11;
    // Not zero, so the refusal has to come from the window system's name and not from a missing
    // handle.
    x11.x11 = 0x1234;
    clap_window_t no_handle{};
    no_handle.api = CLAP_WINDOW_API_WIN32;
    no_handle.win32 = nullptr;
    // Keeps the valid handle of w and drops only the name, so each bad window has a single thing
    // wrong with it.
    clap_window_t no_api = w;
    no_api.api = nullptr;
    const clap_window_t* const refused[] = {&x11, &no_handle, &no_api, nullptr};
    for (const clap_window_t* bad : refused) EXPECT_FALSE(gui_->set_parent(plugin_, bad));
    EXPECT_EQ(probe_->state().created, 0u);
    // The refusals must leave the GUI usable: a good parent still works without another create.
    EXPECT_TRUE(gui_->set_parent(plugin_, &w));
    EXPECT_EQ(probe_->state().created, 1u);
}

TEST_F(ClapGuiTest, DestroyClosesTheWindowExactlyOnce) {
    ASSERT_TRUE(open());
    gui_->destroy(plugin_);
    EXPECT_EQ(probe_->state().destroyed, 1u);
    EXPECT_EQ(probe_->state().live, 0);
    // A repeated destroy must do nothing, so the count of closed windows stays at 1.
    gui_->destroy(plugin_);
    EXPECT_EQ(probe_->state().destroyed, 1u);
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(gui_->get_size(plugin_, &w, &h));
    // After destroy the GUI behaves as if it had never been created, and calls that need it fail
    // without reaching the closed window.
    EXPECT_FALSE(gui_->set_scale(plugin_, 1.0));
    EXPECT_FALSE(gui_->show(plugin_));
    EXPECT_EQ(probe_->state().notices, 0u);
}

TEST_F(ClapGuiTest, ReparentingReplacesTheWindow) {
    ASSERT_TRUE(open());
    const clap_window_t w = parent();
    // The parent is the same window as before, and still the editor is made anew: two created, one
    // destroyed, one live.
    ASSERT_TRUE(gui_->set_parent(plugin_, &w));
    const ProbeState s = probe_->state();
    EXPECT_EQ(s.created, 2u);
    EXPECT_EQ(s.destroyed, 1u);
    EXPECT_EQ(s.live, 1);
}

TEST_F(ClapGuiTest, PluginDestroyedWithItsEditorOpenClosesIt) {
    ASSERT_TRUE(open());
    // No gui destroy comes first, as with a host that skips that step; the plug-in has to close
    // its own window.
    plugin_->destroy(plugin_);
    // Tells TearDown that the instance is gone, so that it is not destroyed twice.
    plugin_ = nullptr;
    EXPECT_EQ(probe_->state().destroyed, 1u);
    EXPECT_EQ(probe_->state().live, 0);
}

TEST_F(ClapGuiTest, TwentyOpenCloseCyclesLeaveNothingBehind) {
    constexpr uint32_t cycles = 20;
    for (uint32_t i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(open(1.25));
        EXPECT_TRUE(gui_->show(plugin_));
        EXPECT_EQ(probe_->state().live, 1);
        EXPECT_FLOAT_EQ(probe_->state().host_scale, 1.25f);
        EXPECT_TRUE(gui_->hide(plugin_));
        gui_->destroy(plugin_);
        // Checked in each round, so a window left over is caught in the cycle that leaked it,
        // which the trace names.
        EXPECT_EQ(probe_->state().live, 0);
    }
    const ProbeState s = probe_->state();
    EXPECT_EQ(s.created, cycles);
    EXPECT_EQ(s.destroyed, cycles);
    // Still 1 after twenty windows, because this counts for the newest window only, whereas
    // created and destroyed add up over the test.
    EXPECT_EQ(s.snapshots_at_create, 1u);
    EXPECT_EQ(s.notices, 0u);
}

// Gestures from the window reach the host as parameter events, through a
// flush the plug-in asks for since it is not processing.
TEST_F(ClapGuiTest, WindowGesturesBecomeParameterEvents) {
    struct Case {
        uint32_t index;
        float value;   // as the window sends it
        double plain;  // what the host is told
    };
    // Values outside a knob's range arrive at its nearer end. Input gain runs from -12 to 24, so
    // 30 is told to the host as 24 and -20 as -12.
    const Case cases[] = {
        {EDITOR_PARAM_DISTORTION, 0.7f, 0.7},
        {EDITOR_PARAM_VOLUME, 1.5f, 1.0},  // limited to the knob's range
        {EDITOR_PARAM_INPUT_GAIN, 6.0f, 6.0},
        {EDITOR_PARAM_INPUT_GAIN, 30.0f, 24.0},
        {EDITOR_PARAM_INPUT_GAIN, -20.0f, -12.0},
        {EDITOR_PARAM_BYPASS, 1.0f, 1.0},
    };
    ASSERT_TRUE(open());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "param " << c.index << " value " << c.value);
        const clap_id id = param_id(c.index);
        std::vector<HostEvent> seen;
        // Runs parallel to kinds below: the action at one position has to produce the event type
        // at the same position.
        const uint16_t expected_types[] = {CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE,
                                           CLAP_EVENT_PARAM_GESTURE_END};
        const uint32_t kinds[] = {EDITOR_ACTION_BEGIN_GESTURE, EDITOR_ACTION_SET_PARAMETER,
                                  EDITOR_ACTION_END_GESTURE};
        for (uint32_t kind : kinds) {
            // The counter only grows, so each action is measured against its value just before.
            // More than one request for an action is fine, none is not.
            const int before = host_.flush_requests.load();
            ASSERT_TRUE(probe_->act(kind, c.index, c.value));
            EXPECT_GT(host_.flush_requests.load(), before) << "kind " << kind << " asked for no flush";
            // Flushing after each action keeps the events in the order of the actions and shows
            // that none waits for the gesture to end.
            for (const HostEvent& e : flush()) seen.push_back(e);
        }
        ASSERT_EQ(seen.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(seen[i].type, expected_types[i]) << i;
            EXPECT_EQ(seen[i].param_id, id) << i;
        }
        // The window sends floats, and 0.7f is not exactly 0.7, hence the tolerance.
        EXPECT_NEAR(seen[1].value, c.plain, 1e-4);
        // Lies outside the range of every case, so a get_value that writes nothing cannot pass by
        // chance.
        double value = -99.0;
        ASSERT_TRUE(params_->get_value(plugin_, id, &value));
        EXPECT_NEAR(value, c.plain, 1e-4);
        EXPECT_NEAR(probe_->state().snapshot_values[c.index], c.plain, 1e-4) << "the window's next snapshot";
        EXPECT_TRUE(flush().empty()) << "each event is told once";
    }
}

TEST_F(ClapGuiTest, GestureLeftOpenIsEndedWhenTheGuiGoes) {
    ASSERT_TRUE(open());
    const clap_id id = param_id(EDITOR_PARAM_FILTER);
    ASSERT_TRUE(probe_->act(EDITOR_ACTION_BEGIN_GESTURE, EDITOR_PARAM_FILTER));
    ASSERT_TRUE(probe_->act(EDITOR_ACTION_SET_PARAMETER, EDITOR_PARAM_FILTER, 0.25f));
    // Takes the begin and the value out, so that the gesture is open from the host's view and only
    // its end can still follow.
    ASSERT_EQ(flush().size(), 2u);
    gui_->destroy(plugin_);
    // The end is queued while the GUI is destroyed and waits for the next flush. Without it the
    // host would go on treating the control as held.
    const std::vector<HostEvent> seen = flush();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ(seen[0].param_id, id);
}

TEST_F(ClapGuiTest, ResizeRequestFromTheWindowCarriesTheNewSize) {
    struct Case {
        double host_scale;
        float ui_scale;
        bool collapsed;
        uint32_t width, height;
    };
    // The size is the design size times both factors: 800 by 560 times 1.5 and 1.3 gives 1560 by
    // 1092. A UI scale of 0.5 is raised to 0.85, giving 680 by 476. Collapsing changes the height
    // only, from 728 to 530.
    const Case cases[] = {
        {1.0, 1.3f, false, 1040, 728},
        {1.0, 1.3f, true, 1040, 530},
        {1.5, 1.3f, false, 1560, 1092},
        {1.0, 0.5f, false, 680, 476},  // limited to 0.85
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.host_scale << " " << c.ui_scale << " " << c.collapsed);
        ASSERT_TRUE(open(c.host_scale));
        // The host outlives the cases, so the list is emptied to count the requests of this case
        // alone.
        host_.resize_requests.clear();
        // Both settings are sent in each case, so none depends on what the case before left in the
        // instance. They ask for no resize themselves; the single request comes from the third
        // action.
        ASSERT_TRUE(probe_->act(EDITOR_ACTION_UI_SCALE, 0, c.ui_scale));
        ASSERT_TRUE(probe_->act(EDITOR_ACTION_SCOPE_COLLAPSED, 0, c.collapsed ? 1.0f : 0.0f));
        ASSERT_TRUE(probe_->act(EDITOR_ACTION_REQUEST_RESIZE, 0));
        ASSERT_EQ(host_.resize_requests.size(), 1u);
        EXPECT_EQ(host_.resize_requests[0], std::make_pair(c.width, c.height));
        EXPECT_EQ(size(), std::make_pair(c.width, c.height)) << "and get_size agrees";
        // Closes the GUI so that the next case can open it again, since create is refused while
        // one exists.
        gui_->destroy(plugin_);
    }
}

}  // namespace
}  // namespace zive::gui_test
