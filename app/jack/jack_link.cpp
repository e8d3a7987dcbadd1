/*
 * Runs the processor as a JACK client and keeps it connected. On the main thread start opens the
 * client and wires its ports, and poll then acts on what JACK's callbacks have noted; when the
 * server has gone, poll closes the client and opens it again through the same open and
 * connect_ports. The callbacks run on JACK's threads and leave their news in atomics, which poll
 * turns into messages. client_ tells the two states apart: null means not connected, and waiting_
 * then says whether poll should retry.
 */
#include "jack_link.h"

#include <regex.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "live/log.h"

namespace zive::live {

namespace {

// Index 0 is left and 1 is right, as on_process reads the ports. connect_ports builds full names
// from these, such as "zive-live:in_1".
constexpr const char* port_names_in[2] = {"in_1", "in_2"};
constexpr const char* port_names_out[2] = {"out_1", "out_2"};
constexpr auto retry_interval = std::chrono::milliseconds(500);

// libjack writes its complaints to the terminal by default; they are
// details of the one line this program says.
void jack_detail(const char* text) { inform(std::string("JACK: ") + text); }

// The monotonic clock is not moved when the wall clock is set, so differences are true durations.
// Seconds are widened before the multiplication: 2 s and 5 ns give 2000000005.
std::uint64_t monotonic_ns() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Owns the array from jack_get_ports, which has to be released with jack_free and is null when no
// port matches. The strings go with it, so names must be copied out first.
struct PortList {
    const char** names = nullptr;
    ~PortList() {
        if (names != nullptr) jack_free(names);
    }
};

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

}  // namespace

namespace {

// Compiles the pattern only to see whether it is valid. regfree is called just on success, since a
// failed regcomp leaves nothing to free; regerror cuts its text to the buffer.
std::optional<std::string> pattern_problem(const std::string& pattern) {
    regex_t compiled;
    const int status = regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
    if (status == 0) {
        regfree(&compiled);
        return std::nullopt;
    }
    char message[160];
    regerror(status, &compiled, message, sizeof message);
    return std::string(message);
}

}  // namespace

std::optional<std::string> settings_problem(const JackSettings& settings) {
    for (const auto* pattern : {&settings.connect_in, &settings.connect_out}) {
        // An unset pattern is fine: ports_for then takes physical ports.
        if (!*pattern) continue;
        if (const auto problem = pattern_problem(**pattern))
            return std::string(pattern == &settings.connect_in ? "--connect-in" : "--connect-out") + " \"" +
                   **pattern + "\" is not a regular expression: " + *problem;
    }
    return std::nullopt;
}

JackLink::JackLink(LiveProcessor& processor, JackSettings settings)
    : processor_(processor), settings_(std::move(settings)) {
    // These handlers belong to the whole process, not to one client, so they are set before the
    // first open and also catch the complaints of a failed connection.
    jack_set_error_function(jack_detail);
    jack_set_info_function(jack_detail);
}

JackLink::~JackLink() { stop(); }

// Leaves client_ set only when it returns opened; the other results leave it null and fill in
// error. start treats both failures alike, but poll stays silent on no_server.
JackLink::OpenResult JackLink::open(std::string& error) {
    jack_status_t status{};
    // JackNoStartServer keeps libjack from launching a server of its own. JackServerName makes it
    // read the extra argument, so the flag and the fourth argument below must go together.
    const auto options = static_cast<jack_options_t>(JackNoStartServer | (settings_.server ? JackServerName : 0));
    client_ = settings_.server ? jack_client_open(settings_.client_name.c_str(), options, &status, settings_.server->c_str())
                               : jack_client_open(settings_.client_name.c_str(), options, &status);
    if (client_ == nullptr) {
        if (status & JackServerFailed) {
            error = settings_.server ? "no JACK server named \"" + *settings_.server + "\" is running"
                                     : std::string("no JACK server is running");
            return OpenResult::no_server;
        }
        char code[32];
        std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
        error = "JACK refused the client \"" + settings_.client_name + "\" (status " + code + ")";
        return OpenResult::failed;
    }
    // Clears what the previous connection left behind. This must happen before activation: a stale
    // server_gone_ would make the next poll close the new client, and clearing it later could lose
    // a real shutdown.
    gone_reason_[0] = '\0';
    server_gone_.store(false);
    first_cycle_seen_.store(false);

    for (int c = 0; c < 2; ++c) {
        inputs_[c] = jack_port_register(client_, port_names_in[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        outputs_[c] = jack_port_register(client_, port_names_out[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (inputs_[c] == nullptr || outputs_[c] == nullptr) {
            error = "JACK could not make the client's ports";
            close_client();
            return OpenResult::failed;
        }
    }

    const double rate = jack_get_sample_rate(client_);
    const std::uint32_t period = jack_get_buffer_size(client_);
    rate_.store(rate);
    period_.store(period);
    if (!processor_.prepare(rate, period)) {
        error = "the pedal cannot run at " + std::to_string(static_cast<long>(rate)) + " Hz";
        close_client();
        return OpenResult::failed;
    }

    // JACK takes callbacks only while the client is inactive. Activation comes last because
    // on_process may run at once, and it needs both ports and a prepared processor.
    jack_set_process_callback(client_, on_process, this);
    jack_set_buffer_size_callback(client_, on_buffer_size, this);
    jack_set_sample_rate_callback(client_, on_sample_rate, this);
    jack_set_latency_callback(client_, on_latency, this);
    jack_set_xrun_callback(client_, on_xrun, this);
    jack_on_info_shutdown(client_, on_shutdown, this);
    if (jack_activate(client_) != 0) {
        error = "JACK would not start the client";
        close_client();
        return OpenResult::failed;
    }
    return OpenResult::opened;
}

// The order matters: closing the client ends the callbacks, and only then are the ports they use
// forgotten and the processor stopped. The null check lets stop and the destructor both call this.
void JackLink::close_client() noexcept {
    if (client_ == nullptr) return;
    jack_client_close(client_);
    client_ = nullptr;
    for (int c = 0; c < 2; ++c) inputs_[c] = outputs_[c] = nullptr;
    processor_.stop();
}

// Patterns are checked before a client appears on the server. A pattern that matches no port
// closes the client again here, whereas poll only reports it after a reconnection.
bool JackLink::start(std::string& error) {
    if (const auto problem = settings_problem(settings_)) {
        error = *problem;
        return false;
    }
    if (open(error) != OpenResult::opened) return false;
    if (const auto problem = connect_ports()) {
        error = *problem;
        close_client();
        return false;
    }
    // Remembered so that the first poll does not report this same text as a change.
    shown_status_ = status_text();
    return true;
}

void JackLink::stop() {
    close_client();
    waiting_ = false;
}

// Without a pattern only physical ports count. A pattern searches all audio ports of the given
// direction, including those of other programs.
std::vector<std::string> JackLink::ports_for(const std::optional<std::string>& pattern, unsigned long flags) const {
    PortList list;
    list.names = pattern ? jack_get_ports(client_, pattern->c_str(), JACK_DEFAULT_AUDIO_TYPE, flags)
                         : jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags | JackPortIsPhysical);
    std::vector<std::string> names;
    // The colon is part of the comparison: "zive-live:" drops this client's ports but keeps those
    // of another client called "zive-live-01".
    const std::string own = client_name() + ":";
    for (const char** name = list.names; name != nullptr && *name != nullptr; ++name) {
        // Never this client's own ports: that would be a loop.
        if (std::strncmp(*name, own.c_str(), own.size()) != 0) names.emplace_back(*name);
    }
    return names;
}

// Connects both sides even when the first has a problem. Only a given pattern that matches nothing
// is a problem; missing physical ports just get a message, and the client runs unconnected on that
// side.
std::optional<std::string> JackLink::connect_ports() {
    if (settings_.no_connect) return std::nullopt;
    const std::string own = client_name() + ":";
    std::optional<std::string> problem;

    const std::vector<std::string> sources = ports_for(settings_.connect_in, JackPortIsOutput);
    if (sources.empty()) {
        if (settings_.connect_in) {
            // The pattern "." matches every port name, so the message lists what could have been
            // chosen, not just physical ports.
            std::vector<std::string> all = ports_for(std::string("."), JackPortIsOutput);
            problem = "no capture port matches --connect-in \"" + *settings_.connect_in + "\" (there are: " +
                      joined(all) + ")";
        } else {
            say("no physical capture port to connect the input to");
        }
    } else {
        // A mono source feeds both inputs; stereo takes the first two.
        const std::string& second =
            settings_.inputs == InputMode::stereo && sources.size() > 1 ? sources[1] : sources[0];
        if (settings_.inputs == InputMode::stereo && sources.size() < 2)
            say("only one capture port to take: " + sources[0] + " feeds both inputs");
        // With capture_1 and capture_2 found, stereo wires them to in_1 and in_2, while mono wires
        // capture_1 to both.
        jack_connect(client_, sources[0].c_str(), (own + port_names_in[0]).c_str());
        jack_connect(client_, second.c_str(), (own + port_names_in[1]).c_str());
    }

    const std::vector<std::string> sinks = ports_for(settings_.connect_out, JackPortIsInput);
    if (sinks.empty()) {
        if (settings_.connect_out) {
            std::vector<std::string> all = ports_for(std::string("."), JackPortIsInput);
            // A problem from the input side is kept, as only one is returned.
            if (!problem)
                problem = "no playback port matches --connect-out \"" + *settings_.connect_out + "\" (there are: " +
                          joined(all) + ")";
        } else {
            say("no physical playback port to connect the output to");
        }
    } else {
        jack_connect(client_, (own + port_names_out[0]).c_str(), sinks[0].c_str());
        // With a single playback port only out_1 is connected; the right channel is not mixed into
        // it.
        if (sinks.size() > 1) jack_connect(client_, (own + port_names_out[1]).c_str(), sinks[1].c_str());
    }
    return problem;
}

// While connected, takes the flags set by the callbacks; while waiting, tries to open again.
// Either way the status text is compared at the end, so a period going from 256 to 128 frames
// returns true once.
bool JackLink::poll() {
    if (client_ != nullptr) {
        if (processor_.take_latency_change()) jack_recompute_total_latencies(client_);
        // exchange reads and clears in one step, so each event is said once and one raised in
        // between is not lost.
        if (first_cycle_seen_.exchange(false)) {
            inform("processing from frame " + std::to_string(first_cycle_frame_.load()) + " at " +
                   std::to_string(static_cast<long>(rate_.load())) + " Hz, " + std::to_string(period_.load()) +
                   " frames per period, latency " + std::to_string(processor_.latency()));
        }
        if (prepare_failed_.exchange(false))
            say("the pedal could not start at the server's new rate or period; playing silence");
        // The flag stays set here and is cleared by open. Until then client_ is null, so this
        // branch cannot run again.
        if (server_gone_.load()) {
            const std::string reason(gone_reason_);
            say("the JACK server went away" + (reason.empty() ? std::string() : " (" + reason + ")") +
                "; waiting for it to return");
            close_client();
            waiting_ = true;
            next_attempt_ = std::chrono::steady_clock::now() + retry_interval;
        }
    } else if (waiting_ && std::chrono::steady_clock::now() >= next_attempt_) {
        // Set before the attempt, so a failed one also waits out the interval instead of being
        // repeated on every poll.
        next_attempt_ = std::chrono::steady_clock::now() + retry_interval;
        std::string error;
        const OpenResult result = open(error);
        if (result == OpenResult::opened) {
            waiting_ = false;
            ++reconnections_;
            say("the JACK server is back: playing again at " + std::to_string(static_cast<long>(rate_.load())) +
                " Hz, " + std::to_string(period_.load()) + " frames per period");
            if (const auto problem = connect_ports()) say(*problem);
        } else if (result == OpenResult::failed) {
            inform(error);
        }
    }
    const std::string now = status_text();
    if (now == shown_status_) return false;
    shown_status_ = now;
    return true;
}

std::string JackLink::status_text() const {
    if (client_ == nullptr)
        return waiting_ ? "JACK server gone: waiting for it to return" : "not connected to JACK";
    return "JACK " + std::to_string(static_cast<long>(rate_.load())) + " Hz, " + std::to_string(period_.load()) +
           " frames";
}

// The server may alter the requested name when it is already in use, so port names are built from
// this one and not from the settings.
std::string JackLink::client_name() const {
    if (client_ == nullptr) return {};
    const char* name = jack_get_client_name(client_);
    return name != nullptr ? std::string(name) : std::string();
}

// Runs on JACK's audio thread once per period. Port buffers are fetched anew each time, since JACK
// may move them between cycles. Returning zero keeps the client in the graph.
int JackLink::on_process(jack_nframes_t frames, void* arg) noexcept {
    auto& self = *static_cast<JackLink*>(arg);
    const std::uint64_t started = self.cycle_times_ != nullptr ? monotonic_ns() : 0;
    const auto* in_left = static_cast<const float*>(jack_port_get_buffer(self.inputs_[0], frames));
    const auto* in_right = static_cast<const float*>(jack_port_get_buffer(self.inputs_[1], frames));
    auto* out_left = static_cast<float*>(jack_port_get_buffer(self.outputs_[0], frames));
    auto* out_right = static_cast<float*>(jack_port_get_buffer(self.outputs_[1], frames));
    self.processor_.process(in_left, in_right, out_left, out_right, frames);
    // The first block since the plug-in was prepared: where its input began.
    if (self.processor_.frames_processed() == frames && !self.first_cycle_seen_.load(std::memory_order_relaxed)) {
        // The frame is stored before the flag, so poll finds a valid frame once it sees the flag.
        self.first_cycle_frame_.store(jack_last_frame_time(self.client_), std::memory_order_relaxed);
        self.first_cycle_seen_.store(true);
    }
    if (CycleTimes* times = self.cycle_times_) {
        const std::size_t n = times->count.load(std::memory_order_relaxed);
        // Cycles beyond the preallocated capacity are dropped, because growing the vector would
        // allocate on the audio thread.
        if (n < times->nanoseconds.size()) {
            // Clamped to 32 bits, about 4.29 s, instead of wrapping to a small number. The count
            // is raised afterwards with release order, so a reader that acquires it sees the
            // finished entry.
            times->nanoseconds[n] = static_cast<std::uint32_t>(std::min<std::uint64_t>(monotonic_ns() - started, UINT32_MAX));
            times->count.store(n + 1, std::memory_order_release);
        }
    }
    return 0;
}

// Shared by both change callbacks: each passes its new value and takes the other from the atomics.
// From 48000 Hz and 256 frames, a change to 128 prepares for 48000 and 128. Values the processor
// already has return early, without a needless prepare.
void JackLink::reconfigure(double rate, std::uint32_t period) noexcept {
    rate_.store(rate);
    period_.store(period);
    if (processor_.prepared() && processor_.sample_rate() == rate && processor_.max_frames() == period) return;
    // The notification thread: the process callback is held off meanwhile.
    bool ok = false;
    // An exception must not leave this noexcept function, as that would end the program. It
    // becomes a flag instead, which poll turns into a message.
    try {
        ok = processor_.prepare(rate, period);
    } catch (...) {
        ok = false;
    }
    if (!ok) prepare_failed_.store(true);
}

int JackLink::on_buffer_size(jack_nframes_t frames, void* arg) noexcept {
    auto& self = *static_cast<JackLink*>(arg);
    self.reconfigure(self.rate_.load(), frames);
    return 0;
}

int JackLink::on_sample_rate(jack_nframes_t rate, void* arg) noexcept {
    auto& self = *static_cast<JackLink*>(arg);
    self.reconfigure(static_cast<double>(rate), self.period_.load());
    return 0;
}

void JackLink::on_latency(jack_latency_callback_mode_t mode, void* arg) noexcept {
    auto& self = *static_cast<JackLink*>(arg);
    const jack_nframes_t own = self.processor_.latency();
    // What reaches the inputs, plus the plug-in's own delay, is what leaves
    // the outputs; and the other way round for playback.
    jack_port_t* const* from = mode == JackCaptureLatency ? self.inputs_ : self.outputs_;
    jack_port_t* const* to = mode == JackCaptureLatency ? self.outputs_ : self.inputs_;
    jack_latency_range_t total{};
    for (int c = 0; c < 2; ++c) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(from[c], mode, &range);
        // The first channel sets the range and the second widens it; starting from the zeroed
        // total would pin the minimum at 0. Inputs at 64 and 128 frames with a plug-in delay of 32
        // give both outputs 96 to 160.
        total.min = c == 0 ? range.min : std::min(total.min, range.min);
        total.max = c == 0 ? range.max : std::max(total.max, range.max);
    }
    total.min += own;
    total.max += own;
    for (int c = 0; c < 2; ++c) jack_port_set_latency_range(to[c], mode, &total);
}

int JackLink::on_xrun(void* arg) noexcept {
    // Relaxed order is enough, since no other data is read on the strength of this count.
    static_cast<JackLink*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Only takes notes; poll closes the client on the main thread. The reason is written before
// server_gone_, so poll reads a complete text after seeing the flag. A null reason leaves the text
// empty, and poll then omits the brackets.
void JackLink::on_shutdown(jack_status_t, const char* reason, void* arg) noexcept {
    auto& self = *static_cast<JackLink*>(arg);
    if (reason != nullptr) {
        // strncpy adds no terminator when the text fills the space, hence the explicit zero: at
        // most 159 characters are kept.
        std::strncpy(self.gone_reason_, reason, sizeof self.gone_reason_ - 1);
        self.gone_reason_[sizeof self.gone_reason_ - 1] = '\0';
    }
    self.server_gone_.store(true);
}

}  // namespace zive::live
