// What a Linux host gives the product's editor: an X window of its own to
// parent into (on the host's connection), a run loop on the test's thread
// that watches descriptors and calls timers, and synthetic input through
// XTest. Both format harnesses put their host interfaces on top of it. The
// host takes the editor's window in one of the ways Linux hosts do
// (HostKind), the XEmbed embedder's part written from the protocol.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "layout.h"
#include "popups.h"
#include "xembed_embedder.h"

namespace zive::gui_test {

inline uint64_t steady_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The process's open descriptors: an editor that leaves its connection
// behind shows here.
inline int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// How a host takes the window the plug-in made in the window it was given.
enum class HostKind {
    // Does nothing to it: the editor is on its own (the harness's default).
    leaves_it,
    // Reads _XEMBED_INFO as soon as the plug-in returns, quits when it is
    // missing or already asks for the mapped state, maps the window itself
    // and embeds it (XEMBED_EMBEDDED_NOTIFY, XEMBED_WINDOW_ACTIVATE), then
    // follows its flags.
    reads_then_maps,
    // Maps the window at once without reading the property or speaking the
    // protocol.
    maps_only,
    // Gives the plug-in a holding window of its own, unmapped, and later
    // moves the editor's window into its real one and embeds it there by
    // the property it finds.
    reparents_later,
};
inline const char* name_of(HostKind k) {
    switch (k) {
    case HostKind::leaves_it: return "leaves it";
    case HostKind::reads_then_maps: return "reads the property, then maps";
    case HostKind::maps_only: return "maps without reading";
    case HostKind::reparents_later: return "reparents later";
    }
    return "?";
}
inline bool speaks_xembed(HostKind k) { return k == HostKind::reads_then_maps || k == HostKind::reparents_later; }
inline constexpr HostKind host_kinds[] = {HostKind::reads_then_maps, HostKind::maps_only, HostKind::reparents_later};

// Where a keyboard request opens the context menu, in design units.
inline constexpr editor::Point keyboard_menu_anchor{410.0f, 155.0f};

class XHost {
public:
    XHost() {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) throw std::runtime_error("no X display: run under xvfb-run");
        int event = 0, error = 0, major = 0, minor = 0;
        has_xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor) != 0;
        XSetWindowAttributes a{};
        a.background_pixel = 0x303030;
        parent_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1900, 1180, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel, &a);
        XMapWindow(display_, parent_);
        XSync(display_, False);
    }
    explicit XHost(HostKind kind) : XHost() {
        kind_ = kind;
        embedder_ = std::make_unique<xembed_test::Embedder>(display_, parent_);
        if (kind == HostKind::reparents_later) {
            holding_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1900, 1180, 0, 0, 0);
            XSync(display_, False);
        }
    }
    ~XHost() {
        if (holding_ != 0) XDestroyWindow(display_, holding_);
        if (parent_ != 0) XDestroyWindow(display_, parent_);
        XCloseDisplay(display_);
    }
    XHost(const XHost&) = delete;
    XHost& operator=(const XHost&) = delete;

    Display* display() const { return display_; }
    Window parent() const { return parent_; }
    bool has_xtest() const { return has_xtest_; }
    // The window the plug-in is given.
    Window plugin_window() const { return holding_ != 0 ? holding_ : parent_; }
    xembed_test::Embedder* embedder() const { return embedder_.get(); }

    // What the host does right after the plug-in returned from opening its
    // window: empty, or why the host quits.
    std::string after_open() {
        const Window editor = only_child(plugin_window());
        if (kind_ == HostKind::reads_then_maps) {
            const std::string quits = embedder_->check_before_mapping(editor);
            if (!quits.empty()) return quits;
            embedder_->embed(editor, true);
        } else if (kind_ == HostKind::maps_only) {
            XMapWindow(display_, editor);
            XSync(display_, False);
        }
        return {};
    }
    // The reparenting host moves the editor's window into its own and
    // embeds it as the property asks; empty, or why it gives up.
    std::string take_in() {
        const Window editor = only_child(holding_);
        if (editor == 0) return "no window in the holding window";
        const xembed_test::Info info = embedder_->read_info(editor);
        if (!info.present) return "no _XEMBED_INFO on the window to embed";
        XUnmapWindow(display_, editor);
        XReparentWindow(display_, editor, parent_, 0, 0);
        embedder_->embed(editor, info.mapped());
        return {};
    }
    // The host's own connection, as its loop serves it.
    void serve() {
        if (embedder_) embedder_->serve();
    }

    // The windows the plug-in put into ours.
    std::vector<Window> children(Window of = 0) const {
        std::vector<Window> out;
        if (of == 0) of = parent_;
        if (of == 0) return out;
        XSync(display_, False);
        Window root = 0, up = 0, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(display_, of, &root, &up, &kids, &n) != 0) {
            out.assign(kids, kids + n);
            if (kids != nullptr) XFree(kids);
        }
        return out;
    }
    Window only_child(Window of) const {
        const std::vector<Window> kids = children(of);
        return kids.size() == 1 ? kids.front() : 0;
    }
    Window editor() const { return only_child(parent_); }
    struct Geometry {
        int width = 0, height = 0;
        bool viewable = false;
    };
    Geometry geometry(Window w) const {
        XWindowAttributes a{};
        if (w == 0 || XGetWindowAttributes(display_, w, &a) == 0) return {};
        return {a.width, a.height, a.map_state == IsViewable};
    }
    // The host takes its plug-in window down, the editor's with it.
    void destroy_parent() {
        XDestroyWindow(display_, parent_);
        XSync(display_, False);
        parent_ = 0;
    }

    void move_to(Window w, int x, int y) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
        XFlush(display_);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(display_, b, down ? True : False, CurrentTime);
        XFlush(display_);
    }

    // What the window shows, read back from the server.
    struct Picture {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;  // 0x00RRGGBB
        uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
    };
    Picture screenshot(Window w) const {
        const Geometry g = geometry(w);
        Picture out;
        if (!g.viewable) return out;
        XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(g.width), static_cast<unsigned>(g.height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return out;
        out.width = g.width;
        out.height = g.height;
        out.pixels.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                out.pixels[static_cast<size_t>(y) * static_cast<size_t>(g.width) + static_cast<size_t>(x)] =
                    static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
        XDestroyImage(image);
        return out;
    }

    // A point of the design space (1100 wide, expanded) in the window's pixels.
    static void design_point(const Geometry& g, float dx, float dy, int& x, int& y) {
        x = static_cast<int>(std::lround(dx * static_cast<float>(g.width) / editor::design_width));
        y = static_cast<int>(std::lround(dy * static_cast<float>(g.height) / editor::design_height_expanded));
    }
    // Where the context menu opened by a right-click at the design point
    // `anchor` has its size row `row`, in the window's pixels.
    static void menu_row_point(const Geometry& g, editor::Point anchor, int row, int& x, int& y) {
        EditorSnapshot s{};
        s.ui_scale = 1.0f;
        const editor::Rect r = editor::context_menu_row(editor::context_menu_rect(editor::make_layout(s), anchor), row);
        design_point(g, (r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f, x, y);
    }

    // A right-click at the design point (1000, 700) and a click on the
    // context menu's row `row`; `run` serves the host's loop for a number
    // of milliseconds between the steps.
    void choose_from_context_menu(Window editor, int row, const std::function<void(int)>& run) {
        const Geometry g = geometry(editor);
        const editor::Point anchor{1000.0f, 700.0f};
        int x = 0, y = 0;
        design_point(g, anchor.x, anchor.y, x, y);
        move_to(editor, x, y);
        run(40);
        button(3, true);
        button(3, false);
        run(120);
        click_menu_row(editor, anchor, row, run);
    }
    // A click on row `row` of the context menu open at `anchor`.
    void click_menu_row(Window editor, editor::Point anchor, int row, const std::function<void(int)>& run) {
        int x = 0, y = 0;
        menu_row_point(geometry(editor), anchor, row, x, y);
        move_to(editor, x, y);
        run(40);
        button(1, true);
        button(1, false);
        run(200);
    }

    // The Distortion knob's centre in the editor window's pixels.
    static void distortion_knob(const Geometry& g, int& x, int& y) {
        EditorSnapshot s{};
        s.ui_scale = 1.0f;
        // The window's proportions tell whether the scope is collapsed.
        const float ratio = static_cast<float>(g.height) / static_cast<float>(g.width);
        if (std::fabs(ratio - editor::design_height_collapsed / editor::design_width) < 0.02f)
            s.flags |= EDITOR_FLAG_SCOPE_COLLAPSED;
        const editor::EditorLayout l = editor::make_layout(s);
        x = static_cast<int>(std::lround(l.knob_x[0] * static_cast<float>(g.width) / editor::design_width));
        y = static_cast<int>(std::lround(l.knob_centre_y * static_cast<float>(g.height) / l.height));
    }

private:
    Display* display_ = nullptr;
    Window parent_ = 0;
    bool has_xtest_ = false;
    HostKind kind_ = HostKind::leaves_it;
    Window holding_ = 0;
    std::unique_ptr<xembed_test::Embedder> embedder_;
};

// The host's main-thread run loop: descriptors watched for reading and
// periodic timers, served until a deadline or a condition.
class RunLoop {
public:
    using Callback = std::function<void()>;

    void add_fd(int fd, Callback on_ready) { fds_[fd] = std::move(on_ready); }
    // The host's own connection: served with the plug-in's descriptors,
    // not counted among them.
    void watch_host(int fd, Callback on_ready) {
        host_fd_ = fd;
        host_fn_ = std::move(on_ready);
    }
    bool remove_fd(int fd) { return fds_.erase(fd) == 1; }
    uint32_t add_timer(uint32_t period_ms, Callback on_timer) {
        const uint32_t id = next_id_++;
        timers_[id] = {period_ms, steady_ms() + period_ms, std::move(on_timer)};
        periods_.push_back(period_ms);
        return id;
    }
    bool remove_timer(uint32_t id) { return timers_.erase(id) == 1; }

    size_t fd_count() const { return fds_.size(); }
    size_t timer_count() const { return timers_.size(); }
    const std::vector<uint32_t>& periods() const { return periods_; }
    int timer_calls() const { return timer_calls_; }
    int fd_calls() const { return fd_calls_; }

    // Whatever a callback registers or removes counts from the next round.
    bool run(int ms, const std::function<bool()>& done = {}) {
        const uint64_t end = steady_ms() + static_cast<uint64_t>(ms);
        for (;;) {
            if (done && done()) return true;
            const uint64_t now = steady_ms();
            if (now >= end) break;
            std::vector<uint32_t> due;
            uint64_t next = end;
            for (auto& [id, t] : timers_) {
                if (t.next <= now) due.push_back(id);
                next = std::min(next, t.next);
            }
            for (uint32_t id : due) {
                auto it = timers_.find(id);
                if (it == timers_.end()) continue;
                it->second.next = now + it->second.period;
                ++timer_calls_;
                Callback fn = it->second.fn;
                fn();
            }
            if (!due.empty()) continue;
            // Xlib may hold the host's events already read off its socket.
            if (host_fn_) host_fn_();
            std::vector<pollfd> polls;
            for (const auto& [fd, fn] : fds_) polls.push_back({fd, POLLIN, 0});
            if (host_fn_) polls.push_back({host_fd_, POLLIN, 0});
            const int wait = static_cast<int>(std::min<uint64_t>(next > now ? next - now : 0, 50));
            if (polls.empty()) {
                poll(nullptr, 0, wait);
                continue;
            }
            if (poll(polls.data(), polls.size(), wait) <= 0) continue;
            for (const pollfd& p : polls) {
                if (p.revents == 0) continue;
                if (host_fn_ && p.fd == host_fd_) {
                    host_fn_();
                    continue;
                }
                auto it = fds_.find(p.fd);
                if (it == fds_.end()) continue;
                ++fd_calls_;
                Callback fn = it->second;
                fn();
            }
        }
        return done && done();
    }

private:
    struct Timer {
        uint32_t period;
        uint64_t next;
        Callback fn;
    };
    std::map<int, Callback> fds_;
    int host_fd_ = -1;
    Callback host_fn_;
    std::map<uint32_t, Timer> timers_;
    std::vector<uint32_t> periods_;
    uint32_t next_id_ = 1;
    int timer_calls_ = 0;
    int fd_calls_ = 0;
};

// Context-menu rows chosen in turn and the window sizes they give at host
// scale 1: "115% (Large)" from 100 %, then 100 % again (which leaves the
// user's defaults as the other cases expect them).
struct MenuSizeStep {
    int row;
    std::pair<int, int> size;
};
inline constexpr MenuSizeStep menu_size_steps[] = {{2, {920, 644}}, {1, {800, 560}}};

}  // namespace zive::gui_test
