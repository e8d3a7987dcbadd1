// The product's editor through clap.gui in an X11 window, ticked and fed by
// the host's timer and descriptor support, under a virtual X server.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../clap_harness.h"
#include "clap/ext/timer-support.h"
#include "gui_harness.h"
#include "pixel_probes.h"
#include "x11_gui_harness.h"

namespace zive::gui_test {
namespace {

// A Linux host: params, gui, and, as each case says, timer and descriptor
// support served by the test's run loop.
struct X11ClapHost : harness::ClapHost {
    clap_host_timer_support_t timers{};
    clap_host_posix_fd_support_t fds{};
    // The three switches are read at the moment of each call, so a test can set them after
    // construction, as long as the plug-in has not asked yet.
    bool offer_timers = true;
    bool offer_fds = true;
    bool accept_fd = true;
    RunLoop loop;
    // The loop's timer and descriptor callbacks dereference this without a check, so it has to
    // point to a live plug-in whenever one of them can run.
    const clap_plugin_t* plugin = nullptr;

    // The downcast holds only because these callbacks are installed on hosts built as X11ClapHost.
    static X11ClapHost& of(const clap_host_t* h) { return static_cast<X11ClapHost&>(ClapHost::of(h)); }

    X11ClapHost() : ClapHost("x11 harness") {
        offer(CLAP_EXT_PARAMS, &params);
        offer(CLAP_EXT_GUI, &gui);
        offer(CLAP_EXT_TIMER_SUPPORT, &timers);
        offer(CLAP_EXT_POSIX_FD_SUPPORT, &fds);
        // Both run loop extensions are always offered to the base class; this replacement hides
        // them per query according to the switches and leaves the other ids to the base lookup.
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            const X11ClapHost& self = of(h);
            if (!self.offer_timers && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return nullptr;
            if (!self.offer_fds && std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return nullptr;
            return self.extension(id);
        };
        timers.register_timer = [](const clap_host_t* h, uint32_t period, clap_id* id) {
            X11ClapHost& self = of(h);
            // The callback must pass its own timer id, which is known only once add_timer has
            // returned. The lambda holds a shared cell that is filled in afterwards, so the first
            // tick already reads the real id.
            auto timer = std::make_shared<clap_id>(CLAP_INVALID_ID);
            *timer = self.loop.add_timer(period, [&self, timer] {
                const auto* ext = static_cast<const clap_plugin_timer_support_t*>(
                    self.plugin->get_extension(self.plugin, CLAP_EXT_TIMER_SUPPORT));
                if (ext) ext->on_timer(self.plugin, *timer);
            });
            *id = *timer;
            return true;
        };
        timers.unregister_timer = [](const clap_host_t* h, clap_id id) { return of(h).loop.remove_timer(id); };
        fds.register_fd = [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            X11ClapHost& self = of(h);
            // The comparison is exact: a descriptor registered for reading together with writing
            // or errors is refused as well, since the loop reports nothing but readability.
            if (!self.accept_fd || flags != CLAP_POSIX_FD_READ) return false;
            self.loop.add_fd(fd, [&self, fd] {
                const auto* ext = static_cast<const clap_plugin_posix_fd_support_t*>(
                    self.plugin->get_extension(self.plugin, CLAP_EXT_POSIX_FD_SUPPORT));
                if (ext) ext->on_fd(self.plugin, fd, CLAP_POSIX_FD_READ);
            });
            return true;
        };
        // Registrations are for reading only, so there is no other set of flags to change to.
        fds.modify_fd = [](const clap_host_t*, int, clap_posix_fd_flags_t) { return false; };
        fds.unregister_fd = [](const clap_host_t* h, int fd) { return of(h).loop.remove_fd(fd); };
    }
};

// Gives each test its own X host and CLAP host, while the plug-in factory is shared by the suite.
// A test calls make_plugin first and open after it, because open uses the gui table that
// make_plugin fetches.
class ClapX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const harness::ClapModule& module = harness::clap_module(ZIVE_TEST_PRODUCT_MODULE);
        ASSERT_TRUE(module.module.loaded());
        ASSERT_NE(module.entry, nullptr);
        factory_ = module.factory;
    }

    void SetUp() override {
        // A suite setup that stopped early leaves the factory null; this ends the test's setup
        // before anything uses it.
        ASSERT_NE(factory_, nullptr);
        x_ = std::make_unique<XHost>();
        host_ = std::make_unique<X11ClapHost>();
    }
    void TearDown() override {
        // The plug-in goes first, while its host and the X connection still exist: it was created
        // with a pointer to that host, and whatever it unregisters now must reach the loop counted
        // below.
        if (plugin_) plugin_->destroy(plugin_);
        plugin_ = nullptr;
        // However a test left the editor, nothing stays registered.
        if (host_) {
            EXPECT_EQ(host_->loop.fd_count(), 0u);
            EXPECT_EQ(host_->loop.timer_count(), 0u);
        }
    }

    void make_plugin() {
        const clap_plugin_descriptor_t* desc = factory_->get_plugin_descriptor(factory_, 0);
        ASSERT_NE(desc, nullptr);
        plugin_ = factory_->create_plugin(factory_, &host_->host, desc->id);
        ASSERT_NE(plugin_, nullptr);
        // Set before init, so that a timer or descriptor registered from there on already finds
        // its plug-in.
        host_->plugin = plugin_;
        ASSERT_TRUE(plugin_->init(plugin_));
        // CLAP allows extension queries only after init has succeeded, hence the order.
        gui_ = static_cast<const clap_plugin_gui_t*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
        params_ = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        ASSERT_NE(gui_, nullptr);
        ASSERT_NE(params_, nullptr);
    }
    bool open(double scale = 1.0) {
        clap_window_t w{};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = x_->plugin_window();
        // The order matters: the scale is known before the window is embedded, and showing comes
        // last. The chain stops at the first refusal, so false can leave a gui that was created
        // but not shown.
        return gui_->create(plugin_, CLAP_WINDOW_API_X11, false) && gui_->set_scale(plugin_, scale) &&
               gui_->set_parent(plugin_, &w) && gui_->show(plugin_);
    }
    std::pair<int, int> size() const {
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(gui_->get_size(plugin_, &w, &h));
        return {static_cast<int>(w), static_cast<int>(h)};
    }
    // The editor's window shows at the size the host was told.
    bool shown_at_reported_size() {
        // Mapping and resizing take effect through the X server and the editor's own event
        // handling, so the loop is run for up to 3000 ms until the server's geometry agrees with
        // get_size.
        return host_->loop.run(3000, [this] {
            const XHost::Geometry g = x_->geometry(x_->editor());
            return g.viewable && std::make_pair(g.width, g.height) == size();
        });
    }

    static inline const clap_plugin_factory_t* factory_ = nullptr;
    std::unique_ptr<XHost> x_;
    std::unique_ptr<X11ClapHost> host_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_gui_t* gui_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
};

TEST_F(ClapX11Test, OpensShowsScalesAndClosesOnTheHostsRunLoop) {
    make_plugin();
    ASSERT_TRUE(gui_->is_api_supported(plugin_, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(open());
    EXPECT_EQ(host_->loop.fd_count(), 1u);
    ASSERT_EQ(host_->loop.timer_count(), 1u);
    EXPECT_EQ(host_->loop.periods().back(), 15u);
    const auto [w, h] = size();
    EXPECT_EQ(w, 800);
    EXPECT_TRUE(h == 560 || h == 408) << h;
    ASSERT_TRUE(shown_at_reported_size());
    // 60 ms is four periods of the 15 ms timer, which leaves slack for at least one call.
    host_->loop.run(60);
    EXPECT_GT(host_->loop.timer_calls(), 0);

    ASSERT_TRUE(gui_->set_scale(plugin_, 1.5));
    // The expected height follows from the one measured before, as either is accepted at 100 %:
    // 560 becomes 840 and 408 becomes 612.
    EXPECT_EQ(size(), std::make_pair(1200, static_cast<int>(std::lround(h * 1.5))));
    EXPECT_TRUE(shown_at_reported_size()) << "the window follows the host's scale";

    EXPECT_TRUE(gui_->hide(plugin_));
    gui_->destroy(plugin_);
    // Counted while the plug-in is still alive, so gui.destroy alone must have undone the
    // registrations; in TearDown the plug-in's own destruction would come first.
    EXPECT_EQ(host_->loop.fd_count(), 0u);
    EXPECT_EQ(host_->loop.timer_count(), 0u);
    EXPECT_TRUE(x_->children().empty());
}

TEST_F(ClapX11Test, TwentyOpenCloseCyclesLeaveNothingBehind) {
    make_plugin();
    // The first cycle loads what stays for the process (fonts, Xlib's own).
    ASSERT_TRUE(open());
    ASSERT_TRUE(shown_at_reported_size());
    gui_->destroy(plugin_);
    const int descriptors = open_descriptors();
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_TRUE(open()) << cycle;
        // Waiting for the window makes each cycle close an editor that really got on screen, not
        // one still being set up.
        ASSERT_TRUE(shown_at_reported_size()) << cycle;
        gui_->destroy(plugin_);
        ASSERT_EQ(host_->loop.fd_count(), 0u) << cycle;
        ASSERT_EQ(host_->loop.timer_count(), 0u) << cycle;
        ASSERT_TRUE(x_->children().empty()) << cycle;
    }
    // Equality catches small leaks too: one descriptor lost per cycle would show as 20 more.
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(ClapX11Test, DraggingTheDistortionKnobReachesTheHostAsOneGesture) {
    make_plugin();
    ASSERT_TRUE(x_->has_xtest());
    clap_param_info_t info{};
    ASSERT_TRUE(params_->get_info(plugin_, 0, &info));
    // The test drags a fixed spot on the picture but addresses the parameter by index, so the name
    // confirms that the two belong together.
    ASSERT_STREQ(info.name, "Distortion");
    double start_value = -1.0;
    ASSERT_TRUE(params_->get_value(plugin_, info.id, &start_value));

    ASSERT_TRUE(open());
    ASSERT_TRUE(shown_at_reported_size());
    const Window editor = x_->editor();
    const XHost::Geometry g = x_->geometry(editor);
    int kx = 0, ky = 0;
    XHost::distortion_knob(g, kx, ky);
    x_->move_to(editor, kx, ky);
    // The pointer's arrival is handled before the button goes down, so that the press meets an
    // editor that already knows where the pointer is.
    host_->loop.run(60);
    x_->button(1, true);
    host_->loop.run(60);
    // 44 design units up, in steps: a fifth of the range.
    const double px = static_cast<double>(g.width) / 1100.0;
    for (int i = 1; i <= 11; ++i) {
        // Screen y grows downwards, so dragging up subtracts. At a width of 800, px is about
        // 0.727: step 1 lies 3 pixels up and step 11 lies 32. Rounding the running distance keeps
        // the error from adding up; eleven steps rounded one by one would give 33.
        x_->move_to(editor, kx, ky - static_cast<int>(std::lround(4.0 * i * px)));
        host_->loop.run(25);
    }
    x_->button(1, false);
    host_->loop.run(150);

    harness::InEvents none;
    harness::OutEvents out;
    // No audio is processed in this test, so flush is what hands the edits made in the window to
    // the host.
    params_->flush(plugin_, &none.list, &out.list);
    ASSERT_GE(out.events.size(), 3u);
    EXPECT_EQ(out.events.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(out.events.back().type, CLAP_EVENT_PARAM_GESTURE_END);
    double last = start_value;
    int values = 0;
    for (size_t i = 0; i < out.events.size(); ++i) {
        EXPECT_EQ(out.events[i].param_id, info.id) << i;
        // The first and last entries were checked as the gesture's two ends. Everything between
        // must be a value, which rules out a second gesture inside the drag.
        if (i == 0 || i + 1 == out.events.size()) continue;
        ASSERT_EQ(out.events[i].type, CLAP_EVENT_PARAM_VALUE) << i;
        // Equal neighbours are allowed, since a step may repeat a value.
        EXPECT_GE(out.events[i].value, last) << "values only rise while dragging up";
        last = out.events[i].value;
        ++values;
    }
    EXPECT_GE(values, 2);
    // A start of 0.5 should end near 0.7, while a start of 0.9 would stop at the top of the range,
    // 1.0.
    EXPECT_NEAR(last, std::min(1.0, start_value + 0.2), 0.02);
    double now = -1.0;
    ASSERT_TRUE(params_->get_value(plugin_, info.id, &now));
    // The plug-in's own value must match the last one it sent, or host and plug-in would disagree
    // after the drag.
    EXPECT_DOUBLE_EQ(now, last);
    gui_->destroy(plugin_);
}

// Values the host sets reach the window, which shows them as the headless
// frames do: the probe table's states that a host can set up on its own.
TEST_F(ClapX11Test, TheWindowShowsTheHostsValuesAndPassesTheProbeTable) {
    make_plugin();
    std::map<std::string, clap_id> ids;
    for (uint32_t i = 0; i < params_->count(plugin_); ++i) {
        clap_param_info_t info{};
        ASSERT_TRUE(params_->get_info(plugin_, i, &info));
        // Looked up by name, so the test does not depend on the order in which the plug-in lists
        // its parameters.
        ids[info.name] = info.id;
    }
    // This order is also the order of the four values in each case below; changing one means
    // changing the other.
    const char* const knobs[4] = {"Distortion", "Filter", "Volume", "Dry / Wet"};
    for (const char* name : knobs) ASSERT_EQ(ids.count(name), 1u) << name;
    ASSERT_EQ(ids.count("Bypass"), 1u);

    ASSERT_TRUE(open());
    ASSERT_TRUE(shown_at_reported_size());
    // The probe check further down is given the expanded design height, so a collapsed editor must
    // fail here and not as a row of puzzling pixel errors.
    ASSERT_EQ(size(), std::make_pair(800, 560)) << "fresh settings open expanded at 100 %";

    struct Values {
        const char* state;  // the probe table's
        double v[4];
        double bypass;
    };
    const Values cases[] = {
        {"knobs at 0", {0.0, 0.0, 0.0, 0.0}, 0.0},
        {"default", {0.5, 0.5, 0.5, 1.0}, 0.0},
        {"knobs at 1", {1.0, 1.0, 1.0, 1.0}, 0.0},
        {"bypassed", {0.5, 0.5, 0.5, 1.0}, 1.0},
    };
    std::vector<editor::probes::ProbeState> states = editor::probes::probe_states();
    for (const Values& c : cases) {
        SCOPED_TRACE(c.state);
        harness::InEvents in;
        // Each case sends all four knobs and the bypass, so none depends on what the case before
        // it left behind.
        for (int k = 0; k < 4; ++k) in.add(ids[knobs[k]], c.v[k]);
        in.add(ids["Bypass"], c.bypass);
        harness::OutEvents out;
        params_->flush(plugin_, &in.list, &out.list);
        EXPECT_TRUE(out.events.empty()) << "the host's own changes are not sent back";
        // Long enough for a tick to pick the values up and the knobs' display
        // to settle.
        host_->loop.run(400);

        const auto state = std::find_if(states.begin(), states.end(),
                                        [&](const editor::probes::ProbeState& s) { return s.name == c.state; });
        // The states are matched by text, so a renamed entry in the probe table fails here instead
        // of silently dropping its checks.
        ASSERT_NE(state, states.end());
        const XHost::Picture shot = x_->screenshot(x_->editor());
        ASSERT_EQ(shot.width, 800);
        ASSERT_EQ(shot.height, 560);
        const editor::probes::PixelReader read = [&shot](int x, int y) {
            const uint32_t p = shot.at(x, y);
            // Pixels are read as 0xRRGGBB: 0x102030 gives 16, 32 and 48. Red is shifted without a
            // mask, so this relies on the bits above it being zero.
            return editor::probes::Rgb{static_cast<int>(p >> 16), static_cast<int>((p >> 8) & 0xFF),
                                       static_cast<int>(p & 0xFF)};
        };
        for (const editor::probes::Probe& p : state->probes) {
            const std::string problem = editor::probes::check_probe(p, shot.width, shot.height, editor::design_height_expanded, read);
            EXPECT_TRUE(problem.empty()) << p.name << ": " << problem;
        }
    }
    gui_->destroy(plugin_);
}

// A size chosen in the context menu resizes the window and asks the host
// for it; choosing 100 % again goes back (and leaves the user's defaults as
// the other cases expect them).
TEST_F(ClapX11Test, ASizeChosenInTheContextMenuAsksTheHostToResize) {
    make_plugin();
    ASSERT_TRUE(x_->has_xtest());
    ASSERT_TRUE(open());
    ASSERT_TRUE(shown_at_reported_size());
    ASSERT_EQ(size(), std::make_pair(800, 560));
    for (const MenuSizeStep& step : menu_size_steps) {
        SCOPED_TRACE(step.row);
        // The count is taken before the choice, so the check below proves that one choice leads to
        // exactly one request, without clearing the list.
        const size_t requests = host_->resize_requests.size();
        // The editor gets its events only while the host's loop runs, so the helper is handed a
        // way to run it between its clicks.
        x_->choose_from_context_menu(x_->editor(), step.row, [this](int ms) { host_->loop.run(ms); });
        ASSERT_EQ(host_->resize_requests.size(), requests + 1);
        EXPECT_EQ(host_->resize_requests.back(),
                  std::make_pair(static_cast<uint32_t>(step.size.first), static_cast<uint32_t>(step.size.second)));
        EXPECT_EQ(size(), step.size);
        EXPECT_TRUE(shown_at_reported_size());
    }
    gui_->destroy(plugin_);
}

// The ways Linux hosts take the editor's window: each shows it at its size
// and it answers the mouse; where the host speaks XEmbed, the keyboard
// follows the host's focus.
TEST_F(ClapX11Test, EveryWayAHostTakesTheWindowShowsAWorkingEditor) {
    using Delivery = xembed_test::Embedder::Delivery;
    // One plug-in instance goes through every kind of host; only the X side is replaced, so a
    // state left over from one embedding would show up in the next.
    make_plugin();
    ASSERT_TRUE(x_->has_xtest());
    const auto run = [this](int ms) { host_->loop.run(ms); };
    for (const HostKind kind : host_kinds) {
        SCOPED_TRACE(name_of(kind));
        x_ = std::make_unique<XHost>(kind);
        // The host's own X connection is served from the same loop as the editor, so the embedding
        // side can answer while the editor is being run.
        host_->loop.watch_host(ConnectionNumber(x_->display()), [this] { x_->serve(); });
        // Starts the count afresh for each kind, which is why the checks below expect exactly one
        // and then two requests.
        host_->resize_requests.clear();
        ASSERT_TRUE(open());
        const std::string quits = x_->after_open();
        ASSERT_TRUE(quits.empty()) << "the host quits: " << quits;
        if (kind == HostKind::reparents_later) {
            host_->loop.run(100);
            // Until the host takes it in, the window must not yet be a child of the host's;
            // otherwise the case would not test late reparenting.
            ASSERT_TRUE(x_->children().empty());
            const std::string gives_up = x_->take_in();
            ASSERT_TRUE(gives_up.empty()) << gives_up;
        }
        ASSERT_TRUE(shown_at_reported_size());
        const Window editor = x_->editor();
        if (speaks_xembed(kind)) {
            // The mapped flag is polled, since the editor may need a few turns of the loop to set
            // it.
            EXPECT_TRUE(host_->loop.run(500, [&] { return x_->embedder()->read_info(editor).mapped(); }))
                << "from the first turn of the host's loop the window asks to be mapped";
        }

        x_->choose_from_context_menu(editor, 2, run);
        ASSERT_EQ(host_->resize_requests.size(), 1u);
        // The second row is 115 %: 800 x 1.15 = 920 and 560 x 1.15 = 644.
        EXPECT_EQ(host_->resize_requests.back(), std::make_pair(920u, 644u));
        if (speaks_xembed(kind)) {
            xembed_test::Embedder& host_side = *x_->embedder();
            x_->move_to(x_->parent(), 1890, 1170);  // away from the editor and its grabbed keys
            host_side.forward_key(XK_Tab, 0, Delivery::to_creator);
            run(60);
            EXPECT_TRUE(host_side.received.empty()) << "without the focus the keys are not the editor's";
            // From here the host counts the editor as focused, so the same Tab that went
            // unanswered above must get an answer below.
            host_side.send(xembed_test::focus_in, xembed_test::focus_first);
            run(60);
            // This time the menu is opened from the keyboard, so its rows are found from the
            // keyboard anchor and not from a click position. Row 1 goes back to 100 %.
            host_side.forward_key(XK_Menu, 0, Delivery::by_event_mask);
            run(120);
            x_->click_menu_row(editor, keyboard_menu_anchor, 1, run);
            host_side.forward_key(XK_Tab, 0, Delivery::to_creator);
            run(60);
            // Comparing the whole list also rules out extra messages: the one reply since the
            // editor opened is the request to move the focus on.
            EXPECT_EQ(host_side.received, std::vector<long>{xembed_test::focus_next});
        } else {
            x_->choose_from_context_menu(editor, 1, run);
        }
        ASSERT_EQ(host_->resize_requests.size(), 2u);
        EXPECT_EQ(host_->resize_requests.back(), std::make_pair(800u, 560u));
        EXPECT_TRUE(shown_at_reported_size());
        gui_->destroy(plugin_);
        // The descriptor belongs to the XHost that the next round replaces, so the loop lets go of
        // it first.
        host_->loop.watch_host(-1, {});
    }
}

TEST_F(ClapX11Test, AHostWithoutTimerOrDescriptorSupportIsRefused) {
    struct Case {
        const char* what;
        // These are copied to the host's switches of the same meaning; accept_fd plays a part only
        // where descriptors are offered at all.
        bool timers, fds, accept_fd;
        bool created;  // gui.create's answer; set_parent refuses in any case
    };
    const Case cases[] = {
        {"neither", false, false, true, false},
        {"no timers", false, true, true, false},
        {"no descriptors", true, false, true, false},
        {"descriptor refused", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replacing the host is possible because no plug-in is alive at this point: each round
        // ends by destroying its own. The switches are set before make_plugin, so they already
        // hold if init asks for the extensions.
        host_ = std::make_unique<X11ClapHost>();
        host_->offer_timers = c.timers;
        host_->offer_fds = c.fds;
        host_->accept_fd = c.accept_fd;
        make_plugin();
        // The API query is answered yes even here; the refusal comes from the calls after it.
        EXPECT_TRUE(gui_->is_api_supported(plugin_, CLAP_WINDOW_API_X11, false));
        // A missing extension shows as soon as create asks for it. A host that offers descriptor
        // support but refuses the descriptor is found out only on registering, so there create
        // succeeds and set_parent fails.
        EXPECT_EQ(gui_->create(plugin_, CLAP_WINDOW_API_X11, false), c.created);
        clap_window_t w{};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = x_->parent();
        EXPECT_FALSE(gui_->set_parent(plugin_, &w));
        host_->loop.run(50);
        EXPECT_TRUE(x_->children().empty()) << "no window left in the host's";
        EXPECT_EQ(host_->loop.fd_count(), 0u);
        EXPECT_EQ(host_->loop.timer_count(), 0u);
        gui_->destroy(plugin_);
        plugin_->destroy(plugin_);
        // Keeps TearDown, which destroys a plug-in that is not null, from destroying this one a
        // second time.
        plugin_ = nullptr;
    }
}

TEST_F(ClapX11Test, AHostThatDestroysItsWindowFirstDoesNotBringThePluginDown) {
    make_plugin();
    ASSERT_TRUE(open());
    ASSERT_TRUE(shown_at_reported_size());
    // In X, destroying a window destroys its children too, so the editor's window disappears
    // without any gui call from the host.
    x_->destroy_parent();
    // The editor learns on its own connection; ticks and events go on.
    host_->loop.run(200);
    // Uses the editor after its window is gone: the call must still succeed, and the loop then
    // runs whatever it set off.
    ASSERT_TRUE(gui_->set_scale(plugin_, 1.5));
    host_->loop.run(50);
    gui_->destroy(plugin_);
    EXPECT_EQ(host_->loop.fd_count(), 0u);
    EXPECT_EQ(host_->loop.timer_count(), 0u);
    // And the next window opens in a new parent.
    x_ = std::make_unique<XHost>();
    ASSERT_TRUE(open());
    EXPECT_TRUE(shown_at_reported_size());
    gui_->destroy(plugin_);
}

}  // namespace
}  // namespace zive::gui_test
