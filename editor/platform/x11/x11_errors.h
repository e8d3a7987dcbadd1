// X errors on the editor's own connections are recorded, not fatal: a host
// may destroy the parent window before the editor, and every request on the
// editor's window then fails with BadWindow or BadDrawable. Xlib's error
// handler is one per process, so the handler installed here passes errors of
// every other connection (the host's own) on to the handler it replaced.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace zive::editor::x11 {

struct ErrorRecord {
    std::uint64_t count = 0;
    unsigned char last_code = 0;    // BadWindow, BadDrawable, ...
    unsigned char last_request = 0; // the request's major opcode
};

// [main-thread] Starts recording errors of `display`; installs the handler
// with the first display. False when no slot is free.
bool watch_errors(Display* display);
// [main-thread] Stops recording; the last display restores the handler it
// replaced, unless someone installed another one since.
void unwatch_errors(Display* display);
// [main-thread] What was recorded for `display` so far (after an XSync, every
// error of the requests before it).
ErrorRecord errors_of(Display* display);

}  // namespace zive::editor::x11
