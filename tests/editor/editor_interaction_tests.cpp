// Event scripts against the editor model: what reaches the shell, in which
// order, and what the editor then shows.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace zive::editor::testing {
namespace {

// Plays lists of timed mouse, wheel and tick steps against an editor joined to a fake shell, and
// compares the recorded action calls with the expected ones. A row of script_cases passes through
// ScriptTest: setup changes the shell's state before the editor opens, run turns each step into a
// call, same_calls judges the log, and an optional check then looks at the model. The later tests
// drive the model directly for the display hold, destruction, snapshots, popups, hit testing and
// cursors. Time is what the step says, in milliseconds, so deadlines are tested exactly and
// without waiting.
struct Step {
    enum class Kind { move, press, double_click, release, right_release, wheel, tick, leave, keyboard_menu, cancel };
    Kind kind;
    Point at{};               // design units
    std::uint64_t time = 0;
    int delta = 0;            // wheel
    float screen_x = 0.0f;    // move and press; the grip reads it
    // Zero is a real expectation (nothing sent yet), so the value that means "not checked" has to
    // be negative.
    int actions_so_far = -1;  // when >= 0, the number of action calls after this step
};

// These builders fill Step in member order: kind, at, time, delta, screen_x. The 0 here only holds
// delta's place so that screen_x reaches its own member; a change to the order of Step's members
// has to be carried through to each builder.
Step move(float x, float y, std::uint64_t t, float screen_x = 0.0f) { return {Step::Kind::move, {x, y}, t, 0, screen_x}; }
Step press(float x, float y, std::uint64_t t, float screen_x = 0.0f) { return {Step::Kind::press, {x, y}, t, 0, screen_x}; }
Step double_click(float x, float y, std::uint64_t t) { return {Step::Kind::double_click, {x, y}, t}; }
Step release(float x, float y, std::uint64_t t) { return {Step::Kind::release, {x, y}, t}; }
Step right_release(float x, float y, std::uint64_t t) { return {Step::Kind::right_release, {x, y}, t}; }
Step wheel(float x, float y, int delta, std::uint64_t t) { return {Step::Kind::wheel, {x, y}, t, delta}; }
Step tick(std::uint64_t t) { return {Step::Kind::tick, {}, t}; }
// Takes the step by value and returns the changed copy, so it can wrap any builder in a list:
// expect_count(tick(1080), 3) means that three calls are in the log once that tick has run.
Step expect_count(Step s, int n) {
    s.actions_so_far = n;
    return s;
}

void run(Harness& h, const Step& s) {
    EditorModel& m = h.model();
    // Converted anew for each step, because an earlier step may have changed the client size or
    // the layout, as the grip scripts do. Steps without a position convert {0, 0} and ignore the
    // result.
    const Point c = h.client(s.at);
    switch (s.kind) {
    case Step::Kind::move: m.mouse_move(c, s.screen_x, s.time); break;
    case Step::Kind::press: m.left_press(c, s.screen_x, false, s.time); break;
    // The model learns of a double-click through the flag of a press, so a script that uses this
    // step still adds the release that follows it.
    case Step::Kind::double_click: m.left_press(c, s.screen_x, true, s.time); break;
    case Step::Kind::release: m.left_release(c, s.time); break;
    case Step::Kind::right_release: m.right_release(c, s.time); break;
    case Step::Kind::wheel: m.wheel(c, s.delta, s.time); break;
    // Time passes only through this step: a knob value that waits to be sent, or a gesture whose
    // end is due, goes out when a tick reaches it. A script without ticks therefore sees only what
    // the mouse calls send themselves.
    case Step::Kind::tick: h.editor->tick(s.time); break;
    case Step::Kind::leave: m.mouse_leave(); break;
    case Step::Kind::keyboard_menu: m.keyboard_context_menu(s.time); break;
    case Step::Kind::cancel: m.cancel_mode(s.time); break;
    }
}

std::string describe(const std::vector<ActionCall>& calls) {
    std::ostringstream out;
    for (const ActionCall& a : calls) out << '(' << a.kind << ',' << a.index << ',' << a.value << ") ";
    return out.str();
}

// Order and length count, kind and index must match exactly, and only the value has a tolerance.
// 1e-5 absorbs the rounding of products such as 0.87 * 1.15, yet is 1500 times smaller than the
// 0.015 of a wheel notch, so a wrong step still shows.
bool same_calls(const std::vector<ActionCall>& a, const std::vector<ActionCall>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].index != b[i].index || std::fabs(a[i].value - b[i].value) > 1e-5f) {
            return false;
        }
    }
    return true;
}

// Knob centres at design units that map to whole client pixels at 800 x 560
// (1.375 units per pixel), so that drags of whole pixels are exact.
constexpr float knob_y = 541.75f;     // 394 px; the knob centre is at 542.125
// The three centres are 113, 303 and 493 px: 113 * 1.375 = 155.375, 303 * 1.375 = 416.625 and 493
// * 1.375 = 677.875.
constexpr float distortion_x = 155.375f;
constexpr float filter_x = 416.625f;
constexpr float volume_x = 677.875f;
// A height inside row i of the preset list, 20 units below the row's top: 90 for row 0, 133.5 for
// row 1 and 177 for row 2.
constexpr float row_y(int i) { return 70.0f + 43.5f * static_cast<float>(i) + 20.0f; }

// A null setup or check is skipped. The expected calls are the complete log from the opened editor
// to the last step, so an extra call fails the case just as a lost one does.
struct ScriptCase {
    const char* name;
    std::function<void(FakeShell&)> setup;
    std::vector<Step> steps;
    std::vector<ActionCall> expected;
    std::function<void(Harness&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages in
// place of the object's raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

using A = ActionCall;

std::vector<ScriptCase> script_cases() {
    // Rates the rows rely on: a knob's whole range is 220 units, so 22 units up add 0.1; the input
    // box moves 0.15 dB per unit, so 80 units down give -12 dB; one wheel notch is 120 and moves a
    // knob by 0.015. In the calls, kind 0 opens a parameter's gesture, 1 sets its value and 2 ends
    // it, with the parameter as index.
    return {
        {"knob drag of 220 units from 0 reaches 1 and stays there",
         [](FakeShell& s) { s.state.distortion = 0.0f; },
         {press(distortion_x, knob_y, 1000), move(distortion_x, knob_y - 220.0f, 1010), tick(1015),
          move(distortion_x, knob_y - 330.0f, 1020), tick(1030), release(distortion_x, knob_y - 400.0f, 1040),
          tick(1200)},
         {A{0, 0, 0}, A{1, 0, 1.0f}, A{2, 0, 0}},
         [](Harness& h) {
             // The first 220 units already reach 1. The further 110 units leave the value at the
             // limit, so the tick at 1030 has nothing new to send and the log holds a single set.
             EXPECT_EQ(h.model().snapshot().distortion, 1.0f);
             EXPECT_FALSE(h.model().gesture_open(0));
         }},
        {"input box dragged 80 units down from 0 dB gives -12 dB",
         nullptr,
         {press(849.75f, 125.125f, 1000), move(849.75f, 205.125f, 1010), tick(1015), release(849.75f, 205.125f, 1020)},
         {A{0, 4, 0}, A{1, 4, -12.0f}, A{2, 4, 0}},
         [](Harness& h) { EXPECT_EQ(h.model().snapshot().input_gain_db, -12.0f); }},
        {"one wheel notch moves a knob by 0.015 and ends its gesture 80 ms later",
         nullptr,
         {wheel(distortion_x, knob_y, 120, 1000), expect_count(tick(1010), 2), expect_count(tick(1079), 2),
          expect_count(tick(1080), 3)},
         {A{0, 0, 0}, A{1, 0, 0.515f}, A{2, 0, 0}},
         nullptr},
        {"a wheel of 40 per message changes the knob on every third message",
         nullptr,
         {expect_count(wheel(distortion_x, knob_y, 40, 1000), 0), expect_count(tick(1005), 0),
          expect_count(wheel(distortion_x, knob_y, 40, 1010), 0), expect_count(tick(1015), 0),
          wheel(distortion_x, knob_y, 40, 1020), expect_count(tick(1025), 2),
          wheel(distortion_x, knob_y, 40, 1030), wheel(distortion_x, knob_y, 40, 1040),
          expect_count(tick(1045), 2), wheel(distortion_x, knob_y, 40, 1050), expect_count(tick(1055), 3)},
         {A{0, 0, 0}, A{1, 0, 0.515f}, A{1, 0, 0.53f}},
         nullptr},
        {"wheel on the time-zoom area: down multiplies by 0.87, up by 1.15, each saved",
         nullptr,
         {wheel(550, 250, -120, 1000), wheel(550, 250, 120, 1010)},
         {A{6, 0, 0.87f}, A{21, 0, 0}, A{6, 0, 0.87f * 1.15f}, A{21, 0, 0}},
         [](Harness& h) { EXPECT_NEAR(h.model().snapshot().time_zoom, 0.87f * 1.15f, 1e-6f); }},
        {"double-click on Volume sets 1 and ends the gesture 80 ms later",
         nullptr,
         {double_click(volume_x, knob_y, 1000), release(volume_x, knob_y, 1005), expect_count(tick(1079), 2),
          expect_count(tick(1080), 3)},
         {A{0, 2, 0}, A{1, 2, 1.0f}, A{2, 2, 0}},
         [](Harness& h) { EXPECT_EQ(h.model().snapshot().volume, 1.0f); }},
        {"a preset chosen while the Filter gesture is open ends that gesture first",
         nullptr,
         {wheel(filter_x, knob_y, 120, 1000), press(890, 37, 1010), release(890, 37, 1015), press(850, row_y(2), 1020),
          release(850, row_y(2), 1025), expect_count(tick(1099), 4), tick(1100), tick(1300)},
         {A{0, 1, 0}, A{1, 1, 0.515f}, A{2, 1, 0}, A{3, 2, 0}, A{2, 0, 0}, A{2, 1, 0}, A{2, 2, 0}, A{2, 3, 0}},
         [](Harness& h) {
             // Four calls are due by 1099: the Filter's begin, its value and its end, then the
             // preset. If the preset went first, the Filter's waiting 0.515 would land on top of
             // the value the preset brings. The four ends that follow are one for each knob the
             // preset moved.
             EXPECT_EQ(h.model().popup(), PopupState::none);
             EXPECT_EQ(h.model().snapshot().preset_index, 2u);
             EXPECT_EQ(h.model().snapshot().filter, FakeShell::preset_values[2][1]);
         }},
        {"the star column marks a preset as default and leaves the list open",
         nullptr,
         {press(890, 37, 1000), release(890, 37, 1005), press(975, row_y(1), 1010), release(975, row_y(1), 1015)},
         {A{4, 1, 0}},
         [](Harness& h) {
             // A click at x = 975 goes to the star and one at x = 850 in the same list picks the
             // preset; only the picking click closes the popup.
             EXPECT_EQ(h.model().popup(), PopupState::preset_list);
             EXPECT_EQ(h.model().snapshot().default_preset_index, 1u);
         }},
        {"with the preset list open a click on a knob only closes the list",
         nullptr,
         {press(890, 37, 1000), release(890, 37, 1005), press(distortion_x, knob_y, 1010),
          move(distortion_x, knob_y - 100.0f, 1012), release(distortion_x, knob_y - 100.0f, 1015), tick(1100)},
         {},
         [](Harness& h) {
             // The press that closes the list is used up by that, so the move of 100 units after
             // it has no knob to drag and the value stays at 0.5.
             EXPECT_EQ(h.model().popup(), PopupState::none);
             EXPECT_FALSE(h.model().gesture_open(0));
             EXPECT_EQ(h.model().snapshot().distortion, 0.5f);
         }},
        {"right-click while dragging the grip ends the drag, saves and opens the menu",
         nullptr,
         {press(1090, 765, 1000, 500.0f), move(1091, 765, 1010, 580.0f), right_release(1091, 765, 1020)},
         {A{11, 0, 1.1f}, A{22, 0, 0}, A{21, 0, 0}},
         [](Harness& h) {
             EXPECT_EQ(h.model().popup(), PopupState::context_menu);
             EXPECT_EQ(h.model().dragged_control(), ControlId::none);
             // The grip goes by screen_x, not by the client position: 580 - 500 = 80 pixels on a
             // width of 800 give 880 / 800 = 1.1, and the height follows as 560 * 1.1 = 616.
             EXPECT_EQ(h.model().client_width(), 880);
             EXPECT_EQ(h.model().client_height(), 616);
             EXPECT_FALSE(h.editor->mouse_captured());
         }},
        {"the grip dragged past 240 pixels stops at 1.3",
         nullptr,
         {press(1090, 765, 1000, 500.0f), move(1091, 765, 1010, 800.0f), release(1091, 765, 1020)},
         {A{11, 0, 1.375f}, A{22, 0, 0}, A{21, 0, 0}},
         [](Harness& h) {
             // 300 pixels ask for 1100 / 800 = 1.375, and that is the value in the action call.
             // The limit shows in the state read back: 1.3, hence 1040 x 728.
             EXPECT_EQ(h.model().snapshot().ui_scale, 1.3f);
             EXPECT_EQ(h.model().client_width(), 1040);
             EXPECT_EQ(h.model().client_height(), 728);
         }},
        {"the collapsed strip without waveform-when-collapsed is no control",
         [](FakeShell& s) { s.set_flag(EDITOR_FLAG_SCOPE_COLLAPSED, true); },
         {wheel(500, 130, -120, 1000), press(500, 130, 1010), release(500, 130, 1015), double_click(500, 130, 1020),
          release(500, 130, 1025), tick(1100)},
         {},
         [](Harness& h) { EXPECT_EQ(h.model().snapshot().time_zoom, 1.0f); }},
        {"the collapsed strip with waveform-when-collapsed zooms time",
         [](FakeShell& s) {
             s.set_flag(EDITOR_FLAG_SCOPE_COLLAPSED, true);
             s.set_flag(EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED, true);
         },
         {wheel(500, 130, -120, 1000)},
         {A{6, 0, 0.87f}, A{21, 0, 0}},
         nullptr},
        {"the bypass button is a one-shot set ended by the tick 80 ms later",
         nullptr,
         {press(1050, 37, 1000), release(1050, 37, 1005), expect_count(tick(1084), 2), tick(1085)},
         {A{0, 5, 0}, A{1, 5, 1.0f}, A{2, 5, 0}},
         [](Harness& h) { EXPECT_EQ(h.model().snapshot().bypass, 1.0f); }},
        {"a release on another control than the press is no click",
         nullptr,
         {press(1050, 37, 1000), release(890, 37, 1005), tick(1200)},
         {},
         [](Harness& h) { EXPECT_EQ(h.model().popup(), PopupState::none); }},
        {"the zero-latency switch toggles without saving",
         nullptr,
         {press(550, 744.625f, 1000), release(550, 744.625f, 1005)},
         {A{23, 0, 1.0f}},
         nullptr},
        {"the view title collapses the panel, resizes to 408 high and saves",
         nullptr,
         {press(60, 126, 1000), release(60, 126, 1005)},
         {A{10, 0, 1.0f}, A{22, 0, 0}, A{21, 0, 0}},
         [](Harness& h) {
             EXPECT_EQ(h.model().client_width(), 800);
             // The layout's height goes with the client's: 408 px at 1.375 units per pixel are 561
             // units, in place of the 770 of the open panel.
             EXPECT_EQ(h.model().client_height(), 408);
             EXPECT_EQ(h.model().layout().height, 561.0f);
         }},
        {"the context menu's 115% row resizes 800 x 560 to 920 x 644 and saves",
         nullptr,
         {right_release(500, 200, 1000), press(600, 200 + 37 + 80 + 20, 1010), release(600, 337, 1015)},
         {A{11, 0, 1.15f}, A{22, 0, 0}, A{21, 0, 0}},
         [](Harness& h) {
             EXPECT_EQ(h.model().popup(), PopupState::none);
             // The menu was opened at y = 200 and the press lands 137 units below that, on the
             // 115% row: 800 * 1.15 = 920 and 560 * 1.15 = 644.
             EXPECT_EQ(h.model().client_width(), 920);
             EXPECT_EQ(h.model().client_height(), 644);
         }},
        {"bar length dragged up by 20 units moves one step and saves on release",
         nullptr,
         {press(285, 346, 1000), move(285, 343, 1005), move(285, 326, 1010), release(285, 326, 1015)},
         {A{8, 0, 2.0f}, A{21, 0, 0}},
         [](Harness& h) { EXPECT_TRUE(h.model().snapshot().flags & EDITOR_FLAG_SYNC_BAR); }},
        {"a cancel while dragging a knob ends its gesture with the pending value",
         nullptr,
         {press(distortion_x, knob_y, 1000), move(distortion_x, knob_y - 22.0f, 1005), {Step::Kind::cancel, {}, 1010}},
         {A{0, 0, 0}, A{1, 0, 0.6f}, A{2, 0, 0}},
         [](Harness& h) { EXPECT_EQ(h.model().dragged_control(), ControlId::none); }},
    };
}

class ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTest, SendsTheExpectedActions) {
    const ScriptCase& c = GetParam();
    Harness h;
    // State has to be in place before open, since the editor reads the shell while it is being
    // created. A change made afterwards would reach the model only with a later snapshot.
    if (c.setup) c.setup(h.shell);
    h.open();
    ASSERT_NE(h.editor, nullptr);
    // Drops what opening the editor logged, so that the counts in the steps start at zero.
    h.shell.clear_log();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        run(h, c.steps[i]);
        if (c.steps[i].actions_so_far >= 0) {
            // The message prints the whole log so far, which shows which call came too early or
            // too late; the comparison at the end could not tell when a call was made.
            EXPECT_EQ(static_cast<int>(h.shell.actions.size()), c.steps[i].actions_so_far)
                << "after step " << i << ": " << describe(h.shell.actions);
        }
    }
    EXPECT_TRUE(same_calls(h.shell.actions, c.expected))
        << "got " << describe(h.shell.actions) << "\nwanted " << describe(c.expected);
    // Runs after the last step, so it sees the state the script leaves behind and not the states
    // in between.
    if (c.check) c.check(h);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTest, ::testing::ValuesIn(script_cases()),
                         [](const ::testing::TestParamInfo<ScriptCase>& p) {
                             std::string name;
                             for (const char* c = p.param.name; *c != 0; ++c) {
                                 // GoogleTest accepts only letters, digits and underscores in a
                                 // parameter's name, so "time-zoom" becomes "time_zoom". Two cases
                                 // that differ only in punctuation would get the same name, which
                                 // it refuses.
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
                             }
                             return name;
                         });

TEST(DisplayHold, AStaleHostValueWithin250MsDoesNotMakeTheKnobJump) {
    Harness h;
    h.open();
    h.shell.apply = false; // the host keeps reporting 0.5
    EditorModel& m = h.model();
    m.left_press(h.client({distortion_x, knob_y}), 0, false, 1000);
    m.mouse_move(h.client({distortion_x, knob_y - 44.0f}), 0, 1005);
    h.editor->tick(1010); // sends 0.7; the hold lasts until 1260
    m.left_release(h.client({distortion_x, knob_y - 44.0f}), 1020);
    // 44 of 220 units up from 0.5 make 0.7. The shell still reports 0.5, so this value can only
    // come from the hold.
    EXPECT_NEAR(m.snapshot().distortion, 0.7f, 1e-6f);
    for (std::uint64_t t : {1025u, 1100u, 1259u}) {
        h.editor->tick(t);
        EXPECT_NEAR(m.snapshot().distortion, 0.7f, 1e-6f) << "at " << t;
    }
    // The value went out at 1010 and 1010 + 250 = 1260, so 1259 is the last millisecond of the
    // hold and this tick already shows the host's value.
    h.editor->tick(1260);
    EXPECT_EQ(m.snapshot().distortion, 0.5f);
}

TEST(DisplayHold, AHostThatFollowsEndsTheHoldAtOnce) {
    Harness h;
    h.open();
    EditorModel& m = h.model();
    m.left_press(h.client({distortion_x, knob_y}), 0, false, 1000);
    m.mouse_move(h.client({distortion_x, knob_y - 44.0f}), 0, 1005);
    h.editor->tick(1010);
    m.left_release(h.client({distortion_x, knob_y - 44.0f}), 1020);
    // This tick reads back the 0.7 that the shell has taken over, and that agreement ends the
    // hold. The next value therefore shows at 1030, long before 1260.
    h.editor->tick(1025);
    // The host now reports a value of its own (automation): shown at once.
    h.shell.state.distortion = 0.2f;
    h.editor->tick(1030);
    EXPECT_EQ(m.snapshot().distortion, 0.2f);
}

TEST(Destruction, EndsEveryOpenGestureSendingPendingValuesFirst) {
    Harness h;
    h.open();
    EditorModel& m = h.model();
    m.wheel(h.client({filter_x, knob_y}), 120, 1000);           // Filter: open, 0.515 pending
    m.left_press(h.client({volume_x, knob_y}), 0, true, 1001);  // Volume: one-shot 1, open
    m.left_press(h.client({distortion_x, knob_y}), 0, false, 1002);
    m.mouse_move(h.client({distortion_x, knob_y - 22.0f}), 0, 1003); // Distortion: dragged, 0.6 pending
    // Cleared after the gestures are open, so their begin calls and the Volume's value, sent by
    // the double-click itself, are not in the log that destroy is judged by.
    h.shell.clear_log();
    h.editor->destroy(1004);
    // The order is that of the parameter index, not that in which the gestures were opened:
    // Distortion came last and ends first. Each waiting value goes out just ahead of its own end;
    // the Volume has none waiting and only ends.
    EXPECT_TRUE(same_calls(h.shell.actions, {A{1, 0, 0.6f}, A{2, 0, 0}, A{1, 1, 0.515f}, A{2, 1, 0}, A{2, 2, 0}}))
        << describe(h.shell.actions);
    EXPECT_EQ(h.shell.snapshot_calls, 0);
    for (int p = 0; p < EDITOR_PARAM_COUNT; ++p) EXPECT_FALSE(m.gesture_open(p));
    // A tick after destroy must neither call the shell nor take a snapshot, so the five calls
    // above stay the last ones.
    h.editor->tick(2000);
    EXPECT_EQ(h.shell.actions.size(), 5u);
    EXPECT_EQ(h.shell.snapshot_calls, 0);
}

TEST(Destruction, AnEditorWithNothingOpenSendsNothing) {
    Harness h;
    h.open();
    h.shell.clear_log();
    // Goes through the destructor instead of destroy(), so this path too must stay silent when no
    // gesture is open.
    h.editor.reset();
    EXPECT_TRUE(h.shell.actions.empty());
}

TEST(Snapshot, WantsAnalysisOnlyOnVisibleTicks) {
    Harness h;
    h.open();
    ASSERT_EQ(h.shell.want_analysis, std::vector<int>{0}); // the call at creation
    h.shell.clear_log();
    h.editor->tick(1000);
    h.editor->set_visible(false);
    h.editor->tick(1015);
    h.model().wheel(h.client({550, 250}), 120, 1020); // an action step
    // One entry for each snapshot: the visible tick asks for analysis with 1, the hidden tick and
    // the snapshot after the wheel's action do not.
    EXPECT_EQ(h.shell.want_analysis, (std::vector<int>{1, 0, 0}));
}

TEST(KeyboardMenu, OpensAt410x155UnlessTheAboutPanelIsOpen) {
    Harness h;
    h.open();
    h.model().keyboard_context_menu(1000);
    EXPECT_EQ(h.model().popup(), PopupState::context_menu);
    EXPECT_EQ(h.model().context_menu_anchor(), (Point{410.0f, 155.0f}));

    Harness about;
    about.open();
    about.model().left_press(about.client({100, 37}), 0, false, 1000);
    about.model().left_release(about.client({100, 37}), 1005);
    ASSERT_EQ(about.model().popup(), PopupState::about_panel);
    // The open panel swallows the keyboard menu, the right click and the wheel: none of them may
    // replace it with another popup.
    about.model().keyboard_context_menu(1010);
    about.model().right_release(about.client({500, 300}), 1020);
    about.model().wheel(about.client({550, 250}), 120, 1030);
    EXPECT_EQ(about.model().popup(), PopupState::about_panel);
    // A click outside the panel closes it.
    about.model().left_press(about.client({100, 37}), 0, false, 1040);
    about.model().left_release(about.client({100, 37}), 1045);
    EXPECT_EQ(about.model().popup(), PopupState::none);
}

// Hit test: the first match wins, in the fixed order.
struct HitCase {
    const char* what;
    std::uint32_t flags;
    PopupState popup;
    Point at;
    ControlId expected;
};

TEST(HitTest, FollowsTheFixedOrder) {
    constexpr std::uint32_t collapsed = EDITOR_FLAG_SCOPE_COLLAPSED;
    constexpr std::uint32_t wwc = EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED;
    constexpr std::uint32_t lumora = EDITOR_FLAG_LUMORA_ENABLED | EDITOR_FLAG_LUMORA_MODE;
    // Many rows come in pairs that share a point and differ in flags or popup, such as (240, 346):
    // sync in the waveform view, fade in lumora mode. Edges are half open: x = 1080 belongs to the
    // grip, while 1002.5 is already past the selector. A knob's square reaches 98 units up from
    // its centre, 542.125 - 98 = 444.125.
    const HitCase cases[] = {
        {"grip", 0, PopupState::none, {1090, 765}, ControlId::resize_grip},
        {"grip's left edge belongs to it", 0, PopupState::none, {1080, 750}, ControlId::resize_grip},
        {"title area", 0, PopupState::none, {100, 30}, ControlId::title_area},
        {"preset selector", 0, PopupState::none, {900, 30}, ControlId::preset_selector},
        {"selector's right edge is outside", 0, PopupState::none, {1002.5f, 30}, ControlId::none},
        {"bypass", 0, PopupState::none, {1050, 30}, ControlId::bypass_button},
        {"distortion", 0, PopupState::none, {155.5f, 542}, ControlId::distortion_knob},
        {"filter", 0, PopupState::none, {416.7f, 542}, ControlId::filter_knob},
        {"volume", 0, PopupState::none, {678, 542}, ControlId::volume_knob},
        {"dry / wet", 0, PopupState::none, {940.3f, 542}, ControlId::dry_wet_knob},
        {"knob square top edge", 0, PopupState::none, {155.5f, 444.125f}, ControlId::distortion_knob},
        {"just above the knob square", 0, PopupState::none, {155.5f, 444.0f}, ControlId::none},
        {"zero latency", 0, PopupState::none, {550, 744.625f}, ControlId::zero_latency},
        {"view title", 0, PopupState::none, {60, 126}, ControlId::view_title},
        {"input gain box", 0, PopupState::none, {850, 126}, ControlId::input_gain_box},
        {"freeze", 0, PopupState::none, {1030, 346}, ControlId::freeze_button},
        {"lumora button while disabled is the time zoom", 0, PopupState::none, {990, 346}, ControlId::time_zoom},
        {"lumora button while enabled", EDITOR_FLAG_LUMORA_ENABLED, PopupState::none, {990, 346}, ControlId::lumora_button},
        {"amplitude", 0, PopupState::none, {170, 346}, ControlId::amplitude},
        {"sync", 0, PopupState::none, {240, 346}, ControlId::sync_switch},
        {"bar length", 0, PopupState::none, {285, 346}, ControlId::bar_length},
        {"rest of the waveform view", 0, PopupState::none, {600, 250}, ControlId::time_zoom},
        {"focus", lumora, PopupState::none, {100, 346}, ControlId::lumora_focus},
        {"fade", lumora, PopupState::none, {240, 346}, ControlId::lumora_fade},
        {"blur", lumora, PopupState::none, {350, 346}, ControlId::lumora_blur},
        {"colour", lumora, PopupState::none, {480, 346}, ControlId::lumora_colour},
        {"rest of the spectrogram view", lumora, PopupState::none, {600, 250}, ControlId::none},
        {"view title is narrower in lumora mode", lumora, PopupState::none, {150, 126}, ControlId::none},
        {"view title is wider in waveform mode", 0, PopupState::none, {150, 126}, ControlId::view_title},
        {"collapsed strip", collapsed, PopupState::none, {500, 130}, ControlId::none},
        {"collapsed strip, waveform when collapsed", collapsed | wwc, PopupState::none, {500, 130}, ControlId::time_zoom},
        {"collapsed strip in lumora mode", collapsed | wwc | lumora, PopupState::none, {500, 130}, ControlId::none},
        {"view title wins over the collapsed strip", collapsed | wwc, PopupState::none, {60, 126}, ControlId::view_title},
        {"input box wins over the collapsed strip", collapsed | wwc, PopupState::none, {850, 126}, ControlId::input_gain_box},
        {"collapsed knobs move up", collapsed, PopupState::none, {155.5f, 313}, ControlId::distortion_knob},
        {"collapsed grip", collapsed, PopupState::none, {1090, 555}, ControlId::resize_grip},
        {"about panel: outside closes", 0, PopupState::about_panel, {100, 30}, ControlId::about_close},
        {"about panel: close box", 0, PopupState::about_panel, {755, 220}, ControlId::about_close},
        {"about panel: link", 0, PopupState::about_panel, {550, 540}, ControlId::about_link},
        {"about panel: inside hides the knobs", 0, PopupState::about_panel, {416.7f, 542}, ControlId::none},
    };
    for (const HitCase& c : cases) {
        EditorSnapshot s{};
        s.flags = c.flags;
        // The layout is built from the same snapshot the hit test gets, because the collapsed flag
        // moves the controls and the other flags decide which of them exist.
        EXPECT_EQ(hit_test(make_layout(s), s, c.popup, c.at), c.expected) << c.what;
    }
}

TEST(Cursor, ByControlAndPopup) {
    struct CursorCase {
        ControlId control;
        PopupState popup;
        Cursor expected;
    };
    // Without a control under the mouse the popup decides: the two lists show a hand, the about
    // panel an arrow.
    const CursorCase cases[] = {
        {ControlId::distortion_knob, PopupState::none, Cursor::resize_vertical},
        {ControlId::input_gain_box, PopupState::none, Cursor::resize_vertical},
        {ControlId::bar_length, PopupState::none, Cursor::resize_vertical},
        {ControlId::sync_switch, PopupState::none, Cursor::hand},
        {ControlId::resize_grip, PopupState::none, Cursor::resize_diagonal},
        {ControlId::bypass_button, PopupState::none, Cursor::hand},
        {ControlId::none, PopupState::none, Cursor::arrow},
        {ControlId::none, PopupState::preset_list, Cursor::hand},
        {ControlId::none, PopupState::context_menu, Cursor::hand},
        {ControlId::none, PopupState::about_panel, Cursor::arrow},
        {ControlId::about_close, PopupState::about_panel, Cursor::hand},
    };
    for (const CursorCase& c : cases) {
        EXPECT_EQ(cursor_for(c.control, c.popup), c.expected) << static_cast<int>(c.control);
    }
    Harness h;
    h.open();
    // The same rule through the model, which takes client pixels and finds the control itself.
    EXPECT_EQ(h.model().cursor_at(h.client({155.5f, 542})), Cursor::resize_vertical);
    EXPECT_EQ(h.model().cursor_at(h.client({1090, 765})), Cursor::resize_diagonal);
    EXPECT_EQ(h.model().cursor_at(h.client({5, 700})), Cursor::arrow);
}

TEST(MouseMapping, ClientPixelsScaleToTheDesignSpace) {
    Harness h;
    h.open(1.5f);
    EXPECT_EQ(h.model().client_width(), 1200);
    // The middle of a 1200 x 840 client is the middle of the 1100 x 770 design space, whatever the
    // scale.
    EXPECT_EQ(h.model().to_design({600, 420}), (Point{550.0f, 385.0f}));
    h.model().set_client_size(1, 0); // below 2 counts as 1
    // Both sides are taken as 1, so the mapping does not divide by the height of 0: 3 * 1100 =
    // 3300 and 2 * 770 = 1540.
    EXPECT_EQ(h.model().to_design({3, 2}), (Point{3300.0f, 1540.0f}));
}

TEST(Leave, ClearsTheHoverAndTracksAgainOnTheNextMove) {
    Harness h;
    h.open();
    h.model().mouse_move(h.client({100, 30}), 0, 1000);
    EXPECT_TRUE(h.editor->tracking_leave());
    h.model().mouse_leave();
    // {-1, -1} lies outside the design space, so no control can stay highlighted after the mouse
    // has left.
    EXPECT_EQ(h.model().hover(), (Point{-1.0f, -1.0f}));
}

}  // namespace
}  // namespace zive::editor::testing
