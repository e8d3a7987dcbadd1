// What both systems' zive-live set up before their audio link and window
// and take down after them: the session and the processor the callback
// runs, the options that belong to the other system, the line said once
// playing, each turn of the run loop after its events, and the way out.
#pragma once

#include <optional>
#include <string>

#include "live/options.h"
#include "live/processor.h"
#include "live/session.h"
#include "live/window_status.h"

namespace zive::live {

// The first option given that only the other system's program takes, as
// the one line to say; nothing when there is none.
std::optional<std::string> other_systems_option(const LiveOptions& options);

class LiveRig {
public:
    // [main-thread] The session restored from the folder under the command
    // line's choices, and the processor on its plug-in, the input muted
    // unless --unmute.
    LiveRig(const LiveOptions& options, persist::SettingsFolder folder);
    LiveRig(const LiveRig&) = delete;
    LiveRig& operator=(const LiveRig&) = delete;

    LiveSession& session() noexcept { return session_; }
    LiveProcessor& processor() noexcept { return processor_; }

    // "zero latency" or "worker engine, 256 frames latency".
    std::string engine_text() const;
    // The strip's status for a link that says `audio`; no engine while it
    // is not connected.
    WindowStatus status(std::string audio, bool connected) const;
    // [main-thread] "playing on WHERE (DETAIL, ENGINE); input ..." (without
    // DETAIL when it is empty), always said.
    void say_playing(const std::string& where, const std::string& detail) const;

    // [main-thread] One turn of the run loop after the window's events: the
    // mute toggle, the link's poll, the strip. True when the window asked
    // to quit. The window may be null (headless).
    template <class Window, class Link>
    bool after_events(Window* window, Link& link) {
        bool quit = false;
        if (window != nullptr) {
            if (window->take_mute_toggle()) processor_.set_muted(!processor_.muted());
            quit = window->quit_requested();
        }
        link.poll();
        if (window != nullptr) window->show(status(link.status_text(), link.connected()));
        return quit;
    }

    // [main-thread] The way out once the link has stopped: saves the
    // settings, and says how many non-finite samples the guard replaced
    // (counted before the link stopped).
    void finish(std::uint64_t replaced);

private:
    LiveSession session_;
    LiveProcessor processor_;
};

}  // namespace zive::live
