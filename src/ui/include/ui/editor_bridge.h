// The editor bridge: the plug-in view the framework drives. It opens the
// native editor's window into the host's window, reports its size and
// takes the host's scale.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "analysis/scope.h"
#include "framework/context.h"
#include "framework/plugin_view.h"
#include "shell/mode_switch.h"
#include "shell/pedal_params.h"
#include "ui/bridge_context.h"
#include "ui/native_editor_link.h"

namespace zive::ui {

inline constexpr std::string_view log_target = "vorlix::ui::win";
inline constexpr std::string_view create_failed_message =
    "Could not create the native VORLIX child window";

// The native editor lives only in the kind of window the linked one opens
// in, and only where one is linked.
bool editor_bridge_opens_in(fw::WindowKind kind) noexcept;

// One open window, or a placeholder that owns nothing. Releasing it closes
// the window: the shared pointer is cleared first so that no scale change
// reaches it, then the native editor goes (and with it every callback),
// then the context.
class NativeEditorHandle {
public:
    NativeEditorHandle() = default;  // the placeholder
    NativeEditorHandle(const NativeEditorEntries& entries, std::shared_ptr<EditorShared> shared,
                       std::unique_ptr<EditorBridgeContext> context, NativeEditor* native) noexcept;
    NativeEditorHandle(NativeEditorHandle&& other) noexcept;
    NativeEditorHandle& operator=(NativeEditorHandle&& other) noexcept;
    ~NativeEditorHandle();

    bool is_placeholder() const noexcept { return native_ == nullptr; }
    const EditorBridgeContext* context() const noexcept { return context_.get(); }
    NativeEditor* native() const noexcept { return native_; }

private:
    void release() noexcept;

    const NativeEditorEntries* entries_ = nullptr;
    std::shared_ptr<EditorShared> shared_;
    std::unique_ptr<EditorBridgeContext> context_;
    NativeEditor* native_ = nullptr;
};

class EditorBridge final : public fw::PluginView, private fw::RunLoopHooks {
public:
    // [main-thread] The GUI context outlives the bridge.
    EditorBridge(std::shared_ptr<shell::PedalParams> params, std::shared_ptr<shell::ModeSwitch> modes,
                 std::shared_ptr<AnalysisShared> analysis, fw::GuiContext& gui);
    ~EditorBridge() override;

    // [main-thread] A window already open is closed first. A window of
    // another kind than the linked editor's, or a build without a native
    // editor, gets a placeholder and no window. False when no window opened.
    bool open(const fw::ParentWindow& parent) override;
    // [main-thread]
    void close() override;
    // [main-thread] Physical pixels: the unscaled size times the host scale.
    fw::ViewSize size() const override;
    // [thread-safe, !audio-thread] 800 x 560 (408 collapsed) times the UI scale.
    fw::ViewSize unscaled_size() const;
    // [main-thread] Refuses zero, negative, infinite and NaN factors.
    bool set_scale_factor(double factor) override;
    // The host cannot drag the size; the UI scale changes it.
    bool can_resize() const override { return false; }
    // [main-thread] This view itself where the linked editor runs on the
    // host's run loop (X11); null otherwise.
    fw::RunLoopHooks* run_loop_hooks() override;

    bool window_open() const noexcept { return handle_ && !handle_->is_placeholder(); }
    bool has_placeholder() const noexcept { return handle_ && handle_->is_placeholder(); }
    float host_scale() const;
    const EditorBridgeContext* context() const noexcept {
        return handle_ ? handle_->context() : nullptr;
    }

private:
    // fw::RunLoopHooks, forwarded to the open window; nothing without one.
    int fd() const override;
    uint32_t timer_period_ms() const override;
    void on_fd_ready() override;
    void on_timer() override;

    std::shared_ptr<shell::PedalParams> params_;
    std::shared_ptr<shell::ModeSwitch> modes_;
    std::shared_ptr<AnalysisShared> analysis_;
    fw::GuiContext& gui_;
    std::shared_ptr<EditorShared> shared_;
    std::optional<NativeEditorHandle> handle_;
};

// [main-thread] What PedalPlugin::create_view hands to the framework.
std::unique_ptr<fw::PluginView> create_editor_bridge(std::shared_ptr<shell::PedalParams> params,
                                                     std::shared_ptr<shell::ModeSwitch> modes,
                                                     std::shared_ptr<AnalysisShared> analysis,
                                                     fw::GuiContext& gui);

}  // namespace zive::ui
