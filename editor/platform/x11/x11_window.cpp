#include "x11_window.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "detached_process.h"
#include "x11_errors.h"

namespace zive::editor::x11 {

namespace {

bool size_ok(long w, long h) { return w >= 1 && h >= 1 && w <= 0x7FFF && h <= 0x7FFF; }

// The pixels are 0xAARRGGBB words, so the visual must take them as they are.
bool fits(const Visual* v, int depth) {
    return v != nullptr && v->c_class == TrueColor && (depth == 24 || depth == 32) && v->red_mask == 0xFF0000ul &&
           v->green_mask == 0x00FF00ul && v->blue_mask == 0x0000FFul;
}

std::uint64_t pack_scale(std::uint32_t width, std::uint32_t height, float host_scale) {
    const auto k = static_cast<std::uint64_t>(std::lround(static_cast<double>(host_scale) * 10000.0));
    return (static_cast<std::uint64_t>(width) & 0xFFFFu) | ((static_cast<std::uint64_t>(height) & 0xFFFFu) << 16) |
           ((k & 0xFFFFFFFFu) << 32);
}


// The modifier combinations a passive key grab must list, so that Caps Lock
// and Num Lock do not hide the key.
constexpr unsigned lock_variants[] = {0u, LockMask, Mod2Mask, LockMask | Mod2Mask};

constexpr long window_events = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                               PointerMotionMask | LeaveWindowMask;

}  // namespace

X11Window::X11Window(const EditorCallbacks& callbacks, void* user_data, float host_scale, CanvasFactory factory)
    : model_(callbacks, user_data, host_scale), factory_(std::move(factory)), owner_(std::this_thread::get_id()) {}

std::unique_ptr<X11Window> X11Window::create(unsigned long parent, std::uint32_t width, std::uint32_t height,
                                             float host_scale, void* user_data, const EditorCallbacks* callbacks,
                                             CanvasFactory factory) {
    if (parent == 0 || callbacks == nullptr || !factory || width == 0 || height == 0 || width > 0xFFFF ||
        height > 0xFFFF || !std::isfinite(host_scale) || !(host_scale > 0.0f)) {
        return nullptr;
    }
    if (!size_ok(std::lroundf(static_cast<float>(width) * host_scale),
                 std::lroundf(static_cast<float>(height) * host_scale))) {
        return nullptr;
    }
    std::unique_ptr<X11Window> editor(new X11Window(*callbacks, user_data, host_scale, std::move(factory)));
    if (!editor->open(parent, width, height)) return nullptr; // the destructor undoes the rest
    return editor;
}

bool X11Window::open(unsigned long parent, std::uint32_t width, std::uint32_t height) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    watching_errors_ = watch_errors(display_);
    if (!watching_errors_) return false;

    const int screen = DefaultScreen(display_);
    visual_ = DefaultVisual(display_, screen);
    depth_ = DefaultDepth(display_, screen);
    Colormap colormap = DefaultColormap(display_, screen);
    if (!fits(visual_, depth_)) {
        XVisualInfo info;
        if (XMatchVisualInfo(display_, screen, 24, TrueColor, &info) == 0 || !fits(info.visual, info.depth)) {
            return false;
        }
        visual_ = info.visual;
        depth_ = info.depth;
        colormap_ = XCreateColormap(display_, RootWindow(display_, screen), visual_, AllocNone);
        colormap = colormap_;
    }

    // ui_scale and the flags are known before the first paint.
    model_.read_first_snapshot();
    const float k = model_.host_scale();
    const int w = static_cast<int>(std::lroundf(static_cast<float>(width) * k));
    const int h = static_cast<int>(std::lroundf(static_cast<float>(height) * k));
    model_.set_client_size(w, h);

    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None; // nothing erased: every pixel comes from the back buffer
    attributes.border_pixel = 0;
    attributes.colormap = colormap;
    attributes.event_mask = window_events;
    attributes.bit_gravity = NorthWestGravity;
    const std::uint64_t errors_before = errors_of(display_).count;
    window_ = XCreateWindow(display_, parent, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, depth_,
                            InputOutput, visual_, CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask | CWBitGravity,
                            &attributes);
    XSync(display_, False);
    if (window_ == 0 || errors_of(display_).count != errors_before) {
        window_ = 0; // a parent that does not exist leaves no window
        return false;
    }
    window_width_ = w;
    window_height_ = h;

    gc_ = XCreateGC(display_, window_, 0, nullptr);
    if (gc_ == nullptr) return false;
    XSetForeground(display_, gc_, failed_fill_rgb | (depth_ == 32 ? 0xFF000000ul : 0ul));
    XSetGraphicsExposures(display_, gc_, False);

    static constexpr unsigned shapes[4] = {XC_left_ptr, XC_hand2, XC_sb_v_double_arrow, XC_bottom_right_corner};
    static_assert(static_cast<int>(Cursor::arrow) == 0 && static_cast<int>(Cursor::hand) == 1 &&
                  static_cast<int>(Cursor::resize_vertical) == 2 && static_cast<int>(Cursor::resize_diagonal) == 3);
    for (std::size_t i = 0; i < cursors_.size(); ++i) cursors_[i] = XCreateFontCursor(display_, shapes[i]);
    XDefineCursor(display_, window_, cursors_[0]);

    // The context-menu keys reach the editor while the pointer is over it;
    // every other key stays the host's.
    if (const KeyCode menu = XKeysymToKeycode(display_, XK_Menu); menu != 0) {
        XGrabKey(display_, menu, AnyModifier, window_, False, GrabModeAsync, GrabModeAsync);
    }
    if (const KeyCode f10 = XKeysymToKeycode(display_, XK_F10); f10 != 0) {
        for (unsigned locks : lock_variants) {
            XGrabKey(display_, f10, ShiftMask | locks, window_, False, GrabModeAsync, GrabModeAsync);
        }
    }

    model_.attach(this);
    // The back buffer keeps its pixels between frames: frames that only
    // move knobs redraw just those.
    model_.set_retained_target(true);
    // Embedders read _XEMBED_INFO as soon as they have the window; one that
    // maps the window itself refuses a client that already asks to be
    // mapped. So the window goes out unmapped and asking nothing, and the
    // first turn of the host's loop asks (ask_to_be_shown).
    xembed_ = XInternAtom(display_, "_XEMBED", False);
    xembed_info_ = XInternAtom(display_, "_XEMBED_INFO", False);
    set_xembed_flags(0);
    XSync(display_, False);
    return window_ != 0;
}

X11Window::~X11Window() { close(); }

void X11Window::close() {
    const std::uint64_t now = now_ms();
    if (window_ != 0) {
        if (captured_) XUngrabPointer(display_, CurrentTime);
        captured_ = false;
        model_.shutdown(now);
        XDestroyWindow(display_, window_);
        window_ = 0;
    }
    model_.attach(nullptr);
    model_.release_device_resources();
    canvas_.reset();
    if (display_ != nullptr) {
        for (::Cursor& c : cursors_) {
            if (c != 0) XFreeCursor(display_, c);
            c = 0;
        }
        if (gc_ != nullptr) XFreeGC(display_, gc_);
        gc_ = nullptr;
        if (colormap_ != 0) XFreeColormap(display_, colormap_);
        colormap_ = 0;
        // Errors of the requests above (a window the host already took
        // down) arrive while they are still recorded.
        XSync(display_, True);
        XCloseDisplay(display_);
        if (watching_errors_) unwatch_errors(display_);
        display_ = nullptr;
    }
    reap_children();
}

std::uint64_t X11Window::now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::uint64_t X11Window::x_errors() const { return display_ != nullptr ? errors_of(display_).count : 0; }

int X11Window::fd() const { return display_ != nullptr ? ConnectionNumber(display_) : -1; }

void X11Window::on_fd_ready() {
    if (display_ == nullptr) return;
    apply_pending_scale();
    // How the window is shown depends on what the host did before this
    // first turn: a round trip brings all of it in.
    if (!asked_to_be_shown_ && window_ != 0) XSync(display_, False);
    // XPending reads what the socket holds and counts what earlier round
    // trips queued, which the descriptor no longer shows.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        dispatch(event);
    }
    ask_to_be_shown();
    paint_invalid();
    XFlush(display_);
}

void X11Window::on_timer() {
    if (display_ == nullptr) return;
    reap_children();
    apply_pending_scale();
    if (window_ != 0) {
        model_.tick(now_ms());
        if (model_.needs_render()) paint_invalid();
    }
    on_fd_ready(); // the tick's round trips may have queued events
}

void X11Window::notify_scale(std::uint32_t width, std::uint32_t height, float host_scale) {
    if (!std::isfinite(host_scale) || !(host_scale > 0.0f)) return;
    if (std::this_thread::get_id() == owner_) {
        if (window_ != 0) model_.host_scale_message(width & 0xFFFFu, height & 0xFFFFu, host_scale);
        if (display_ != nullptr) XFlush(display_);
        return;
    }
    pending_scale_.store(pack_scale(width, height, host_scale));
}

void X11Window::apply_pending_scale() {
    const std::uint64_t packed = pending_scale_.exchange(0);
    if (packed == 0 || window_ == 0) return;
    const float k = static_cast<float>(static_cast<double>(packed >> 32) / 10000.0);
    if (k > 0.0f) {
        model_.host_scale_message(static_cast<std::uint32_t>(packed & 0xFFFFu),
                                  static_cast<std::uint32_t>((packed >> 16) & 0xFFFFu), k);
    }
}

void X11Window::dispatch(const XEvent& event) {
    const std::uint64_t now = now_ms();
    switch (event.type) {
    case Expose:
        if (event.xexpose.window == window_) {
            present(event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
        }
        break;
    case ConfigureNotify:
        if (event.xconfigure.window == window_) {
            window_width_ = event.xconfigure.width;
            window_height_ = event.xconfigure.height;
            // The host resized the window itself: the next paint stretches
            // the design space over it, and the mouse maps through it.
            if (window_width_ != model_.client_width() || window_height_ != model_.client_height()) {
                model_.set_client_size(window_width_, window_height_);
                invalid_ = true;
            }
        }
        break;
    case MapNotify:
        if (event.xmap.window == window_) {
            mapped_ = true;
            viewable_checked_at_ = 0;
        }
        break;
    case UnmapNotify:
        if (event.xunmap.window == window_) {
            mapped_ = false;
            viewable_ = false;
            // An unmapped window loses its grab.
            if (captured_) {
                captured_ = false;
                model_.cancel_mode(now);
            }
        }
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == window_) window_gone();
        break;
    case ReparentNotify:
        // Another parent is another embedder, which announces itself anew.
        if (event.xreparent.window == window_) forget_embedder();
        break;
    case ClientMessage:
        if (event.xclient.window == window_ && event.xclient.message_type == xembed_ && event.xclient.format == 32) {
            xembed_message(event.xclient);
        }
        break;
    case MotionNotify:
        if (event.xmotion.window == window_) {
            const Point p{static_cast<float>(event.xmotion.x), static_cast<float>(event.xmotion.y)};
            model_.mouse_move(p, static_cast<float>(event.xmotion.x_root), now);
            update_cursor(p);
        }
        break;
    case ButtonPress:
        if (event.xbutton.window == window_) button_press(event.xbutton, now);
        break;
    case ButtonRelease:
        if (event.xbutton.window == window_) button_release(event.xbutton, now);
        break;
    case LeaveNotify:
        if (event.xcrossing.window == window_ && event.xcrossing.detail != NotifyInferior) {
            // A grab that ends without our asking was taken away.
            if (captured_ && event.xcrossing.mode == NotifyUngrab) {
                captured_ = false;
                model_.cancel_mode(now);
            }
            model_.mouse_leave();
        }
        break;
    case KeyPress:
        if (event.xkey.window == window_) key_press(event.xkey, now);
        break;
    default: break;
    }
}

void X11Window::button_press(const XButtonEvent& e, std::uint64_t now) {
    const Point p{static_cast<float>(e.x), static_cast<float>(e.y)};
    switch (e.button) {
    case Button1: {
        const bool double_click = last_press_valid_ && !last_press_was_double_ &&
                                  static_cast<std::uint32_t>(e.time - last_press_time_) < double_click_ms &&
                                  std::abs(e.x - last_press_x_) <= double_click_distance &&
                                  std::abs(e.y - last_press_y_) <= double_click_distance;
        last_press_valid_ = true;
        last_press_was_double_ = double_click; // a third press starts again
        last_press_time_ = e.time;
        last_press_x_ = e.x;
        last_press_y_ = e.y;
        model_.left_press(p, static_cast<float>(e.x_root), double_click, now);
        break;
    }
    case Button4: model_.wheel(p, 120, now); break; // one notch away from the user
    case Button5: model_.wheel(p, -120, now); break;
    default: break; // 6 and 7 scroll sideways: nothing here does
    }
    update_cursor(p);
}

void X11Window::button_release(const XButtonEvent& e, std::uint64_t now) {
    const Point p{static_cast<float>(e.x), static_cast<float>(e.y)};
    if (e.button == Button1) {
        model_.left_release(p, now);
    } else if (e.button == Button3) {
        model_.right_release(p, now);
    }
    update_cursor(p);
}

void X11Window::key_press(const XKeyEvent& e, std::uint64_t now) {
    // An embedder forwards the keys of its focused client: sent ones count
    // only while the editor has the focus.
    if (e.send_event && !keyboard_focus()) return;
    XKeyEvent copy = e;
    const KeySym sym = XLookupKeysym(&copy, 0);
    const bool shift = (e.state & ShiftMask) != 0;
    if (sym == XK_Menu || (sym == XK_F10 && shift)) {
        model_.keyboard_context_menu(now);
    } else if (keyboard_focus() && (sym == XK_Tab || sym == XK_ISO_Left_Tab)) {
        // Nothing inside takes the focus from control to control: the
        // editor is one stop of the host's chain, and Tab moves on.
        send_xembed(shift || sym == XK_ISO_Left_Tab ? xembed::focus_prev : xembed::focus_next, e.time);
    }
}

// XEmbed

void X11Window::set_xembed_flags(long flags) {
    if (window_ == 0) return;
    const long info[2] = {xembed::protocol_version, flags};
    XChangeProperty(display_, window_, xembed_info_, xembed_info_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
}

void X11Window::ask_to_be_shown() {
    if (asked_to_be_shown_ || window_ == 0) return;
    asked_to_be_shown_ = true;
    set_xembed_flags(xembed::flag_mapped);
    // An embedder that has spoken maps the client by its flags. A host
    // that has not, by the first turn of its loop, is taken for a plain
    // parent: the window maps itself there (a second map of a mapped
    // window does nothing).
    if (!embedded_) XMapWindow(display_, window_);
}

void X11Window::xembed_message(const XClientMessageEvent& e) {
    switch (e.data.l[1]) {
    case xembed::embedded_notify:
        forget_embedder();
        embedded_ = true;
        embedder_ = static_cast<Window>(e.data.l[3]);
        if (embedder_ == 0) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(display_, window_, &root, &parent, &children, &n) != 0) embedder_ = parent;
            if (children != nullptr) XFree(children);
        }
        break;
    case xembed::window_activate: embed_active_ = true; break;
    case xembed::window_deactivate: embed_active_ = false; break;
    case xembed::focus_in: embed_focused_ = true; break;
    case xembed::focus_out: embed_focused_ = false; break;
    default: break; // modality, and what only a client sends
    }
    follow_keyboard_focus();
}

void X11Window::forget_embedder() {
    embedded_ = false;
    embedder_ = 0;
    embed_focused_ = false;
    embed_active_ = false;
    follow_keyboard_focus();
}

// With the focus, the keys of the host's window are the editor's: the
// embedder forwards them or, with the pointer over the editor, the server
// delivers them here. Without it the window takes only the menu keys it
// grabs, and every other key stays the host's.
void X11Window::follow_keyboard_focus() {
    const bool take = keyboard_focus() && window_ != 0;
    if (take == taking_keys_) return;
    taking_keys_ = take;
    if (window_ != 0) XSelectInput(display_, window_, take ? window_events | KeyPressMask : window_events);
}

void X11Window::send_xembed(long message, Time time) {
    if (embedder_ == 0) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = embedder_;
    event.xclient.message_type = xembed_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(time);
    event.xclient.data.l[1] = message;
    XSendEvent(display_, embedder_, False, NoEventMask, &event);
}

void X11Window::update_cursor(Point client) {
    if (window_ == 0) return;
    const Cursor c = model_.cursor_at(client);
    if (c == cursor_) return;
    cursor_ = c;
    XDefineCursor(display_, window_, cursors_[static_cast<std::size_t>(c)]);
}

void X11Window::window_gone() {
    // The host destroyed the parent and with it this window: what the
    // window's own destruction would do, without any request on it.
    window_ = 0;
    mapped_ = false;
    viewable_ = false;
    captured_ = false;
    invalid_ = false;
    forget_embedder();
    model_.shutdown(now_ms());
}

// Painting

void X11Window::paint_invalid() {
    if (!invalid_ || window_ == 0) return;
    invalid_ = false;
    if (!render(window_width_, window_height_)) {
        fill_background(0, 0, window_width_, window_height_);
        return;
    }
    // What the frames since the last copy changed; the rest of the window
    // already shows the back buffer.
    const PixelArea area = unshown_.empty() ? PixelArea{0, 0, window_width_, window_height_} : unshown_;
    copy_to_window(area.left, area.top, area.right - area.left, area.bottom - area.top);
}

void X11Window::present(int x, int y, int width, int height) {
    if (window_ == 0 || width <= 0 || height <= 0) return;
    if (!render(window_width_, window_height_)) {
        fill_background(x, y, width, height);
        return;
    }
    copy_to_window(x, y, width, height);
    // A frame rendered for this copy may have changed pixels outside it.
    if (!unshown_.empty()) {
        copy_to_window(unshown_.left, unshown_.top, unshown_.right - unshown_.left, unshown_.bottom - unshown_.top);
    }
}

bool X11Window::render(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    if (canvas_ != nullptr && !model_.needs_render() && rendered_width_ == width && rendered_height_ == height) {
        return true;
    }
    rendered_width_ = 0;
    rendered_height_ = 0;
    model_.mark_dirty();
    // The buffer only grows; a failed frame takes its canvas along, and the
    // next one is made at the size the buffer had.
    if (canvas_ == nullptr || buffer_width_ < width || buffer_height_ < height) {
        const int w = std::max(buffer_width_, width);
        const int h = std::max(buffer_height_, height);
        canvas_.reset();
        canvas_ = factory_(w, h);
        if (canvas_ == nullptr) {
            ++frames_failed_;
            model_.release_device_resources();
            return false;
        }
        buffer_width_ = w;
        buffer_height_ = h;
        model_.set_retained_target(true); // a new canvas holds no earlier frame
    }
    if (!model_.paint(*canvas_, width, height)) {
        ++frames_failed_;
        model_.release_device_resources();
        canvas_.reset();
        return false;
    }
    ++frames_rendered_;
    rendered_width_ = width;
    rendered_height_ = height;
    const Rect r = model_.painted_area();
    PixelArea changed{std::clamp(static_cast<int>(std::floor(r.left)), 0, width),
                      std::clamp(static_cast<int>(std::floor(r.top)), 0, height),
                      std::clamp(static_cast<int>(std::ceil(r.right)), 0, width),
                      std::clamp(static_cast<int>(std::ceil(r.bottom)), 0, height)};
    unshown_.add(changed);
    return true;
}

bool X11Window::copy_to_window(int x, int y, int width, int height) {
    if (window_ == 0 || canvas_ == nullptr) return false;
    const int x0 = std::clamp(x, 0, rendered_width_);
    const int y0 = std::clamp(y, 0, rendered_height_);
    const int x1 = std::clamp(x + width, x0, rendered_width_);
    const int y1 = std::clamp(y + height, y0, rendered_height_);
    // A copy of the whole buffer's changes leaves nothing unshown.
    if (x0 <= unshown_.left && y0 <= unshown_.top && x1 >= unshown_.right && y1 >= unshown_.bottom) unshown_ = {};
    if (x1 <= x0 || y1 <= y0) return false;

    XImage image{};
    image.width = buffer_width_;
    image.height = buffer_height_;
    image.xoffset = 0;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(const_cast<std::uint32_t*>(canvas_->pixels()));
    const std::uint32_t probe = 1;
    const bool little_endian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    image.byte_order = little_endian ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = depth_;
    image.bytes_per_line = canvas_->stride() * 4;
    image.bits_per_pixel = 32;
    image.red_mask = visual_->red_mask;
    image.green_mask = visual_->green_mask;
    image.blue_mask = visual_->blue_mask;
    if (XInitImage(&image) == 0) return false;
    XPutImage(display_, window_, gc_, &image, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
              static_cast<unsigned>(y1 - y0));
    return true;
}

void X11Window::fill_background(int x, int y, int width, int height) {
    if (window_ == 0 || width <= 0 || height <= 0) return;
    XFillRectangle(display_, window_, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

// PlatformServices

void X11Window::capture_mouse() {
    if (window_ == 0 || captured_) return;
    const int status = XGrabPointer(display_, window_, False,
                                    ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask,
                                    GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    captured_ = status == GrabSuccess;
}

void X11Window::release_mouse() {
    if (!captured_) return;
    captured_ = false;
    if (window_ != 0) XUngrabPointer(display_, CurrentTime);
}

void X11Window::redraw_now() {
    invalid_ = true;
    paint_invalid();
    if (display_ != nullptr) XFlush(display_);
}

bool X11Window::set_client_size(int width, int height) {
    if (window_ == 0 || width < 1 || height < 1) return false;
    const int current_w = window_width_;
    const int current_h = window_height_;
    const bool shrinks = width < current_w || height < current_h;
    model_.mark_dirty();
    if (shrinks && canvas_ != nullptr && buffer_width_ >= std::max(width, current_w) &&
        buffer_height_ >= std::max(height, current_h)) {
        // What the window gives up shows background, not stale pixels.
        if (render(width, height)) {
            copy_to_window(0, 0, width, height);
            if (current_w > width) fill_background(width, 0, current_w - width, current_h);
            if (current_h > height) fill_background(0, height, current_w, current_h - height);
        }
    } else {
        render(width, height);
    }
    XMoveResizeWindow(display_, window_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    window_width_ = width;
    window_height_ = height;
    return true;
}

bool X11Window::window_visible() const {
    if (window_ == 0 || !mapped_) return false;
    // Mapped is not shown: an ancestor of the host's may be unmapped.
    const std::uint64_t now = now_ms();
    if (viewable_checked_at_ == 0 || now - viewable_checked_at_ >= visibility_interval_ms) {
        XWindowAttributes a;
        viewable_ = XGetWindowAttributes(display_, window_, &a) != 0 && a.map_state == IsViewable;
        viewable_checked_at_ = now;
    }
    return viewable_;
}

void X11Window::open_url(std::string_view url) {
    // An address is never an option of xdg-open's.
    if (url.empty() || url.front() == '-') return;
    spawn_detached({"xdg-open", std::string(url)});
}

}  // namespace zive::editor::x11
