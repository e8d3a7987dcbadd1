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
#include "live/rig.h"
#include "live_window_win32.h"
#include "product/descriptor.h"
#include "wasapi_link.h"

namespace {

using namespace zive;
using namespace zive::live;


// Shared by run and on_console_event: Windows calls the handler on a thread of its own, so it only
// signals here and leaves the shutdown to the loop in run.
HANDLE quit_event = nullptr;

BOOL WINAPI on_console_event(DWORD) {
    if (quit_event != nullptr) SetEvent(quit_event);
    // For Ctrl+C, TRUE keeps the default handler from ending the process before run has reached
    // rig.finish.
    return TRUE;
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
    if (const auto problem = other_systems_option(options)) {
        say(*problem);
        return exit_usage;
    }
    if (options.list_devices) return list_devices();

    // Manual reset, so a signal that comes before the loop starts to wait stays set and is still
    // seen.
    quit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);

    LiveRig rig(options, persist::settings_folder());
    LiveSession& session = rig.session();
    WasapiSettings settings;
    settings.input_device = session.audio().input_device;
    settings.output_device = session.audio().output_device;
    settings.exclusive = session.audio().exclusive;
    // Declared after rig, whose processor it refers to, so an early return destroys the link
    // first.
    WasapiLink link(rig.processor(), settings);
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
    rig.say_playing(link.status_text(), "");

    bool quit = false;
    while (!quit) {
        // Wakes for the quit event (index 0), for window messages (index 1) or after 20 ms, so
        // after_events runs about 50 times a second even when nothing happens.
        const DWORD woke = MsgWaitForMultipleObjects(1, &quit_event, FALSE, 20, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) quit = true;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) quit = true;
            // Asked before dispatch, so Ctrl+Q and Ctrl+M work while a child window of the editor
            // has the keyboard focus.
            if (window && window->take_shortcut(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (rig.after_events(window.get(), link)) quit = true;
    }
    // The window goes first because its view uses the plugin that the rig's session provides;
    // audio stops before rig.finish reads the final counters.
    window.reset();
    link.stop();
    rig.finish(rig.processor().counters().non_finite.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return zive::live::live_main(argc, argv, run); }
