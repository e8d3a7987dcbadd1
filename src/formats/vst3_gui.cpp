// The editor's view as VST3 hosts see it (IPlugView in the window the host
// hands over) and the editor's context: gestures through the component
// handler, resizes through the host's frame. A window without a thread of
// its own (X11) gets an event handler on its descriptor and a timer from the
// host's run loop, registered from here.
#include <cstring>

#include "adapter_common.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "vst3_plugin.h"

namespace zive::formats::vst3 {
namespace {

// Compared with the type string the host passes to isPlatformTypeSupported and attached.
const FIDString platform_view_type =
    platform_window_kind == fw::WindowKind::win32 ? kPlatformTypeHWND : kPlatformTypeX11EmbedWindowID;

}  // namespace

// One editor, from createView until the host's last release. The host normally calls setFrame,
// then attached, later removed; the window is open only between the last two, while the editor
// object lives as long as the view.
class Vst3View final : public IPlugView, public IPlugViewContentScaleSupport {
public:
    Vst3View(Vst3Plugin& owner, std::unique_ptr<fw::PluginView> editor) : owner_(owner), editor_(std::move(editor))
    {
        // The view holds a reference to the plug-in, so owner_ stays valid even if the host drops
        // the plug-in first. The back pointer view_ holds none, which avoids a cycle.
        owner_.addRef();
        owner_.view_ = this;
    }
    ~Vst3View()
    {
        // The run loop stops before the editor goes, since its callbacks use the editor's hooks.
        // The editor is destroyed here rather than with the members, while the plug-in that made
        // it is still held.
        try {
            stop_run_loop();
            editor_.reset();
        } catch (...) {
            log_caught(log_target, "~Vst3View");
        }
        // If a newer view has registered itself meanwhile, its pointer must stay.
        if (owner_.view_ == this)
            owner_.view_ = nullptr;
        // Has to come last: this may be the final reference, and owner_ may be gone afterwards.
        owner_.release();
    }

    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        *obj = nullptr;
        if (!query_iid)
            return kInvalidArgument;
        // The two bases are different subobjects, so each id needs its own cast. FUnknown goes
        // through IPlugView, so a host comparing identities gets the same pointer each time.
        if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, IPlugView_iid))
            *obj = static_cast<IPlugView*>(this);
        else if (iidEqual(query_iid, IPlugViewContentScaleSupport_iid))
            *obj = static_cast<IPlugViewContentScaleSupport*>(this);
        else
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return refs_.add(); }
    uint32 PLUGIN_API release() override { return refs_.release(this); }

    static bool type_supported(FIDString type) noexcept
    {
        return type && std::strcmp(type, platform_view_type) == 0;
    }

    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override
    {
        return type_supported(type) ? kResultTrue : kResultFalse;
    }

    // [main-thread]
    tresult PLUGIN_API attached(void* parent, FIDString type) override
    {
        // A second attach without a removed in between is refused, and the open window is left
        // alone.
        if (!parent || !type_supported(type) || open_)
            return kResultFalse;
        fw::ParentWindow window;
        window.kind = platform_window_kind;
        // On Windows the parent is a window handle; on X11 the pointer's value is itself the
        // window id and must not be dereferenced.
        if (window.kind == fw::WindowKind::win32)
            window.win32 = parent;
        else
            window.x11 = reinterpret_cast<uintptr_t>(parent);
        try {
            open_ = editor_->open(window);
            // Without a run loop an X11 editor would get no events or timer ticks, so the window
            // is closed again and the attach fails.
            if (open_ && !start_run_loop()) {
                fw::log_message(fw::LogLevel::info, log_target,
                                "The host offers no run loop for the editor's window: no editor");
                editor_->close();
                open_ = false;
            }
        } catch (...) {
            log_caught(log_target, "attached");
            stop_run_loop();
            open_ = false;
        }
        return open_ ? kResultOk : kResultFalse;
    }

    // [main-thread]
    tresult PLUGIN_API removed() override
    {
        try {
            // Stopped before the close, so that no descriptor or timer callback reaches a closed
            // window.
            stop_run_loop();
            if (open_)
                editor_->close();
        } catch (...) {
            log_caught(log_target, "removed");
        }
        // Cleared even when closing threw, so that the host can attach again.
        open_ = false;
        return kResultOk;
    }

    tresult PLUGIN_API onWheel(float) override { return kResultFalse; }
    tresult PLUGIN_API onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult PLUGIN_API onKeyUp(char16, int16, int16) override { return kResultFalse; }

    tresult PLUGIN_API getSize(ViewRect* rect) override
    {
        if (!rect)
            return kInvalidArgument;
        try {
            // The origin is 0, so right and bottom equal width and height: an 800 by 600 editor
            // gives (0, 0, 800, 600).
            const fw::ViewSize size = editor_->size();
            *rect = ViewRect(0, 0, static_cast<int32>(size.width), static_cast<int32>(size.height));
            return kResultOk;
        } catch (...) {
            log_caught(log_target, "getSize");
            return kResultFalse;
        }
    }

    // The new size is acknowledged but not passed on, because the editor sets its own size.
    tresult PLUGIN_API onSize(ViewRect* rect) override { return rect ? kResultOk : kInvalidArgument; }
    tresult PLUGIN_API onFocus(TBool) override { return kResultOk; }
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override
    {
        // Borrowed, without a reference: the host clears it by passing null. It should be set
        // before attached, which asks it for the run loop first.
        frame_ = frame;
        return kResultOk;
    }

    tresult PLUGIN_API canResize() override
    {
        try {
            return editor_->can_resize() ? kResultTrue : kResultFalse;
        } catch (...) {
            log_caught(log_target, "canResize");
            return kResultFalse;
        }
    }

    // The editor sizes itself from its scale; the host gets that size back.
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override
    {
        if (!rect)
            return kInvalidArgument;
        return getSize(rect) == kResultOk ? kResultTrue : kResultFalse;
    }

    tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override
    {
        try {
            return editor_->set_scale_factor(factor) ? kResultTrue : kResultFalse;
        } catch (...) {
            log_caught(log_target, "setContentScaleFactor");
            return kResultFalse;
        }
    }

    // Called from the editor through Vst3GuiContext. False when there is no frame yet or the host
    // declines, so the caller must be ready to keep its old size.
    bool request_resize(uint32_t width, uint32_t height) noexcept
    {
        if (!frame_)
            return false;
        ViewRect rect(0, 0, static_cast<int32>(width), static_cast<int32>(height));
        return frame_->resizeView(this, &rect) == kResultTrue;
    }

private:
    // [main-thread] The window's descriptor and timer on the run loop of the
    // frame (or else of the host's context); true when it needs none.
    bool start_run_loop() noexcept
    {
#ifdef _WIN32
        return true;
#else
        fw::RunLoopHooks* hooks = editor_->run_loop_hooks();
        // An editor without hooks needs nothing from the host, which counts as success.
        if (!hooks)
            return true;
        Linux::IRunLoop* loop = nullptr;
        void* obj = nullptr;
        if (frame_ && frame_->queryInterface(Linux::IRunLoop_iid, &obj) == kResultOk && obj)
            loop = static_cast<Linux::IRunLoop*>(obj);
        else
            loop = owner_.host_.run_loop();
        const bool started = loop && run_loop_.start(loop, *hooks);
        // Either source hands over a reference that is dropped here, whether or not the start
        // succeeded.
        if (loop)
            loop->release();
        return started;
#endif
    }
    void stop_run_loop() noexcept
    {
#ifndef _WIN32
        run_loop_.stop();
#endif
    }

    Vst3Plugin& owner_;
    std::unique_ptr<fw::PluginView> editor_;
#ifndef _WIN32
    EditorRunLoop run_loop_;
#endif
    IPlugFrame* frame_ = nullptr;
    bool open_ = false;
    RefCount refs_;
};

// Returns null for any view name but the editor's, before the plug-in exists, or when it has no
// view for this platform's window kind. Otherwise the caller owns the returned view's first
// reference.
IPlugView* PLUGIN_API Vst3Plugin::createView(FIDString name)
{
    if (!plugin_ || !name || std::strcmp(name, Vst::ViewType::kEditor) != 0)
        return nullptr;
    try {
        if (!plugin_->has_view(platform_window_kind))
            return nullptr;
        std::unique_ptr<fw::PluginView> editor = plugin_->create_view(gui_context_);
        if (!editor)
            return nullptr;
        return new Vst3View(*this, std::move(editor));
    } catch (...) {
        log_caught(log_target, "createView");
        return nullptr;
    }
}

// ---- the editor's context ------------------------------------------------------

void Vst3GuiContext::gesture_began(uint32_t param_index)
{
    // The editor counts parameters by index while the host knows them by id, so each call
    // translates. The host expects begin, any number of value changes, then end.
    owner_.host_.begin_edit(owner_.params_.id(param_index));
}

void Vst3GuiContext::value_set(uint32_t param_index, const fw::Param& param)
{
    // The host takes the normalized value, not the plain one.
    owner_.host_.perform_edit(owner_.params_.id(param_index), param.get_normalized());
}

void Vst3GuiContext::gesture_ended(uint32_t param_index)
{
    owner_.host_.end_edit(owner_.params_.id(param_index));
}

bool Vst3GuiContext::request_resize(uint32_t width, uint32_t height)
{
    // False while no view exists, since only a view has the frame to ask.
    return owner_.view_ && owner_.view_->request_resize(width, height);
}

}  // namespace zive::formats::vst3
