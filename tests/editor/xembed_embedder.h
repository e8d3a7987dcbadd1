// The embedder's side of XEmbed (protocol version 0) on a host's
// connection, written from the protocol's description: what a host reads
// from the client's _XEMBED_INFO, the messages it sends, the keys it
// forwards to a focused client, and what it hears back. Both X11 harnesses
// (the window's and the formats') build their hosts with it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace zive::xembed_test {

// The protocol's numbers.
inline constexpr long mapped_flag = 1L << 0;
enum Message : long {
    embedded_notify = 0,
    window_activate = 1,
    window_deactivate = 2,
    request_focus = 3,
    focus_in = 4,
    focus_out = 5,
    focus_next = 6,
    focus_prev = 7,
};
enum FocusDetail : long { focus_current = 0, focus_first = 1, focus_last = 2 };

struct Info {
    bool present = false;
    long version = -1;
    long flags = 0;
    bool mapped() const { return (flags & mapped_flag) != 0; }
};

class Embedder {
public:
    // `window` is the host's window the client lives in (it hears the
    // client's messages: they are sent to it, without an event mask, so to
    // the host's connection that made it).
    Embedder(Display* display, Window window)
        : display_(display), window_(window), xembed_(XInternAtom(display, "_XEMBED", False)),
          info_atom_(XInternAtom(display, "_XEMBED_INFO", False)) {}

    Display* display() const { return display_; }
    Window window() const { return window_; }
    Window client() const { return client_; }

    Info read_info(Window client) const {
        Info out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XSync(display_, False);
        if (XGetWindowProperty(display_, client, info_atom_, 0, 2, False, info_atom_, &type, &format, &count, &after,
                               &data) == Success &&
            type == info_atom_ && format == 32 && count == 2) {
            const long* words = reinterpret_cast<const long*>(data);
            out = {true, words[0], words[1]};
        }
        if (data != nullptr) XFree(data);
        return out;
    }

    // What a host that maps the client itself checks first: it quits when
    // the property is missing, or when it already asks for the mapped
    // state ("Window already mapped error"). Empty when it may go on.
    std::string check_before_mapping(Window client) const {
        const Info info = read_info(client);
        if (!info.present) return "XGetWindowProperty for _XEMBED_INFO failed";
        if (info.mapped()) return "Window already mapped error";
        return {};
    }

    // The host takes the client: from now on it follows the client's flags
    // (PropertyNotify on the client), maps it now if `map`, and announces
    // itself, its window active.
    void embed(Window client, bool map, bool active = true) {
        client_ = client;
        XSelectInput(display_, client, PropertyChangeMask | StructureNotifyMask);
        if (map) XMapWindow(display_, client);
        send(embedded_notify, 0, static_cast<long>(window_), 0);
        if (active) send(window_activate);
        XSync(display_, False);
    }

    void send(long message, long detail = 0, long data1 = 0, long data2 = 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = client_;
        e.xclient.message_type = xembed_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = message;
        e.xclient.data.l[2] = detail;
        e.xclient.data.l[3] = data1;
        e.xclient.data.l[4] = data2;
        XSendEvent(display_, client_, False, NoEventMask, &e);
        XSync(display_, False);
    }

    // How a forwarded key event travels: to the connection that made the
    // client's window (no event mask), or to whoever selects key events on
    // it (the mask of the event's type).
    enum class Delivery { to_creator, by_event_mask };

    // A key the host received, passed on to the focused client as embedders
    // do: a sent press and release for the client's window.
    void forward_key(KeySym sym, unsigned state, Delivery delivery) {
        for (const bool press : {true, false}) {
            XEvent e{};
            e.xkey.type = press ? KeyPress : KeyRelease;
            e.xkey.display = display_;
            e.xkey.window = client_;
            e.xkey.root = DefaultRootWindow(display_);
            e.xkey.subwindow = None;
            e.xkey.time = CurrentTime;
            e.xkey.state = state;
            e.xkey.keycode = XKeysymToKeycode(display_, sym);
            e.xkey.same_screen = True;
            const long mask = delivery == Delivery::to_creator ? NoEventMask : press ? KeyPressMask : KeyReleaseMask;
            XSendEvent(display_, client_, False, mask, &e);
        }
        XSync(display_, False);
    }

    // The host's connection, as its loop serves it: the client's flags map
    // and unmap it, its messages are kept.
    void serve() {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == PropertyNotify && e.xproperty.window == client_ && e.xproperty.atom == info_atom_) {
                const Info info = read_info(client_);
                if (info.present && info.mapped()) {
                    XMapWindow(display_, client_);
                    ++maps_by_flag;
                } else if (info.present) {
                    XUnmapWindow(display_, client_);
                }
            } else if (e.type == ClientMessage && e.xclient.window == window_ && e.xclient.message_type == xembed_) {
                received.push_back(e.xclient.data.l[1]);
            }
        }
        XFlush(display_);
    }

    std::vector<long> received;
    int maps_by_flag = 0;

private:
    Display* display_;
    Window window_;
    Atom xembed_;
    Atom info_atom_;
    Window client_ = 0;
};

}  // namespace zive::xembed_test
