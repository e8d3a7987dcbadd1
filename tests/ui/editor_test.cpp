// The editor bridge over the stand-in native editor: window size, the host
// scale, opening, closing and the failure path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/scope.h"
#include "native_editor_double.h"
#include "persist/settings_files.h"
#include "product/descriptor.h"
#include "recording_gui.h"
#include "shell/mode_switch.h"
#include "shell/pedal_params.h"
#include "temp_folder.h"
#include "ui/editor_bridge.h"
#include "framework/log.h"

namespace zive::test {
namespace {

struct LogLine {
    fw::LogLevel level;
    std::string target;
    std::string message;
};
// Kept at file scope because the sink is a plain function and cannot reach a fixture. The fixture
// constructor empties it, so each test counts only its own lines.
std::vector<LogLine> log_lines;

// Copies both views into strings, so a stored line stays readable after the caller's text is gone.
void recording_sink(fw::LogLevel level, std::string_view target, std::string_view message) noexcept {
    log_lines.push_back({level, std::string(target), std::string(message)});
}

// Any non-null value stands for the host's window; the double never
// dereferences it.
void* const host_hwnd = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234));
const fw::ParentWindow host_window{fw::WindowKind::win32, host_hwnd};

// Members are built in declaration order: folder comes before params, whose initialiser calls
// settings(), and editor comes after everything it is built from. All of them exist before the
// constructor body installs the recording sink.
class EditorTest : public ::testing::Test {
protected:
    EditorTest() {
        reset_native_log();
        log_lines.clear();
        previous_sink_ = fw::set_log_sink(recording_sink);
    }
    ~EditorTest() override {
        // Goes first so that a window still open can send its teardown calls while the recording
        // sink and the other members are in place.
        editor.reset();
        fw::set_log_sink(previous_sink_);
        reset_native_log();
    }
    persist::SettingsFolder settings() const { return folder.path() / "vorlix"; }
    // The editor shares params, so its next size query reflects the change without a further call.
    void set_record(float ui_scale, bool collapsed) {
        params->update_ui_state([&](persist::UiPersistData& r) {
            r.ui_scale = ui_scale;
            r.scope_collapsed = collapsed;
        });
    }
    // Needs a created window that is not yet destroyed: the log keeps the pointers of destroyed
    // editors, whose objects the double has deleted.
    NativeEditor& last_native() { return *native_log().created.back(); }

    TempFolder folder;
    std::shared_ptr<shell::PedalParams> params = std::make_shared<shell::PedalParams>(settings());
    std::shared_ptr<AnalysisShared> analysis = std::make_shared<AnalysisShared>();
    RecordingGui gui;
    std::shared_ptr<shell::ModeSwitch> modes =
        std::make_shared<shell::ModeSwitch>(fw::LatencyChange::needs_restart);
    std::unique_ptr<ui::EditorBridge> editor =
        std::make_unique<ui::EditorBridge>(params, modes, analysis, gui);

private:
    fw::LogSink previous_sink_ = nullptr;
};

// The cases pin a scale held between 0.85 and 1.3 over a base of 800 by 560, or 800 by 408 when
// collapsed, rounded to the nearest pixel. For example, -3.0 is raised to 0.85, and 408 * 0.85 =
// 346.8 gives 347. NaN falls back to 1.0, while infinity is held to 1.3.
TEST_F(EditorTest, SizeFollowsUiScaleAndCollapse) {
    const struct {
        float ui_scale;
        bool collapsed;
        uint32_t width, height;
    } cases[] = {
        {1.0f, false, 800, 560},  {1.0f, true, 800, 408},   {2.0f, false, 1040, 728},
        {2.0f, true, 1040, 530},  {1.3f, false, 1040, 728}, {0.5f, false, 680, 476},
        {0.85f, true, 680, 347},  {1.1f, false, 880, 616},  {std::nanf(""), false, 800, 560},
        {-3.0f, true, 680, 347},  {std::numeric_limits<float>::infinity(), false, 1040, 728},
    };
    for (const auto& c : cases) {
        set_record(c.ui_scale, c.collapsed);
        EXPECT_EQ(editor->unscaled_size(), (fw::ViewSize{c.width, c.height}))
            << c.ui_scale << (c.collapsed ? " collapsed" : "");
        EXPECT_EQ(editor->size(), (fw::ViewSize{c.width, c.height})) << "host scale 1";
    }
    // No window is open here, yet the factor already counts: 2.0 is held to 1.3, giving 1040 by
    // 728, and times 1.5 that is 1560 by 1092. unscaled_size() leaves the factor out.
    ASSERT_TRUE(editor->set_scale_factor(1.5));
    set_record(2.0f, false);
    EXPECT_EQ(editor->size(), (fw::ViewSize{1560, 1092})) << "physical pixels";
    EXPECT_EQ(editor->unscaled_size(), (fw::ViewSize{1040, 728}));
    EXPECT_FALSE(editor->can_resize());
}

TEST_F(EditorTest, OpenCreatesTheWindowWithSizeScaleAndBothCallbacks) {
    set_record(2.0f, true);
    persist::write_default_preset_in(settings(), 2);
    ASSERT_TRUE(editor->open(host_window));
    ASSERT_EQ(native_log().created.size(), 1u);
    NativeEditor& native = last_native();
    EXPECT_EQ(native.parent, host_hwnd);
    EXPECT_EQ(native.width, 1040u);
    // 408 * 1.3 = 530.4, so the collapsed window opens 530 high.
    EXPECT_EQ(native.height, 530u);
    EXPECT_EQ(native.host_scale, 1.0f);
    // The double hands this pointer back with each callback, which is how an action or snapshot
    // request finds its bridge state.
    EXPECT_EQ(native.user_data, editor->context());
    EXPECT_TRUE(editor->window_open());
    // The snapshot at creation has already filled the record.
    EXPECT_EQ(std::string_view(native.snapshot.version), descriptor::version);
    // The about panel's addresses and names come from the product's configuration.
    EXPECT_EQ(std::string_view(native.snapshot.about_web_address), descriptor::maker_web_address);
    EXPECT_EQ(std::string_view(native.snapshot.about_product_url), descriptor::about_product_url);
    EXPECT_EQ(std::string_view(native.snapshot.about_first_credit_url), descriptor::about_first_credit_url);
    EXPECT_EQ(std::string_view(native.snapshot.about_second_credit_url), descriptor::about_second_credit_url);
    EXPECT_EQ(std::string_view(native.snapshot.about_second_credit_name), descriptor::second_credit_name);
    // The record was given 2.0; the snapshot carries the limited value.
    EXPECT_FLOAT_EQ(native.snapshot.ui_scale, 1.3f);
    EXPECT_EQ(native.snapshot.default_preset_index, 2u) << "read when the window opens";

    // Index 0 switches the collapse off. user_action takes a fresh snapshot after the action, so
    // the flag can be read at once, and the height goes from 530 back to 728.
    user_action(native, EDITOR_ACTION_SCOPE_COLLAPSED, 0, 0.0f);
    EXPECT_EQ(native.snapshot.flags & EDITOR_FLAG_SCOPE_COLLAPSED, 0u);
    EXPECT_EQ(editor->unscaled_size(), (fw::ViewSize{1040, 728}));
    // A tick passes 1 to the snapshot callback where user_action passes 0, so both forms have run
    // before the log is checked.
    timer_tick(native);
    EXPECT_TRUE(log_lines.empty());
}

// A factor is usable only if it is finite and above zero once held as a 32-bit float. The window
// is opened first so that a factor passed on by mistake would show up as a scale notice.
TEST_F(EditorTest, RefusedScaleFactorsChangeNothing) {
    ASSERT_TRUE(editor->open(host_window));
    const double refused[] = {0.0,
                              -0.0,
                              -1.0,
                              -1e-9,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              1e300,    // beyond a 32-bit float
                              1e-300};  // vanishes in a 32-bit float
    for (const double factor : refused) {
        EXPECT_FALSE(editor->set_scale_factor(factor)) << factor;
        EXPECT_EQ(editor->host_scale(), 1.0f) << factor;
    }
    EXPECT_TRUE(native_log().scale_notices.empty());
}

TEST_F(EditorTest, ScaleBeforeAnyWindowIsOnlyStoredForTheNextOne) {
    EXPECT_TRUE(editor->set_scale_factor(1.25));
    EXPECT_TRUE(native_log().scale_notices.empty());
    EXPECT_TRUE(native_log().created.empty());
    ASSERT_TRUE(editor->open(host_window));
    // Width and factor travel separately. If the bridge multiplied them as well, the width would
    // be 1000 (800 * 1.25) and the window would be scaled twice.
    EXPECT_EQ(last_native().host_scale, 1.25f);
    EXPECT_EQ(last_native().width, 800u) << "the native editor applies the host scale itself";
}

TEST_F(EditorTest, ScaleWhileOpenIsPassedOnWithTheCurrentSize) {
    set_record(1.3f, true);
    ASSERT_TRUE(editor->open(host_window));
    ASSERT_TRUE(editor->set_scale_factor(2.0));
    ASSERT_EQ(native_log().scale_notices.size(), 1u);
    const ScaleNotice& n = native_log().scale_notices[0];
    EXPECT_EQ(n.editor, &last_native());
    // The notice carries the size before host scaling, 1040 by 530, beside the factor 2.0, whereas
    // size() multiplies it out to 2080 by 1060.
    EXPECT_EQ(n.width, 1040u);
    EXPECT_EQ(n.height, 530u);
    EXPECT_EQ(n.host_scale, 2.0f);
    EXPECT_EQ(editor->size(), (fw::ViewSize{2080, 1060}));
}

TEST_F(EditorTest, CloseStopsScaleChangesBeforeTheWindowGoesAndKeepsTheContextForItsLastActions) {
    ASSERT_TRUE(editor->open(host_window));
    bool scale_accepted = false;
    // The double calls this from inside native_editor_destroy, before it logs and deletes the
    // object. The bridge's context must still be valid at that point, since both actions go
    // through it.
    native_log().on_destroy = [&](NativeEditor& closing) {
        // Teardown: a pending gesture is ended and the view settings saved.
        closing.callbacks.action(closing.user_data, EDITOR_ACTION_END_GESTURE, 2, 0.0f);
        closing.callbacks.action(closing.user_data, EDITOR_ACTION_SAVE_VIEW_DEFAULTS, 0, 0.0f);
        // Asked in the middle of closing: the factor is accepted, but no notice may reach the
        // window being torn down.
        scale_accepted = editor->set_scale_factor(1.5);
    };
    editor->close();
    EXPECT_EQ(native_log().destroyed.size(), 1u);
    EXPECT_EQ(live_native_editors(), 0);
    EXPECT_TRUE(scale_accepted);
    EXPECT_TRUE(native_log().scale_notices.empty()) << "the closing window hears of no scale change";
    // This event and the file below show that both teardown actions took effect, which needs the
    // context to be released only after the native window is destroyed.
    EXPECT_EQ(gui.events, (std::vector<GuiEvent>{{GuiEvent::end, 2, 0.0}}));
    EXPECT_TRUE(std::filesystem::exists(*settings() / "ui_defaults.json"));
    EXPECT_FALSE(editor->window_open());
    EXPECT_EQ(editor->context(), nullptr);

    // The hook captures scale_accepted by reference, so it must not stay installed beyond this
    // test body.
    native_log().on_destroy = nullptr;
    editor->close();  // a second close has nothing to do
    EXPECT_EQ(native_log().destroyed.size(), 1u);
    EXPECT_TRUE(editor->set_scale_factor(1.75));
    EXPECT_TRUE(native_log().scale_notices.empty());
}

TEST_F(EditorTest, ReopeningClosesTheOldWindowFirstAndDestructionClosesTheLast) {
    ASSERT_TRUE(editor->open(host_window));
    // Kept for comparison only, because reopening deletes the object it points to.
    NativeEditor* first = &last_native();
    ASSERT_TRUE(editor->open(host_window));
    ASSERT_EQ(native_log().created.size(), 2u);
    ASSERT_EQ(native_log().destroyed.size(), 1u);
    EXPECT_EQ(native_log().destroyed[0], first);
    // The count is noted on entry to each create, so 0 for the second one means the first window
    // was already gone by then.
    EXPECT_EQ(native_log().live_at_create, (std::vector<int>{0, 0})) << "never two windows at once";
    EXPECT_EQ(live_native_editors(), 1);
    ASSERT_TRUE(editor->set_scale_factor(1.5));
    EXPECT_EQ(native_log().scale_notices.back().editor, native_log().created[1]);
    editor.reset();
    EXPECT_EQ(live_native_editors(), 0);
}

TEST_F(EditorTest, FailedCreationLogsOnceAndLeavesAPlaceholder) {
    // The double clears this flag when it fires, so just the next creation fails.
    native_log().fail_next_create = true;
    EXPECT_FALSE(editor->open(host_window));
    EXPECT_FALSE(editor->window_open());
    EXPECT_TRUE(editor->has_placeholder());
    EXPECT_EQ(editor->context(), nullptr) << "the context is released";
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].level, fw::LogLevel::info);
    EXPECT_EQ(log_lines[0].target, "vorlix::ui::win");
    EXPECT_EQ(log_lines[0].message, "Could not create the native VORLIX child window");
    // With no native window the factor is still accepted, but there is nothing to notify.
    EXPECT_TRUE(editor->set_scale_factor(2.0));
    EXPECT_TRUE(native_log().scale_notices.empty());
    editor->close();
    EXPECT_TRUE(native_log().destroyed.empty());
}

// One parent has the wrong kind, the other the right kind with a null handle. Both end without a
// native window and, unlike a failed creation, without a log line.
TEST_F(EditorTest, AParentThatIsNoWin32WindowGetsAPlaceholder) {
    const fw::ParentWindow parents[] = {{fw::WindowKind::x11, nullptr, 0x1234},
                                        {fw::WindowKind::win32, nullptr, 0}};
    for (const fw::ParentWindow& parent : parents) {
        EXPECT_FALSE(editor->open(parent));
        EXPECT_TRUE(editor->has_placeholder());
    }
    EXPECT_TRUE(native_log().created.empty());
    EXPECT_TRUE(log_lines.empty());
}

// The fixture's own editor stays closed, so last_native() is the factory's window.
TEST_F(EditorTest, FactoryMakesAnEditorOverTheSharedState) {
    std::unique_ptr<fw::PluginView> made = ui::create_editor_bridge(params, modes, analysis, gui);
    ASSERT_NE(made, nullptr);
    // Set before open() so that the snapshot taken at creation already has to carry it.
    params->distortion.set(0.6f);
    ASSERT_TRUE(made->open(host_window));
    EXPECT_FLOAT_EQ(last_native().snapshot.distortion, 0.6f);
    // Preset 3 has to show up in the shared record and, through the snapshot that user_action
    // takes afterwards, on the native side too.
    user_action(last_native(), EDITOR_ACTION_APPLY_PRESET, 3, 0.0f);
    EXPECT_EQ(params->ui_state().selected_preset, "Heavy");
    EXPECT_EQ(last_native().snapshot.preset_index, 3u);
    made.reset();
    EXPECT_EQ(live_native_editors(), 0);
}

}  // namespace
}  // namespace zive::test
