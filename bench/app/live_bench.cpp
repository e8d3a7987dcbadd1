// zive-live's audio callback on a real JACK server: for each period and
// engine, a jackd with the dummy driver of its own, the program's JACK
// client in this process playing the demo guitar (looped, from a feeder
// client), every callback timed. Prints the median, 99.9th percentile and
// worst callback time as a share of the period, the over-runs the server
// reported, and the resident memory of the program itself after start.
//
//   live_bench [--seconds S] [--long S] [--jackd PATH] [--program PATH]
// --seconds: each run's length (default 10); --long: the length of the
// period-64 zero-latency run (default 60).
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_guitar.h"
#include "jack_link.h"
#include "live/processor.h"
#include "shell/pedal_plugin.h"

namespace {

using namespace zive;

// Starts a program with its output discarded and returns its pid, or -1 when fork fails, which
// end() ignores. args[0] must be a path, as execv does not search PATH; env is added to the
// inherited environment. A child that cannot run the program exits with 127, and the caller
// notices only because what it waits for does not appear.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    // Text still buffered would be copied into the child and written a second time when it reopens
    // stdout.
    std::fflush(stdout);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, and then no signal would come; a
        // changed parent id shows that.
        if (getppid() != parent) _exit(127);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Asks with SIGTERM, allows about 2 s (200 waits of 10 ms), then kills. The process is reaped
// before this returns, which matters because the two runs of one period use the same server name.
void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Without JackNoStartServer a failed open could launch a default server, and the bench would not
// be talking to its own jackd. JackServerName makes JACK read the extra argument as the server's
// name. Null on failure.
jack_client_t* open_on(const std::string& server, const char* name) {
    jack_status_t status{};
    return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                            server.c_str());
}

// Being able to open a client is the test for readiness. There are 400 tries with 25 ms after
// each, so it waits at least 10 s before giving up.
bool wait_for_server(const std::string& server) {
    for (int i = 0; i < 400; ++i) {
        if (jack_client_t* c = open_on(server, "probe")) {
            jack_client_close(c);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Plays the demo in a loop into two ports.
class Feeder {
public:
    // client_ stays null when the open fails, and run() checks for that. The callback is set
    // before activation, as JACK requires. Only a reference to the demo is kept, so the demo must
    // outlive the feeder.
    Feeder(const std::string& server, const render::DemoSignal& demo) : demo_(demo) {
        client_ = open_on(server, "feeder");
        if (client_ == nullptr) return;
        for (int c = 0; c < 2; ++c)
            ports_[c] = jack_port_register(client_, c == 0 ? "out_1" : "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Feeder::play, this);
        jack_activate(client_);
    }
    ~Feeder() {
        // Closing the client ends the callbacks, which use this object.
        if (client_ != nullptr) jack_client_close(client_);
    }
    jack_client_t* client() const { return client_; }

private:
    // Runs on JACK's real-time thread, so it only copies, without allocating or locking. position_
    // counts frames, not samples, and carries over from one period to the next.
    static int play(jack_nframes_t frames, void* arg) {
        auto& self = *static_cast<Feeder*>(arg);
        const std::size_t total = self.demo_.interleaved.size() / 2;
        float* out[2] = {static_cast<float*>(jack_port_get_buffer(self.ports_[0], frames)),
                         static_cast<float*>(jack_port_get_buffer(self.ports_[1], frames))};
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[0][i] = self.demo_.interleaved[self.position_ * 2];
            out[1][i] = self.demo_.interleaved[self.position_ * 2 + 1];
            self.position_ = (self.position_ + 1) % total;
        }
        return 0;
    }
    const render::DemoSignal& demo_;
    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {};
    std::size_t position_ = 0;
};

// The times, cycles and xruns cover the stretch after the settling second; bridged is the engine's
// count as read at the end, with nothing subtracted.
struct Figures {
    double median_ms, p999_ms, worst_ms;
    std::size_t cycles;
    std::uint64_t xruns;
    std::uint64_t bridged;
};

// Makes one measurement on a server of its own. The inner block is there for order: feeder, link
// and plug-in are destroyed before the server is ended. False when the server, feeder or link does
// not start, or when no cycle was recorded; figures is only complete on true.
bool run(const std::string& jackd, unsigned period, bool zero_latency, double seconds, const render::DemoSignal& demo,
         Figures& figures) {
    const std::string server = "zbench-" + std::to_string(getpid()) + "-" + std::to_string(period);
    const pid_t jack_pid = spawn({jackd, "-n", server, "-d", "dummy", "-r", "48000", "-p", std::to_string(period)},
                                 {{"JACK_NO_AUDIO_RESERVATION", "1"}});
    if (!wait_for_server(server)) {
        end(jack_pid);
        std::fprintf(stderr, "jackd did not start\n");
        return false;
    }
    bool ok = false;
    {
        auto params = std::make_shared<shell::PedalParams>(persist::SettingsFolder{});
        const auto& rat = shell::preset_table[1];
        params->distortion.set(rat.distortion);
        params->filter.set(rat.filter);
        params->volume.set(rat.volume);
        params->mix.set(rat.dry_wet);
        params->live_mode.store(zero_latency);
        shell::PedalPlugin plugin(fw::LatencyChange::while_active, params);
        live::LiveProcessor processor(plugin);
        processor.set_muted(false);
        live::JackSettings settings;
        settings.server = server;
        settings.client_name = "zive-bench";
        settings.no_connect = true;
        live::JackLink link(processor, settings);
        // Room for the run plus 5 s, to cover the settling second and the shutdown: 10 s at period
        // 256 gives 15 * 187.5, cut to 2812 entries.
        const auto capacity = static_cast<std::size_t>((seconds + 5.0) * 48000.0 / period);
        live::CycleTimes times(capacity);
        link.record_cycle_times(&times);
        std::string error;
        Feeder feeder(server, demo);
        if (feeder.client() != nullptr && link.start(error)) {
            const std::string name = link.client_name();
            jack_connect(feeder.client(), "feeder:out_1", (name + ":in_1").c_str());
            jack_connect(feeder.client(), "feeder:out_2", (name + ":in_2").c_str());
            // The first second settles (the worker's start, caches); then the run.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Settling is left out in two ways: cycle times by skipping this many entries,
            // over-runs by subtracting the count so far.
            const std::size_t skip = times.count.load();
            const std::uint64_t xruns_before = link.xruns();
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < until) {
                link.poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Read before hold(), so cycles that run while the processor is being held stay out of
            // the figures.
            const std::size_t n = times.count.load(std::memory_order_acquire);
            processor.hold();
            figures.bridged = plugin.active_engine() != nullptr ? plugin.active_engine()->frames_bridged() : 0;
            figures.xruns = link.xruns() - xruns_before;
            // times is declared after link and so destroyed before it; the link has to be stopped
            // by then, as it was given a pointer to times.
            link.stop();
            std::vector<std::uint32_t> run(times.nanoseconds.begin() + static_cast<long>(skip),
                                           times.nanoseconds.begin() + static_cast<long>(n));
            std::sort(run.begin(), run.end());
            if (!run.empty()) {
                figures.cycles = run.size();
                figures.median_ms = run[run.size() / 2] / 1e6;
                // The times are sorted, so each figure is an entry: with 1875 cycles (10 s at
                // period 256) the 99.9th percentile is entry 1873 and the worst is 1874.
                figures.p999_ms = run[std::min(run.size() - 1, run.size() * 999 / 1000)] / 1e6;
                figures.worst_ms = run.back() / 1e6;
                ok = true;
            }
        } else {
            std::fprintf(stderr, "could not start: %s\n", error.c_str());
        }
    }
    end(jack_pid);
    return ok;
}

// A field stays at -1 when its value could not be read.
struct Resident {
    long total = -1, anonymous = -1, files = -1, shared = -1;  // KiB
};

// The program's resident memory a moment after it started, headless: its
// own pages, and the server's shared segment every JACK client maps.
Resident resident(const std::string& jackd, const std::string& program) {
    const std::string server = "zbench-rss-" + std::to_string(getpid());
    const pid_t jack_pid = spawn({jackd, "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"},
                                 {{"JACK_NO_AUDIO_RESERVATION", "1"}});
    Resident r;
    if (!wait_for_server(server)) {
        end(jack_pid);
        return r;
    }
    // A fresh, empty home keeps files under the user's real one out of the measurement; it is
    // removed at the end.
    char home[] = "/tmp/zive-bench-home-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        end(jack_pid);
        return r;
    }
    const pid_t app = spawn({program, "--headless", "--no-connect", "--server", server}, {{"HOME", home}});
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::ifstream status("/proc/" + std::to_string(app) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The number follows the label, so the offset passed in is the label's length; strtol
        // skips the blanks and stops at the unit.
        const auto value = [&](std::size_t at) { return std::strtol(line.c_str() + at, nullptr, 10); };
        if (line.rfind("VmRSS:", 0) == 0) r.total = value(6);
        if (line.rfind("RssAnon:", 0) == 0) r.anonymous = value(8);
        if (line.rfind("RssFile:", 0) == 0) r.files = value(8);
        if (line.rfind("RssShmem:", 0) == 0) r.shared = value(9);
    }
    // The program goes before the server it was started against.
    end(app);
    end(jack_pid);
    std::filesystem::remove_all(home);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10.0, long_seconds = 60.0;
    std::string jackd = ZIVE_JACKD_PATH, program = ZIVE_LIVE_PATH;
    // Flags are read in pairs with their values: an unknown pair is passed over, and a last flag
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (flag == "--long") long_seconds = std::atof(argv[i + 1]);
        else if (flag == "--jackd") jackd = argv[i + 1];
        else if (flag == "--program") program = argv[i + 1];
    }
    // wait_for_server's probes fail until jackd is up, and libjack would print messages for them.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    const render::DemoSignal demo = render::make_demo_guitar(48000);

    std::printf("zive-live callback on jackd -d dummy, 48 kHz, demo guitar through \"Classic Rat\"\n");
    std::printf("%-7s %-13s %7s %9s %9s %9s %9s %9s %6s %8s\n", "period", "engine", "seconds", "median", "p99.9",
                "worst", "p99.9/T", "worst/T", "xruns", "bridged");
    for (const unsigned period : {64u, 256u}) {
        for (const bool zero_latency : {true, false}) {
            const double length = period == 64 && zero_latency ? long_seconds : seconds;
            Figures f{};
            // One failed run ends the whole bench; the rows already printed stand.
            if (!run(jackd, period, zero_latency, length, demo, f)) return 1;
            // The time a callback has: 1.333 ms at 64 frames, 5.333 ms at 256. A worst time of 0.4
            // ms at 64 frames prints as 30.0%.
            const double period_ms = period * 1000.0 / 48000.0;
            std::printf("%-7u %-13s %7.0f %7.3fms %7.3fms %7.3fms %8.1f%% %8.1f%% %6llu %8llu\n", period,
                        zero_latency ? "zero-latency" : "worker", length, f.median_ms, f.p999_ms, f.worst_ms,
                        100.0 * f.p999_ms / period_ms, 100.0 * f.worst_ms / period_ms,
                        static_cast<unsigned long long>(f.xruns), static_cast<unsigned long long>(f.bridged));
            // Shows each row as its run ends, even when the output goes to a pipe or file.
            std::fflush(stdout);
        }
    }
    const Resident r = resident(jackd, program);
    std::printf("zive-live --headless, 3 s after start: resident %.1f MiB = %.1f MiB its own (%.1f anonymous, %.1f "
                "files) + %.1f MiB the server's shared segment\n",
                r.total / 1024.0, (r.anonymous + r.files) / 1024.0, r.anonymous / 1024.0, r.files / 1024.0,
                r.shared / 1024.0);
    return 0;
}
