/*
 * Keeps a per-connection tally of X errors behind Xlib's single process-wide handler. Watching a
 * display claims a slot, and record_error() then counts errors for displays that have one and
 * forwards the rest. One mutex guards the slots, the count of watched displays and the replaced
 * handler.
 */
#include "x11_errors.h"

#include <array>
#include <mutex>

namespace zive::editor::x11 {

namespace {

struct Slot {
    Display* display = nullptr;
    ErrorRecord record;
};

// A few editors at most are open in one process.
constexpr std::size_t max_displays = 32;

std::mutex lock;
std::array<Slot, max_displays> slots;
std::size_t watched = 0;
XErrorHandler replaced = nullptr;

int record_error(Display* display, XErrorEvent* error) {
    XErrorHandler next = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (Slot& s : slots) {
            if (s.display == display) {
                ++s.record.count;
                s.record.last_code = error->error_code;
                s.record.last_request = error->request_code;
                return 0;
            }
        }
        next = replaced;
    }
    // Called with the mutex released, so a handler that enters these functions cannot deadlock on
    // it.
    return next != nullptr ? next(display, error) : 0;
}

}  // namespace

bool watch_errors(Display* display) {
    std::lock_guard<std::mutex> guard(lock);
    for (Slot& s : slots) {
        if (s.display != nullptr) continue;
        s.display = display;
        s.record = {};
        // Only the step from 0 to 1 installs; doing it again would save record_error as its own
        // successor and recurse.
        if (watched++ == 0) replaced = XSetErrorHandler(&record_error);
        return true;
    }
    return false;
}

void unwatch_errors(Display* display) {
    std::lock_guard<std::mutex> guard(lock);
    for (Slot& s : slots) {
        // The pointer is only compared, so the display may already be closed.
        if (s.display != display) continue;
        s = {};
        if (--watched == 0) {
            // Put back what was there, but never over a handler installed
            // after ours.
            XErrorHandler current = XSetErrorHandler(replaced);
            if (current != &record_error) XSetErrorHandler(current);
            replaced = nullptr;
        }
        return;
    }
}

ErrorRecord errors_of(Display* display) {
    std::lock_guard<std::mutex> guard(lock);
    for (const Slot& s : slots) {
        if (s.display == display) return s.record;
    }
    // An unwatched display reads as zero errors.
    return {};
}

}  // namespace zive::editor::x11
