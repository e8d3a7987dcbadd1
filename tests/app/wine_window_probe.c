/* What live_wine_test.sh asks of the X server about zive-live.exe's window
 * under Wine, where the test has no X tools of its own:
 *   wine_window_probe find TITLE    prints "ID WIDTH HEIGHT" of the viewable
 *                                   top-level window of that title; exit 1
 *                                   when there is none
 *   wine_window_probe colours ID    prints how many colours the window shows
 *   wine_window_probe close ID      asks it to close, as a window manager's
 *                                   close button does (WM_DELETE_WINDOW)
 *   wine_window_probe png ID FILE   writes what the window shows as PNG */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int has_title(Display* d, Window w, const char* title) {
    int found = 0;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success && data != NULL) {
        found = format == 8 && count == strlen(title) && memcmp(data, title, count) == 0;
        XFree(data);
    }
    if (!found) {
        char* name = NULL;
        if (XFetchName(d, w, &name) && name != NULL) {
            found = strcmp(name, title) == 0;
            XFree(name);
        }
    }
    return found;
}

static int find(Display* d, const char* title) {
    Window root, parent, *children = NULL;
    unsigned count = 0;
    int status = 1;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && status != 0; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && has_title(d, children[i], title)) {
            printf("0x%lx %d %d\n", (unsigned long)children[i], a.width, a.height);
            status = 0;
        }
    }
    if (children != NULL) XFree(children);
    return status;
}

static int colours(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 1;
    XImage* image = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (image == NULL) return 1;
    /* 24-bit colours, one bit each. */
    unsigned char* seen = calloc(1u << 21, 1);
    unsigned long distinct = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long v = XGetPixel(image, x, y) & 0xFFFFFFul;
            if (!(seen[v >> 3] & (1u << (v & 7)))) {
                seen[v >> 3] |= (unsigned char)(1u << (v & 7));
                ++distinct;
            }
        }
    }
    free(seen);
    XDestroyImage(image);
    printf("%lu\n", distinct);
    return 0;
}

static int close_window(Display* d, Window w) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return 0;
}

static int png(Display* d, Window w, const char* file) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 1;
    cairo_surface_t* surface = cairo_xlib_surface_create(d, w, a.visual, a.width, a.height);
    const int status = cairo_surface_write_to_png(surface, file) == CAIRO_STATUS_SUCCESS ? 0 : 1;
    cairo_surface_destroy(surface);
    return status;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fprintf(stderr, "no X display\n");
        return 2;
    }
    int status = 2;
    if (strcmp(argv[1], "find") == 0) status = find(d, argv[2]);
    else {
        const Window w = (Window)strtoul(argv[2], NULL, 0);
        if (strcmp(argv[1], "colours") == 0) status = colours(d, w);
        else if (strcmp(argv[1], "close") == 0) status = close_window(d, w);
        else if (strcmp(argv[1], "png") == 0 && argc > 3) status = png(d, w, argv[3]);
    }
    XCloseDisplay(d);
    return status;
}
