// The editor's X11 window under a real X server (Xvfb): a host harness
// with its own connection and parent window drives it through its run-loop
// entry points; input comes through XTest, pictures through XGetImage.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "x11_editor.h"
#include "detached_process.h"
#include "headless_editor.h"
#include "x11_errors.h"
#include "x11_host_harness.h"
#include "xembed_embedder.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zive::editor::testing {
namespace {

// Opens editor windows inside a parent owned by a second X connection and checks them from both
// sides. Input is injected at the server, the editor reacts only while its run loop is turned, and
// results are then read from the model, the recording shell or the server's own view of the
// window. A further group of tests plays the embedding side of XEmbed over the host's connection,
// which needs its own events served during the same loop. Pointer, button and key state belong to
// the server and outlast a single editor, so tests release what they press and park the pointer.
int open_descriptors() {
    int n = 0;
    // The entries for the directory itself, its parent and the descriptor of this very listing are
    // counted too. They add the same amount each time, so only the difference between two calls
    // has a meaning.
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Starts from zeros, so if the request fails the result reads as an unmapped window of no size.
XWindowAttributes attributes_of(Display* d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    return a;
}

// Gives 0 when the window cannot be queried. The list of children is allocated by Xlib even though
// only the parent is wanted, so it has to be freed here.
Window parent_of(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return 0;
    if (children != nullptr) XFree(children);
    return parent;
}

// An editor with the shell that serves it. The editor is the last member and so is destroyed
// first, while the shell it calls during its close still exists.
struct Opened {
    X11Host* x_host;
    FakeShell shell;
    std::unique_ptr<x11::X11Window> editor;

    // The size passed in includes the shell's interface scale and its collapsed flag but not the
    // host scale, which goes in as a separate argument. Creation may give null, and tests that
    // expect trouble check for it before using the editor.
    Opened(X11Host& h, float host_scale = 1.0f, x11::CanvasFactory factory = cairo_factory()) : x_host(&h) {
        const EditorCallbacks callbacks = shell.callbacks();
        const float s = shell.state.ui_scale;
        const bool collapsed = (shell.state.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0;
        editor = x11::X11Window::create(h.parent(), static_cast<std::uint32_t>(std::lround(800.0f * s)),
                                        static_cast<std::uint32_t>(std::lround((collapsed ? 408.0f : 560.0f) * s)),
                                        host_scale, &shell, &callbacks, std::move(factory));
    }
    // Client pixels of a design point.
    Point client(Point design) const {
        // Uses the model's current size, so the result stays right after a resize: in a window 560
        // pixels high with a layout height of 770, a design y of 385 becomes 280.
        const EditorModel& m = editor->model();
        return {design.x * static_cast<float>(m.client_width()) / design_width,
                design.y * static_cast<float>(m.client_height()) / m.layout().height};
    }
    // Moves the server's pointer. The editor learns of it only when its loop next runs, so tests
    // run the loop before they look at the effect.
    void move(X11Host& host, Point design) {
        const Point c = client(design);
        host.move_to(editor->window(), static_cast<int>(std::lround(c.x)), static_cast<int>(std::lround(c.y)));
    }
    // Painted and mapped as the server has it (the first frame may come
    // before the window maps at the loop's first turn), and the run loop
    // idle a moment after; `host_events` serves the host's connection.
    bool shown(int ms = 3000, const std::function<void()>& host_events = {}) {
        // Both conditions are needed: a frame can be rendered into the buffer while the window is
        // still unmapped, and a screenshot or a click would then miss it.
        const bool painted = X11Host::run(
            *editor, ms, [this] { return editor->frames_rendered() > 0 && x_host->viewable(editor->window()); },
            host_events);
        // Its result is not used; whether the window was shown was settled by the wait before.
        X11Host::run(*editor, 60, {}, host_events);
        return painted;
    }
};

// An X server resets when its last client leaves and refuses connections
// meanwhile; one connection held for the whole run keeps the tests' own
// opening and closing from racing the reset.
class ServerKeptUp : public ::testing::Environment {
public:
    // A failed connection is kept as null, and the fixture then reports a missing display in its
    // own words.
    void SetUp() override { display_ = XOpenDisplay(nullptr); }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
    }

private:
    Display* display_ = nullptr;
};
// Registered during static initialisation, before the tests start. gtest takes ownership of the
// object and deletes it, so the pointer is kept only to have something to initialise.
const auto* const server_kept_up = ::testing::AddGlobalTestEnvironment(new ServerKeptUp);

class X11EditorWindow : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use the host without
    // checking it.
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the X11 tests need a display (ctest runs them under xvfb-run)";
        host = std::make_unique<X11Host>();
        ASSERT_TRUE(host->has_xtest());
        host->move_to_root(1895, 1175); // out of every editor's way
    }
    // Made in SetUp, after the display check, and destroyed after the test body, so it outlives
    // the editors the tests hold as locals.
    std::unique_ptr<X11Host> host;
};

// Lifecycle

TEST_F(X11EditorWindow, OpensAsAChildOfTheHostWindowAtTheScaledSize) {
    Opened o(*host);
    ASSERT_NE(o.editor, nullptr);
    ASSERT_TRUE(o.shown());
    const Window w = o.editor->window();
    EXPECT_EQ(parent_of(host->display(), w), host->parent());
    // Asked over the host's connection, so the answer is the server's and not the editor's own
    // idea of its size. The position is relative to the parent.
    XWindowAttributes a = attributes_of(host->display(), w);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, 800);
    EXPECT_EQ(a.height, 560);
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_EQ(o.shell.want_analysis.front(), 0) << "the snapshot at creation";
    // Long enough for the ten snapshots asked for below, which include the one from creation.
    X11Host::run(*o.editor, 300);
    EXPECT_EQ(o.shell.want_analysis.back(), 1) << "ticks of a visible window ask for the analysis";
    EXPECT_GE(o.shell.snapshot_calls, 10);
}

TEST_F(X11EditorWindow, HostScaleResizesTheWindowAndTheBufferNeverShrinks) {
    Opened o(*host);
    ASSERT_TRUE(o.shown());
    // The size is given unscaled: 800 * 1.5 = 1200 and 560 * 1.5 = 840.
    o.editor->notify_scale(800, 560, 1.5f);
    X11Host::run(*o.editor, 100);
    XWindowAttributes a = attributes_of(host->display(), o.editor->window());
    EXPECT_EQ(a.width, 1200);
    EXPECT_EQ(a.height, 840);
    EXPECT_EQ(o.editor->model().client_width(), 1200);
    EXPECT_EQ(o.editor->back_buffer_width(), 1200);

    // From another thread the change waits for the run loop.
    std::thread([&] { o.editor->notify_scale(800, 560, 1.0f); }).join();
    EXPECT_EQ(o.editor->model().client_width(), 1200);
    X11Host::run(*o.editor, 100);
    a = attributes_of(host->display(), o.editor->window());
    EXPECT_EQ(a.width, 800);
    EXPECT_EQ(a.height, 560);
    // The window is back at 800 x 560, but the buffer keeps the largest size it has had in both
    // directions.
    EXPECT_EQ(o.editor->back_buffer_width(), 1200);
    EXPECT_EQ(o.editor->back_buffer_height(), 840);
    EXPECT_EQ(o.editor->frames_failed(), 0);

    // The smaller window is copied out of the wider buffer row by row.
    for (const probes::ProbeState& state : probes::probe_states()) {
        if (state.name != "default") continue;
        // Buffer rows are now 1200 pixels long and window rows 800. A copy that took the one for
        // the other would shear the picture, and the probes of the default state would miss their
        // colours.
        auto shot = host->screenshot(o.editor->window(), 800, 560);
        const probes::PixelReader read = [&shot](int x, int y) { return shot->at(x, y); };
        for (const probes::Probe& p : state.probes) {
            const std::string problem = probes::check_probe(p, 800, 560, 770.0f, read);
            EXPECT_TRUE(problem.empty()) << p.name << ": " << problem;
        }
    }
}

TEST_F(X11EditorWindow, AUiScaleChangeResizesTheWindowAndAsksTheHost) {
    Opened o(*host);
    ASSERT_TRUE(o.shown());
    o.shell.state.ui_scale = 1.15f;
    // Several ticks see the new scale in this time, yet the host must be asked once only. 800 *
    // 1.15 = 920 and 560 * 1.15 = 644.
    X11Host::run(*o.editor, 100);
    XWindowAttributes a = attributes_of(host->display(), o.editor->window());
    EXPECT_EQ(a.width, 920);
    EXPECT_EQ(a.height, 644);
    EXPECT_EQ(o.shell.of_kind(EDITOR_ACTION_REQUEST_RESIZE).size(), 1u);
}

TEST_F(X11EditorWindow, TwentyOpenAndCloseCyclesThroughTheEntryPointsLeaveNothingBehind) {
    FakeShell shell;
    const EditorCallbacks callbacks = shell.callbacks();
    // One editor's life through the C entry points alone, with no harness in between. A fatal
    // check inside leaves only this lambda, so the cycles after it still run.
    const auto cycle = [&] {
        X11Editor* e = x11_editor_create(host->parent(), 800, 560, 1.0f, &shell, &callbacks);
        ASSERT_NE(e, nullptr);
        ASSERT_GE(x11_editor_fd(e), 0);
        // Called before the loop has turned once, so the resize and the first showing of the
        // window have to work together.
        x11_editor_notify_scale(e, 800, 560, 1.5f);
        // A hand-made host loop: serve the connection, serve the timer, wait one tick. Six rounds
        // are enough for the new size to reach the server.
        for (int i = 0; i < 6; ++i) {
            x11_editor_on_fd_ready(e);
            x11_editor_on_timer(e);
            usleep(X11_EDITOR_TICK_MS * 1000);
        }
        XWindowAttributes a = attributes_of(host->display(), static_cast<Window>(x11_editor_window(e)));
        EXPECT_EQ(a.width, 1200);
        x11_editor_destroy(e);
    };
    cycle(); // fonts and caches that live as long as the process
    // Taken after the first cycle, so that files opened once per process are not mistaken for a
    // leak.
    const int descriptors = open_descriptors();
    for (int i = 0; i < 20; ++i) cycle();
    EXPECT_EQ(open_descriptors(), descriptors) << "every connection closed";
    // No window of ours is left under the parent.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    // Covers windows as the descriptor count covers connections: a child that survived its editor
    // would still hang under the parent.
    ASSERT_NE(XQueryTree(host->display(), host->parent(), &root, &parent, &children, &n), 0);
    if (children != nullptr) XFree(children);
    EXPECT_EQ(n, 0u);
#if defined(__SANITIZE_ADDRESS__)
    // This form of the check reports leaks and returns non-zero without ending the process, so the
    // remaining tests still run.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked across the cycles";
#endif
}

TEST_F(X11EditorWindow, RefusesBadInputWithNothingLeftBehind) {
    FakeShell shell;
    const EditorCallbacks callbacks = shell.callbacks();
    // An id that names no window: one the host made and destroyed.
    const Window gone = host->make_parent(10, 10);
    XDestroyWindow(host->display(), gone);
    XSync(host->display(), False);
    struct Case {
        const char* what;
        std::uint64_t parent;
        std::uint32_t w, h;
        float scale;
        // Whether the callbacks are passed; false gives null in their place.
        bool callbacks;
    };
    // Two rows test the limits of the protocol: 0x10000 is 65536, one more than 16 bits hold,
    // while 30000 fits by itself and is too wide only after scaling, at 60000.
    const Case cases[] = {
        {"no parent", 0, 800, 560, 1.0f, true},
        {"a parent that does not exist", gone, 800, 560, 1.0f, true},
        {"zero width", host->parent(), 0, 560, 1.0f, true},
        {"zero height", host->parent(), 800, 0, 1.0f, true},
        {"width beyond 16 bits", host->parent(), 0x10000, 560, 1.0f, true},
        {"client area beyond 32767", host->parent(), 30000, 560, 2.0f, true},
        {"zero scale", host->parent(), 800, 560, 0.0f, true},
        {"negative scale", host->parent(), 800, 560, -1.0f, true},
        {"NaN scale", host->parent(), 800, 560, NAN, true},
        {"infinite scale", host->parent(), 800, 560, INFINITY, true},
        {"no callbacks", host->parent(), 800, 560, 1.0f, false},
    };
    const int descriptors = open_descriptors();
    for (const Case& c : cases) {
        EXPECT_EQ(x11_editor_create(c.parent, c.w, c.h, c.scale, &shell, c.callbacks ? &callbacks : nullptr), nullptr)
            << c.what;
        // Refusals that happen after the connection was opened have to close it again. Checking
        // after each row names the one that does not.
        EXPECT_EQ(open_descriptors(), descriptors) << c.what;
    }
    // No display at all.
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(x11_editor_create(host->parent(), 800, 560, 1.0f, &shell, &callbacks), nullptr);
    // Put back straight away: the tests that follow open their own connections by this variable.
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_TRUE(shell.actions.empty());
    // And the null editor is ignored everywhere.
    x11_editor_notify_scale(nullptr, 800, 560, 1.0f);
    x11_editor_on_fd_ready(nullptr);
    x11_editor_on_timer(nullptr);
    x11_editor_destroy(nullptr);
    EXPECT_EQ(x11_editor_fd(nullptr), -1);
}

// The host destroying its window first

TEST_F(X11EditorWindow, AParentDestroyedFirstEndsTheDragAndNothingCrashes) {
    Opened o(*host);
    ASSERT_TRUE(o.shown());
    const EditorLayout l = o.editor->model().layout();
    o.move(*host, {l.knob_x[0], l.knob_centre_y});
    // Pressed and not released, which leaves the gesture open when the parent goes away.
    host->button(1, true);
    X11Host::run(*o.editor, 60);
    ASSERT_TRUE(o.editor->model().gesture_open(0));

    // The server destroys the children along with the parent. The editor hears of it only as an
    // event, so it still believes in its window until the loop runs.
    host->destroy_parent();
    X11Host::run(*o.editor, 100);
    EXPECT_FALSE(o.editor->has_window());
    ASSERT_FALSE(o.shell.actions.empty());
    EXPECT_EQ(o.shell.actions.back(), (ActionCall{EDITOR_ACTION_END_GESTURE, 0, 0.0f})) << "no gesture left open";
    // The button is held at the server and not in the window, so without this it would still be
    // down in the next test.
    host->button(1, false);
    // Everything the host may still call.
    o.editor->notify_scale(800, 560, 1.5f);
    o.editor->on_timer();
    o.editor->on_fd_ready();
    // The gesture has already been ended, so the editor's own destruction must not end it a second
    // time.
    const std::size_t actions = o.shell.actions.size();
    o.editor.reset();
    EXPECT_EQ(o.shell.actions.size(), actions);
}

TEST_F(X11EditorWindow, RequestsOnAWindowTheHostTookDownAreRecordedErrors) {
    Opened o(*host);
    ASSERT_TRUE(o.shown());
    host->destroy_parent();
    // Before the editor has read the news: a resize and a paint on a window
    // that no longer exists.
    o.editor->notify_scale(800, 560, 1.5f);
    // Waits for the server to answer all requests so far, which brings their errors in. Xlib's
    // default handler would end the process at the first one; here they have to be counted
    // instead.
    XSync(o.editor->display(), False);
    EXPECT_GT(o.editor->x_errors(), 0u);
    // The sync may already have moved the news of the destroyed window from the socket into Xlib's
    // queue, so this call has to find it there and not only in fresh input.
    o.editor->on_fd_ready();
    EXPECT_FALSE(o.editor->has_window());
    o.editor.reset(); // still alive: nothing aborted
}

TEST_F(X11EditorWindow, ADestroyRightAfterTheParentIsGoneDoesNotCrash) {
    Opened o(*host);
    ASSERT_TRUE(o.shown());
    // The loop is not run after this, so the editor goes into its destruction without knowing that
    // its window no longer exists.
    host->destroy_parent();
    o.editor.reset(); // its XDestroyWindow fails with BadWindow
    SUCCEED();
}

// A global, because Xlib's error handlers are plain functions without a pointer for user data.
int host_errors = 0;
int host_handler(Display*, XErrorEvent*) {
    ++host_errors;
    return 0;
}

TEST_F(X11EditorWindow, ErrorsOfTheHostsOwnConnectionStillReachTheHostsHandler) {
    // Installed before any editor exists, so that it is the handler the editor finds and has to
    // pass foreign errors on to.
    XErrorHandler before = XSetErrorHandler(&host_handler);
    host_errors = 0;
    {
        Opened o(*host);
        ASSERT_NE(o.editor, nullptr);
        XDestroyWindow(host->display(), 0x3FFFFF); // no such window
        // Errors arrive late; the sync makes sure this one has been delivered before the count is
        // read.
        XSync(host->display(), False);
        EXPECT_EQ(host_errors, 1);
        // The error is the host's, so nothing may be booked against its connection on the editor's
        // side.
        EXPECT_EQ(x11::errors_of(host->display()).count, 0u);
    }
    // With the last editor gone the host's handler is in place again.
    EXPECT_EQ(XSetErrorHandler(before), &host_handler);
}

// Input

TEST_F(X11EditorWindow, DraggingTheDistortionKnobSendsBeginValuesAndEnd) {
    Opened o(*host);
    ASSERT_TRUE(o.shown());
    const EditorLayout l = o.editor->model().layout();
    const Point start{l.knob_x[0], l.knob_centre_y};
    o.move(*host, start);
    // The pointer's motion has to be handled before the press, since the cursor is checked in the
    // hovering state.
    X11Host::run(*o.editor, 40);
    EXPECT_EQ(o.editor->shown_cursor(), Cursor::resize_vertical);
    host->button(1, true);
    X11Host::run(*o.editor, 40);
    EXPECT_TRUE(o.editor->mouse_captured());
    // 44 units up in steps: 0.5 + 44 / 220 = 0.7.
    for (int i = 1; i <= 11; ++i) {
        // Four design units are about 2.9 pixels at this size, so each step is a real motion.
        // Turning the loop between the steps spreads the values over several ticks.
        o.move(*host, {start.x, start.y - 4.0f * static_cast<float>(i)});
        X11Host::run(*o.editor, 20);
    }
    // Past the window's edge the grab keeps the drag.
    o.move(*host, {start.x, start.y - 44.0f});
    host->button(1, false);
    // Long enough for the last value and the end of the gesture to arrive.
    X11Host::run(*o.editor, 150);
    EXPECT_FALSE(o.editor->mouse_captured());

    const std::vector<ActionCall> calls = o.shell.actions;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), (ActionCall{EDITOR_ACTION_BEGIN_GESTURE, 0, 0.0f}));
    EXPECT_EQ(calls.back(), (ActionCall{EDITOR_ACTION_END_GESTURE, 0, 0.0f}));
    float last = 0.5f;
    int sets = 0;
    // Skips the first and the last call, already checked as begin and end, so whatever lies
    // between must be a value for the same knob. The strict comparison also rejects the same value
    // sent twice.
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, static_cast<std::uint32_t>(EDITOR_ACTION_SET_PARAMETER));
        EXPECT_EQ(calls[i].index, 0u);
        EXPECT_GT(calls[i].value, last) << "values only rise while dragging up";
        last = calls[i].value;
        ++sets;
    }
    // Several moves may be merged into one tick, so the number of values is not fixed. At least
    // two show that they were sent during the drag and not only at its end.
    EXPECT_GE(sets, 2);
    EXPECT_NEAR(last, 0.7f, 0.01f);
    EXPECT_NEAR(o.shell.state.distortion, 0.7f, 0.01f);
}

// The rows lie on both sides of each limit: 2 pixels still count and 3 do not, 60 ms is quick
// enough and 560 ms is not. Volume starts at 0.5 and a double click sets it to 1.0, which a plain
// press does not do.
TEST_F(X11EditorWindow, ASecondPressIsADoubleClickOnlyWithinTimeAndDistance) {
    struct Case {
        const char* what;
        int gap_ms;
        int dx;
        bool double_click;
    };
    const Case cases[] = {
        {"quick, same place", 60, 0, true},
        {"quick, 2 px off", 60, 2, true},
        {"quick, 3 px off", 60, 3, false},
        {"too slow", 560, 0, false},
    };
    for (const Case& c : cases) {
        Opened o(*host);
        ASSERT_TRUE(o.shown());
        const EditorLayout l = o.editor->model().layout();
        const Point at = o.client({l.knob_x[2], l.knob_centre_y}); // Volume, at 0.5
        // Whole pixels are fixed once and reused, so the distance between the two presses is
        // exactly dx, with no rounding of its own.
        const int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
        host->move_to(o.editor->window(), x, y);
        host->button(1, true);
        host->button(1, false);
        // Serves as the gap: with no condition to wait for, the loop runs for the full time.
        X11Host::run(*o.editor, c.gap_ms);
        host->move_to(o.editor->window(), x + c.dx, y);
        host->button(1, true);
        host->button(1, false);
        X11Host::run(*o.editor, 150);
        // The check for an empty list comes first because back() on an empty vector is undefined,
        // and the rows without a double click may have sent no value.
        const bool set_to_one = !o.shell.of_kind(EDITOR_ACTION_SET_PARAMETER).empty() &&
                                o.shell.of_kind(EDITOR_ACTION_SET_PARAMETER).back() ==
                                    (ActionCall{EDITOR_ACTION_SET_PARAMETER, 2, 1.0f});
        EXPECT_EQ(set_to_one, c.double_click) << c.what;
        EXPECT_FALSE(o.editor->model().gesture_open(2)) << c.what << ": the one-shot gesture ends by itself";
        // Parks the pointer while this window still exists, so that the next one does not open
        // beneath it and start with a hover.
        host->move_to_root(1895, 1175);
        X11Host::run(*o.editor, 20);
    }
}

TEST_F(X11EditorWindow, WheelButtonsAreNotchesAndSidewaysButtonsNothing) {
    struct Case {
        unsigned button;
        float filter_after;
    };
    // X reports the wheel as buttons: 4 is up, 5 is down, 6 and 7 are sideways. One notch moves
    // the value by 0.015 from 0.5.
    const Case cases[] = {{4, 0.515f}, {5, 0.485f}, {6, 0.5f}, {7, 0.5f}};
    for (const Case& c : cases) {
        Opened o(*host);
        ASSERT_TRUE(o.shown());
        const EditorLayout l = o.editor->model().layout();
        o.move(*host, {l.knob_x[1], l.knob_centre_y});
        // A notch is a press followed at once by a release. If both counted, the value would move
        // by 0.03.
        host->button(c.button, true);
        host->button(c.button, false);
        X11Host::run(*o.editor, 200);
        EXPECT_NEAR(o.shell.state.filter, c.filter_after, 1e-5f) << "button " << c.button;
        // Exact equality is sound here, as the field holds the literal 0.5 from the table, not a
        // computed value.
        if (c.filter_after == 0.5f) {
            EXPECT_TRUE(o.shell.actions.empty()) << "button " << c.button;
        } else {
            EXPECT_EQ(o.shell.of_kind(EDITOR_ACTION_END_GESTURE).size(), 1u) << "button " << c.button;
        }
        host->move_to_root(1895, 1175);
        X11Host::run(*o.editor, 20);
    }
}

TEST_F(X11EditorWindow, TheMenuKeyShiftF10AndARightClickOpenTheContextMenu) {
    struct Case {
        const char* what;
        std::function<void(X11Host&)> input;
        bool opens;
    };
    const Case cases[] = {
        {"Menu key", [](X11Host& h) { h.key(XK_Menu, true); h.key(XK_Menu, false); }, true},
        {"Shift+F10",
         [](X11Host& h) {
             // Shift goes down first and comes up last, so both F10 events carry it. Each key is
             // released, since the server would otherwise keep it held for the next case.
             h.key(XK_Shift_L, true);
             h.key(XK_F10, true);
             h.key(XK_F10, false);
             h.key(XK_Shift_L, false);
         },
         true},
        {"F10 alone", [](X11Host& h) { h.key(XK_F10, true); h.key(XK_F10, false); }, false},
        {"right click", [](X11Host& h) { h.button(3, true); h.button(3, false); }, true},
    };
    for (const Case& c : cases) {
        Opened o(*host);
        ASSERT_TRUE(o.shown());
        // No embedder gives this window the focus, so the pointer is put over it before the keys
        // are pressed; being away from the controls, the right click meets the bare background
        // too.
        o.move(*host, {550.0f, 80.0f}); // no control
        X11Host::run(*o.editor, 30);
        c.input(*host);
        X11Host::run(*o.editor, 100);
        EXPECT_EQ(o.editor->model().popup() == PopupState::context_menu, c.opens) << c.what;
        host->move_to_root(1895, 1175);
        X11Host::run(*o.editor, 20);
    }
}

TEST_F(X11EditorWindow, CursorsFollowTheControlUnderThePointer) {
    Opened o(*host);
    ASSERT_TRUE(o.shown());
    const EditorLayout l = o.editor->model().layout();
    struct Case {
        const char* what;
        Point at;
        Cursor cursor;
    };
    // The grip is placed from the layout's height, so it stays in the bottom corner whatever the
    // design's height is.
    const Case cases[] = {
        {"knob", {l.knob_x[3], l.knob_centre_y}, Cursor::resize_vertical},
        {"resize grip", {1090.0f, l.height - 8.0f}, Cursor::resize_diagonal},
        {"bypass button", {1049.0f, 37.0f}, Cursor::hand},
        {"nothing", {550.0f, 80.0f}, Cursor::arrow},
    };
    for (const Case& c : cases) {
        o.move(*host, c.at);
        X11Host::run(*o.editor, 40);
        EXPECT_EQ(o.editor->shown_cursor(), c.cursor) << c.what;
    }
}

TEST_F(X11EditorWindow, LeavingTheWindowClearsTheHover) {
    Opened o(*host);
    ASSERT_TRUE(o.shown());
    o.move(*host, {550.0f, 80.0f});
    X11Host::run(*o.editor, 40);
    // Shows first that the hover was set, as otherwise the -1 expected after leaving would prove
    // nothing.
    EXPECT_GE(o.editor->model().hover().x, 0.0f);
    host->move_to_root(1895, 1175);
    X11Host::run(*o.editor, 40);
    EXPECT_EQ(o.editor->model().hover().x, -1.0f);
}

// Pictures

std::string picture_name(const std::string& state) {
    std::string out = "x11_";
    for (char ch : state) out.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return out + ".png";
}

// Packs each pixel as opaque 0xAARRGGBB, row after row without padding, so the width also serves
// as the stride. The background (23, 23, 25) becomes 0xFF171719.
void save(const X11Host::Shot& shot, int w, int h, const std::string& name) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const probes::Rgb c = shot.at(x, y);
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                0xFF000000u | static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
        }
    }
    std::filesystem::create_directories(ZIVE_EDITOR_ARTEFACTS);
    EXPECT_TRUE(cairo::write_png(pixels.data(), w, h, w, std::string(ZIVE_EDITOR_ARTEFACTS) + "/" + name));
}

TEST_F(X11EditorWindow, ScreenshotsPassTheProbeTable) {
    for (const probes::ProbeState& state : probes::probe_states()) {
        SCOPED_TRACE(state.name);
        FakeShell shell;
        // Has to come before the window is made, because the collapsed flag set here decides its
        // height.
        state.setup(shell.state);
        const bool collapsed = (shell.state.flags & EDITOR_FLAG_SCOPE_COLLAPSED) != 0;
        const EditorCallbacks callbacks = shell.callbacks();
        auto editor = x11::X11Window::create(
            host->parent(), static_cast<std::uint32_t>(std::lround(800.0f * state.ui_scale)),
            static_cast<std::uint32_t>(std::lround((collapsed ? 408.0f : 560.0f) * state.ui_scale)), state.host_scale,
            &shell, &callbacks, cairo_factory());
        ASSERT_NE(editor, nullptr);
        X11Host::run(*editor, 3000, [&] { return editor->frames_rendered() > 0 && host->viewable(editor->window()); });
        const int w = editor->model().client_width();
        const int h = editor->model().client_height();
        if (state.open_preset_list) {
            // The preset list's button, from design units to the window's current size. The click
            // goes through the server like a user's, so the popup opens by the editor's own input
            // path.
            host->move_to(editor->window(), static_cast<int>(890.0f * static_cast<float>(w) / 1100.0f),
                          static_cast<int>(37.0f * static_cast<float>(h) / editor->model().layout().height));
            host->button(1, true);
            host->button(1, false);
            X11Host::run(*editor, 100, [&] { return editor->model().popup() == PopupState::preset_list; });
            host->move_to_root(1895, 1175); // no hover highlight in the picture
        }
        // Changes the model directly, after the window is up; the loop that follows gives the
        // ticks time to paint the result.
        if (state.drive) state.drive(editor->model(), shell.state);
        X11Host::run(*editor, 80);
        EXPECT_EQ(editor->frames_failed(), 0);
        auto shot = host->screenshot(editor->window(), w, h);
        ASSERT_NE(shot->image, nullptr);
        // Saved before the probes are checked, so that a failing picture is there to look at.
        save(*shot, w, h, picture_name(state.name));
        const probes::PixelReader read = [&shot](int x, int y) { return shot->at(x, y); };
        for (const probes::Probe& p : state.probes) {
            const std::string problem = probes::check_probe(p, w, h, editor->model().layout().height, read);
            EXPECT_TRUE(problem.empty()) << p.name << ": " << problem;
        }

        // The window shows what the headless platform renders of the state
        // (a driven state also sees the window's own ticks).
        if (!state.open_preset_list && !state.drive) {
            // A second shell with the same setup, so nothing the window's ticks or clicks did to
            // the first can enter the comparison.
            FakeShell same;
            state.setup(same.state);
            const EditorCallbacks cb = same.callbacks();
            // Only its address is used, as a parent that is not null; no window stands behind it.
            int parent = 0;
            auto headless = headless::HeadlessEditor::create(
                &parent, static_cast<std::uint32_t>(std::lround(800.0f * state.ui_scale)),
                static_cast<std::uint32_t>(std::lround((collapsed ? 408.0f : 560.0f) * state.ui_scale)),
                state.host_scale, &same, &cb, [](int cw, int ch) { return cairo::create_canvas(cw, ch); });
            ASSERT_NE(headless, nullptr);
            const headless::Frame& frame = headless->present();
            ASSERT_EQ(frame.width, w);
            ASSERT_EQ(frame.height, h);
            int differing = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const std::uint32_t p = frame.at(x, y);
                    const probes::Rgb c = shot->at(x, y);
                    // A difference of one step per channel is allowed: 23 against 24 passes, 23
                    // against 25 counts as a different pixel.
                    if (std::abs(c.r - static_cast<int>((p >> 16) & 0xFF)) > 1 ||
                        std::abs(c.g - static_cast<int>((p >> 8) & 0xFF)) > 1 ||
                        std::abs(c.b - static_cast<int>(p & 0xFF)) > 1) {
                        ++differing;
                    }
                }
            }
            EXPECT_EQ(differing, 0) << "pixels unlike the headless frame";
        }
    }
}

TEST_F(X11EditorWindow, AnExposeOfAnUnchangedWindowCopiesWithoutRendering) {
    Opened o(*host);
    ASSERT_TRUE(o.shown());
    X11Host::run(*o.editor, 100);
    const int frames = o.editor->frames_rendered();
    // The host paints over the editor, as a damaged screen would, and asks
    // for the editor's own pixels back.
    XFillRectangle(host->display(), o.editor->window(), DefaultGC(host->display(), 0), 0, 0, 800, 560);
    // A width and height of zero reach to the window's edges, and True asks the server to send the
    // expose event that the editor has to answer.
    XClearArea(host->display(), o.editor->window(), 0, 0, 0, 0, True);
    // These requests have no reply to wait for and would otherwise stay in the host's output
    // buffer while only the editor's loop runs.
    XFlush(host->display());
    X11Host::run(*o.editor, 100);
    // The picture came back, as the pixel below shows, and yet no frame was rendered, so it was
    // copied from the buffer.
    EXPECT_EQ(o.editor->frames_rendered(), frames);
    auto shot = host->screenshot(o.editor->window(), 800, 560);
    // Integer arithmetic gives 1085 * 800 / 1100 = 789, and 600 * 560 / 770 = 436, a spot of plain
    // background near the right edge.
    const probes::Rgb bg = shot->at(1085 * 800 / 1100, static_cast<int>(770 * 0.78f) * 560 / 770);
    EXPECT_NEAR(bg.r, 23, 3);
    EXPECT_NEAR(bg.g, 23, 3);
    EXPECT_NEAR(bg.b, 25, 3);
}

TEST_F(X11EditorWindow, AFrameThatCannotBeMadeShowsTheBackgroundAndTheNextOneRecovers) {
    // Both variables are captured by reference in the factory, so they are declared before the
    // editor and outlive it.
    int made = 0;
    bool fail = true;
    Opened o(*host, 1.0f, [&](int w, int h) -> std::unique_ptr<RasterCanvas> {
        ++made;
        if (fail) return nullptr;
        return cairo::create_canvas(w, h);
    });
    ASSERT_NE(o.editor, nullptr);
    X11Host::run(*o.editor, 200, [&] { return o.editor->frames_failed() > 0; });
    // Runs on a little, so that the plain background has reached the screen and further attempts
    // would show in the frame count.
    X11Host::run(*o.editor, 50);
    EXPECT_EQ(o.editor->frames_rendered(), 0);
    auto shot = host->screenshot(o.editor->window(), 800, 560);
    // These are client pixels, not design units. The match is exact, since the background is
    // filled in without a canvas.
    for (const Point p : {Point{10, 10}, Point{400, 300}, Point{790, 550}}) {
        const probes::Rgb c = shot->at(static_cast<int>(p.x), static_cast<int>(p.y));
        EXPECT_EQ(c.r, 23);
        EXPECT_EQ(c.g, 23);
        EXPECT_EQ(c.b, 25);
    }
    fail = false;
    o.shell.state.distortion = 0.9f; // a change, so a tick paints
    EXPECT_TRUE(X11Host::run(*o.editor, 500, [&] { return o.editor->frames_rendered() > 0; }));
    // One call that failed and one that succeeded: the editor has to ask the factory again and not
    // keep the first refusal.
    EXPECT_GE(made, 2);
}

// XEmbed

using xembed_test::Embedder;
using xembed_test::Info;
using Delivery = xembed_test::Embedder::Delivery;

// Looks at the events selected by all clients together, because the question comes over the host's
// connection and the selection is made on the editor's.
bool takes_key_events(Display* d, Window w) { return (attributes_of(d, w).all_event_masks & KeyPressMask) != 0; }

// How hosts meet the window right after it is made: the window waits
// unmapped with its property for the host's first move, asks to be mapped
// from the first turn of the host's loop, and maps itself only where no
// embedder has spoken.
TEST_F(X11EditorWindow, CarriesItsXEmbedInfoAndIsMappedAsTheHostExpects) {
    // What a host does between the window's creation and the first turn of the loop, then whether
    // the window ends up visible and whether the editor takes itself as embedded. The two are
    // independent, as the last row shows.
    struct Case {
        const char* what;
        std::function<void(Embedder&, Window)> after_create;
        bool shown;
        bool embedded;
    };
    const Case cases[] = {
        {"a plain parent: nothing read, nothing mapped", [](Embedder&, Window) {}, true, false},
        {"maps the window without reading the property",
         [](Embedder& e, Window w) {
             XMapWindow(e.display(), w);
             XSync(e.display(), False);
         },
         true, false},
        {"reads the property, quits on a missing or mapped one, maps the window and embeds it",
         [](Embedder& e, Window w) {
             // Gives a text when such a host would give up on the window. The fatal check leaves
             // only this lambda, so the checks on the window still run.
             const std::string quits = e.check_before_mapping(w);
             ASSERT_TRUE(quits.empty()) << quits;
             e.embed(w, true);
         },
         true, true},
        {"embeds and maps by the flags alone", [](Embedder& e, Window w) { e.embed(w, false); }, true, true},
        // The client leaves mapping to its embedder.
        {"embeds and never maps",
         [](Embedder& e, Window w) {
             e.embed(w, false);
             XSelectInput(e.display(), w, NoEventMask);  // deaf to the flags
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o(*host);
        ASSERT_NE(o.editor, nullptr);
        const Window w = o.editor->window();
        Embedder embedder(host->display(), host->parent());
        // Read before the loop has run at all: the property is there with no flag set, and the
        // window is unmapped.
        const Info at_creation = embedder.read_info(w);
        EXPECT_TRUE(at_creation.present);
        EXPECT_EQ(at_creation.version, 0);
        EXPECT_EQ(at_creation.flags, 0);
        EXPECT_EQ(attributes_of(host->display(), w).map_state, IsUnmapped);
        c.after_create(embedder, w);
        // A window that must stay hidden offers no event to wait for, so that case runs a fixed
        // 300 ms. The embedder is served meanwhile, as it would miss the change of the flags
        // otherwise.
        EXPECT_EQ(o.shown(c.shown ? 3000 : 300, [&] { embedder.serve(); }), c.shown);
        EXPECT_EQ(host->viewable(w), c.shown);
        EXPECT_TRUE(embedder.read_info(w).mapped()) << "from the first turn of the loop on it asks to be shown";
        EXPECT_EQ(o.editor->embedded(), c.embedded);
        if (c.embedded) {
            EXPECT_EQ(o.editor->embedder(), host->parent());
        }
    }
}

// What the embedder says of focus and activation reaches the editor: with
// both, the keys it forwards open the context menu and the window takes
// the host's keys; otherwise every key stays the host's.
TEST_F(X11EditorWindow, TheEmbeddersFocusInAnActiveWindowGivesTheEditorItsKeys) {
    struct Sent {
        long message;
        long detail;
    };
    struct Case {
        const char* what;
        bool active;              // XEMBED_WINDOW_ACTIVATE with the embedding
        std::vector<Sent> sent;   // then these, in order
        bool focus;
    };
    const Sent focus_in{xembed_test::focus_in, xembed_test::focus_current};
    // Focus and activation are remembered separately and both are needed. The fifth row shows that
    // focus received while inactive counts once the window becomes active, the last two that
    // losing either is enough to lose the keys.
    const Case cases[] = {
        {"embedded, window active, no focus", true, {}, false},
        {"focus in an active window", true, {focus_in}, true},
        {"focus arriving by Tab", true, {{xembed_test::focus_in, xembed_test::focus_first}}, true},
        {"focus in an inactive window", false, {focus_in}, false},
        {"focus, then the window activated", false, {focus_in, {xembed_test::window_activate, 0}}, true},
        {"focus, then out again", true, {focus_in, {xembed_test::focus_out, 0}}, false},
        {"focus, then the window deactivated", true, {focus_in, {xembed_test::window_deactivate, 0}}, false},
    };
    // A key sent without an event mask goes to the client that made the window, whatever it has
    // selected; one sent by mask arrives only if key presses were selected. The first way reaches
    // the editor even without the focus, and it has to ignore the key.
    for (const Delivery delivery : {Delivery::to_creator, Delivery::by_event_mask}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (delivery == Delivery::to_creator ? ", key to the creator"
                                                                                  : ", key by event mask"));
            Opened o(*host);
            ASSERT_NE(o.editor, nullptr);
            Embedder embedder(host->display(), host->parent());
            embedder.embed(o.editor->window(), true, c.active);
            const auto serve = [&] { embedder.serve(); };
            ASSERT_TRUE(o.shown(3000, serve));
            // The order is the table's, which matters for the rows where focus comes before
            // activation.
            for (const Sent& m : c.sent) embedder.send(m.message, m.detail);
            X11Host::run(*o.editor, 60, {}, serve);
            EXPECT_EQ(o.editor->keyboard_focus(), c.focus);
            // The selection on the window follows the focus, so that without it key presses go
            // past the editor to the host.
            EXPECT_EQ(takes_key_events(host->display(), o.editor->window()), c.focus);
            // The pointer is away: the grabbed menu keys are not the way in.
            embedder.forward_key(XK_Menu, 0, delivery);
            X11Host::run(*o.editor, 100, {}, serve);
            EXPECT_EQ(o.editor->model().popup() == PopupState::context_menu, c.focus);
        }
    }
}

TEST_F(X11EditorWindow, TabAndShiftTabPassTheEmbeddersFocusOn) {
    struct Case {
        const char* what;
        bool focus;
        KeySym key;
        unsigned state;
        // The messages the embedder should have received, in order; an empty list means that
        // nothing was passed on.
        std::vector<long> heard;
    };
    const Case cases[] = {
        {"Tab with the focus", true, XK_Tab, 0, {xembed_test::focus_next}},
        {"Shift+Tab with the focus", true, XK_Tab, ShiftMask, {xembed_test::focus_prev}},
        {"Tab without it", false, XK_Tab, 0, {}},
        {"another key with the focus", true, XK_a, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o(*host);
        ASSERT_NE(o.editor, nullptr);
        Embedder embedder(host->display(), host->parent());
        embedder.embed(o.editor->window(), true);
        const auto serve = [&] { embedder.serve(); };
        ASSERT_TRUE(o.shown(3000, serve));
        // Without this message the window is embedded and active but has no focus, and Tab is then
        // not the editor's to handle.
        if (c.focus) embedder.send(xembed_test::focus_in, xembed_test::focus_first);
        X11Host::run(*o.editor, 60, {}, serve);
        embedder.forward_key(c.key, c.state, Delivery::to_creator);
        X11Host::run(*o.editor, 100, {}, serve);
        // Compares the whole list, so a message too many fails as well as a missing one.
        EXPECT_EQ(embedder.received, c.heard);
        EXPECT_EQ(o.editor->model().popup(), PopupState::none);
    }
}

// A host that moves the window into another of its windows later: the
// property is there for the new embedder, which maps it by its flags; the
// old embedder's focus does not come along, the new one's works.
TEST_F(X11EditorWindow, AWindowReparentedLaterWorksWithItsNewEmbedder) {
    Opened o(*host);
    ASSERT_NE(o.editor, nullptr);
    const Window w = o.editor->window();
    Embedder first(host->display(), host->parent());
    first.embed(w, true);
    ASSERT_TRUE(o.shown(3000, [&] { first.serve(); }));
    first.send(xembed_test::focus_in);
    X11Host::run(*o.editor, 60, {}, [&] { first.serve(); });
    // Focus must be held here, or its loss after the move would show nothing.
    ASSERT_TRUE(o.editor->keyboard_focus());

    const Window other = host->make_parent(1000, 800);
    // A mapped window would be mapped again by the server as part of the move. Unmapping it first
    // leaves the showing to the new embedder.
    XUnmapWindow(host->display(), w);
    XReparentWindow(host->display(), w, other, 0, 0);
    XSync(host->display(), False);
    // Until the new window announces itself, the old one's focus is gone
    // and the host's keys are its own.
    X11Host::run(*o.editor, 60, {}, [&] { first.serve(); });
    EXPECT_FALSE(o.editor->embedded());
    EXPECT_FALSE(o.editor->keyboard_focus());
    EXPECT_FALSE(takes_key_events(host->display(), w));
    Embedder second(host->display(), other);
    const Info info = second.read_info(w);
    ASSERT_TRUE(info.present);
    EXPECT_TRUE(info.mapped());
    // Maps only if the property asks for it, so the flag must have survived the move.
    second.embed(w, info.mapped());
    // The host's connection from now on serves the new embedder, which
    // hears only what is sent to its window.
    const auto serve = [&] { second.serve(); };
    X11Host::run(*o.editor, 100, {}, serve);
    EXPECT_EQ(parent_of(host->display(), w), other);
    EXPECT_TRUE(host->viewable(w));
    EXPECT_EQ(o.editor->embedder(), other);
    EXPECT_FALSE(o.editor->keyboard_focus());
    // The key is delivered whatever the window has selected, so no menu here means that the editor
    // turned it down for want of the new embedder's focus.
    second.forward_key(XK_Menu, 0, Delivery::to_creator);
    X11Host::run(*o.editor, 100, {}, serve);
    EXPECT_EQ(o.editor->model().popup(), PopupState::none);

    second.send(xembed_test::focus_in);
    X11Host::run(*o.editor, 60, {}, serve);
    second.forward_key(XK_Menu, 0, Delivery::to_creator);
    // Sent while the menu is open, and still passed on to the embedder as a request for the next
    // control.
    second.forward_key(XK_Tab, 0, Delivery::to_creator);
    X11Host::run(*o.editor, 100, {}, serve);
    EXPECT_EQ(o.editor->model().popup(), PopupState::context_menu);
    // Exactly one message: none of the moves or the focus changes may have sent anything to the
    // new embedder.
    EXPECT_EQ(second.received, std::vector<long>{xembed_test::focus_next});
    // The window shows its own pixels there: the background, not the host's grey.
    auto shot = host->screenshot(w, 800, 560);
    const probes::Rgb bg = shot->at(1085 * 800 / 1100, static_cast<int>(770 * 0.78f) * 560 / 770);
    EXPECT_NEAR(bg.r, 23, 3);
    EXPECT_NEAR(bg.g, 23, 3);
    EXPECT_NEAR(bg.b, 25, 3);
    // The editor goes first, while its parent still exists, and the second parent is then removed
    // by hand because the test made it itself.
    o.editor.reset();
    XDestroyWindow(host->display(), other);
    XSync(host->display(), False);
}

// Links

TEST(X11OpenUrl, RunsXdgOpenWithTheAddressAsOneArgumentAndNoShell) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("zive_x11_open_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path log = dir / "args";
    {
        std::ofstream script(dir / "xdg-open");
        // The script writes the number of its arguments and the first of them to a temporary file
        // and then renames it. The log therefore appears complete, and waiting for it to exist is
        // enough.
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << log.string() << ".tmp'\nmv '" << log.string()
               << ".tmp' '" << log.string() << "'\n";
    }
    // Gives the owner the right to execute the script, without which the search through PATH would
    // pass over it.
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // Placed in front, so this script is found before an installed one. The old value is kept to
    // be restored.
    setenv("PATH", (dir.string() + ":" + path).c_str(), 1);

    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    X11Host host;
    FakeShell shell;
    const EditorCallbacks callbacks = shell.callbacks();
    auto editor = x11::X11Window::create(host.parent(), 800, 560, 1.0f, &shell, &callbacks, cairo_factory());
    ASSERT_NE(editor, nullptr);
    // A shell would split this at the space and the semicolon and run the touch, which would
    // create the second file. As a single argument it stays plain text.
    const std::string url = "https://example.invalid/a b;touch " + (dir / "injected").string();
    // Starts with a dash, which the launched command could take for an option. The wait below ends
    // at the first log to appear, so a launch for this text would be likely to show up in the
    // place of the address.
    editor->open_url("-no-options");
    editor->open_url(url);
    X11Host::run(*editor, 3000, [&] { return std::filesystem::exists(log); });
    setenv("PATH", path.c_str(), 1);
    std::ifstream in(log);
    std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 1 is the argument count: the address arrived whole, with its space.
    EXPECT_EQ(seen, "1|" + url);
    EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
    // Polled, because the script may still be finishing after its rename. Zero means that no child
    // is left to collect, so no zombie remains.
    EXPECT_TRUE(X11Host::run(*editor, 2000, [] { return x11::reap_children() == 0; })) << "the child was reaped";
    editor.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zive::editor::testing
