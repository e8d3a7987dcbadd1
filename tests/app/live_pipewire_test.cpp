// zive-live on PipeWire's JACK: a PipeWire server of the test's own (its own
// config, socket folder and timer driver, no session manager, no sound
// card), the program and the test's own player and recorder all on
// PipeWire's libjack (ctest puts it first on the library path), and the
// recording held to zive-render of the same input as on jackd.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "live_harness.h"

// Under a sanitizer the program is slower than real time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZIVE_SLOWER_THAN_REAL_TIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZIVE_SLOWER_THAN_REAL_TIME 1
#endif
#endif

namespace {

using namespace zive::live::testing;

const std::vector<std::string> pedal_args{"--preset", "Classic Rat", "--distortion", "0.8", "--input-gain", "6"};

// The libjack a symbol of this process or of a child came from.
std::string jack_library_of_this_process() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0 || info.dli_fname == nullptr) return {};
    return fs::weakly_canonical(info.dli_fname).string();
}

std::vector<std::string> jack_libraries_of(pid_t pid) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(slurp("/proc/" + std::to_string(pid) + "/maps"))) {
        const auto at = line.find('/');
        if (at == std::string::npos || line.find("/libjack.so") == std::string::npos) continue;
        const std::string path = line.substr(at);
        if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
    }
    return found;
}

bool from_pipewire(const std::string& path) { return path.rfind(ZIVE_PIPEWIRE_JACK_DIR "/", 0) == 0; }

// A PipeWire server that drives its graph from a timer at a fixed rate and
// quantum; a JACK client names it by its socket's name.
class PipeWireServer {
public:
    PipeWireServer(const fs::path& folder, unsigned rate, unsigned period)
        : name_(unique_name("zpw")), folder_(folder), runtime_(folder / "pipewire-runtime") {
        fs::create_directories(runtime_);
        fs::create_directories(folder_ / "config");
        const fs::path config = folder_ / (name_ + ".conf");
        std::ofstream(config) << config_text(rate, period);
        // The socket's folder, for the test's own clients and every child.
        setenv("PIPEWIRE_RUNTIME_DIR", runtime_.c_str(), 1);
        unsetenv("PIPEWIRE_REMOTE");
        server_ = Child(ZIVE_PIPEWIRE_PATH, {"-c", config.string()},
                        {{"XDG_RUNTIME_DIR", runtime_.string()},
                         {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                         {"HOME", folder_.string()},
                         {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}},
                        folder_ / (name_ + ".out"), folder_ / (name_ + ".err"));
        quiet_jack();
        const bool ready = eventually([&] {
            if (!server_.running()) return false;
            jack_client_t* probe = open_client(name_, unique_name("probe"));
            if (probe == nullptr) return false;
            jack_client_close(probe);
            return true;
        });
        if (!ready) ADD_FAILURE() << "pipewire did not start: " << slurp(folder_ / (name_ + ".err"));
    }
    ~PipeWireServer() {
        if (!server_.running()) return;
        server_.signal(SIGTERM);
        if (!server_.wait_exit(200)) server_.kill_now();
    }
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    const std::string& name() const { return name_; }
    bool running() { return server_.running(); }

private:
    // Only what JACK clients need: the native protocol, client nodes, links,
    // and a timer driver for the graph. Rate and quantum are pinned so that
    // no client can move them.
    std::string config_text(unsigned rate, unsigned period) const {
        const std::string r = std::to_string(rate), p = std::to_string(period);
        return "context.properties = {\n"
               "    core.daemon = true\n"
               "    core.name = " + name_ + "\n"
               "    support.dbus = false\n"
               "    mem.allow-mlock = false\n"
               "    link.max-buffers = 16\n"
               "    default.clock.rate = " + r + "\n"
               "    default.clock.allowed-rates = [ " + r + " ]\n"
               "    default.clock.quantum = " + p + "\n"
               "    default.clock.min-quantum = " + p + "\n"
               "    default.clock.max-quantum = " + p + "\n"
               "}\n"
               "context.spa-libs = {\n"
               "    audio.convert.* = audioconvert/libspa-audioconvert\n"
               "    support.* = support/libspa-support\n"
               "}\n"
               "context.modules = [\n"
               "    { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
               "    { name = libpipewire-module-protocol-native }\n"
               "    { name = libpipewire-module-metadata }\n"
               "    { name = libpipewire-module-spa-node-factory }\n"
               "    { name = libpipewire-module-client-node }\n"
               "    { name = libpipewire-module-access }\n"
               "    { name = libpipewire-module-adapter }\n"
               "    { name = libpipewire-module-link-factory }\n"
               "]\n"
               "context.objects = [\n"
               "    { factory = metadata args = { metadata.name = default } }\n"
               "    { factory = spa-node-factory\n"
               "        args = {\n"
               "            factory.name = support.node.driver\n"
               "            node.name = Test-Driver\n"
               "            priority.driver = 20000\n"
               "        }\n"
               "    }\n"
               "]\n";
    }

    std::string name_;
    fs::path folder_;
    fs::path runtime_;
    Child server_;
};

TEST(LivePipeWire, TheTestAndTheProgramRunOnPipeWiresLibjack) {
    EXPECT_TRUE(from_pipewire(jack_library_of_this_process()))
        << "this test runs on " << jack_library_of_this_process() << ", not on PipeWire's libjack";
    Workspace space;
    PipeWireServer server(space.home(), 48000, 256);
    const std::string client = unique_name("zl");
    LiveApp app(space, server.name(), {"--headless", "--no-connect", "--name", client});
    ASSERT_TRUE(app.wait_log("playing on JACK")) << app.log();
    const auto libraries = jack_libraries_of(app.process().pid());
    ASSERT_EQ(libraries.size(), 1u) << libraries.size() << " libjack mapped";
    EXPECT_TRUE(from_pipewire(libraries[0])) << libraries[0];
    EXPECT_EQ(app.quit(), 0) << app.log();
}

struct PlayCase {
    unsigned period;
    bool stereo;
    bool worker;
};

class PlaysOnPipeWire : public ::testing::TestWithParam<PlayCase> {};

// PipeWire's timer driver does not wait for a late graph as jackd --sync
// does: on a loaded machine it starts the next cycle and the clients that
// had not run yet lose one, without an xrun callback; and it makes the
// links live in its own time. A lost cycle shifts
// the program's input against the renderer's, so a take in which the
// recorder saw the server's clock jump proves nothing either way and is
// taken again; a take without one must be exact.
constexpr int takes = 4;

// Zero-latency mode: every sample as rendered. The worker engine: its
// latency reaches PipeWire's port latencies, and the sound arrives that
// much later, as rendered except where a late result was bridged.
TEST_P(PlaysOnPipeWire, AsRenderedAlignedByTheReportedLatency) {
#ifdef ZIVE_SLOWER_THAN_REAL_TIME
    GTEST_SKIP() << "PipeWire's timer driver does not wait for a program slower than real time";
#endif
    const PlayCase c = GetParam();
    Workspace space;
    PipeWireServer server(space.home(), 48000, c.period);
    const Sound input = guitar_like(48000, c.stereo ? 2 : 1, 1.0);
    const jack_nframes_t expected_latency = c.worker ? std::max(c.period, 64u) : 0;
    int spoiled = 0;
    for (int take = 0; take < takes; ++take) {
        SCOPED_TRACE("take " + std::to_string(take + 1));
        // The deck is ready before the program starts, and wired to it the
        // moment its ports exist.
        Deck deck(server.name());
        ASSERT_TRUE(deck.ok());
        const std::string client = unique_name("zl");
        std::vector<std::string> args{"--headless", "--unmute", "--no-connect", "--verbose", "--name", client,
                                      "--inputs",   c.stereo ? "stereo" : "mono"};
        if (c.worker) args.insert(args.end(), {"--engine", "worker"});
        LiveApp app(space, server.name(), with_args(args, pedal_args));
        ASSERT_TRUE(app.wait_log("playing on JACK")) << app.log();
        ASSERT_TRUE(deck.wire(client, c.stereo));
        // PipeWire makes a link live some cycles after jack_connect returns;
        // a link that comes up during the take costs its first frames.
        const jack_nframes_t wired = jack_frame_time(deck.client());
        const jack_nframes_t settle = std::max(16 * c.period, 8192u);
        ASSERT_TRUE(eventually([&] { return jack_frame_time(deck.client()) - wired >= settle; }));
        const auto first = app.wait_first_frame();
        ASSERT_TRUE(first) << app.log();
        ASSERT_NE(app.log().find(std::to_string(c.period) + " frames per period"), std::string::npos) << app.log();
        ASSERT_TRUE(eventually([&] { return deck.reported_latency() == expected_latency; }))
            << "reported latency " << deck.reported_latency();
        ASSERT_TRUE(deck.play_and_record(input, expected_latency + 4 * c.period));
        EXPECT_EQ(app.quit(), 0) << app.log();
        if (deck.gaps() != 0) {
            ++spoiled;
            continue;
        }
        ASSERT_GE(deck.start_frame(), *first);
        const auto rendered = render_with_lead(space, input, deck.start_frame() - *first, c.period, pedal_args);
        ASSERT_TRUE(rendered);
        ASSERT_EQ(rendered->frames(), input.frames());
        ASSERT_GT(peak_of(*rendered), 0.05);  // the pedal made sound, not silence
        std::size_t allowed = 0;
        if (c.worker) {
            const std::string log = app.log();
            const auto at = log.find("the worker engine bridged ");
            ASSERT_NE(at, std::string::npos) << log;
            // Each bridged stretch is followed by the wet signal's 16-frame
            // fade back in; a stretch is at least one frame.
            allowed = std::stoull(log.substr(at + 26)) * 17;
        }
        for (unsigned ch = 0; ch < 2; ++ch) {
            const Difference d =
                compare(deck.recording(static_cast<int>(ch)), expected_latency, *rendered, c.stereo ? ch : 0);
            EXPECT_LE(d.mismatches, allowed)
                << "channel " << ch << ": first at frame " << d.first << ", worst " << d.worst;
        }
        RecordProperty("takes_with_lost_cycles", spoiled);
        return;
    }
    FAIL() << "the server lost cycles in every one of " << takes << " takes";
}

INSTANTIATE_TEST_SUITE_P(Periods, PlaysOnPipeWire,
                         ::testing::Values(PlayCase{64, false, false}, PlayCase{256, true, false},
                                           PlayCase{1024, true, false}, PlayCase{256, true, true}),
                         [](const ::testing::TestParamInfo<PlayCase>& p) {
                             return std::to_string(p.param.period) + (p.param.stereo ? "_stereo" : "_mono") +
                                    (p.param.worker ? "_worker" : "");
                         });

}  // namespace
