// zive-live on WASAPI: the default (or named) render and capture endpoints,
// shared mode or exclusive on request, event-driven on the render endpoint,
// the audio thread registered with MMCSS as "Pro Audio". Every audio object
// lives on the audio thread, which opens the endpoints, runs the processor
// and releases them; when an endpoint goes away the link says so and opens
// again when it can.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "live/processor.h"

namespace zive::live {

struct WasapiSettings {
    std::string input_device;   // part of a capture endpoint's name; empty: the default
    std::string output_device;  // the same for the render endpoint
    bool exclusive = false;
};

struct Endpoint {
    std::string name;
    bool is_default = false;
};

struct EndpointList {
    std::vector<Endpoint> outputs;
    std::vector<Endpoint> inputs;
    std::string problem;  // why there is no list at all
};

// [main-thread] The active endpoints, as --list-devices prints them.
EndpointList list_endpoints();

class WasapiLink {
public:
    // [main-thread] The processor outlives the link.
    WasapiLink(LiveProcessor& processor, WasapiSettings settings);
    ~WasapiLink();
    WasapiLink(const WasapiLink&) = delete;
    WasapiLink& operator=(const WasapiLink&) = delete;

    // [main-thread] Opens the endpoints on a new audio thread and starts.
    // False, with the one-line reason, when nothing can play: no output
    // endpoint, none of the name asked for, a format the pedal cannot run at.
    bool start(std::string& error);
    // [main-thread] Notices a lost endpoint; while it is gone, tries again
    // every second. True when the status text changed.
    bool poll();
    // [main-thread]
    void stop();

    bool connected() const noexcept { return thread_.joinable() && !lost_.load(); }
    std::string status_text() const;

private:
    enum class Opening { pending, opened, failed };
    void run() noexcept;
    bool launch(std::string& error);
    void join() noexcept;

    LiveProcessor& processor_;
    WasapiSettings settings_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
    std::atomic<Opening> opening_{Opening::pending};
    std::string open_error_;   // written by the audio thread before opening_ is set
    std::string description_;  // "WASAPI shared, 48000 Hz, 480 frames", likewise
    bool waiting_ = false;
    std::chrono::steady_clock::time_point next_attempt_{};
    std::string shown_status_;
};

}  // namespace zive::live
