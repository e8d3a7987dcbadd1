// The editor through IPlugView with a real Win32 parent window, against the
// module variant's stand-in native editor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../vst3_harness.h"
#include "gui_harness.h"
#include "native_editor.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

using namespace Steinberg;

namespace zive::gui_test {
namespace {

using FUnknownPrivate::iidEqual;

using harness::ComponentHandler;
using Edit = harness::HandlerEdit;

// Stands for the host's side of a view resize: it notes each request and changes nothing. It lives
// on a test's stack, so the fixed reference counts below never delete it, and a test has to take
// it off the view before it goes out of scope.
class PlugFrame final : public IPlugFrame {
public:
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override {
        if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, IPlugFrame_iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override {
        // A null rectangle is recorded as -1 by -1, which no real request can be mistaken for. The
        // frame accepts without calling the view's onSize.
        requests.push_back({view, rect ? rect->getWidth() : -1, rect ? rect->getHeight() : -1});
        return kResultTrue;
    }

    struct Request {
        IPlugView* view;
        int32 width, height;
    };
    std::vector<Request> requests;
};

std::pair<int32, int32> view_size(IPlugView* view) {
    ViewRect rect;
    EXPECT_EQ(view->getSize(&rect), kResultOk);
    return {rect.getWidth(), rect.getHeight()};
}

class Vst3GuiTest : public ::testing::Test {
protected:
    // The module and the parent window are shared by the whole suite. Each test still builds its
    // own component, controller and view in SetUp.
    static void SetUpTestSuite() {
        module_ = &harness::vst3_module(ZIVE_TEST_PROBE_MODULE);
        ASSERT_TRUE(module_->module.loaded());
        factory_ = module_->factory;
        ASSERT_NE(factory_, nullptr);
        window_ = new HostWindow();
        ASSERT_NE(window_->hwnd(), nullptr);
    }
    static void TearDownTestSuite() {
        delete window_;
        window_ = nullptr;
    }

    void SetUp() override {
        // Checked again because the suite's setup may have stopped early and left the factory
        // null.
        ASSERT_NE(factory_, nullptr);
        probe_ = std::make_unique<Probe>(module_->module);
        ASSERT_TRUE(probe_->available());
        probe_->reset();
        // Unlike the other counts, live is the number of editors open now, so this catches a
        // window that an earlier test left behind.
        ASSERT_EQ(probe_->state().live, 0);
        PClassInfo info{};
        ASSERT_EQ(factory_->getClassInfo(0, &info), kResultOk);
        void* obj = nullptr;
        ASSERT_EQ(factory_->createInstance(info.cid, Vst::IComponent_iid, &obj), kResultOk);
        component_ = static_cast<Vst::IComponent*>(obj);
        ASSERT_EQ(component_->initialize(&host_app_), kResultOk);
        ASSERT_EQ(component_->queryInterface(Vst::IEditController_iid, &obj), kResultOk);
        controller_ = static_cast<Vst::IEditController*>(obj);
        ASSERT_EQ(controller_->setComponentHandler(&handler_), kResultOk);
    }
    void TearDown() override {
        // The view may still be attached here. Releasing it must then close its window, which the
        // live check at the end confirms for every test that got as far as a probe. A test that
        // releases the view itself has to null view_, or it would be released twice.
        if (view_) view_->release();
        if (controller_) {
            controller_->setComponentHandler(nullptr);
            controller_->release();
        }
        if (component_) {
            component_->terminate();
            component_->release();
        }
        if (probe_) {
            EXPECT_EQ(probe_->state().live, 0);
        }
    }

    IPlugView* create_view() {
        // The reference is kept in view_ for TearDown to release, so a test that wants another
        // view must release the first one and null view_ before calling this again.
        view_ = controller_->createView(Vst::ViewType::kEditor);
        return view_;
    }
    bool attach(IPlugView* view) { return view->attached(window_->hwnd(), kPlatformTypeHWND) == kResultOk; }
    IPlugViewContentScaleSupport* scale_support(IPlugView* view) {
        void* obj = nullptr;
        if (view->queryInterface(IPlugViewContentScaleSupport_iid, &obj) != kResultOk) return nullptr;
        auto* support = static_cast<IPlugViewContentScaleSupport*>(obj);
        // The query added a reference that is given back at once. The caller gets a borrowed
        // pointer that must not be released and is good only as long as the view.
        support->release();  // the view keeps it alive
        return support;
    }
    // The window's actions name a parameter by index while the handler's edits carry its id, so
    // tests translate through this.
    Vst::ParamID param_id(uint32_t index) {
        Vst::ParameterInfo info{};
        EXPECT_EQ(controller_->getParameterInfo(static_cast<int32>(index), info), kResultOk);
        return info.id;
    }

    static inline harness::Vst3Module* module_ = nullptr;
    static inline IPluginFactory* factory_ = nullptr;
    static inline HostWindow* window_ = nullptr;

    harness::HostApplication host_app_{u"gui harness"};
    ComponentHandler handler_;
    std::unique_ptr<Probe> probe_;
    Vst::IComponent* component_ = nullptr;
    Vst::IEditController* controller_ = nullptr;
    IPlugView* view_ = nullptr;
};

TEST_F(Vst3GuiTest, OnlyTheEditorViewIsOffered) {
    // View names are matched exactly: "Editor" with a capital is not the SDK's "editor", and must
    // be refused like an empty or unknown name.
    for (const char* name : {"Editor", "", "other"}) {
        IPlugView* other = controller_->createView(name);
        EXPECT_EQ(other, nullptr) << name;
        if (other) other->release();
    }
    EXPECT_EQ(controller_->createView(nullptr), nullptr);
    ASSERT_NE(create_view(), nullptr);
    EXPECT_EQ(probe_->state().created, 0u) << "a view opens no window before it is attached";
}

TEST_F(Vst3GuiTest, OnlyHwndParentsAreSupported) {
    IPlugView* view = create_view();
    ASSERT_NE(view, nullptr);
    struct Case {
        FIDString type;
        tresult expected;
    };
    const Case cases[] = {
        {kPlatformTypeHWND, kResultTrue},         {kPlatformTypeHIView, kResultFalse},
        {kPlatformTypeNSView, kResultFalse},      {kPlatformTypeUIView, kResultFalse},
        {kPlatformTypeX11EmbedWindowID, kResultFalse}, {"hwnd", kResultFalse},
        {"", kResultFalse},                      {nullptr, kResultFalse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "(null)");
        EXPECT_EQ(view->isPlatformTypeSupported(c.type), c.expected);
        // A real window is passed with each unsupported type, so the type alone can be the reason
        // for refusal. The null type is left out of the attach attempt. The check after the loop
        // turns this round, with a supported type and a null window.
        if (c.expected != kResultTrue && c.type) {
            EXPECT_NE(view->attached(window_->hwnd(), c.type), kResultOk);
        }
    }
    EXPECT_NE(view->attached(nullptr, kPlatformTypeHWND), kResultOk);
    EXPECT_EQ(probe_->state().created, 0u);
}

TEST_F(Vst3GuiTest, ViewHasDesignSizeAndCannotBeDragged) {
    IPlugView* view = create_view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view_size(view), std::make_pair(800, 560));
    EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
    EXPECT_EQ(view->canResize(), kResultFalse);
    // The proposal is too wide and too low at once, so both sides have to be corrected. The call
    // still returns true, because the view answers by rewriting the rectangle to the one size it
    // accepts.
    ViewRect proposal(0, 0, 1000, 300);
    EXPECT_EQ(view->checkSizeConstraint(&proposal), kResultTrue);
    EXPECT_EQ(proposal.getWidth(), 800);
    EXPECT_EQ(proposal.getHeight(), 560);
}

TEST_F(Vst3GuiTest, ContentScaleFactorsAreCheckedAndApplied) {
    IPlugView* view = create_view();
    ASSERT_NE(view, nullptr);
    IPlugViewContentScaleSupport* support = scale_support(view);
    ASSERT_NE(support, nullptr);
    struct Case {
        float factor;
        tresult expected;
        std::pair<int32, int32> size_after;
    };
    // NaN is worth its own case because every ordered comparison with it is false, so a plain test
    // for "zero or less" would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The order matters: each refused factor must leave the size set by the 1.5 before it, 800 x
    // 1.5 = 1200 by 560 x 1.5 = 840. The last accepted factor, 2.0, is the one the window must
    // open with after the loop.
    const Case cases[] = {
        {1.5f, kResultTrue, {1200, 840}}, {0.0f, kResultFalse, {1200, 840}},
        {-1.0f, kResultFalse, {1200, 840}}, {nan, kResultFalse, {1200, 840}},
        {inf, kResultFalse, {1200, 840}}, {-inf, kResultFalse, {1200, 840}},
        {1.25f, kResultTrue, {1000, 700}}, {2.0f, kResultTrue, {1600, 1120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        EXPECT_EQ(support->setContentScaleFactor(c.factor), c.expected);
        EXPECT_EQ(view_size(view), c.size_after);
    }
    EXPECT_EQ(probe_->state().notices, 0u) << "no window is open to notify";
    ASSERT_TRUE(attach(view));
    EXPECT_FLOAT_EQ(probe_->state().host_scale, 2.0f) << "the window opens at the last accepted factor";
}

TEST_F(Vst3GuiTest, AttachedCreatesTheEditorAndRemovedDestroysIt) {
    IPlugView* view = create_view();
    ASSERT_NE(view, nullptr);
    PlugFrame frame;
    EXPECT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_TRUE(attach(view));
    ProbeState s = probe_->state();
    EXPECT_EQ(s.created, 1u);
    EXPECT_EQ(s.live, 1);
    EXPECT_EQ(s.parent, window_->id());
    // The editor is created in unscaled design units, with the host's factor passed beside them
    // and not multiplied in.
    EXPECT_EQ(s.width, 800u);
    EXPECT_EQ(s.height, 560u);
    EXPECT_FLOAT_EQ(s.host_scale, 1.0f);
    EXPECT_EQ(s.snapshots_at_create, 1u);
    PClassInfo2 info{};
    void* obj = nullptr;
    ASSERT_EQ(factory_->queryInterface(IPluginFactory2_iid, &obj), kResultOk);
    ASSERT_EQ(static_cast<IPluginFactory2*>(obj)->getClassInfo2(0, &info), kResultOk);
    EXPECT_STREQ(s.version, info.version) << "the creation snapshot went through the shell";

    EXPECT_NE(view->attached(window_->hwnd(), kPlatformTypeHWND), kResultOk) << "already attached";
    EXPECT_EQ(probe_->state().created, 1u);

    // A scale change while open reaches the window.
    ASSERT_EQ(scale_support(view)->setContentScaleFactor(1.5f), kResultTrue);
    s = probe_->state();
    EXPECT_EQ(s.notices, 1u);
    // The notice keeps the design size and gives the new factor separately. The 1200 by 840 pixels
    // that follow from 1.5 are not sent.
    EXPECT_EQ(s.notice_width, 800u);
    EXPECT_EQ(s.notice_height, 560u);
    EXPECT_FLOAT_EQ(s.notice_scale, 1.5f);
    EXPECT_EQ(s.notice_to_newest, 1);

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(probe_->state().destroyed, 1u);
    EXPECT_EQ(probe_->state().live, 0);
    // A host may call removed twice. The call still succeeds, but the destroyed count must stay at
    // one.
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(probe_->state().destroyed, 1u) << "a second removed destroys nothing";
    // The frame is a local of this test, so the view has to let go of it before the test returns.
    EXPECT_EQ(view->setFrame(nullptr), kResultOk);
    view_->release();
    view_ = nullptr;
    EXPECT_EQ(probe_->state().destroyed, 1u) << "releasing a removed view destroys nothing more";
    EXPECT_EQ(probe_->state().created, 1u);
}

TEST_F(Vst3GuiTest, ViewReleasedWhileAttachedClosesTheWindowOnce) {
    IPlugView* view = create_view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(attach(view));
    // No call to removed comes first: dropping the last host reference has to close the window by
    // itself, and only once.
    view_->release();
    view_ = nullptr;
    EXPECT_EQ(probe_->state().destroyed, 1u);
    EXPECT_EQ(probe_->state().live, 0);
}

TEST_F(Vst3GuiTest, ViewOutlivingTheControllerReferenceStaysUsable) {
    IPlugView* view = create_view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(attach(view));
    // The host drops its own references first; the view holds the plug-in.
    controller_->setComponentHandler(nullptr);
    controller_->release();
    controller_ = nullptr;
    // The component is terminated while the window is still open, so the size query and removed
    // below run on a plug-in that only the view keeps alive. The nulled pointers stop TearDown
    // from releasing them again.
    component_->terminate();
    component_->release();
    component_ = nullptr;
    EXPECT_EQ(view_size(view), std::make_pair(800, 560));
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(probe_->state().destroyed, 1u);
}

TEST_F(Vst3GuiTest, TwentyAttachRemoveCyclesLeaveNothingBehind) {
    constexpr uint32_t cycles = 20;
    for (uint32_t i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        IPlugView* view = create_view();
        ASSERT_NE(view, nullptr);
        // The factor belongs to the view, and each cycle makes a new one, so it is set again
        // before every attach.
        ASSERT_EQ(scale_support(view)->setContentScaleFactor(1.25f), kResultTrue);
        ASSERT_TRUE(attach(view));
        EXPECT_EQ(probe_->state().live, 1);
        EXPECT_FLOAT_EQ(probe_->state().host_scale, 1.25f);
        EXPECT_EQ(view->removed(), kResultOk);
        view_->release();
        view_ = nullptr;
        EXPECT_EQ(probe_->state().live, 0);
    }
    // SetUp reset the counts, so both totals must equal the cycles exactly. The live check in each
    // cycle also shows that no two windows overlapped.
    EXPECT_EQ(probe_->state().created, cycles);
    EXPECT_EQ(probe_->state().destroyed, cycles);
}

// Gestures from the window reach the host's component handler.
TEST_F(Vst3GuiTest, WindowGesturesBecomeEditsOnTheComponentHandler) {
    // The window sends plain values and the host is told normalized ones, clamped to 0..1. Gain
    // maps as (dB + 12) / 36: 6 dB gives 18 / 36 = 0.5, 30 dB gives 42 / 36 and is held at 1, and
    // -20 dB gives -8 / 36 and is held at 0.
    struct Case {
        uint32_t index;
        float value;        // as the window sends it
        double normalized;  // what the host is told
    };
    const Case cases[] = {
        {EDITOR_PARAM_DISTORTION, 0.7f, 0.7},
        {EDITOR_PARAM_VOLUME, 1.5f, 1.0},
        {EDITOR_PARAM_INPUT_GAIN, 6.0f, 0.5},  // -12..+24 dB
        {EDITOR_PARAM_INPUT_GAIN, 30.0f, 1.0},
        {EDITOR_PARAM_INPUT_GAIN, -20.0f, 0.0},
        {EDITOR_PARAM_BYPASS, 1.0f, 1.0},
    };
    IPlugView* view = create_view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(attach(view));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "param " << c.index << " value " << c.value);
        const Vst::ParamID id = param_id(c.index);
        // Edits pile up over the loop, so the list is emptied to make the indices below refer to
        // this case alone.
        handler_.edits.clear();
        ASSERT_TRUE(probe_->act(EDITOR_ACTION_BEGIN_GESTURE, c.index));
        ASSERT_TRUE(probe_->act(EDITOR_ACTION_SET_PARAMETER, c.index, c.value));
        ASSERT_TRUE(probe_->act(EDITOR_ACTION_END_GESTURE, c.index));
        // Exactly three edits, in this order and for one id: a host groups everything between
        // begin and end into a single change, so a missing or extra call would break its undo or
        // automation recording.
        ASSERT_EQ(handler_.edits.size(), 3u);
        const Edit::Kind kinds[] = {Edit::begin, Edit::perform, Edit::end};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(handler_.edits[i].kind, kinds[i]) << i;
            EXPECT_EQ(handler_.edits[i].id, id) << i;
        }
        // The tolerance allows for the value having travelled as a float. The controller must hold
        // the same clamped value that the host was told.
        EXPECT_NEAR(handler_.edits[1].value, c.normalized, 1e-4);
        EXPECT_NEAR(controller_->getParamNormalized(id), c.normalized, 1e-4);
    }
}

TEST_F(Vst3GuiTest, GestureLeftOpenIsEndedWhenTheViewIsRemoved) {
    IPlugView* view = create_view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(attach(view));
    const Vst::ParamID id = param_id(EDITOR_PARAM_DRY_WET);
    ASSERT_TRUE(probe_->act(EDITOR_ACTION_BEGIN_GESTURE, EDITOR_PARAM_DRY_WET));
    ASSERT_TRUE(probe_->act(EDITOR_ACTION_SET_PARAMETER, EDITOR_PARAM_DRY_WET, 0.4f));
    // Cleared after the begin and the change, so the list holds only what removed causes: the one
    // end that closes the gesture. Without that end the host would go on treating the parameter as
    // held.
    handler_.edits.clear();
    EXPECT_EQ(view->removed(), kResultOk);
    ASSERT_EQ(handler_.edits.size(), 1u);
    EXPECT_EQ(handler_.edits[0].kind, Edit::end);
    EXPECT_EQ(handler_.edits[0].id, id);
}

TEST_F(Vst3GuiTest, ResizeRequestFromTheWindowGoesToThePlugFrame) {
    IPlugView* view = create_view();
    ASSERT_NE(view, nullptr);
    PlugFrame frame;
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(scale_support(view)->setContentScaleFactor(1.5f), kResultTrue);
    ASSERT_TRUE(attach(view));
    // The user's own scale multiplies with the host's. 800 x 560 at 1.3 is 1040 x 728 units, and
    // at the host's 1.5 that becomes 1560 x 1092 pixels.
    ASSERT_TRUE(probe_->act(EDITOR_ACTION_UI_SCALE, 0, 1.3f));
    ASSERT_TRUE(probe_->act(EDITOR_ACTION_REQUEST_RESIZE, 0));
    ASSERT_EQ(frame.requests.size(), 1u);
    EXPECT_EQ(frame.requests[0].view, view);
    EXPECT_EQ(frame.requests[0].width, 1560);  // 1040 x 728 units at 1.5
    EXPECT_EQ(frame.requests[0].height, 1092);
    // The view reports the new size although the frame above never called onSize.
    EXPECT_EQ(view_size(view), std::make_pair(1560, 1092));
    EXPECT_EQ(view->removed(), kResultOk);
    // TearDown releases the view only after this test's frame is gone, so the view must not keep a
    // pointer to it.
    view->setFrame(nullptr);
}

}  // namespace
}  // namespace zive::gui_test
