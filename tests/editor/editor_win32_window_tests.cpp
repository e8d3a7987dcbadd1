// The editor's window under its real message loop: the timer's ticks and
// the size rules, failed frames, the shared window class, open and close
// cycles, bad input, and the mouse through window messages.
#include <gtest/gtest.h>

#include <d2derr.h>

#include <cmath>
#include <limits>

#include "win32_window_harness.h"

namespace zive::editor::testing {
namespace {

// Drives an editor window on the test's own thread and checks what the window, the model and a
// recording shell report. A typical test creates a parent, opens an editor in it, changes the
// shell's state or sends messages, pumps until a tick has read that state, then compares the
// client size, frame counts, pixels or logged actions. Nothing moves while messages are not
// pumped, except what a directly sent message does at once. The window class is shared by the
// whole process, so several tests also require that it is gone once the last editor has closed.
bool same_size(SIZE a, SIZE b) { return a.cx == b.cx && a.cy == b.cy; }

// The result is signed so that it compares with plain int literals in the expectations without a
// sign warning.
int count_of(const FakeShell& shell, std::uint32_t kind) { return static_cast<int>(shell.of_kind(kind).size()); }

// One way to change the window's size. The change runs on an editor that is already open and
// painted, and the expected size is in client pixels: 800 x 560 times the scales in force, with
// 408 in place of 560 when the scope is collapsed.
struct SizeCase {
    // Becomes part of the test's name, where gtest accepts only letters, digits and underscores;
    // hence 1_15 for 1.15.
    const char* name;
    float open_host_scale;
    std::function<void(WindowedEditor&)> change;
    SIZE expected;
    // True where the change comes from the editor's own state. A new host scale comes from the
    // host itself, so that case expects no request back.
    bool asks_host_to_resize;
};

class WindowSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSize, FollowsTheSnapshotAndTheHostScale) {
    const SizeCase& c = GetParam();
    // Declared before the editor, so that it is destroyed after it and the child window still has
    // its parent while it closes.
    ParentWindow parent;
    WindowedEditor e;
    ASSERT_TRUE(e.open(parent.get(), c.open_host_scale));
    // One painted frame gives a back buffer size to compare with at the end.
    e.capture();
    const SIZE before = e.window().back_buffer_size();
    // Drops what opening the editor logged, so that the resize requests counted below come from
    // this change alone.
    e.shell.clear_log();
    c.change(e);
    ASSERT_TRUE(pump_until([&] { return same_size(e.client_size(), c.expected); }))
        << "client " << e.client_size().cx << " x " << e.client_size().cy;
    // Four tick periods of 15 ms. A rule that applied a scale again on each tick, or repeated its
    // request, would show in the two checks that follow.
    pump_for(60);
    EXPECT_TRUE(same_size(e.client_size(), c.expected)) << "the size holds over later ticks";
    EXPECT_EQ(count_of(e.shell, EDITOR_ACTION_REQUEST_RESIZE), c.asks_host_to_resize ? 1 : 0);

    // The frame at the new size is whole: the design space fills it.
    const Capture shot = e.capture();
    ASSERT_EQ(shot.width, c.expected.cx);
    const EditorLayout l = e.window().model().layout();
    const std::string problem =
        probes::check_probe(probes::background_probe(l), shot.width, shot.height, l.height,
                            [&shot](int x, int y) { return shot.at(x, y); });
    EXPECT_TRUE(problem.empty()) << problem;
    // Design units become client pixels by the ratio of the sizes: the design is 1100 wide, so at
    // 920 pixels a design x of 550 lands on 460. The height uses the layout's own value because a
    // collapsed scope makes the design shorter.
    const probes::Rgb knob = shot.at(static_cast<int>(l.knob_x[0] * static_cast<float>(shot.width) / 1100.0f),
                                     static_cast<int>(l.knob_centre_y * static_cast<float>(shot.height) / l.height));
    EXPECT_LT(knob.r, 80) << "the Distortion knob's cap sits where the layout puts it";
    // A collapsed window needs only 408 of the 560 rows it opened with, so the height check has
    // real work in that case; the growing cases only show that the buffer followed.
    const SIZE after = e.window().back_buffer_size();
    EXPECT_GE(after.cx, before.cx) << "the back buffer never shrinks";
    EXPECT_GE(after.cy, before.cy);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WindowSize,
    ::testing::Values(
        SizeCase{"ui_scale_1_15", 1.0f, [](WindowedEditor& e) { e.shell.state.ui_scale = 1.15f; }, {920, 644}, true},
        SizeCase{"host_scale_1_5", 1.0f,
                 [](WindowedEditor& e) { native_editor_notify_scale(e.editor, 800, 560, 1.5f); }, {1200, 840}, false},
        SizeCase{"collapsed", 1.0f,
                 [](WindowedEditor& e) { e.shell.state.flags |= EDITOR_FLAG_SCOPE_COLLAPSED; }, {800, 408}, true},
        SizeCase{"collapsed_at_host_scale_1_5", 1.5f,
                 [](WindowedEditor& e) { e.shell.state.flags |= EDITOR_FLAG_SCOPE_COLLAPSED; }, {1200, 612}, true},
        SizeCase{"collapsed_at_ui_scale_1_3", 1.0f,
                 [](WindowedEditor& e) {
                     // Both changes are in place before the next snapshot, so one resize covers
                     // them: 800 * 1.3 = 1040 and 408 * 1.3 = 530.4, which rounds to 530. Two
                     // separate resizes would log two requests and fail the count.
                     e.shell.state.flags |= EDITOR_FLAG_SCOPE_COLLAPSED;
                     e.shell.state.ui_scale = 1.3f;
                 },
                 {1040, 530}, true}),
    [](const ::testing::TestParamInfo<SizeCase>& p) { return std::string(p.param.name); });

TEST(EditorWindow, OpensAtTheSizeAskedAndTicksEvery15Ms) {
    ParentWindow parent;
    WindowedEditor e;
    ASSERT_TRUE(e.open(parent.get(), 1.0f));
    EXPECT_TRUE(same_size(e.client_size(), {800, 560}));
    wchar_t name[64] = {};
    GetClassNameW(e.hwnd(), name, 64);
    EXPECT_STREQ(name, L"VORLIX.NativeEditor.018");
    EXPECT_EQ(GetParent(e.hwnd()), parent.get());
    EXPECT_TRUE(IsWindowVisible(e.hwnd()));
    // Read before any message is pumped, so no tick can have added to the count.
    ASSERT_EQ(e.shell.snapshot_calls, 1) << "the call at creation";
    EXPECT_EQ(e.shell.want_analysis[0], 0);

    e.capture(); // the first frame, which loads the fonts, out of the way
    e.shell.clear_log();
    pump_for(310);
    // About 20 ticks in 310 ms; a loaded machine may drop some.
    EXPECT_GE(e.shell.snapshot_calls, 8);
    // 310 / 15 gives 20 full periods; the upper bound leaves room for a late end of the pump but
    // would catch a timer running at 10 ms, with about 31 calls.
    EXPECT_LE(e.shell.snapshot_calls, 23);
    EXPECT_EQ(e.shell.want_analysis.back(), 1) << "a visible window asks for the analysis";
    ShowWindow(e.hwnd(), SW_HIDE);
    // Taken after the window is hidden, so the wait ends on a tick that saw it hidden. If no tick
    // came, the last entry would still be the 1 from before and the check below would fail.
    const int calls = e.shell.snapshot_calls;
    pump_until([&] { return e.shell.snapshot_calls > calls; });
    EXPECT_EQ(e.shell.want_analysis.back(), 0) << "a hidden window does not";
}

TEST(EditorWindow, AnUnchangedTickOrOneThatOnlyMovesTheScopeRendersNothing) {
    ParentWindow parent;
    WindowedEditor e;
    ASSERT_TRUE(e.open(parent.get()));
    // Lets the first frame and a few ticks go by, so that the frame count has settled before it is
    // used as the base.
    pump_for(80);
    const int frames = e.window().frames_rendered();
    ASSERT_GE(frames, 1);
    const int calls = e.shell.snapshot_calls;
    // These three arrays feed the scope alone. The wait that follows counts snapshots and not
    // time, so the editor has certainly read the new values at least five times when the frame
    // count is compared.
    e.shell.state.in_min[7] = -0.5f;
    e.shell.state.out_max[200] = 0.25f;
    e.shell.state.bands[3].level_db = -20.0f;
    pump_until([&] { return e.shell.snapshot_calls >= calls + 5; });
    EXPECT_EQ(e.window().frames_rendered(), frames);

    // A parameter shown by a control, unlike the scope data above, so this must lead to a frame.
    // The further 60 ms then show that later ticks with the same value add none.
    e.shell.state.filter = 0.75f;
    ASSERT_TRUE(pump_until([&] { return e.window().frames_rendered() > frames; }));
    pump_for(60);
    EXPECT_EQ(e.window().frames_rendered(), frames + 1) << "one change, one frame";
}

TEST(EditorWindow, AtMostOneTickIsQueued) {
    ParentWindow parent;
    WindowedEditor e;
    ASSERT_TRUE(e.open(parent.get()));
    // Pumping first brings the timer into its steady state and takes out what opening the window
    // had queued.
    pump_for(40);
    Sleep(150); // ten periods while the window's thread is busy
    MSG m;
    int queued = 0;
    // Takes ticks out by their message number only, leaving paint and other messages alone.
    // Without the pending flag, the 150 ms of sleep would have left about ten of them here.
    while (PeekMessageW(&m, e.hwnd(), win32::WM_EDITOR_TICK, win32::WM_EDITOR_TICK, PM_REMOVE)) {
        ++queued;
        DispatchMessageW(&m); // clears the pending flag
    }
    EXPECT_EQ(queued, 1);
    // If the flag stayed set after the dispatch, no further tick would be posted and this wait
    // would time out.
    const int calls = e.shell.snapshot_calls;
    EXPECT_TRUE(pump_until([&] { return e.shell.snapshot_calls > calls; })) << "ticks go on afterwards";
}

TEST(EditorWindow, AFailedFrameShowsTheBackgroundAndTheNextPaintStartsFromScratch) {
    ParentWindow parent;
    WindowedEditor e;
    ASSERT_TRUE(e.open(parent.get()));
    const Capture good = e.capture();
    direct2d::DcCanvas* canvas = win32::canvas_of(e.editor);
    ASSERT_NE(canvas, nullptr);
    // The count of render targets tells a fresh start from a reuse: one after the first frame, and
    // one more after the failure.
    const int targets = canvas->render_targets_made();
    ASSERT_EQ(targets, 1);

    // The result code with which Direct2D says that the target and the resources made from it are
    // lost. It is injected for one frame only, so the capture after the next can succeed.
    canvas->fail_next_frame(D2DERR_RECREATE_TARGET);
    // An unchanged model paints nothing, so without this the injected failure would not be reached
    // by the capture.
    e.window().model().mark_dirty();
    const Capture failed = e.capture();
    EXPECT_EQ(e.window().frames_failed(), 1);
    int other = 0;
    // 0x17 is 23 and 0x19 is 25, and the top byte is expected to be zero. One pixel left over from
    // the good frame is enough to fail.
    for (std::uint32_t p : failed.pixels) other += p != 0x171719u ? 1 : 0;
    EXPECT_EQ(other, 0) << "every pixel RGB(23, 23, 25)";

    // The window stays dirty and draws again on a new render target with new
    // caches; the picture is the one before.
    EXPECT_TRUE(e.window().model().needs_render());
    // The model is not marked dirty again here: the failed frame must have left it so, or no new
    // target would be made.
    const Capture again = e.capture();
    EXPECT_EQ(canvas->render_targets_made(), targets + 1);
    EXPECT_EQ(e.window().frames_failed(), 1);
    ASSERT_EQ(again.pixels.size(), good.pixels.size());
    int differing = 0;
    // The match is exact, with no tolerance, since both frames are drawn from the same state at
    // the same size.
    for (std::size_t i = 0; i < good.pixels.size(); ++i) differing += good.pixels[i] != again.pixels[i] ? 1 : 0;
    EXPECT_EQ(differing, 0);
}

TEST(EditorWindow, AHostThatResizesTheWindowGetsTheDesignStretchedToIt) {
    ParentWindow parent;
    WindowedEditor e;
    ASSERT_TRUE(e.open(parent.get()));
    e.capture();
    // Resizes from outside, as a host would, without going through the scale call. 1000 x 700 is
    // 1.25 times the opening size.
    SetWindowPos(e.hwnd(), nullptr, 0, 0, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE);
    const Capture c = e.capture();
    ASSERT_EQ(c.width, 1000);
    ASSERT_EQ(c.height, 700);
    const EditorLayout l = e.window().model().layout();
    // The point lies 35 design units below the centre; at 700 / 770 that is about 32 pixels, so a
    // frame drawn at 800 x 560 in the corner would not have the cap here.
    const probes::Rgb knob = c.at(static_cast<int>(l.knob_x[3] * 1000.0f / 1100.0f),
                                  static_cast<int>((l.knob_centre_y + 35.0f) * 700.0f / l.height));
    EXPECT_LT(knob.r, 80) << "Dry / Wet's cap below its centre, stretched";
    // Several ticks pass, each of which could put the window back to 800 x 560 if it compared the
    // client size with the snapshot's.
    pump_for(80);
    EXPECT_TRUE(same_size(e.client_size(), {1000, 700})) << "kept until the editor's own next resize";

    // The mouse meets the controls where the stretched frame shows them.
    e.shell.clear_log();
    // Worked out from the stretched size, so the press hits Volume only if the editor maps mouse
    // positions by the current client size.
    const LPARAM volume = MAKELPARAM(static_cast<int>(l.knob_x[2] * 1000.0f / 1100.0f),
                                     static_cast<int>(l.knob_centre_y * 700.0f / l.height));
    e.send(WM_LBUTTONDOWN, MK_LBUTTON, volume);
    e.send(WM_LBUTTONUP, 0, volume);
    ASSERT_FALSE(e.shell.actions.empty());
    EXPECT_EQ(e.shell.actions.front(), (ActionCall{EDITOR_ACTION_BEGIN_GESTURE, EDITOR_PARAM_VOLUME, 0.0f}));
}

TEST(EditorWindowClass, TwoEditorsShareOneRegistrationAndTheLastRemovesIt) {
    // Holds only if the tests before this one closed all their editors, and it gives the later
    // checks on the class their meaning.
    ASSERT_FALSE(class_registered());
    ParentWindow parent;
    // Held by pointer so that it can be closed while the second, declared after it, stays open.
    auto first = std::make_unique<WindowedEditor>();
    WindowedEditor second;
    ASSERT_TRUE(first->open(parent.get()));
    ASSERT_TRUE(class_registered());
    ASSERT_TRUE(second.open(parent.get()));
    EXPECT_EQ(parent.children(), 2);
    first.reset();
    EXPECT_TRUE(class_registered()) << "closing the first keeps the class";
    EXPECT_EQ(parent.children(), 1);
    const int calls = second.shell.snapshot_calls;
    EXPECT_TRUE(pump_until([&] { return second.shell.snapshot_calls > calls; })) << "the second still ticks";
    const Capture c = second.capture();
    EXPECT_EQ(c.width, 800);
    EXPECT_NE(c.at(400, 10).r, 255) << "and paints";
    second.close();
    EXPECT_FALSE(class_registered());
    EXPECT_EQ(parent.children(), 0);
}

TEST(EditorWindowClass, TwentyOpenAndCloseCyclesLeaveNothingBehind) {
    ParentWindow parent;
    // Counted with the parent already made, so its objects are in both readings.
    const DWORD gdi_before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    for (int i = 0; i < 20; ++i) {
        WindowedEditor e;
        // Alternates 800 x 560 and 1000 x 700, so that buffers of two sizes are made and released
        // in turn.
        ASSERT_TRUE(e.open(parent.get(), i % 2 == 0 ? 1.0f : 1.25f)) << "cycle " << i;
        pump_for(20);
        const Capture shot = e.capture();
        const EditorLayout l = e.window().model().layout();
        EXPECT_EQ(probes::check_probe(probes::background_probe(l), shot.width, shot.height, l.height,
                                      [&shot](int x, int y) { return shot.at(x, y); }),
                  "")
            << "cycle " << i;
        const int calls = e.shell.snapshot_calls;
        const std::size_t actions = e.shell.actions.size();
        e.close();
        // More than two tick periods. A timer that outlived the window, or a tick still in the
        // queue, would reach the shell in this time and raise the count.
        pump_for(35);
        EXPECT_EQ(e.shell.snapshot_calls, calls) << "no callback after destroy returns";
        EXPECT_EQ(e.shell.actions.size(), actions);
        ASSERT_FALSE(class_registered()) << "cycle " << i;
        ASSERT_EQ(parent.children(), 0);
    }
    const DWORD gdi_after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    EXPECT_LE(gdi_after, gdi_before + 2) << "GDI objects " << gdi_before << " -> " << gdi_after;
}

// One set of arguments that creation must refuse. Each row below spoils a single thing and keeps
// the rest valid, so a failure names its cause.
struct BadInput {
    const char* name;
    bool null_parent;
    bool dead_parent; // a handle that is no window: window creation fails
    // Unsigned as in the entry point, so the negative cases arrive as huge values: -800 becomes
    // 4294966496.
    std::uint32_t width;
    std::uint32_t height;
    float host_scale;
    bool null_callbacks;
};

class EditorBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(EditorBadInput, GivesNullAndLeavesNothingBehind) {
    const BadInput& c = GetParam();
    ParentWindow parent;
    FakeShell shell;
    const EditorCallbacks callbacks = shell.callbacks();
    HWND target = parent.get();
    if (c.null_parent) target = nullptr;
    if (c.dead_parent) {
        // Makes a real window and destroys it, which gives a handle that is not null but no longer
        // names a window. A plain null check lets it through, and the failure comes later, from
        // the creation of the child.
        target = ParentWindow::create(false);
        DestroyWindow(target);
    }
    NativeEditor* e = native_editor_create(target, c.width, c.height, c.host_scale, &shell,
                                           c.null_callbacks ? nullptr : &callbacks);
    EXPECT_EQ(e, nullptr);
    // Destroying null must do nothing. Should creation have succeeded by mistake, this closes that
    // editor too.
    native_editor_destroy(e);
    EXPECT_FALSE(class_registered());
    EXPECT_EQ(parent.children(), 0);
    // Compared with its own earlier value and not with zero, since a creation that fails late may
    // already have taken a snapshot.
    const int calls = shell.snapshot_calls;
    pump_for(50);
    EXPECT_EQ(shell.snapshot_calls, calls) << "no timer left ticking";
    EXPECT_TRUE(shell.actions.empty());
}

// Neither value is caught by a plain test for zero or less: every comparison with NaN is false,
// and infinity is greater than zero.
const float nan_scale = std::numeric_limits<float>::quiet_NaN();
const float inf_scale = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorBadInput,
    ::testing::Values(BadInput{"null_parent", true, false, 800, 560, 1.0f, false},
                      BadInput{"no_window_behind_the_handle", false, true, 800, 560, 1.0f, false},
                      BadInput{"zero_width", false, false, 0, 560, 1.0f, false},
                      BadInput{"zero_height", false, false, 800, 0, 1.0f, false},
                      BadInput{"negative_width", false, false, static_cast<std::uint32_t>(-800), 560, 1.0f, false},
                      BadInput{"negative_height", false, false, 800, static_cast<std::uint32_t>(-5), 1.0f, false},
                      BadInput{"zero_scale", false, false, 800, 560, 0.0f, false},
                      BadInput{"negative_scale", false, false, 800, 560, -1.5f, false},
                      BadInput{"nan_scale", false, false, 800, 560, nan_scale, false},
                      BadInput{"infinite_scale", false, false, 800, 560, inf_scale, false},
                      BadInput{"scale_rounding_to_nothing", false, false, 1, 1, 0.2f, false},
                      BadInput{"null_callbacks", false, false, 800, 560, 1.0f, true}),
    [](const ::testing::TestParamInfo<BadInput>& p) { return std::string(p.param.name); });

TEST(EditorBadInputBackend, AFactoryThatFailsGivesNullBeforeAnythingIsMade) {
    ParentWindow parent;
    FakeShell shell;
    const EditorCallbacks callbacks = shell.callbacks();
    // The arguments are all valid and only the backend is missing, so the zero snapshot count
    // shows that the factory is asked before the shell is.
    auto e = win32::Win32Editor::create(parent.get(), 800, 560, 1.0f, &shell, &callbacks,
                                        [] { return std::unique_ptr<win32::DcBackend>(); });
    EXPECT_EQ(e, nullptr);
    EXPECT_FALSE(class_registered());
    EXPECT_EQ(parent.children(), 0);
    EXPECT_EQ(shell.snapshot_calls, 0);
}

// Mouse messages sent to the window as the system would.
struct Mouse {
    WindowedEditor& e;
    void down(Point p) { e.send(WM_LBUTTONDOWN, MK_LBUTTON, e.at(p)); }
    // Carries the left button as held, so this stands for a drag and not for a bare hover.
    void move(Point p) { e.send(WM_MOUSEMOVE, MK_LBUTTON, e.at(p)); }
    // The key state of a button-up message describes the moment after the release, hence 0.
    void up(Point p) { e.send(WM_LBUTTONUP, 0, e.at(p)); }
};

TEST(EditorWindowMouse, DraggingTheDistortionKnobSendsBeginValuesAndEnd) {
    ParentWindow parent;
    WindowedEditor e;
    ASSERT_TRUE(e.open(parent.get()));
    e.shell.clear_log();
    const EditorLayout l = e.window().model().layout();
    const Point knob{l.knob_x[0], l.knob_centre_y};
    Mouse mouse{e};

    mouse.down(knob);
    // The capture belongs to a thread, and the window lives on this one, so the test can ask for
    // it directly.
    EXPECT_EQ(GetCapture(), e.hwnd());
    ASSERT_EQ(e.shell.actions.size(), 1u);
    EXPECT_EQ(e.shell.actions[0], (ActionCall{EDITOR_ACTION_BEGIN_GESTURE, 0, 0.0f}));

    // 55 units up: the value is pending until the next tick sends it.
    mouse.move({knob.x, knob.y - 55.0f});
    EXPECT_EQ(e.shell.actions.size(), 1u);
    ASSERT_TRUE(pump_until([&] { return e.shell.of_kind(EDITOR_ACTION_SET_PARAMETER).size() == 1; }));
    const ActionCall first = e.shell.of_kind(EDITOR_ACTION_SET_PARAMETER)[0];
    EXPECT_EQ(first.index, 0u);
    // A knob moves by 1 over 220 design units and starts at 0.5: 0.5 + 55 / 220 = 0.75.
    EXPECT_NEAR(first.value, 0.75f, 0.01f);
    EXPECT_NEAR(e.shell.state.distortion, 0.75f, 0.01f);

    mouse.move({knob.x, knob.y - 110.0f});
    // Nothing is pumped between the move and the release, so the second value can only have been
    // sent by the release itself, ahead of the end of the gesture.
    mouse.up({knob.x, knob.y - 110.0f});
    const std::vector<ActionCall> sets = e.shell.of_kind(EDITOR_ACTION_SET_PARAMETER);
    ASSERT_EQ(sets.size(), 2u);
    // 0.5 + 110 / 220 = 1.0, the top of the range.
    EXPECT_NEAR(sets[1].value, 1.0f, 0.01f);
    ASSERT_FALSE(e.shell.actions.empty());
    EXPECT_EQ(e.shell.actions.back(), (ActionCall{EDITOR_ACTION_END_GESTURE, 0, 0.0f}));
    EXPECT_EQ(count_of(e.shell, EDITOR_ACTION_BEGIN_GESTURE), 1);
    EXPECT_EQ(count_of(e.shell, EDITOR_ACTION_END_GESTURE), 1);
    EXPECT_NE(GetCapture(), e.hwnd()) << "the capture is released";

    // The knob shows the new value: its pointer now points to the top right.
    const Capture c = e.capture();
    // The point lies 35 units from the knob's centre at the angle for 1.0. It is light only when
    // the pointer is drawn there, so a knob still shown at its old value would fail.
    const Point tip = probes::knob_point(l, 0, 35.0f, probes::pointer_degrees(1.0f));
    const probes::Rgb p = c.at(static_cast<int>(tip.x * 800.0f / 1100.0f), static_cast<int>(tip.y * 560.0f / 770.0f));
    EXPECT_GE(p.r, 185);
    EXPECT_GE(p.g, 180);
}

TEST(EditorWindowMouse, ClosingDuringADragSendsThePendingValueThenEndsTheGesture) {
    ParentWindow parent;
    WindowedEditor e;
    ASSERT_TRUE(e.open(parent.get()));
    const EditorLayout l = e.window().model().layout();
    const Point knob{l.knob_x[2], l.knob_centre_y};
    Mouse mouse{e};
    mouse.down(knob);
    // Downwards lowers the value: 0.5 - 44 / 220 = 0.3. No message is pumped before the close, so
    // the value is still waiting to be sent.
    mouse.move({knob.x, knob.y + 44.0f});
    // Removes the begin of the gesture, which leaves just the two actions the close has to send,
    // in that order.
    e.shell.clear_log();
    e.close();
    ASSERT_EQ(e.shell.actions.size(), 2u);
    EXPECT_EQ(e.shell.actions[0].kind, static_cast<std::uint32_t>(EDITOR_ACTION_SET_PARAMETER));
    EXPECT_EQ(e.shell.actions[0].index, 2u);
    EXPECT_NEAR(e.shell.actions[0].value, 0.3f, 0.01f);
    EXPECT_EQ(e.shell.actions[1], (ActionCall{EDITOR_ACTION_END_GESTURE, 2, 0.0f}));
    EXPECT_EQ(e.shell.snapshot_calls, 0) << "no snapshot while closing";
    // Gives a late tick the chance to send the value or the end a second time.
    pump_for(40);
    EXPECT_EQ(e.shell.actions.size(), 2u);
}

TEST(EditorWindowMouse, TheCursorFollowsTheControlUnderIt) {
    ParentWindow parent;
    WindowedEditor e;
    ASSERT_TRUE(e.open(parent.get()));
    const EditorLayout l = e.window().model().layout();
    struct Spot {
        Point design;
        LPCWSTR cursor;
    };
    // Four places in design units: a knob, the bottom right corner of the 1100 x 770 design, the
    // preset list's button, and a spot with no control.
    for (const Spot& s : {Spot{{l.knob_x[1], l.knob_centre_y}, IDC_SIZENS}, Spot{{1090.0f, 765.0f}, IDC_SIZENWSE},
                          Spot{{890.0f, 37.0f}, IDC_HAND}, Spot{{600.0f, 80.0f}, IDC_ARROW}}) {
        const LPARAM at = e.at(s.design);
        POINT screen{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
        ClientToScreen(e.hwnd(), &screen);
        // The cursor message carries no position, so the real pointer has to be over the spot
        // before it is sent.
        ASSERT_TRUE(SetCursorPos(screen.x, screen.y));
        e.send(WM_SETCURSOR, reinterpret_cast<WPARAM>(e.hwnd()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        // System cursors are shared, so loading the same one again gives the same handle and the
        // two can be compared directly.
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, s.cursor)) << s.design.x << ", " << s.design.y;
    }
}

}  // namespace
}  // namespace zive::editor::testing
