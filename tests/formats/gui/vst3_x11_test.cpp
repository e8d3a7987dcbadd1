// The product's editor through IPlugView in an X11 window, ticked and fed by
// the run loop of the host's plug-in frame, under a virtual X server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../vst3_harness.h"
#include "gui_harness.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "x11_gui_harness.h"

using namespace Steinberg;

namespace zive::gui_test {
namespace {

using FUnknownPrivate::iidEqual;
using harness::ComponentHandler;
using Edit = harness::HandlerEdit;

// The host's plug-in frame; with a run loop unless a case takes it away.
class Frame final : public IPlugFrame, public Linux::IRunLoop {
public:
    // Cleared, the frame answers kNoInterface for IRunLoop and the editor has nothing to register
    // its descriptor or timer with.
    bool offer_run_loop = true;
    // Cleared, registerTimer() refuses while registerEventHandler() still accepts, so an editor
    // that registered its descriptor first has to take it back.
    bool accept_timer = true;
    RunLoop loop;
    int resizes = 0;
    ViewRect last_resize{};

    // Each base has its own FUnknown part, so the cast before storing into the void pointer picks
    // the right one. FUnknown is answered through IPlugFrame, which gives one pointer for the
    // object's identity.
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override {
        *obj = nullptr;
        if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, IPlugFrame_iid))
            *obj = static_cast<IPlugFrame*>(this);
        else if (offer_run_loop && iidEqual(query_iid, Linux::IRunLoop_iid))
            *obj = static_cast<Linux::IRunLoop*>(this);
        else
            return kNoInterface;
        return kResultOk;
    }
    // The fixture owns the frame as a plain member, so release() must not delete it and the counts
    // are constants.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    // Calls onSize() before returning, so the view has been told its new size when its own request
    // comes back. A null view or rect still counts as a request but answers kInvalidArgument.
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override {
        ++resizes;
        if (rect) last_resize = *rect;
        return view && rect ? view->onSize(rect) : kInvalidArgument;
    }

    // Unregistering passes only the handler, so the map keeps the descriptor that goes with it. A
    // handler already in the map is refused, which keeps that pairing one to one.
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
        if (!handler || fd < 0 || handlers_.count(handler)) return kInvalidArgument;
        handlers_[handler] = fd;
        loop.add_fd(fd, [handler, fd] { handler->onFDIsSet(fd); });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
        auto it = handlers_.find(handler);
        if (it == handlers_.end()) return kInvalidArgument;
        loop.remove_fd(it->second);
        handlers_.erase(it);
        return kResultOk;
    }
    // Keeps the loop's timer id under the handler, since unregisterTimer() gets no id. The first
    // call comes one full period after registration.
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
        if (!accept_timer || !handler || timers_.count(handler)) return kResultFalse;
        timers_[handler] = loop.add_timer(static_cast<uint32_t>(ms), [handler] { handler->onTimer(); });
        return kResultOk;
    }
    // May be called from inside onTimer(): the loop runs a copy of the callback and looks up each
    // due id again before calling it.
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
        auto it = timers_.find(handler);
        if (it == timers_.end()) return kInvalidArgument;
        loop.remove_timer(it->second);
        timers_.erase(it);
        return kResultOk;
    }

private:
    std::map<Linux::IEventHandler*, int> handlers_;
    std::map<Linux::ITimerHandler*, uint32_t> timers_;
};

// Drives one plug-in instance per case through the order a host uses: create, initialize, open a
// view on the frame, close it, terminate. Cases call open() and close() themselves, and the editor
// makes progress only while frame_.loop runs.
class Vst3X11Test : public ::testing::Test {
protected:
    // The factory is shared by the whole suite. If the module does not load, factory_ stays null
    // and the check in SetUp() fails each case.
    static void SetUpTestSuite() {
        const harness::Vst3Module& module = harness::vst3_module(ZIVE_TEST_PRODUCT_MODULE);
        ASSERT_TRUE(module.module.loaded());
        factory_ = module.factory;
    }

    void SetUp() override {
        ASSERT_NE(factory_, nullptr);
        x_ = std::make_unique<XHost>();
        PClassInfo info{};
        ASSERT_EQ(factory_->getClassInfo(0, &info), kResultOk);
        void* obj = nullptr;
        ASSERT_EQ(factory_->createInstance(info.cid, Vst::IComponent_iid, &obj), kResultOk);
        component_ = static_cast<Vst::IComponent*>(obj);
        ASSERT_EQ(component_->initialize(nullptr), kResultOk);
        // The controller is queried from the component, so both are one object: it is initialized
        // and terminated once, through component_. The query adds a reference, which TearDown()
        // gives back separately.
        ASSERT_EQ(component_->queryInterface(Vst::IEditController_iid, &obj), kResultOk);
        controller_ = static_cast<Vst::IEditController*>(obj);
        ASSERT_EQ(controller_->setComponentHandler(&handler_), kResultOk);
    }
    // Runs after a failed ASSERT too, in a case or in SetUp(), hence the null checks. The view
    // goes first because it came from the controller, and the loop is checked last, when nothing
    // may still be registered.
    void TearDown() override {
        if (view_) close();
        if (controller_) controller_->release();
        if (component_) {
            component_->terminate();
            component_->release();
        }
        EXPECT_EQ(frame_.loop.fd_count(), 0u);
        EXPECT_EQ(frame_.loop.timer_count(), 0u);
    }

    // The frame and the scale are set before attached(), which needs the run loop and the size to
    // make its window. After a refused attach view_ is still set, so the caller must still call
    // close().
    tresult open(double scale = 1.0) {
        view_ = controller_->createView(Vst::ViewType::kEditor);
        if (!view_) return kResultFalse;
        EXPECT_EQ(view_->setFrame(&frame_), kResultOk);
        void* obj = nullptr;
        if (view_->queryInterface(IPlugViewContentScaleSupport_iid, &obj) == kResultOk) {
            scaling_ = static_cast<IPlugViewContentScaleSupport*>(obj);
            scaling_->setContentScaleFactor(static_cast<float>(scale));
        }
        // An X window id is a number, not an address; it is widened to pointer size and travels in
        // the void pointer.
        return view_->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(x_->plugin_window())),
                               kPlatformTypeX11EmbedWindowID);
    }
    // removed() comes while the frame is still set, so the editor can unregister from its run
    // loop. The scaling interface holds its own reference, released before the view's.
    void close() {
        view_->removed();
        view_->setFrame(nullptr);
        if (scaling_) scaling_->release();
        scaling_ = nullptr;
        view_->release();
        view_ = nullptr;
    }
    std::pair<int, int> size() const {
        ViewRect rect;
        EXPECT_EQ(view_->getSize(&rect), kResultOk);
        return {rect.getWidth(), rect.getHeight()};
    }
    // Serves the loop until the window is viewable at the size getSize() reports, or 3 seconds
    // pass. Without exactly one child in the host's window, editor() gives 0 and the geometry is
    // not viewable, so the wait goes on.
    bool shown_at_reported_size() {
        return frame_.loop.run(3000, [this] {
            const XHost::Geometry g = x_->geometry(x_->editor());
            return g.viewable && std::make_pair(g.width, g.height) == size();
        });
    }

    static inline IPluginFactory* factory_ = nullptr;
    // A pointer, because some cases replace the host while the plug-in instance lives on.
    std::unique_ptr<XHost> x_;
    Frame frame_;
    ComponentHandler handler_;
    Vst::IComponent* component_ = nullptr;
    Vst::IEditController* controller_ = nullptr;
    IPlugView* view_ = nullptr;
    IPlugViewContentScaleSupport* scaling_ = nullptr;
};

TEST_F(Vst3X11Test, AttachesShowsScalesAndIsRemovedOnTheFramesRunLoop) {
    ASSERT_EQ(open(), kResultOk);
    EXPECT_EQ(frame_.loop.fd_count(), 1u);
    ASSERT_EQ(frame_.loop.timer_count(), 1u);
    EXPECT_EQ(frame_.loop.periods().back(), 15u);
    const auto [w, h] = size();
    EXPECT_EQ(w, 800);
    // The height depends on whether the scope is collapsed, so both are accepted and h is carried
    // into the scaled check.
    EXPECT_TRUE(h == 560 || h == 408) << h;
    ASSERT_TRUE(shown_at_reported_size());

    ASSERT_NE(scaling_, nullptr);
    ASSERT_EQ(scaling_->setContentScaleFactor(1.5f), kResultTrue);
    // A height of 560 becomes 840 and 408 becomes 612; the width goes from 800 to 1200.
    EXPECT_EQ(size(), std::make_pair(1200, static_cast<int>(std::lround(h * 1.5))));
    EXPECT_TRUE(shown_at_reported_size()) << "the window follows the host's scale";

    // Called directly so the loop and the window tree can be checked while the view still exists.
    // close() then calls removed() a second time, which the view has to bear.
    EXPECT_EQ(view_->removed(), kResultOk);
    EXPECT_EQ(frame_.loop.fd_count(), 0u);
    EXPECT_EQ(frame_.loop.timer_count(), 0u);
    EXPECT_TRUE(x_->children().empty());
    close();
}

TEST_F(Vst3X11Test, TwentyAttachRemoveCyclesLeaveNothingBehind) {
    // One cycle runs before the baseline is taken, so descriptors opened once and kept for the
    // process do not count as a leak.
    ASSERT_EQ(open(), kResultOk);
    ASSERT_TRUE(shown_at_reported_size());
    close();
    const int descriptors = open_descriptors();
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(open(), kResultOk) << cycle;
        ASSERT_TRUE(shown_at_reported_size()) << cycle;
        close();
        ASSERT_EQ(frame_.loop.fd_count(), 0u) << cycle;
        ASSERT_EQ(frame_.loop.timer_count(), 0u) << cycle;
        ASSERT_TRUE(x_->children().empty()) << cycle;
    }
    // The count includes the directory entries and the descriptor used for listing, but equally on
    // both sides. One connection left per cycle would show as 20 more.
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(Vst3X11Test, DraggingTheDistortionKnobReachesTheHostAsOneEdit) {
    ASSERT_TRUE(x_->has_xtest());
    Vst::ParameterInfo info{};
    ASSERT_EQ(controller_->getParameterInfo(0, info), kResultOk);
    const double start_value = controller_->getParamNormalized(info.id);

    ASSERT_EQ(open(), kResultOk);
    ASSERT_TRUE(shown_at_reported_size());
    const Window editor = x_->editor();
    const XHost::Geometry g = x_->geometry(editor);
    int kx = 0, ky = 0;
    // The knob is placed from the window's proportions, so the drag works with the scope open or
    // collapsed.
    XHost::distortion_knob(g, kx, ky);
    x_->move_to(editor, kx, ky);
    // The loop is served between inputs so the editor handles the move before the press arrives.
    frame_.loop.run(60);
    x_->button(1, true);
    frame_.loop.run(60);
    // Window pixels per design unit: 800 / 1100 is about 0.727.
    const double px = static_cast<double>(g.width) / 1100.0;
    for (int i = 1; i <= 11; ++i) {
        // Each offset is taken from the start point, so rounding does not add up. The steps go
        // from 3 pixels up to 32, which is 44 design units.
        x_->move_to(editor, kx, ky - static_cast<int>(std::lround(4.0 * i * px)));
        frame_.loop.run(25);
    }
    x_->button(1, false);
    frame_.loop.run(150);

    const std::vector<Edit>& edits = handler_.edits;
    // Stops here on an empty list, before front() and back() are read.
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().kind, Edit::begin);
    EXPECT_EQ(edits.back().kind, Edit::end);
    double last = start_value;
    int performs = 0;
    for (size_t i = 0; i < edits.size(); ++i) {
        EXPECT_EQ(edits[i].id, info.id) << i;
        // The first and last entries were checked above as begin and end; everything between must
        // be a perform, so a second begin would fail.
        if (i == 0 || i + 1 == edits.size()) continue;
        ASSERT_EQ(edits[i].kind, Edit::perform) << i;
        EXPECT_GE(edits[i].value, last) << "values only rise while dragging up";
        last = edits[i].value;
        ++performs;
    }
    EXPECT_GE(performs, 2);
    // The 44 units are expected to add 0.2, capped at the top of the range; the tolerance covers
    // rounding to whole pixels.
    EXPECT_NEAR(last, std::min(1.0, start_value + 0.2), 0.02);
    EXPECT_DOUBLE_EQ(controller_->getParamNormalized(info.id), last);
}

TEST_F(Vst3X11Test, ASizeChosenInTheContextMenuAsksTheFrameToResize) {
    ASSERT_TRUE(x_->has_xtest());
    ASSERT_EQ(open(), kResultOk);
    ASSERT_TRUE(shown_at_reported_size());
    // The steps count on starting at 100 % with the scope open; a collapsed editor would give
    // other heights.
    ASSERT_EQ(size(), std::make_pair(800, 560));
    for (const MenuSizeStep& step : menu_size_steps) {
        SCOPED_TRACE(step.row);
        const int resizes = frame_.resizes;
        x_->choose_from_context_menu(x_->editor(), step.row, [this](int ms) { frame_.loop.run(ms); });
        // Exactly one request per choice: resizeView() calls onSize() back, and that must not lead
        // to another request.
        ASSERT_EQ(frame_.resizes, resizes + 1);
        EXPECT_EQ(std::make_pair(static_cast<int>(frame_.last_resize.getWidth()),
                                 static_cast<int>(frame_.last_resize.getHeight())),
                  step.size);
        EXPECT_EQ(size(), step.size);
        EXPECT_TRUE(shown_at_reported_size());
    }
}

// The ways Linux hosts take the editor's window once attached() returns:
// each shows it at its size and it answers the mouse; where the host speaks
// XEmbed, the keyboard follows the host's focus.
TEST_F(Vst3X11Test, EveryWayAHostTakesTheWindowShowsAWorkingEditor) {
    using Delivery = xembed_test::Embedder::Delivery;
    ASSERT_TRUE(x_->has_xtest());
    const auto run = [this](int ms) { frame_.loop.run(ms); };
    const auto last_resize = [this] {
        return std::make_pair(static_cast<int>(frame_.last_resize.getWidth()),
                              static_cast<int>(frame_.last_resize.getHeight()));
    };
    for (const HostKind kind : host_kinds) {
        SCOPED_TRACE(name_of(kind));
        // The previous view is closed by now, so no editor window is lost with the old host.
        x_ = std::make_unique<XHost>(kind);
        // The callback reads x_ when it runs, so the watch has to be dropped before the next kind
        // replaces the host and closes this connection.
        frame_.loop.watch_host(ConnectionNumber(x_->display()), [this] { x_->serve(); });
        const int resizes = frame_.resizes;
        ASSERT_EQ(open(), kResultOk);
        // No turn of the loop has run since attached(), so whatever this host reads must already
        // be on the window.
        const std::string quits = x_->after_open();
        ASSERT_TRUE(quits.empty()) << "the host quits: " << quits;
        if (kind == HostKind::reparents_later) {
            frame_.loop.run(100);
            // The editor sits in the holding window until take_in() moves it, and only then can
            // editor() find it under the parent.
            ASSERT_TRUE(x_->children().empty());
            const std::string gives_up = x_->take_in();
            ASSERT_TRUE(gives_up.empty()) << gives_up;
        }
        ASSERT_TRUE(shown_at_reported_size());
        const Window editor = x_->editor();
        if (speaks_xembed(kind)) {
            EXPECT_TRUE(frame_.loop.run(500, [&] { return x_->embedder()->read_info(editor).mapped(); }))
                << "from the first turn of the host's loop the window asks to be mapped";
        }

        // Row 2 is 115 %: 800 by 560 becomes 920 by 644.
        x_->choose_from_context_menu(editor, 2, run);
        ASSERT_EQ(frame_.resizes, resizes + 1);
        EXPECT_EQ(last_resize(), std::make_pair(920, 644));
        if (speaks_xembed(kind)) {
            xembed_test::Embedder& host_side = *x_->embedder();
            x_->move_to(x_->parent(), 1890, 1170);  // away from the editor and its grabbed keys
            host_side.forward_key(XK_Tab, 0, Delivery::to_creator);
            run(60);
            EXPECT_TRUE(host_side.received.empty()) << "without the focus the keys are not the editor's";
            host_side.send(xembed_test::focus_in, xembed_test::focus_first);
            run(60);
            // The Menu key opens the menu at its own anchor, not at the pointer, so the row
            // clicked next is worked out from keyboard_menu_anchor.
            host_side.forward_key(XK_Menu, 0, Delivery::by_event_mask);
            run(120);
            x_->click_menu_row(editor, keyboard_menu_anchor, 1, run);
            host_side.forward_key(XK_Tab, 0, Delivery::to_creator);
            run(60);
            // The whole list is compared: the one Tab sent with the focus must yield a single
            // request to move on, and nothing else may have been sent before it.
            EXPECT_EQ(host_side.received, std::vector<long>{xembed_test::focus_next});
        } else {
            x_->choose_from_context_menu(editor, 1, run);
        }
        // Both branches end on row 1, so the next kind starts from 800 by 560 again.
        ASSERT_EQ(frame_.resizes, resizes + 2);
        EXPECT_EQ(last_resize(), std::make_pair(800, 560));
        EXPECT_TRUE(shown_at_reported_size());
        close();
        frame_.loop.watch_host(-1, {});
    }
}

TEST_F(Vst3X11Test, AFrameWithoutARunLoopIsRefused) {
    struct Case {
        const char* what;
        bool run_loop, timer;
    };
    // The first case fails when the run loop is asked for, the second only after it was granted,
    // when there may be something to undo.
    const Case cases[] = {{"no run loop", false, true}, {"timer refused", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame_.offer_run_loop = c.run_loop;
        frame_.accept_timer = c.timer;
        EXPECT_EQ(open(), kResultFalse);
        // Gives anything left registered a chance to run before the checks.
        frame_.loop.run(50);
        EXPECT_TRUE(x_->children().empty()) << "no window left in the host's";
        EXPECT_EQ(frame_.loop.fd_count(), 0u);
        EXPECT_EQ(frame_.loop.timer_count(), 0u);
        // A refused view still holds its references and its frame, so it is closed like an
        // attached one.
        close();
    }
    // A host that can serve the window gets it.
    frame_.offer_run_loop = true;
    frame_.accept_timer = true;
    ASSERT_EQ(open(), kResultOk);
    EXPECT_TRUE(shown_at_reported_size());
}

TEST_F(Vst3X11Test, AHostThatDestroysItsWindowFirstDoesNotBringThePluginDown) {
    ASSERT_EQ(open(), kResultOk);
    ASSERT_TRUE(shown_at_reported_size());
    // The server destroys child windows with their parent, so the editor loses its window without
    // a call to removed(); the loop then lets it find out.
    x_->destroy_parent();
    frame_.loop.run(200);
    ASSERT_NE(scaling_, nullptr);
    // The view is still open to the host, so a scale change must be accepted even with no window
    // to resize.
    EXPECT_EQ(scaling_->setContentScaleFactor(1.5f), kResultTrue);
    frame_.loop.run(50);
    close();
    EXPECT_EQ(frame_.loop.fd_count(), 0u);
    EXPECT_EQ(frame_.loop.timer_count(), 0u);
    // The old host has no parent window left to offer. The same controller must be able to open a
    // second view in a new one.
    x_ = std::make_unique<XHost>();
    ASSERT_EQ(open(), kResultOk);
    EXPECT_TRUE(shown_at_reported_size());
}

}  // namespace
}  // namespace zive::gui_test
