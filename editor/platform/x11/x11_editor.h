/* The editor in a Linux host: a child window of the host's X window, driven
 * by the host's run loop. Plain C, as the format adapters call it.
 *
 * The editor has its own X connection and no thread of its own. After
 * creation the host must
 * - watch x11_editor_fd() for reading and call x11_editor_on_fd_ready()
 *   when it is readable (CLAP posix-fd-support, VST3 IRunLoop event
 *   handler);
 * - call x11_editor_on_timer() every X11_EDITOR_TICK_MS milliseconds (CLAP
 *   timer-support, VST3 IRunLoop timer);
 * both on its main thread, until x11_editor_destroy(). */
#ifndef VORLIX_X11_EDITOR_H
#define VORLIX_X11_EDITOR_H

#include <stdint.h>

#include "native_editor.h"

#ifdef __cplusplus
extern "C" {
#endif

#define X11_EDITOR_TICK_MS 15

typedef struct X11Editor X11Editor;

/* [main-thread] Creates the editor window as a child of parent (an X window
 * id of the display named by DISPLAY) at (width, height) * host_scale;
 * width and height are design size times the UI scale. Calls the snapshot
 * callback once, before the window exists. Null on any failure (a size or
 * scale out of range, no display, a parent that does not exist), with
 * nothing left behind. The window is returned unmapped, carrying its XEmbed
 * info (version 0, no flags); the first on_fd_ready or on_timer sets
 * XEMBED_MAPPED and, unless an XEmbed embedder has announced itself, maps
 * the window. */
X11Editor* x11_editor_create(uint64_t parent, uint32_t width, uint32_t height, float host_scale,
                             void* user_data, const EditorCallbacks* callbacks);

/* [thread-safe] A new host scale with the size before it (each fits in 16
 * bits). On the main thread the window is resized before the call returns;
 * from another thread at the next on_timer or on_fd_ready. */
void x11_editor_notify_scale(X11Editor* editor, uint32_t width, uint32_t height, float host_scale);

/* [main-thread] Ends open gestures through the action callback, destroys the
 * window and closes the connection. No callback runs after it returns; the
 * descriptor is closed, so unregister it first. Null is ignored. */
void x11_editor_destroy(X11Editor* editor);

/* [main-thread] The X connection's descriptor, -1 for null. */
int x11_editor_fd(const X11Editor* editor);

/* [main-thread] Reads and handles every pending event, then paints. */
void x11_editor_on_fd_ready(X11Editor* editor);

/* [main-thread] The tick: refreshes the snapshot and repaints what changed. */
void x11_editor_on_timer(X11Editor* editor);

/* [main-thread] The editor's own window id (0 once the window is gone). */
uint64_t x11_editor_window(const X11Editor* editor);

#ifdef __cplusplus
}
#endif

#endif
