// zive-live's window under a virtual X server, with synthetic input on the
// test's own connection: it shows what the settings folder restored (the
// knobs as zive-render draws them for the same values), a knob drag changes
// what is heard, the strip's button unmutes and says when the server is
// gone, and Ctrl+Q or closing quits with the settings saved.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "layout.h"
#include "live_harness.h"

// Xlib's macros come last: they would rename parts of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace zive::live::testing;

// Owns one connection to the server named by DISPLAY, separate from the program's. It is passed by
// reference, as a copy would close the same connection twice.
class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) {}
    ~Screen() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    // The program's top-level window, found by its class.
    Window find_live_window() const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        // Lists only the root's direct children. A window manager that puts windows into frames
        // would move the program's window one level down, so this counts on a bare server.
        XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count && found == 0; ++i) {
            XClassHint hint{};
            if (XGetClassHint(display_, children[i], &hint) != 0) {
                // Compares the instance part of the class hint, res_name, and not res_class. Both
                // strings are allocated by Xlib and freed here for each window looked at, matching
                // or not.
                if (hint.res_name != nullptr && std::string(hint.res_name) == "zive-live") found = children[i];
                if (hint.res_name != nullptr) XFree(hint.res_name);
                if (hint.res_class != nullptr) XFree(hint.res_class);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }
    Window first_child(Window w) const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window child = 0;
        // X lists children from the bottom of the stack to the top, so this is the lowest one. The
        // result is 0 when there is none, which the callers use as "not there yet".
        if (XQueryTree(display_, w, &root, &parent, &children, &count) != 0 && count > 0) child = children[0];
        if (children != nullptr) XFree(children);
        return child;
    }
    bool viewable(Window w) const {
        XWindowAttributes a{};
        // IsViewable requires that the window and all its ancestors are mapped; a mapped child in
        // a top-level window not yet mapped does not count. Zero is ruled out first, as it is no
        // window to ask about.
        return w != 0 && XGetWindowAttributes(display_, w, &a) != 0 && a.map_state == IsViewable;
    }
    void size_of(Window w, int& width, int& height) const {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        width = a.width;
        height = a.height;
    }
    // 0xRRGGBB pixels of a window.
    std::vector<std::uint32_t> pixels(Window w, int width, int height) const {
        // Waits until the server has handled everything this connection sent before, so that the
        // picture is not older than those requests.
        XSync(display_, False);
        XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        if (image == nullptr) return out;
        out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        // Rows follow each other without padding, pixel (x, y) at y * width + x. The mask drops
        // bits above the 24 of colour, so pictures from different sources compare equal when their
        // colours do.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out[static_cast<std::size_t>(y * width + x)] = XGetPixel(image, x, y) & 0xFFFFFF;
        XDestroyImage(image);
        return out;
    }
    void move_to(Window w, int x, int y) const {
        int rx = 0, ry = 0;
        Window child = 0;
        // Fake motion takes positions on the root window, so the window's own coordinates are
        // translated first.
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
        XFlush(display_);
    }
    // Presses or releases the left button wherever the pointer is, so move_to has to come first.
    // Each press needs its release, or the button stays down on the server for later steps.
    void button(bool down) const {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XFlush(display_);
    }
    void key(KeySym sym, bool down) const {
        // The server takes keycodes, so the symbol is looked up in the current keyboard mapping. A
        // modifier applies only while it is held, which is why press and release are separate
        // calls.
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
        XFlush(display_);
    }
    void close(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // The message a window manager sends for its close button. It only asks: the program has
        // to act on it and end by itself, unlike XDestroyWindow or XKillClient. With an empty
        // event mask the event goes to the client that created the window.
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

    // A UTF-8 text property of a window ("" when it has none).
    std::string text_property(Window w, const char* name) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        // Reads from the start, at most 4096 units of 32 bits, that is 16384 bytes, and leaves the
        // property in place. Only format 8, plain bytes, is taken as text; data of another format
        // is still freed below.
        if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 4096, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr && format == 8)
            text.assign(reinterpret_cast<const char*>(data), count);
        if (data != nullptr) XFree(data);
        return text;
    }

private:
    Display* display_;
};

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The window up, its editor drawn.
struct Shown {
    // The editor is a child window of top, and the strip is what remains of top below it. Both are
    // 0 until found.
    Window top = 0, editor = 0;
    int width = 0, height = 0;
};
// Waits in two stages, first for a viewable editor window and then for its content, since a window
// can be on screen before anything is drawn in it. A timeout is not reported here: each caller
// asserts that editor is not 0.
Shown wait_shown(const Screen& screen) {
    Shown s;
    eventually([&] {
        s.top = screen.find_live_window();
        s.editor = s.top != 0 ? screen.first_child(s.top) : 0;
        return s.editor != 0 && screen.viewable(s.editor);
    });
    if (s.editor != 0) {
        screen.size_of(s.editor, s.width, s.height);
        // Drawn once the panel is no longer one colour.
        eventually([&] {
            const auto p = screen.pixels(s.editor, s.width, s.height);
            return !p.empty() && std::any_of(p.begin(), p.end(), [&](std::uint32_t v) { return v != p[0]; });
        });
    }
    return s;
}

// Design space to the window's pixels.
struct Mapping {
    float k;
    // Used for vertical positions too, as one factor scales both directions. With k at 1.5, a
    // design position of 33 becomes 49.5 and is rounded to pixel 50.
    int x(float design) const { return static_cast<int>(std::lround(design * k)); }
};

// Root mean square of the samples from "from" up to but not including "to", which has to be
// greater, as the sum is divided by the difference. The samples 0.3 and -0.4 give sqrt(0.25 / 2),
// about 0.35.
double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Has zive-render draw the editor for the given options and returns the pixels in the layout of
// Screen::pixels, so that both can be compared by index. Any failed step gives nullopt, and width
// and height are set only once the picture has loaded.
std::optional<std::vector<std::uint32_t>> picture_of(const Workspace& space, const std::vector<std::string>& values,
                                                     int& width, int& height) {
    // The command takes a sound to process, though only the picture is wanted here: a tenth of a
    // second of silence, 4800 samples at 48000 Hz, will do.
    Sound silence;
    silence.rate = 48000;
    silence.channels = 1;
    silence.samples.assign(4800, 0.0f);
    const auto in = space / "silence.wav", out = space / "silence-out.wav", png = space / "editor.png";
    if (!write_sound(in, silence)) return std::nullopt;
    // Paths and values go through the shell in single quotes, so none of them may contain a single
    // quote.
    std::string command = std::string("'") + ZIVE_RENDER_PATH + "' '" + in.string() + "' '" + out.string() +
                          "' --editor-png '" + png.string() + "'";
    for (const auto& v : values) command += " '" + v + "'";
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    // Cairo returns a surface object even when loading failed, so its status is asked and not the
    // pointer.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    width = cairo_image_surface_get_width(surface);
    height = cairo_image_surface_get_height(surface);
    // A row in memory can be longer than width * 4 bytes, so rows are found by the stride.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y * width + x)] =
                *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
    // The data belongs to the surface; the pixels have been copied out by now, so it can go.
    cairo_surface_destroy(surface);
    return pixels;
}

// Share of the pixels in a knob's square that differ between two pictures
// by more than a little in any channel.
double knob_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width,
                       const zive::editor::Rect& square, const Mapping& m) {
    // Both pictures have to be "width" wide, as one index serves both. A channel may differ by 8:
    // 0x102030 against 0x102038 counts as equal, against 0x102039 as different. A square without
    // pixels gives 1.0, so it cannot pass for a match.
    int differ = 0, total = 0;
    for (int y = m.x(square.top); y < m.x(square.bottom); ++y) {
        for (int x = m.x(square.left); x < m.x(square.right); ++x) {
            const std::uint32_t p = a[static_cast<std::size_t>(y * width + x)], q = b[static_cast<std::size_t>(y * width + x)];
            bool far = false;
            for (int shift : {0, 8, 16})
                far = far || std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) > 8;
            differ += far ? 1 : 0;
            ++total;
        }
    }
    return total > 0 ? static_cast<double>(differ) / total : 1.0;
}

class LiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so the tests can use the
        // connection without checking it again.
        ASSERT_NE(screen.display(), nullptr) << "no X display: run under xvfb-run";
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(screen.display(), &event, &error, &major, &minor));
    }
    Screen screen;
    // Part of the fixture, so it outlives the server and the programs, which are locals of each
    // test's body.
    Workspace space;
};

TEST_F(LiveWindowTest, ShowsTheRestoredStateAndAVolumeDragIsHeard) {
    JackServer server(space.home(), 48000, 256);
    const std::vector<std::string> restored{"--preset", "Crunch", "--distortion", "0.85", "--volume", "0.7"};
    {
        // A run without a window puts the values into the settings file when it quits. The second
        // run gets none of these options, so what its window shows can only come from that file.
        LiveApp first(space, server.name(), with_args({"--headless", "--no-connect"}, restored));
        ASSERT_TRUE(first.wait_log("playing on JACK")) << first.log();
        ASSERT_EQ(first.quit(), 0);
    }
    const std::string client = unique_name("zl");
    LiveApp app(space, server.name(), {"--unmute", "--no-connect", "--name", client});
    ASSERT_TRUE(app.wait_log("playing on JACK")) << app.log();
    const Shown shown = wait_shown(screen);
    ASSERT_NE(shown.editor, 0u) << app.log();
    // The factor comes from the window's real width, so the test does not depend on the size at
    // which the editor opens.
    const Mapping m{static_cast<float>(shown.width) / zive::editor::design_width};
    EditorSnapshot snapshot{};
    const zive::editor::EditorLayout layout = zive::editor::make_layout(snapshot);

    // The knobs as zive-render draws them for the restored values, and not
    // as for the defaults.
    int w = 0, h = 0;
    const auto window_pixels = screen.pixels(shown.editor, shown.width, shown.height);
    const auto as_restored = picture_of(space, restored, w, h);
    const auto as_default = picture_of(space, {}, w, h);
    ASSERT_TRUE(as_restored && as_default);
    // The sizes have to agree before pixels are compared, as knob_difference uses one width for
    // both pictures.
    ASSERT_EQ(w, shown.width);
    ASSERT_EQ(h, shown.height);
    for (int i = 0; i < zive::editor::knob_count; ++i) {
        SCOPED_TRACE(i);
        // Up to one pixel in a hundred may differ.
        EXPECT_LT(knob_difference(window_pixels, *as_restored, w, layout.knob_square(i), m), 0.01);
    }
    // The counterpart of the check above: were the default picture as close, a match would prove
    // nothing about the restored values.
    EXPECT_GT(knob_difference(window_pixels, *as_default, w, layout.knob_square(0), m), 0.01);

    // Heard before and after dragging Volume down.
    Deck deck(server.name());
    ASSERT_TRUE(deck.wire(client, false));
    const Sound input = guitar_like(48000, 1, 0.6);
    ASSERT_TRUE(deck.play_and_record(input, 0));
    // The loudness at the restored volume, against which the same input is measured after the
    // drag.
    const double before = rms(deck.recording(0), 0, input.frames());
    const int kx = m.x(layout.knob_x[2]), ky = m.x(layout.knob_centre_y);
    screen.move_to(shown.editor, kx, ky);
    // Gives the program time to see the pointer arrive before the button goes down.
    pause_ms(60);
    screen.button(true);
    pause_ms(60);
    // Twelve steps of 8 pixels, 96 in all, with pauses between them, so that the program sees a
    // movement and not a single jump.
    for (int step = 1; step <= 12; ++step) {
        screen.move_to(shown.editor, kx, ky + 8 * step);
        pause_ms(20);
    }
    screen.button(false);
    pause_ms(100);
    ASSERT_TRUE(deck.play_and_record(input, 0));
    const double after = rms(deck.recording(0), 0, input.frames());
    // -3 dB is a factor of about 0.71. From 0.10 to 0.05 is -6 dB and passes; from 0.10 to 0.08 is
    // only -1.9 dB and fails.
    EXPECT_LT(20.0 * std::log10(after / before), -3.0) << "before " << before << ", after " << after;

    // Ctrl+Q quits and saves the dragged value.
    screen.move_to(shown.top, 10, 10);
    screen.key(XK_Control_L, true);
    // q goes down and up while Control is held; in another order the program would see a plain q.
    screen.key(XK_q, true);
    screen.key(XK_q, false);
    screen.key(XK_Control_L, false);
    // The file is read only after the program has ended, as it is saved on the way out.
    EXPECT_EQ(app.process().wait_exit(), 0) << app.log();
    // The last argument turns exceptions off: a broken file gives a discarded value, which the
    // next line checks.
    const auto saved = nlohmann::json::parse(slurp(space.settings_file()), nullptr, false);
    ASSERT_FALSE(saved.is_discarded());
    // The run started at 0.7, so a value under 0.6 has to come from the drag. Distortion was not
    // touched and has to come back as it was; the small tolerance covers its storage as a float.
    EXPECT_LT(saved["state"]["params"]["volume"]["f32"].get<double>(), 0.6);
    EXPECT_NEAR(saved["state"]["params"]["distortion"]["f32"].get<double>(), 0.85, 1e-6);
}

TEST_F(LiveWindowTest, TheStripUnmutesAndClosingTheWindowQuits) {
    JackServer server(space.home(), 48000, 256);
    const std::string client = unique_name("zl");
    // Started without --unmute, so the input is muted until the button is clicked.
    LiveApp app(space, server.name(), {"--no-connect", "--name", client});
    ASSERT_TRUE(app.wait_log("playing on JACK")) << app.log();
    const Shown shown = wait_shown(screen);
    ASSERT_NE(shown.editor, 0u) << app.log();
    Deck deck(server.name());
    ASSERT_TRUE(deck.wire(client, false));
    const Sound input = guitar_like(48000, 1, 0.4);
    ASSERT_TRUE(deck.play_and_record(input, 0));
    const double muted = rms(deck.recording(0), 0, input.frames());

    // The button sits at the strip's left end, below the editor.
    int top_w = 0, top_h = 0;
    screen.size_of(shown.top, top_w, top_h);
    // Halfway down the strip: with an editor 600 high in a window 640 high, this is 600 + 20 =
    // 620.
    screen.move_to(shown.top, 40, shown.height + (top_h - shown.height) / 2);
    pause_ms(40);
    screen.button(true);
    screen.button(false);
    pause_ms(100);
    ASSERT_TRUE(deck.play_and_record(input, 0));
    const double live = rms(deck.recording(0), 0, input.frames());
    // The two limits lie a factor of 100 apart, so a little noise while muted cannot pass for a
    // live input.
    EXPECT_LT(muted, 1e-4);
    EXPECT_GT(live, 0.01);

    screen.close(shown.top);
    EXPECT_EQ(app.process().wait_exit(), 0) << app.log();
    // Closing the window saves the settings just as Ctrl+Q does.
    EXPECT_TRUE(std::filesystem::exists(space.settings_file()));
}

// Pixels of the strip under the editor near a colour.
int strip_pixels_near(const Screen& screen, const Shown& shown, std::uint32_t rgb) {
    int top_w = 0, top_h = 0;
    screen.size_of(shown.top, top_w, top_h);
    const auto p = screen.pixels(shown.top, top_w, top_h);
    int near = 0;
    // Rows from the editor's height downwards are the strip; those above it are skipped, so the
    // editor's own colours do not count.
    for (int y = shown.height; y < top_h; ++y) {
        for (int x = 0; x < top_w; ++x) {
            const std::uint32_t v = p[static_cast<std::size_t>(y * top_w + x)];
            // All three channels have to lie within 12 of the colour. For a red of 0xE8, or 232,
            // that is 220 to 244.
            bool close = true;
            for (int shift : {0, 8, 16})
                close = close && std::abs(static_cast<int>((v >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) <= 12;
            near += close ? 1 : 0;
        }
    }
    return near;
}

// The server goes away while the window is open: the strip says so, in
// the warning colour, and says again how it plays once the server is back
// (here at another rate and period), and it is heard again.
TEST_F(LiveWindowTest, TheStripSaysWhenTheServerIsGoneAndWhenItIsBack) {
    // The colours are far enough apart for the tolerance of 12: their reds are 232 and 169, so no
    // pixel counts for both.
    constexpr std::uint32_t warning = 0xE8B04A, calm = 0xA9ADB8;  // the strip's audio text, bad and good
    JackServer server(space.home(), 48000, 256);
    const std::string client = unique_name("zl");
    LiveApp app(space, server.name(), {"--unmute", "--no-connect", "--name", client});
    ASSERT_TRUE(app.wait_log("playing on JACK")) << app.log();
    const Shown shown = wait_shown(screen);
    ASSERT_NE(shown.editor, 0u) << app.log();
    // The program also publishes the strip's words as a property of its window, so the text is
    // read from there and pixels are needed only for the colour.
    const auto status = [&] { return screen.text_property(shown.top, "_ZIVE_LIVE_STATUS"); };
    const auto says = [&](const std::string& text) { return status().find(text) != std::string::npos; };
    ASSERT_TRUE(eventually([&] { return says("JACK 48000 Hz, 256 frames"); })) << status();
    EXPECT_TRUE(says("INPUT LIVE")) << status();
    EXPECT_TRUE(says("zero latency")) << status();
    EXPECT_GT(strip_pixels_near(screen, shown, calm), 20);
    EXPECT_EQ(strip_pixels_near(screen, shown, warning), 0);

    server.stop();
    EXPECT_TRUE(eventually([&] { return says("JACK server gone"); })) << status();
    // The engine's text disappears with the connection, as an engine that plays nowhere has
    // nothing to tell.
    EXPECT_FALSE(says("zero latency")) << status();
    // Polled, since the property can change before the strip has been drawn again.
    EXPECT_TRUE(eventually([&] { return strip_pixels_near(screen, shown, warning) > 20; }));
    EXPECT_TRUE(app.process().running());

    // Another rate and period than before, so the text awaited next cannot be left over from the
    // first start.
    server.start(44100, 128);
    EXPECT_TRUE(eventually([&] { return says("JACK 44100 Hz, 128 frames"); })) << status();
    EXPECT_TRUE(says("zero latency")) << status();
    EXPECT_TRUE(eventually([&] { return strip_pixels_near(screen, shown, warning) == 0; }));
    EXPECT_GT(strip_pixels_near(screen, shown, calm), 20);
    // Connected only now, as a JACK client does not survive the end of its server.
    Deck deck(server.name());
    ASSERT_TRUE(deck.wire(client, false));
    const Sound input = guitar_like(44100, 1, 0.4);
    ASSERT_TRUE(deck.play_and_record(input, 0));
    EXPECT_GT(rms(deck.recording(0), 0, input.frames()), 0.01);

    EXPECT_EQ(app.quit(), 0) << app.log();
}

// The editor's zero-latency switch, as in hosts: off, the worker engine
// runs and its latency reaches the server's ports; on again, none.
TEST_F(LiveWindowTest, TheEditorsZeroLatencySwitchReachesThePortsLatency) {
    JackServer server(space.home(), 48000, 256);
    const std::string client = unique_name("zl");
    LiveApp app(space, server.name(), {"--unmute", "--no-connect", "--name", client});
    ASSERT_TRUE(app.wait_log("playing on JACK")) << app.log();
    const Shown shown = wait_shown(screen);
    ASSERT_NE(shown.editor, 0u) << app.log();
    const Mapping m{static_cast<float>(shown.width) / zive::editor::design_width};
    EditorSnapshot snapshot{};
    const zive::editor::EditorLayout layout = zive::editor::make_layout(snapshot);
    Deck deck(server.name());
    ASSERT_TRUE(deck.wire(client, false));
    ASSERT_EQ(deck.reported_latency(), 0u);
    // Clicks the middle of the switch, with pauses so that arrival, press and release reach the
    // program one after another.
    const auto click_switch = [&] {
        screen.move_to(shown.editor, m.x((layout.zero_latency.left + layout.zero_latency.right) / 2),
                       m.x((layout.zero_latency.top + layout.zero_latency.bottom) / 2));
        pause_ms(60);
        screen.button(true);
        pause_ms(30);
        screen.button(false);
    };
    click_switch();
    // One period of the server, 256 frames, which at 48000 Hz is about 5.3 ms.
    EXPECT_TRUE(eventually([&] { return deck.reported_latency() == 256u; })) << deck.reported_latency();
    pause_ms(300);  // a second click this soon would be a double click
    click_switch();
    EXPECT_TRUE(eventually([&] { return deck.reported_latency() == 0u; })) << deck.reported_latency();
    EXPECT_EQ(app.quit(), 0) << app.log();
}

TEST_F(LiveWindowTest, WithoutADisplayItSaysSoAndNeedsHeadless) {
    JackServer server(space.home(), 48000, 256);
    // DISPLAY is emptied for the program alone; the test's own connection stays open.
    LiveApp app(space, server.name(), {"--no-connect", "--name", unique_name("zl")}, {{"DISPLAY", ""}});
    EXPECT_EQ(app.process().wait_exit(), 1);
    const auto lines = app.log_lines();
    ASSERT_EQ(lines.size(), 1u) << app.log();
    EXPECT_NE(lines[0].find("--headless"), std::string::npos) << lines[0];
    // It gave up before there was anything to save, so no settings file may appear.
    EXPECT_FALSE(std::filesystem::exists(space.settings_file()));
}

}  // namespace
