// zive-live on a JACK server: a client with two input and two output
// ports whose process callback runs the processor. It follows the server's
// rate and period, reports the plug-in's latency on its ports, and, when the
// server goes away, waits for it and connects again.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/options.h"
#include "live/processor.h"

namespace zive::live {

struct JackSettings {
    std::optional<std::string> server;  // nothing: the default server
    std::string client_name = "zive-live";
    InputMode inputs = InputMode::mono;
    bool no_connect = false;
    std::optional<std::string> connect_in;   // regular expressions over port names
    std::optional<std::string> connect_out;
};

// The time each callback took, for the benchmark: preallocated, filled from
// the audio thread, read after the run.
struct CycleTimes {
    explicit CycleTimes(std::size_t capacity) : nanoseconds(capacity) {}
    std::vector<std::uint32_t> nanoseconds;
    std::atomic<std::size_t> count{0};
};

// A port pattern that is no regular expression as JACK reads them (POSIX
// extended): the one-line problem.
std::optional<std::string> settings_problem(const JackSettings& settings);

class JackLink {
public:
    // [main-thread] The processor outlives the link.
    JackLink(LiveProcessor& processor, JackSettings settings);
    ~JackLink();
    JackLink(const JackLink&) = delete;
    JackLink& operator=(const JackLink&) = delete;

    // [main-thread] Opens the client, prepares the processor for the
    // server's rate and period, starts, and makes the connections. False,
    // with the one-line reason, when nothing can run: no server, a pattern
    // that matches no port, a plug-in that cannot start at this rate.
    bool start(std::string& error);
    // [main-thread] What the run loop calls often: hands latency changes to
    // the server, notices the server going away and, while it is away,
    // tries to connect again every half second. True when the status text
    // changed.
    bool poll();
    // [main-thread] Closes the client; the processor plays nothing more.
    void stop();

    bool connected() const noexcept { return client_ != nullptr; }
    // "JACK 48000 Hz, 256 frames" or why there is no sound.
    std::string status_text() const;
    // The client's name as the server gave it ("" when not connected).
    std::string client_name() const;
    // Over-runs the server reported to this client, every connection added.
    std::uint64_t xruns() const noexcept { return xruns_.load(std::memory_order_relaxed); }
    // Times the client connected again after the server went away.
    unsigned reconnections() const noexcept { return reconnections_; }

    // [main-thread, before start] Every callback's duration goes here.
    void record_cycle_times(CycleTimes* times) noexcept { cycle_times_ = times; }

private:
    enum class OpenResult { opened, no_server, failed };
    OpenResult open(std::string& error);
    void close_client() noexcept;
    // Connections by the settings; the first problem, if any.
    std::optional<std::string> connect_ports();
    std::vector<std::string> ports_for(const std::optional<std::string>& pattern, unsigned long flags) const;

    static int on_process(jack_nframes_t frames, void* self) noexcept;
    static int on_buffer_size(jack_nframes_t frames, void* self) noexcept;
    static int on_sample_rate(jack_nframes_t rate, void* self) noexcept;
    static void on_latency(jack_latency_callback_mode_t mode, void* self) noexcept;
    static int on_xrun(void* self) noexcept;
    static void on_shutdown(jack_status_t code, const char* reason, void* self) noexcept;
    void reconfigure(double rate, std::uint32_t period) noexcept;

    LiveProcessor& processor_;
    JackSettings settings_;
    jack_client_t* client_ = nullptr;
    jack_port_t* inputs_[2] = {nullptr, nullptr};
    jack_port_t* outputs_[2] = {nullptr, nullptr};
    CycleTimes* cycle_times_ = nullptr;

    // Written by the server's threads, read by poll.
    std::atomic<bool> server_gone_{false};
    char gone_reason_[160] = {};
    std::atomic<bool> prepare_failed_{false};
    std::atomic<bool> first_cycle_seen_{false};
    std::atomic<std::uint64_t> first_cycle_frame_{0};
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<double> rate_{0.0};
    std::atomic<std::uint32_t> period_{0};

    bool waiting_ = false;  // the server went away; trying again
    std::chrono::steady_clock::time_point next_attempt_{};
    unsigned reconnections_ = 0;
    std::string shown_status_;
};

}  // namespace zive::live
