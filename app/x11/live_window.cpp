/*
 * Puts a plug-in's editor and a painted status strip into one fixed-size X11 window, on a display
 * connection of its own. open() builds everything; after that the caller's loop calls
 * on_display_ready, on_editor_ready and on_time as descriptors turn readable and ticks fall due.
 * Input only sets quit_ and mute_toggle_, which the caller picks up; the muted state comes back
 * through show(), which repaints the strip and republishes its text. The editor changes the
 * window's size through gui_, whose callback leads to resize_for_editor.
 */
#include "live_window.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zive::live {

namespace {

constexpr std::uint32_t strip_design_height = 30;
constexpr auto tick_period = std::chrono::milliseconds(15);

// The display's scale as the desktop states it (Xft.dpi), 1 without one.
float display_scale(Display* display) {
    // Xrm has to be initialised before a database is made. The resource string belongs to Xlib and
    // is not freed here; only the database is.
    XrmInitialize();
    const char* resources = XResourceManagerString(display);
    if (resources == nullptr) return 1.0f;
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (database == nullptr) return 1.0f;
    float scale = 1.0f;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        const double dpi = std::strtod(value.addr, nullptr);
        // A value outside 48 to 480, or text that parses to 0, keeps the scale at 1; 144 gives
        // 1.5. value.addr points into the database, so it is read before the database is
        // destroyed.
        if (std::isfinite(dpi) && dpi >= 48.0 && dpi <= 480.0) scale = static_cast<float>(dpi / 96.0);
    }
    XrmDestroyDatabase(database);
    return scale;
}

void set_rgb(cairo_t* cr, unsigned rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// Four clockwise arcs from the top right corner; cairo adds the straight sides between them. The
// new sub-path avoids a stray line from wherever the last path ended. With r at half of h the ends
// become half circles.
void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

// The size callback holds this, so the object must stay at one address: open() keeps it on the
// heap and copying is deleted.
LiveWindow::LiveWindow(fw::Plugin& plugin)
    : plugin_(plugin), gui_(plugin, [this](std::uint32_t w, std::uint32_t h) { return resize_for_editor(w, h); }) {}

// When create() fails half way, the destructor cleans up, as it checks each resource before
// releasing it.
std::unique_ptr<LiveWindow> LiveWindow::open(fw::Plugin& plugin, const std::string& title, std::string& error) {
    std::unique_ptr<LiveWindow> window(new LiveWindow(plugin));
    if (!window->create(title, error)) return nullptr;
    return window;
}

bool LiveWindow::create(const std::string& title, std::string& error) {
    if (!plugin_.has_view(fw::WindowKind::x11)) {
        error = "this build has no editor to show";
        return false;
    }
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        const char* name = std::getenv("DISPLAY");
        error = name != nullptr && *name != '\0' ? "cannot open the X display \"" + std::string(name) + "\" (or run with --headless)"
                                                 : std::string("no X display to open a window on (DISPLAY is not set; run with --headless)");
        return false;
    }
    scale_ = display_scale(display_);
    // Rounded to whole pixels: a scale of 1.25 gives 37.5, so 38.
    strip_height_ = static_cast<std::uint32_t>(std::lround(strip_design_height * scale_));

    view_ = plugin_.create_view(gui_);
    if (!view_) {
        error = "the editor could not be made";
        return false;
    }
    // The scale goes in before the size is asked for, so the window is made from the size the
    // editor reports at that scale.
    view_->set_scale_factor(scale_);
    const fw::ViewSize size = view_->size();
    editor_width_ = size.width;
    editor_height_ = size.height;

    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x17181C;
    // StructureNotifyMask brings the DestroyNotify from which on_display_ready learns that the
    // window is gone.
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, editor_width_, editor_height_ + strip_height_,
                            0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (window_ == 0) {
        error = "the window could not be made";
        return false;
    }
    XStoreName(display_, window_, title.c_str());
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XClassHint class_hint{const_cast<char*>("zive-live"), const_cast<char*>("VORLIX Zive")};
    XSetClassHint(display_, window_, &class_hint);
    delete_atom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    // With this protocol registered, the window manager's close button arrives as a ClientMessage
    // instead of the connection being cut.
    XSetWMProtocols(display_, window_, &delete_atom_, 1);
    // The window already has this size; the call is for the fixed-size hints, which have to be set
    // before the window is mapped.
    resize_for_editor(editor_width_, editor_height_);
    publish_status();

    fw::ParentWindow parent;
    parent.kind = fw::WindowKind::x11;
    parent.x11 = window_;
    if (!view_->open(parent)) {
        error = "the editor's window could not open";
        return false;
    }
    hooks_ = view_->run_loop_hooks();
    // Mapped last, with the editor already inside, so a failure above shows no empty window.
    XMapWindow(display_, window_);
    XFlush(display_);
    next_tick_ = Clock::now() + tick_period;
    return true;
}

LiveWindow::~LiveWindow() {
    // The editor goes first: its window is a child of this one.
    hooks_ = nullptr;
    if (view_) view_->close();
    view_.reset();
    if (display_ != nullptr) {
        // window_ is 0 once a DestroyNotify was seen; destroying the old id again would be an X
        // error.
        if (window_ != 0) XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
}

// Serves both create() and the editor's own requests. False leaves the stored sizes alone: there
// is no window yet, or a side is zero, which X rejects. An 800 by 500 editor at scale 1.5 makes an
// 800 by 545 window.
bool LiveWindow::resize_for_editor(std::uint32_t width, std::uint32_t height) {
    if (display_ == nullptr || window_ == 0 || width == 0 || height == 0) return false;
    editor_width_ = width;
    editor_height_ = height;
    const std::uint32_t total = height + strip_height_;
    // Sized by the editor alone: the window manager is told it cannot be dragged.
    XSizeHints* hints = XAllocSizeHints();
    if (hints != nullptr) {
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = static_cast<int>(width);
        hints->min_height = hints->max_height = static_cast<int>(total);
        XSetWMNormalHints(display_, window_, hints);
        XFree(hints);
    }
    XResizeWindow(display_, window_, width, total);
    draw_strip();
    return true;
}

int LiveWindow::display_fd() const noexcept { return display_ != nullptr ? ConnectionNumber(display_) : -1; }

int LiveWindow::editor_fd() const noexcept { return hooks_ != nullptr ? hooks_->fd() : -1; }

// Rounded up, so that a wait of this length does not end just before the tick: 0.3 ms left gives
// 1, not 0.
int LiveWindow::ms_until_tick(Clock::time_point now) const noexcept {
    if (now >= next_tick_) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_tick_ - now).count());
}

Window LiveWindow::editor_window() const {
    if (display_ == nullptr || window_ == 0) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window child = 0;
    // Children are listed in stacking order, lowest first; the editor is taken to be the first.
    if (XQueryTree(display_, window_, &root, &parent, &children, &count) != 0 && count > 0) child = children[0];
    if (children != nullptr) XFree(children);
    return child;
}

void LiveWindow::on_display_ready() {
    // Emptied on each call: events already in Xlib's queue no longer make the descriptor readable,
    // so one left behind would wait for later traffic.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        switch (event.type) {
        case Expose:
            // count says how many Expose events of the same group still follow, so one repaint
            // serves them all.
            if (event.xexpose.count == 0) draw_strip();
            break;
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == delete_atom_) quit_ = true;
            break;
        case KeyPress: {
            // Index 0 is the key without modifiers, so the shortcuts also work with Shift or Caps
            // Lock on.
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            if ((event.xkey.state & ControlMask) != 0) {
                if (sym == XK_q) quit_ = true;
                if (sym == XK_m) mute_toggle_ = true;
            }
            break;
        }
        case ButtonPress:
            if (event.xbutton.button == Button1 && in_button(event.xbutton.x, event.xbutton.y)) mute_toggle_ = true;
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == window_) {
                // Cleared so that later draws, property changes and the destructor leave the dead
                // id alone.
                window_ = 0;
                quit_ = true;
            }
            break;
        default: break;
        }
    }
}

void LiveWindow::on_editor_ready() {
    if (hooks_ != nullptr) hooks_->on_fd_ready();
}

void LiveWindow::on_time(Clock::time_point now) {
    if (now < next_tick_) return;
    // A late tick is not made up for: the next one is a period from now.
    next_tick_ = std::max(next_tick_ + tick_period, now);
    if (hooks_ != nullptr) hooks_->on_timer();
}

// Reading clears the request, and several requests between two calls count as one.
bool LiveWindow::take_mute_toggle() noexcept {
    const bool toggle = mute_toggle_;
    mute_toggle_ = false;
    return toggle;
}

void LiveWindow::show(const WindowStatus& status) {
    // An unchanged status costs nothing, so the caller may pass it as often as it likes.
    if (status == status_) return;
    status_ = status;
    draw_strip();
    publish_status();
}

std::string LiveWindow::mute_text() const {
    return status_.muted ? "INPUT MUTED \xE2\x80\x94 click or Ctrl+M to play" : "INPUT LIVE \xE2\x80\x94 Ctrl+M mutes";
}

std::string LiveWindow::audio_text() const {
    return status_.audio + (status_.engine.empty() ? "" : "  \xC2\xB7  " + status_.engine);
}

void LiveWindow::publish_status() {
    if (display_ == nullptr || window_ == 0) return;
    const std::string text = mute_text() + "\n" + audio_text();
    XChangeProperty(display_, window_, XInternAtom(display_, status_property, False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XFlush(display_);
}

// The button's edges come from the last draw_strip, the right one exclusive. Vertically the whole
// strip counts, including the margins above and below the painted button.
bool LiveWindow::in_button(int x, int y) const noexcept {
    return y >= static_cast<int>(editor_height_) && x >= button_left_ && x < button_right_;
}

void LiveWindow::draw_strip() {
    if (display_ == nullptr || window_ == 0) return;
    const int width = static_cast<int>(editor_width_);
    const int height = static_cast<int>(strip_height_);
    // Drawn into an image and put into the window in one piece, as the
    // editor puts its frames: no flicker, and no X drawing state to keep.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // cairo reports failure through the status, not a null pointer, and the failed surface is
    // still released.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    cairo_t* cr = cairo_create(surface);
    const double k = scale_;

    set_rgb(cr, 0x17181C);
    cairo_paint(cr);
    set_rgb(cr, 0x2A2C33);
    cairo_rectangle(cr, 0, 0, width, std::max(1.0, k));
    cairo_fill(cr);

    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Inter, Open Sans, Sans");
    // An absolute size is in pixels and bypasses Pango's own DPI scaling; k already carries the
    // display's scale, which would otherwise count twice.
    pango_font_description_set_absolute_size(font, 12.0 * k * PANGO_SCALE);
    pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
    pango_layout_set_font_description(layout, font);

    // The mute button, left.
    const std::string label = mute_text();
    pango_layout_set_text(layout, label.c_str(), -1);
    int text_w = 0, text_h = 0;
    pango_layout_get_pixel_size(layout, &text_w, &text_h);
    const double pad = 10.0 * k, dot = 8.0 * k;
    const double bx = 8.0 * k, by = 5.0 * k, bh = height - 10.0 * k;
    const double bw = pad + dot + 7.0 * k + text_w + pad;
    // Kept for in_button and renewed on each draw, since the width follows the label. At scale 1 a
    // 200 pixel label gives a width of 235, so the button runs from 8 to 243.
    button_left_ = static_cast<int>(bx);
    button_right_ = static_cast<int>(bx + bw);
    rounded_rectangle(cr, bx, by, bw, bh, bh / 2);
    set_rgb(cr, status_.muted ? 0x7A2424 : 0x1F5C3A);
    cairo_fill(cr);
    cairo_arc(cr, bx + pad + dot / 2, by + bh / 2, dot / 2, 0, 2 * M_PI);
    set_rgb(cr, status_.muted ? 0xFF6B5E : 0x5FE39A);
    cairo_fill(cr);
    set_rgb(cr, 0xF2F2F2);
    cairo_move_to(cr, bx + pad + dot + 7.0 * k, by + (bh - text_h) / 2);
    pango_cairo_show_layout(cr, layout);

    // How the audio stands, right.
    pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
    // The layout took a copy of the description, so the new weight has to be set on it again.
    pango_layout_set_font_description(layout, font);
    const std::string audio = audio_text();
    pango_layout_set_text(layout, audio.c_str(), -1);
    pango_layout_get_pixel_size(layout, &text_w, &text_h);
    set_rgb(cr, status_.audio_ok ? 0xA9ADB8 : 0xE8B04A);
    cairo_move_to(cr, width - 12.0 * k - text_w, (height - text_h) / 2.0);
    pango_cairo_show_layout(cr, layout);

    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    // Pending drawing must reach the pixels before they are read directly below.
    cairo_surface_flush(surface);

    const int screen = DefaultScreen(display_);
    // The image only borrows cairo's pixels and lives on the stack, so it is not passed to
    // XDestroyImage, which would free them.
    XImage image{};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(cairo_image_surface_get_data(surface));
    const std::uint32_t probe = 1;
    // cairo stores each pixel as a 32-bit word in this machine's byte order; the first byte of a 1
    // tells which that is, and Xlib converts if the server differs.
    image.byte_order = *reinterpret_cast<const unsigned char*>(&probe) == 1 ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = DefaultDepth(display_, screen);
    image.bytes_per_line = cairo_image_surface_get_stride(surface);
    image.bits_per_pixel = 32;
    Visual* visual = DefaultVisual(display_, screen);
    image.red_mask = visual->red_mask;
    image.green_mask = visual->green_mask;
    image.blue_mask = visual->blue_mask;
    if (XInitImage(&image) != 0) {
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        XPutImage(display_, window_, gc, &image, 0, 0, 0, static_cast<int>(editor_height_), static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        XFreeGC(display_, gc);
    }
    // XPutImage has taken the pixels by the time it returns, so the surface can go before the
    // flush.
    cairo_surface_destroy(surface);
    XFlush(display_);
}

}  // namespace zive::live
