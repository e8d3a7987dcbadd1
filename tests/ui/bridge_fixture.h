// One bridge context over a parameter set whose settings folder is the
// test's own, and the snapshot record the native editor would own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "analysis/scope.h"
#include "native_editor.h"
#include "persist/settings_files.h"
#include "recording_gui.h"
#include "shell/mode_switch.h"
#include "shell/pedal_params.h"
#include "temp_folder.h"
#include "ui/bridge_context.h"

namespace zive::test {

// Separate from gtest's fixture so that a parameterised test can build one with its own
// LatencyChange; BridgeFixture takes the default.
struct BridgeRig {
    explicit BridgeRig(fw::LatencyChange latency_change = fw::LatencyChange::needs_restart)
        : modes(std::make_shared<shell::ModeSwitch>(latency_change)) {}

    persist::SettingsFolder settings() const { return folder.path() / "vorlix"; }

    void act(uint32_t kind, uint32_t index, float value) {
        ui::bridge_callbacks().action(context.get(), kind, index, value);
    }
    void snapshot(int32_t want_analysis) {
        // snap persists between calls, so a field the callback leaves alone keeps its earlier
        // value. Tests plant values in it to see what was written.
        ui::bridge_callbacks().snapshot(context.get(), &snap, want_analysis);
    }
    persist::UiPersistData record() const { return params->ui_state(); }
    template <typename Change>
    void change_record(Change&& change) {
        params->update_ui_state(change);
    }

    // The order matters. Members are built from top to bottom, so the folder exists before
    // settings() is called for params, and context follows everything it is given. Destruction
    // runs backwards, which removes the folder after its users are gone.
    TempFolder folder;
    std::shared_ptr<shell::PedalParams> params = std::make_shared<shell::PedalParams>(settings());
    std::shared_ptr<shell::ModeSwitch> modes;
    std::shared_ptr<AnalysisShared> analysis = std::make_shared<AnalysisShared>();
    RecordingGui gui;
    std::shared_ptr<ui::EditorShared> shared = std::make_shared<ui::EditorShared>();
    std::unique_ptr<ui::EditorBridgeContext> context =
        std::make_unique<ui::EditorBridgeContext>(params, modes, analysis, gui, shared, 0);
    EditorSnapshot snap{};
};

class BridgeFixture : public ::testing::Test, public BridgeRig {};

}  // namespace zive::test
