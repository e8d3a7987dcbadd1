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
#include "live/processor.h"
#include "live/session.h"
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

std::string engine_text(const LiveProcessor& processor) {
    const std::uint32_t latency = processor.latency();
    if (latency == 0) return "zero latency";
    return "worker engine, " + std::to_string(latency) + " frames latency";
}

int run(const LiveOptions& options) {
    for (const auto& [given, flag] : {std::pair{options.list_devices, "--list-devices"},
                                      std::pair{options.exclusive, "--exclusive"},
                                      std::pair{options.input_device.has_value(), "--input-device"},
                                      std::pair{options.output_device.has_value(), "--output-device"}}) {
        if (given) {
            say(std::string(flag) + " is for the Windows audio system; on Linux, zive-live plays on JACK");
            return exit_usage;
        }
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

    LiveSession session(options, persist::settings_folder());
    LiveProcessor processor(session.plugin());
    processor.set_muted(!options.unmute);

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
    say("playing on JACK as \"" + link.client_name() + "\" (" + link.status_text() + ", " + engine_text(processor) +
        "); input " + (processor.muted() ? "muted until unmuted" : "live"));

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
            if (window->take_mute_toggle()) processor.set_muted(!processor.muted());
            if (window->quit_requested()) quit = true;
        }
        link.poll();
        if (window) {
            WindowStatus status;
            status.muted = processor.muted();
            status.audio = link.status_text();
            status.audio_ok = link.connected();
            status.engine = link.connected() ? engine_text(processor) : std::string();
            window->show(status);
        }
    }

    window.reset();
    const std::uint64_t xruns = link.xruns();
    const std::uint64_t replaced = processor.counters().non_finite.load();
    processor.hold();
    if (const dsp::DspEngine* engine = session.pedal().active_engine(); engine && !session.pedal().zero_latency())
        inform("the worker engine bridged " + std::to_string(engine->frames_bridged()) + " frames over late results");
    link.stop();
    if (session.save())
        inform("settings saved to " + session.file()->string());
    if (replaced != 0)
        say(std::to_string(replaced) + " non-finite output samples were replaced by silence");
    inform(std::to_string(xruns) + " over-runs reported by the server");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return zive::live::live_main(argc, argv, run); }
