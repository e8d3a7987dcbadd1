// What the tests of zive-live on a real JACK server share: a server of the
// test's own (jackd with the dummy driver, stopped even when the test
// fails, and killed with the test process), the program run as a user runs
// it, a deck of two clients of the test's own that play into its inputs and
// record its outputs in the same cycle, sound files and zive-render.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace zive::live::testing {

namespace fs = std::filesystem;

// Waits by counting tries, never by asserting a duration: a slow machine
// only takes more of them.
inline bool eventually(const std::function<bool()>& done, int tries = 400, int pause_ms = 25) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return done();
}

inline std::vector<std::string> with_args(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A child process; killed (and reaped) when the object goes.
class Child {
public:
    Child() = default;
    // Starts program with args; env entries replace or add variables;
    // standard output and error go to the files given.
    Child(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const fs::path& out, const fs::path& err) {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string key = entry.substr(0, entry.find('='));
            if (env.find(key) == env.end()) environment.push_back(entry);
        }
        for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Dies with the test, whatever way the test ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            std::freopen("/dev/null", "r", stdin);
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(err.c_str(), "w", stderr);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            kill_now();
            pid_ = std::exchange(other.pid_, -1);
            status_ = other.status_;
        }
        return *this;
    }
    ~Child() { kill_now(); }

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return r == 0;
    }
    // The exit status once it ended by itself or after a signal; nothing
    // while it still runs after the tries.
    std::optional<int> wait_exit(int tries = 400) {
        if (!eventually([&] { return !running(); }, tries)) return std::nullopt;
        if (!status_) return std::nullopt;
        if (WIFEXITED(*status_)) return WEXITSTATUS(*status_);
        return 128 + WTERMSIG(*status_);
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

inline std::string unique_name(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// libjack's complaints while the tests wait for a server are expected.
inline void quiet_jack() {
    static const bool once = [] {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        return true;
    }();
    (void)once;
}

#ifdef ZIVE_JACKD_PATH
// jackd -d dummy of the test's own, under a name no other test uses.
class JackServer {
public:
    JackServer(const fs::path& folder, unsigned rate, unsigned period) : name_(unique_name("ztest")), folder_(folder) {
        start(rate, period);
    }
    ~JackServer() { stop(); }

    const std::string& name() const { return name_; }
    bool running() { return server_.running(); }

    void start(unsigned rate, unsigned period) {
        server_ = Child(ZIVE_JACKD_PATH,
                        {"-n", name_, "--no-realtime", "--sync", "-d", "dummy", "-r", std::to_string(rate), "-p",
                         std::to_string(period), "-C", "2", "-P", "2"},
                        {{"JACK_NO_AUDIO_RESERVATION", "1"}}, folder_ / (name_ + ".out"), folder_ / (name_ + ".err"));
        quiet_jack();
        // Ready once a client gets in.
        const bool ready = eventually([&] {
            jack_status_t status{};
            jack_client_t* probe = jack_client_open(
                "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, name_.c_str());
            if (probe == nullptr) return false;
            jack_client_close(probe);
            return true;
        });
        if (!ready) ADD_FAILURE() << "jackd did not start: " << slurp(folder_ / (name_ + ".err"));
    }
    void stop() {
        if (!server_.running()) return;
        server_.signal(SIGTERM);
        if (!server_.wait_exit(200)) server_.kill_now();
    }

private:
    std::string name_;
    fs::path folder_;
    Child server_;
};
#endif

// The settings folder, the program's output and every file a test makes.
class Workspace {
public:
    const fs::path& home() const { return folder_.path(); }
    fs::path settings_file() const { return folder_.path() / "vorlix" / "zive_live.json"; }
    fs::path operator/(const std::string& name) const { return folder_.path() / name; }

private:
    zive::test::TempFolder folder_;
};

// zive-live as a user starts it, with HOME in the test's folder.
class LiveApp {
public:
    LiveApp(const Workspace& space, const std::string& server, const std::vector<std::string>& args,
            std::map<std::string, std::string> env = {})
        : err_(space / unique_name("live-err")) {
        std::vector<std::string> all{"--server", server};
        all.insert(all.end(), args.begin(), args.end());
        env["HOME"] = space.home().string();
        env.emplace("JACK_NO_START_SERVER", "1");
        child_ = Child(ZIVE_LIVE_PATH, all, env, space / unique_name("live-out"), err_);
    }

    Child& process() { return child_; }
    std::string log() const { return slurp(err_); }
    std::vector<std::string> log_lines() const { return lines_of(log()); }
    // The frame of the server's clock at which the plug-in's input began,
    // from the n-th such line (--verbose).
    std::optional<std::uint64_t> first_frame(std::size_t n = 0) const {
        std::size_t seen = 0;
        for (const std::string& line : log_lines()) {
            const auto at = line.find("processing from frame ");
            if (at == std::string::npos) continue;
            if (seen++ == n) return std::stoull(line.substr(at + 22));
        }
        return std::nullopt;
    }
    std::optional<std::uint64_t> wait_first_frame(std::size_t n = 0) const {
        std::optional<std::uint64_t> frame;
        eventually([&] { return (frame = first_frame(n)).has_value(); });
        return frame;
    }
    bool wait_log(const std::string& text, int tries = 400) const {
        return eventually([&] { return log().find(text) != std::string::npos; }, tries);
    }
    // SIGTERM, then the exit status.
    std::optional<int> quit(int sig = SIGTERM) {
        child_.signal(sig);
        return child_.wait_exit();
    }

private:
    fs::path err_;
    Child child_;
};

struct Sound {
    unsigned rate = 48000;
    unsigned channels = 1;
    std::vector<float> samples;  // interleaved
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    float at(std::size_t frame, unsigned channel) const { return samples[frame * channels + channel]; }
};

// Plucked notes of a few harmonics that die away, different per channel:
// what the pedal meets from a guitar, deterministic.
inline Sound guitar_like(unsigned rate, unsigned channels, double seconds) {
    Sound s;
    s.rate = rate;
    s.channels = channels;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    s.samples.resize(frames * channels);
    const double notes[2][3] = {{110.0, 146.83, 196.0}, {164.81, 220.0, 293.66}};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (unsigned c = 0; c < channels; ++c) {
            double v = 0.0;
            for (int n = 0; n < 3; ++n) {
                const double start = n * seconds / 3.0;
                if (t < start) continue;
                const double u = t - start;
                const double f = notes[c][n];
                for (int h = 1; h <= 4; ++h) v += std::exp(-u * (2.0 + h)) * std::sin(2.0 * M_PI * f * h * u) / h;
            }
            s.samples[i * channels + c] = static_cast<float>(0.3 * v);
        }
    }
    return s;
}

inline bool write_sound(const fs::path& path, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(sound.rate);
    info.channels = static_cast<int>(sound.channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const sf_count_t frames = static_cast<sf_count_t>(sound.frames());
    const bool ok = sf_writef_float(file, sound.samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

inline std::optional<Sound> read_sound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::nullopt;
    Sound s;
    s.rate = static_cast<unsigned>(info.samplerate);
    s.channels = static_cast<unsigned>(info.channels);
    s.samples.resize(static_cast<std::size_t>(info.frames) * s.channels);
    sf_readf_float(file, s.samples.data(), info.frames);
    sf_close(file);
    return s;
}

struct Difference {
    std::size_t mismatches = 0;
    double worst = 0.0;
    std::size_t first = 0;
};

// The recording from `offset` on against the rendered channel.
inline Difference compare(const std::vector<float>& recorded, std::size_t offset, const Sound& rendered,
                          unsigned channel) {
    Difference d;
    for (std::size_t i = 0; i < rendered.frames(); ++i) {
        const float want = rendered.at(i, channel);
        const float got = recorded[offset + i];
        if (got != want) {
            if (d.mismatches++ == 0) d.first = i;
            d.worst = std::max(d.worst, static_cast<double>(std::abs(got - want)));
        }
    }
    return d;
}

inline double peak_of(const Sound& s) {
    double p = 0.0;
    for (float x : s.samples) p = std::max(p, static_cast<double>(std::abs(x)));
    return p;
}

// zive-render of `input` with `lead` frames of silence before it, in host
// blocks of `block`, as the pedal heard it live: what the program's
// output must be from the frame the input began.
inline std::optional<Sound> render_with_lead(const Workspace& space, const Sound& input, std::size_t lead,
                                             unsigned block, const std::vector<std::string>& pedal_args) {
    Sound led = input;
    led.samples.assign(lead * input.channels, 0.0f);
    led.samples.insert(led.samples.end(), input.samples.begin(), input.samples.end());
    const fs::path in = space / unique_name("render-in") += ".wav";
    const fs::path out = space / unique_name("render-out") += ".wav";
    if (!write_sound(in, led)) return std::nullopt;
    std::string command = std::string("'") + ZIVE_RENDER_PATH + "' '" + in.string() + "' '" + out.string() +
                          "' --block " + std::to_string(block);
    for (const auto& a : pedal_args) command += " '" + a + "'";
    command += " >/dev/null 2>&1 </dev/null";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    auto rendered = read_sound(out);
    if (!rendered) return std::nullopt;
    rendered->samples.erase(rendered->samples.begin(), rendered->samples.begin() + static_cast<long>(lead * rendered->channels));
    return rendered;
}

inline jack_client_t* open_client(const std::string& server, const std::string& name) {
    quiet_jack();
    jack_status_t status{};
    return jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName),
                            &status, server.c_str());
}

// Two clients: the player feeds the program's inputs, the recorder takes
// its outputs. The server runs them around the program in one cycle (the
// player before it, the recorder after), so the server's frame clock
// aligns all three.
class Deck {
public:
    explicit Deck(const std::string& server, std::size_t record_capacity_frames = 48000 * 20)
        : player_(open_client(server, unique_name("player"))), recorder_(open_client(server, unique_name("recorder"))) {
        if (player_ == nullptr || recorder_ == nullptr) {
            ADD_FAILURE() << "the test's clients could not open on " << server;
            return;
        }
        for (int c = 0; c < 2; ++c) {
            const std::string out = "out_" + std::to_string(c + 1), in = "in_" + std::to_string(c + 1);
            play_ports_[c] = jack_port_register(player_, out.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            record_ports_[c] = jack_port_register(recorder_, in.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        recording_[0].resize(record_capacity_frames);
        recording_[1].resize(record_capacity_frames);
        jack_set_process_callback(player_, &Deck::play, this);
        jack_set_process_callback(recorder_, &Deck::record, this);
        jack_set_xrun_callback(recorder_, &Deck::xrun, this);
        jack_activate(player_);
        jack_activate(recorder_);
    }
    ~Deck() {
        if (player_ != nullptr) jack_client_close(player_);
        if (recorder_ != nullptr) jack_client_close(recorder_);
    }
    Deck(const Deck&) = delete;
    Deck& operator=(const Deck&) = delete;

    bool ok() const { return player_ != nullptr && recorder_ != nullptr; }
    jack_client_t* client() const { return recorder_; }
    std::string player_port(int c) const { return jack_port_name(play_ports_[c]); }
    std::string recorder_port(int c) const { return jack_port_name(record_ports_[c]); }

    // The program's ports to this deck: mono plays channel 1 into both inputs.
    bool wire(const std::string& app, bool stereo) {
        bool ok = jack_connect(player_, player_port(0).c_str(), (app + ":in_1").c_str()) == 0;
        ok = jack_connect(player_, player_port(stereo ? 1 : 0).c_str(), (app + ":in_2").c_str()) == 0 && ok;
        ok = jack_connect(recorder_, (app + ":out_1").c_str(), recorder_port(0).c_str()) == 0 && ok;
        ok = jack_connect(recorder_, (app + ":out_2").c_str(), recorder_port(1).c_str()) == 0 && ok;
        return ok;
    }

    // The latency the server reports from the program's inputs to this
    // deck's recorder (the player adds none of its own).
    jack_nframes_t reported_latency() const {
        jack_latency_range_t range{};
        jack_port_get_latency_range(record_ports_[0], JackCaptureLatency, &range);
        return range.max;
    }

    // Plays the sound from the next cycle on and records until `tail`
    // frames after its end; false when the cycles did not come.
    bool play_and_record(const Sound& sound, std::size_t tail) {
        const std::size_t wanted = sound.frames() + tail;
        if (wanted > recording_[0].size()) return false;
        // Everything the callbacks read is in place before they are let in;
        // the deck plays its own copy, whatever the caller does with theirs.
        sound_copy_ = sound;
        sound_ = &sound_copy_;
        played_out_.store(false);
        played_ = 0;
        recorded_ = 0;
        gaps_ = 0;
        play_gaps_ = 0;
        wanted_ = wanted;
        state_.store(State::armed);
        return eventually([&] { return state_.load() == State::done && played_out_.load(); }, 4000, 10);
    }

    // Frame time of the cycle that played the sound's first frame.
    std::uint64_t start_frame() const { return start_frame_; }
    // The recording from the cycle the sound began (wanted frames).
    const std::vector<float>& recording(int c) const { return recording_[c]; }
    std::size_t recorded() const { return recorded_; }
    // Cycles the recorder missed while recording, and the player while playing.
    unsigned gaps() const { return gaps_ + play_gaps_; }
    std::uint64_t xruns() const { return xruns_.load(); }

private:
    enum class State { idle, armed, playing, done };

    static int play(jack_nframes_t frames, void* arg) {
        auto& self = *static_cast<Deck*>(arg);
        float* out[2] = {static_cast<float*>(jack_port_get_buffer(self.play_ports_[0], frames)),
                         static_cast<float*>(jack_port_get_buffer(self.play_ports_[1], frames))};
        State state = self.state_.load();
        if (state == State::armed) {
            self.start_frame_ = jack_last_frame_time(self.player_);
            self.next_frame_ = self.start_frame_;
            self.next_play_frame_ = self.start_frame_;
            self.state_.store(State::playing);
            state = State::playing;
        }
        // A cycle the player missed delays the rest of the sound.
        if (state == State::playing && !self.played_out_.load()) {
            const jack_nframes_t now = jack_last_frame_time(self.player_);
            if (now != self.next_play_frame_) ++self.play_gaps_;
            self.next_play_frame_ = now + frames;
        }
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const bool inside = state == State::playing && self.played_ < self.sound_->frames();
            for (int c = 0; c < 2; ++c) {
                out[c][i] = inside ? self.sound_->at(self.played_, std::min<unsigned>(static_cast<unsigned>(c),
                                                                                      self.sound_->channels - 1))
                                   : 0.0f;
            }
            if (inside) ++self.played_;
        }
        // The copy is not read again until the next sound.
        if (state == State::playing && self.played_ >= self.sound_->frames()) self.played_out_.store(true);
        return 0;
    }
    static int record(jack_nframes_t frames, void* arg) {
        auto& self = *static_cast<Deck*>(arg);
        if (self.state_.load() != State::playing) return 0;
        const jack_nframes_t now = jack_last_frame_time(self.recorder_);
        // The player ran this cycle first: its start frame is set.
        if (now < self.start_frame_) return 0;
        if (now != self.next_frame_) ++self.gaps_;
        self.next_frame_ = now + frames;
        const float* in[2] = {static_cast<const float*>(jack_port_get_buffer(self.record_ports_[0], frames)),
                              static_cast<const float*>(jack_port_get_buffer(self.record_ports_[1], frames))};
        for (jack_nframes_t i = 0; i < frames && self.recorded_ < self.wanted_; ++i) {
            self.recording_[0][self.recorded_] = in[0][i];
            self.recording_[1][self.recorded_] = in[1][i];
            ++self.recorded_;
        }
        if (self.recorded_ >= self.wanted_) self.state_.store(State::done);
        return 0;
    }
    static int xrun(void* arg) {
        static_cast<Deck*>(arg)->xruns_.fetch_add(1);
        return 0;
    }

    jack_client_t* player_ = nullptr;
    jack_client_t* recorder_ = nullptr;
    jack_port_t* play_ports_[2] = {};
    jack_port_t* record_ports_[2] = {};
    std::vector<float> recording_[2];
    Sound sound_copy_;
    const Sound* sound_ = nullptr;
    std::atomic<bool> played_out_{false};
    std::atomic<State> state_{State::idle};
    std::uint64_t start_frame_ = 0;
    std::uint64_t next_frame_ = 0;
    std::uint64_t next_play_frame_ = 0;
    std::size_t played_ = 0;
    std::size_t wanted_ = 0;
    std::size_t recorded_ = 0;
    unsigned gaps_ = 0;
    unsigned play_gaps_ = 0;
    std::atomic<std::uint64_t> xruns_{0};
};

inline bool has_port(jack_client_t* client, const std::string& name) {
    return jack_port_by_name(client, name.c_str()) != nullptr;
}

// The ports a port is connected to, sorted.
inline std::vector<std::string> connections_of(jack_client_t* client, const std::string& port) {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(client, port.c_str());
    if (p == nullptr) return names;
    const char** list = jack_port_get_all_connections(client, p);
    for (const char** n = list; n != nullptr && *n != nullptr; ++n) names.emplace_back(*n);
    if (list != nullptr) jack_free(list);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zive::live::testing
