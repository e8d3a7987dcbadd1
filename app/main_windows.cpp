// zive-live on Windows: the pedal on WASAPI, with the editor in a window of
// its own or headless, until Ctrl+Q, closing the window or Ctrl+C; then the
// settings are saved.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "live/log.h"
#include "live/options.h"
#include "live/program.h"
#include "live/processor.h"
#include "live/session.h"
#include "live_window_win32.h"
#include "product/descriptor.h"
#include "wasapi_link.h"

namespace {

using namespace zive;
using namespace zive::live;


HANDLE quit_event = nullptr;

BOOL WINAPI on_console_event(DWORD) {
    if (quit_event != nullptr) SetEvent(quit_event);
    return TRUE;
}

std::string engine_text(const LiveProcessor& processor) {
    const std::uint32_t latency = processor.latency();
    if (latency == 0) return "zero latency";
    return "worker engine, " + std::to_string(latency) + " frames latency";
}

int list_devices() {
    const EndpointList list = list_endpoints();
    if (!list.problem.empty()) {
        say(list.problem);
        return exit_failure;
    }
    std::printf("output devices:\n");
    for (const Endpoint& e : list.outputs) std::printf("  %s%s\n", e.name.c_str(), e.is_default ? "  (default)" : "");
    if (list.outputs.empty()) std::printf("  none\n");
    std::printf("input devices:\n");
    for (const Endpoint& e : list.inputs) std::printf("  %s%s\n", e.name.c_str(), e.is_default ? "  (default)" : "");
    if (list.inputs.empty()) std::printf("  none\n");
    return 0;
}

int run(const LiveOptions& options) {
    for (const auto& [given, flag] : {std::pair{options.no_connect, "--no-connect"},
                                      std::pair{options.connect_in.has_value(), "--connect-in"},
                                      std::pair{options.connect_out.has_value(), "--connect-out"},
                                      std::pair{options.server.has_value(), "--server"}}) {
        if (given) {
            say(std::string(flag) + " is for JACK; on Windows, zive-live plays on WASAPI");
            return exit_usage;
        }
    }
    if (options.list_devices) return list_devices();

    quit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);

    LiveSession session(options, persist::settings_folder());
    LiveProcessor processor(session.plugin());
    processor.set_muted(!options.unmute);
    WasapiSettings settings;
    settings.input_device = session.audio().input_device;
    settings.output_device = session.audio().output_device;
    settings.exclusive = session.audio().exclusive;
    WasapiLink link(processor, settings);
    std::string error;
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
    say("playing on " + link.status_text() + " (" + engine_text(processor) + "); input " +
        (processor.muted() ? "muted until unmuted" : "live"));

    bool quit = false;
    while (!quit) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &quit_event, FALSE, 20, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) quit = true;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) quit = true;
            if (window && window->take_shortcut(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (window) {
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
    link.stop();
    if (session.save()) inform("settings saved to " + session.file()->string());
    const std::uint64_t replaced = processor.counters().non_finite.load();
    if (replaced != 0) say(std::to_string(replaced) + " non-finite output samples were replaced by silence");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return zive::live::live_main(argc, argv, run); }
