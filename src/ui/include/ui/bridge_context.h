// The shell's half of the editor seam: what the native editor's two
// callbacks do with the parameter set, the view record and the analysis.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "analysis/lumora.h"
#include "analysis/scope.h"
#include "framework/context.h"
#include "framework/plugin_view.h"
#include "native_editor.h"
#include "persist/ui_persist.h"
#include "shell/mode_switch.h"
#include "shell/pedal_params.h"

namespace zive::ui {

inline constexpr uint32_t design_width = 800;
inline constexpr uint32_t design_height = 560;
inline constexpr uint32_t design_height_collapsed = 408;

// Design size times the UI scale (limited to its range), each rounded and
// saturated to unsigned: what the native editor is created with.
fw::ViewSize unscaled_size_of(const persist::UiPersistData& record) noexcept;
// [thread-safe, !audio-thread] The same, read under the record's lock.
fw::ViewSize unscaled_size(shell::PedalParams& params);
// The window's size in physical pixels: the unscaled size times the host's
// scale factor, as the native editor sizes its window.
fw::ViewSize physical_size(fw::ViewSize unscaled, float host_scale) noexcept;

// Shared by every window of one editor object. The lock guards both fields;
// it is never held together with the view record's lock.
struct EditorShared {
    std::mutex mutex;
    NativeEditor* native = nullptr;  // the most recently opened window
    float host_scale = 1.0f;
};

// One per open window; the native editor's user data. Used only on the
// window's thread, so the callbacks never run concurrently with each other.
class EditorBridgeContext {
public:
    EditorBridgeContext(std::shared_ptr<shell::PedalParams> params,
                        std::shared_ptr<shell::ModeSwitch> modes,
                        std::shared_ptr<AnalysisShared> analysis, fw::GuiContext& gui,
                        std::shared_ptr<EditorShared> shared, uint32_t default_preset_index);
    EditorBridgeContext(const EditorBridgeContext&) = delete;
    EditorBridgeContext& operator=(const EditorBridgeContext&) = delete;

    // [main-thread] Fills the snapshot; analyses only when want_analysis is
    // non-zero and the view settings allow it.
    void snapshot(EditorSnapshot& out, int32_t want_analysis);
    // [main-thread] One EditorAction; unknown kinds and out-of-range indices
    // do nothing.
    void action(uint32_t kind, uint32_t index, float value);

    uint32_t default_preset_index() const noexcept { return default_preset_index_; }

private:
    void set_parameter(uint32_t index, float value);
    void apply_preset(uint32_t index);
    void set_default_preset(uint32_t index);
    void save_view_defaults();
    void request_resize();
    void set_zero_latency(bool on);

    std::shared_ptr<shell::PedalParams> params_;
    std::shared_ptr<shell::ModeSwitch> modes_;
    std::shared_ptr<AnalysisShared> analysis_;
    fw::GuiContext& gui_;
    std::shared_ptr<EditorShared> shared_;
    std::unique_ptr<LumoraAnalyzer> analyzer_;
    bool analyzer_borrowed_ = false;
    uint32_t default_preset_index_ = 0;
};

// The table handed to native_editor_create, with an EditorBridgeContext as
// the user data. Neither callback lets an exception through.
const EditorCallbacks& bridge_callbacks() noexcept;

}  // namespace zive::ui
