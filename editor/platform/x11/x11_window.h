// The editor as a child window of the host's X window, on a connection of
// its own. No thread here touches X: the host's run loop calls
// on_fd_ready() when the connection's descriptor is readable and on_timer()
// every tick_period_ms, both on its main thread. Drawing goes into a canvas
// in CPU memory (the back buffer) that is copied to the window on Expose.
// The window speaks XEmbed as a client: an embedder that maps it finds it
// unmapped, with its _XEMBED_INFO, when the window is handed over; from the
// first turn of the host's loop the flags ask to be mapped, and a host that
// has not announced itself as an embedder by then gets a window that maps
// itself.
//
// Everything runs on the host's main thread ([main-thread]) unless marked
// otherwise.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "editor_model.h"
#include "native_editor.h"

#include <X11/Xlib.h>

namespace zive::editor::x11 {

inline constexpr unsigned tick_period_ms = 15;
// A second press within this time and distance of the first is a double
// click (the Windows defaults: 500 ms, a 4 x 4 pixel box around the first).
inline constexpr std::uint32_t double_click_ms = 500;
inline constexpr int double_click_distance = 2;
// The colour the window shows when a frame could not be rendered.
inline constexpr unsigned long failed_fill_rgb = 0x171719ul;

// The client's side of XEmbed (protocol version 0): the window carries
// _XEMBED_INFO (version, flags) from its creation on and asks to be mapped
// through the flags; the embedder's messages arrive as _XEMBED client
// messages.
namespace xembed {
inline constexpr long protocol_version = 0;
inline constexpr long flag_mapped = 1L << 0;
enum Message : long {
    embedded_notify = 0,
    window_activate = 1,
    window_deactivate = 2,
    request_focus = 3,
    focus_in = 4,
    focus_out = 5,
    focus_next = 6,
    focus_prev = 7,
    modality_on = 10,
    modality_off = 11,
};
}  // namespace xembed

// Makes the canvas the back buffer is drawn into (width x height pixels of
// premultiplied B8G8R8A8); null on failure.
using CanvasFactory = std::function<std::unique_ptr<RasterCanvas>(int width, int height)>;

// Whole pixels, left and top inclusive.
struct PixelArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    void add(const PixelArea& a) {
        if (a.empty()) return;
        if (empty()) {
            *this = a;
            return;
        }
        left = a.left < left ? a.left : left;
        top = a.top < top ? a.top : top;
        right = a.right > right ? a.right : right;
        bottom = a.bottom > bottom ? a.bottom : bottom;
    }
};

class X11Window final : public PlatformServices {
public:
    // As the editor's create entry point: parent is the host's window, width
    // and height the design size times the UI scale; the window is made at
    // that times host_scale. Null on any failure (bad size or scale, no
    // callbacks or factory, no display, no 24-bit TrueColor visual, a parent
    // that does not exist), with nothing left behind.
    static std::unique_ptr<X11Window> create(unsigned long parent, std::uint32_t width, std::uint32_t height,
                                             float host_scale, void* user_data, const EditorCallbacks* callbacks,
                                             CanvasFactory factory);
    // Ends open gestures (when the window still existed), destroys the
    // window and closes the connection. No callback runs after it returns.
    ~X11Window() override;
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // The connection's descriptor, for the host's run loop.
    int fd() const;
    // The descriptor is readable (or anything else happened on it): reads
    // and dispatches every pending event, then paints what became invalid.
    void on_fd_ready();
    // The 15 ms tick.
    void on_timer();
    // [thread-safe] A new host scale with the size before it (width and height
    // fit in 16 bits). Applied at once on the thread that created the editor,
    // else on the next on_timer() or on_fd_ready().
    void notify_scale(std::uint32_t width, std::uint32_t height, float host_scale);

    Window window() const { return window_; }
    Display* display() const { return display_; }
    EditorModel& model() { return model_; }
    // False once the window is gone (destroyed with its parent).
    bool has_window() const { return window_ != 0; }
    bool mouse_captured() const { return captured_; }
    Cursor shown_cursor() const { return cursor_; }
    // An embedder has announced itself (XEMBED_EMBEDDED_NOTIFY) since the
    // window was made or last moved to another parent.
    bool embedded() const { return embedded_; }
    Window embedder() const { return embedder_; }
    // The editor holds the embedder's focus in an active window: it takes
    // the keys then.
    bool keyboard_focus() const { return embed_focused_ && embed_active_; }
    int frames_rendered() const { return frames_rendered_; }
    int frames_failed() const { return frames_failed_; }
    // Size of the back buffer (it never shrinks).
    int back_buffer_width() const { return buffer_width_; }
    int back_buffer_height() const { return buffer_height_; }
    // X errors recorded on this connection so far (after a round trip).
    std::uint64_t x_errors() const;

    // PlatformServices
    void capture_mouse() override;
    void release_mouse() override;
    void track_mouse_leave() override {}
    void invalidate() override { invalid_ = true; }
    void redraw_now() override;
    bool set_client_size(int width, int height) override;
    bool window_visible() const override;
    void open_url(std::string_view url) override;

private:
    X11Window(const EditorCallbacks& callbacks, void* user_data, float host_scale, CanvasFactory factory);
    bool open(unsigned long parent, std::uint32_t width, std::uint32_t height);
    void close();
    void dispatch(const XEvent& event);
    void button_press(const XButtonEvent& e, std::uint64_t now);
    void button_release(const XButtonEvent& e, std::uint64_t now);
    void key_press(const XKeyEvent& e, std::uint64_t now);
    void xembed_message(const XClientMessageEvent& e);
    void set_xembed_flags(long flags);
    void send_xembed(long message, Time time);
    void ask_to_be_shown();
    void follow_keyboard_focus();
    void forget_embedder();
    void update_cursor(Point client);
    void window_gone();
    void apply_pending_scale();
    void paint_invalid();

    void present(int x, int y, int width, int height);
    bool render(int width, int height);
    bool copy_to_window(int x, int y, int width, int height);
    void fill_background(int x, int y, int width, int height);
    static std::uint64_t now_ms();

    EditorModel model_;
    CanvasFactory factory_;
    std::unique_ptr<RasterCanvas> canvas_;
    int buffer_width_ = 0;
    int buffer_height_ = 0;
    int rendered_width_ = 0;
    int rendered_height_ = 0;
    int frames_rendered_ = 0;
    int frames_failed_ = 0;
    // What frames changed in the buffer and no copy has shown yet.
    PixelArea unshown_;

    Display* display_ = nullptr;
    bool watching_errors_ = false;
    Window window_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    Colormap colormap_ = 0; // ours only when the default visual did not fit
    GC gc_ = nullptr;
    std::array<::Cursor, 4> cursors_{};
    Cursor cursor_ = Cursor::arrow;
    int window_width_ = 0;
    int window_height_ = 0;
    bool mapped_ = false;
    bool invalid_ = false;

    // XEmbed
    Atom xembed_ = 0;
    Atom xembed_info_ = 0;
    bool asked_to_be_shown_ = false;
    bool embedded_ = false;
    Window embedder_ = 0;
    bool embed_focused_ = false;
    bool embed_active_ = false;
    bool taking_keys_ = false;
    bool captured_ = false;

    // Visibility through the host's windows needs a round trip; asked at
    // most this often.
    static constexpr std::uint64_t visibility_interval_ms = 250;
    mutable bool viewable_ = false;
    mutable std::uint64_t viewable_checked_at_ = 0;

    // The last left press, for double clicks.
    bool last_press_valid_ = false;
    bool last_press_was_double_ = false;
    Time last_press_time_ = 0;
    int last_press_x_ = 0;
    int last_press_y_ = 0;

    std::thread::id owner_;
    // A scale change from another thread: width | height << 16 | 10000 x scale << 32; 0 = none.
    std::atomic<std::uint64_t> pending_scale_{0};
};

}  // namespace zive::editor::x11
