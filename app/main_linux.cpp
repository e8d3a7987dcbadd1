// zive-live on Linux: the pedal on a JACK server, with the editor in a
// window of its own or headless, until Ctrl+Q, closing the window, SIGINT
// or SIGTERM; then the settings are saved.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "jack_link.h"
#include "live/log.h"
#include "live/options.h"
#include "live/program.h"
#include "live/rig.h"
#include "live_window.h"
#include "product/descriptor.h"

namespace {

using namespace zive;
using namespace zive::live;


int signal_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a quit is already on its way.
    [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &byte, 1);
}

bool install_signals() {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

int run(const LiveOptions& options) {
    if (const auto problem = other_systems_option(options)) {
        say(*problem);
        return exit_usage;
    }
    JackSettings jack;
    jack.server = options.server;
    jack.client_name = options.client_name;
    jack.no_connect = options.no_connect;
    jack.connect_in = options.connect_in;
    jack.connect_out = options.connect_out;
    if (const auto problem = settings_problem(jack)) {
        say(*problem);
        return exit_usage;
    }
    if (!install_signals()) {
        say("cannot watch for signals");
        return exit_failure;
    }

    LiveRig rig(options, persist::settings_folder());
    LiveSession& session = rig.session();
    LiveProcessor& processor = rig.processor();

    jack.inputs = session.audio().inputs;
    JackLink link(processor, jack);
    std::string error;
    // Nothing is saved on the way out from here: the settings stay as they were.
    if (!link.start(error)) {
        say(error);
        return exit_failure;
    }

    std::unique_ptr<LiveWindow> window;
    if (!options.headless) {
        window = LiveWindow::open(session.plugin(), std::string(descriptor::name), error);
        if (!window) {
            say(error);
            return exit_failure;
        }
    }
    rig.say_playing("JACK as \"" + link.client_name() + "\"", link.status_text());

    bool quit = false;
    while (!quit) {
        const auto now = LiveWindow::Clock::now();
        pollfd fds[3] = {{signal_pipe[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        // The audio link is looked at every 20 ms; the editor ticks every 15.
        int timeout = 20;
        if (window) {
            fds[1].fd = window->display_fd();
            fds[2].fd = window->editor_fd();
            timeout = std::min(timeout, window->ms_until_tick(now));
        }
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) quit = true;
        if (window) {
            if ((fds[1].revents & POLLIN) != 0) window->on_display_ready();
            if ((fds[2].revents & POLLIN) != 0) window->on_editor_ready();
            window->on_time(LiveWindow::Clock::now());
        }
        if (rig.after_events(window.get(), link)) quit = true;
    }

    window.reset();
    const std::uint64_t xruns = link.xruns();
    const std::uint64_t replaced = processor.counters().non_finite.load();
    processor.hold();
    if (const dsp::DspEngine* engine = session.pedal().active_engine(); engine && !session.pedal().zero_latency())
        inform("the worker engine bridged " + std::to_string(engine->frames_bridged()) + " frames over late results");
    link.stop();
    rig.finish(replaced);
    inform(std::to_string(xruns) + " over-runs reported by the server");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return zive::live::live_main(argc, argv, run); }
