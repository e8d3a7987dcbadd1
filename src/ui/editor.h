// The editor object the framework drives: opens the native editor window
// into the host's window, reports its size and takes the host's scale.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "analysis/scope.h"
#include "framework/context.h"
#include "framework/editor.h"
#include "shell/pedal_params.h"
#include "ui/bridge.h"

namespace zive::ui {

inline constexpr std::string_view log_target = "vorlix::ui::win";
inline constexpr std::string_view create_failed_message =
    "Could not create the native VORLIX child window";

// The kind of window a host hands over; the native editor lives only in a
// Win32 window.
enum class ParentKind { win32, other };

struct ParentWindow {
    ParentKind kind = ParentKind::win32;
    void* handle = nullptr;
};

// One open window, or a placeholder that owns nothing. Releasing it closes
// the window: the shared pointer is cleared first so that no scale change
// reaches it, then the native editor goes (and with it every callback),
// then the context.
class NativeEditorHandle {
public:
    NativeEditorHandle() = default;  // the placeholder
    NativeEditorHandle(std::shared_ptr<EditorShared> shared,
                       std::unique_ptr<EditorBridgeContext> context, NativeEditor* native) noexcept;
    NativeEditorHandle(NativeEditorHandle&& other) noexcept;
    NativeEditorHandle& operator=(NativeEditorHandle&& other) noexcept;
    ~NativeEditorHandle();

    bool is_placeholder() const noexcept { return native_ == nullptr; }
    const EditorBridgeContext* context() const noexcept { return context_.get(); }

private:
    void release() noexcept;

    std::shared_ptr<EditorShared> shared_;
    std::unique_ptr<EditorBridgeContext> context_;
    NativeEditor* native_ = nullptr;
};

class PedalEditor final : public fw::Editor {
public:
    // [main-thread] The GUI context outlives the editor.
    PedalEditor(std::shared_ptr<shell::PedalParams> params, std::shared_ptr<AnalysisShared> analysis,
                fw::GuiContext& gui);
    ~PedalEditor() override;

    // [main-thread] parent is an HWND. A window already open is closed first.
    bool open(void* parent_native_window) override;
    // [main-thread] As open, for a parent of any kind: anything but a Win32
    // window gets a placeholder and no window. False when no window opened.
    bool open_window(ParentWindow parent);
    // [main-thread]
    void close() override;
    // [main-thread] Physical pixels: the unscaled size times the host scale.
    fw::EditorSize size() const override;
    // [thread-safe] 800 x 560 (408 collapsed) times the UI scale.
    fw::EditorSize unscaled_size() const;
    // [main-thread] Refuses zero, negative, infinite and NaN factors.
    bool set_scale_factor(double factor) override;
    // The host cannot drag the size; the UI scale changes it.
    bool can_resize() const override { return false; }

    bool window_open() const noexcept { return handle_ && !handle_->is_placeholder(); }
    bool has_placeholder() const noexcept { return handle_ && handle_->is_placeholder(); }
    float host_scale() const;
    const EditorBridgeContext* context() const noexcept {
        return handle_ ? handle_->context() : nullptr;
    }

private:
    std::shared_ptr<shell::PedalParams> params_;
    std::shared_ptr<AnalysisShared> analysis_;
    fw::GuiContext& gui_;
    std::shared_ptr<EditorShared> shared_;
    std::optional<NativeEditorHandle> handle_;
};

// [main-thread] What PedalPlugin::create_editor hands to the framework.
std::unique_ptr<fw::Editor> create_pedal_editor(std::shared_ptr<shell::PedalParams> params,
                                                std::shared_ptr<AnalysisShared> analysis,
                                                fw::GuiContext& gui);

}  // namespace zive::ui
