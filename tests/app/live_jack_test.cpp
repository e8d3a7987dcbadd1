// zive-live on a real JACK server (jackd, dummy driver) that each test
// starts and stops itself: what it plays against zive-render of the same
// input, its latency as the server reports it, its connections, the server
// going away and coming back at another rate and period, a period change
// while it runs, and every way of starting it wrongly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "live_harness.h"

namespace {

using namespace zive::live::testing;

const std::vector<std::string> pedal_args{"--preset", "Classic Rat", "--distortion", "0.8", "--input-gain", "6"};

// Plays `input` through the running program and compares the recording
// with zive-render of the same input after the silence the program had
// heard since its n-th start.
void play_and_compare(const Workspace& space, const std::string& server, LiveApp& app, const std::string& client,
                      const Sound& input, bool stereo, unsigned period, std::uint32_t expected_latency,
                      std::size_t start_index, Difference (&out)[2]) {
    const auto first = app.wait_first_frame(start_index);
    ASSERT_TRUE(first) << app.log();
    Deck deck(server);
    ASSERT_TRUE(deck.ok());
    ASSERT_TRUE(deck.wire(client, stereo));
    ASSERT_TRUE(eventually([&] { return deck.reported_latency() == expected_latency; }))
        << "reported latency " << deck.reported_latency();
    ASSERT_TRUE(deck.play_and_record(input, expected_latency + 4 * period));
    EXPECT_EQ(deck.gaps(), 0u);
    ASSERT_GE(deck.start_frame(), *first);
    const std::size_t lead = deck.start_frame() - *first;
    const auto rendered = render_with_lead(space, input, lead, period, pedal_args);
    ASSERT_TRUE(rendered);
    ASSERT_EQ(rendered->frames(), input.frames());
    ASSERT_GT(peak_of(*rendered), 0.05);  // the pedal made sound, not silence
    for (unsigned c = 0; c < 2; ++c)
        out[c] = compare(deck.recording(static_cast<int>(c)), expected_latency, *rendered, stereo ? c : 0);
}

// Every sample as rendered.
void expect_plays_as_rendered(const Workspace& space, const std::string& server, LiveApp& app, const std::string& client,
                              const Sound& input, bool stereo, unsigned period, std::size_t start_index = 0) {
    Difference d[2];
    play_and_compare(space, server, app, client, input, stereo, period, 0, start_index, d);
    for (unsigned c = 0; c < 2; ++c)
        EXPECT_EQ(d[c].mismatches, 0u) << "channel " << c << ": first at frame " << d[c].first << ", worst " << d[c].worst;
}

struct PlayCase {
    unsigned period;
    bool stereo;
};

class PlaysAsRendered : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlaysAsRendered, SampleForSampleInZeroLatencyMode) {
    const PlayCase c = GetParam();
    Workspace space;
    JackServer server(space.home(), 48000, c.period);
    const std::string client = unique_name("zl");
    LiveApp app(space, server.name(),
                with_args({"--headless", "--unmute", "--no-connect", "--verbose", "--name", client, "--inputs",
                      c.stereo ? "stereo" : "mono"},
                     pedal_args));
    expect_plays_as_rendered(space, server.name(), app, client, guitar_like(48000, c.stereo ? 2 : 1, 1.0), c.stereo,
                             c.period);
    EXPECT_EQ(app.quit(), 0) << app.log();
}

INSTANTIATE_TEST_SUITE_P(Periods, PlaysAsRendered,
                         ::testing::Values(PlayCase{64, false}, PlayCase{64, true}, PlayCase{256, false},
                                           PlayCase{256, true}, PlayCase{1024, false}, PlayCase{1024, true}),
                         [](const ::testing::TestParamInfo<PlayCase>& p) {
                             return std::to_string(p.param.period) + (p.param.stereo ? "_stereo" : "_mono");
                         });

// The worker engine's latency reaches the server, and the sound arrives
// that much later, as rendered except where a late result was bridged
// (the program counts those frames on its way out): on a quiet machine,
// every sample.
TEST(LiveJack, WorkerEngineReportsItsLatencyAndPlaysLate) {
    for (const unsigned period : {64u, 256u}) {
        SCOPED_TRACE(period);
        Workspace space;
        JackServer server(space.home(), 48000, period);
        const std::string client = unique_name("zl");
        LiveApp app(space, server.name(),
                    with_args({"--headless", "--unmute", "--no-connect", "--verbose", "--name", client, "--inputs", "stereo",
                          "--engine", "worker"},
                         pedal_args));
        Difference d[2];
        // L = max(period, 64).
        play_and_compare(space, server.name(), app, client, guitar_like(48000, 2, 1.0), true, period,
                         std::max(period, 64u), 0, d);
        EXPECT_EQ(app.quit(), 0) << app.log();
        const std::string log = app.log();
        const auto at = log.find("the worker engine bridged ");
        ASSERT_NE(at, std::string::npos) << log;
        const std::size_t bridged = std::stoull(log.substr(at + 26));
        // Each bridged stretch is followed by the wet signal's 16-frame fade
        // back in; a stretch is at least one frame.
        for (unsigned c = 0; c < 2; ++c)
            EXPECT_LE(d[c].mismatches, bridged * 17) << "channel " << c << ": first at frame " << d[c].first << ", worst "
                                                << d[c].worst;
    }
}

TEST(LiveJack, InputIsMutedUntilUnmuted) {
    Workspace space;
    JackServer server(space.home(), 48000, 256);
    const std::string client = unique_name("zl");
    LiveApp app(space, server.name(), with_args({"--headless", "--no-connect", "--verbose", "--name", client}, pedal_args));
    const auto first = app.wait_first_frame();
    ASSERT_TRUE(first) << app.log();
    Deck deck(server.name());
    ASSERT_TRUE(deck.wire(client, false));
    const Sound input = guitar_like(48000, 1, 0.5);
    ASSERT_TRUE(deck.play_and_record(input, 1024));
    // What the pedal gives for silence, and nothing of the input.
    Sound silence = input;
    std::fill(silence.samples.begin(), silence.samples.end(), 0.0f);
    const auto rendered = render_with_lead(space, silence, deck.start_frame() - *first, 256, pedal_args);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(compare(deck.recording(0), 0, *rendered, 0).mismatches, 0u);
    EXPECT_EQ(compare(deck.recording(1), 0, *rendered, 0).mismatches, 0u);
    EXPECT_NE(app.log().find("input muted"), std::string::npos) << app.log();
    EXPECT_EQ(app.quit(), 0);
}

TEST(LiveJack, FollowsAPeriodChangeWhileRunning) {
    Workspace space;
    JackServer server(space.home(), 48000, 256);
    const std::string client = unique_name("zl");
    LiveApp app(space, server.name(),
                with_args({"--headless", "--unmute", "--no-connect", "--verbose", "--name", client}, pedal_args));
    ASSERT_TRUE(app.wait_first_frame()) << app.log();
    {
        jack_client_t* control = open_client(server.name(), unique_name("control"));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(jack_set_buffer_size(control, 64), 0);
        jack_client_close(control);
    }
    // The plug-in starts again at the new period: a second first frame.
    ASSERT_TRUE(app.wait_log("64 frames per period")) << app.log();
    expect_plays_as_rendered(space, server.name(), app, client, guitar_like(48000, 1, 0.5), false, 64, 1);
    EXPECT_EQ(app.quit(), 0) << app.log();
}

// The server goes away while the program plays; it says so, waits, and when
// a server of that name returns (here at another rate and period) it
// connects again and plays what the renderer renders at the new rate.
TEST(LiveJack, SurvivesTheServerGoingAwayAndPlaysWhenItReturns) {
    Workspace space;
    JackServer server(space.home(), 48000, 256);
    const std::string client = unique_name("zl");
    LiveApp app(space, server.name(),
                with_args({"--headless", "--unmute", "--no-connect", "--verbose", "--name", client}, pedal_args));
    ASSERT_TRUE(app.wait_first_frame()) << app.log();
    server.stop();
    ASSERT_TRUE(app.wait_log("the JACK server went away")) << app.log();
    EXPECT_TRUE(app.process().running());
    server.start(44100, 128);
    ASSERT_TRUE(app.wait_log("the JACK server is back")) << app.log();
    expect_plays_as_rendered(space, server.name(), app, client, guitar_like(44100, 1, 0.5), false, 128, 1);
    EXPECT_EQ(app.quit(), 0) << app.log();
}

struct ConnectionCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> in_1, in_2, out_1, out_2;
};

TEST(LiveJack, ConnectsByDefaultByPatternOrNotAtAll) {
    const std::vector<std::string> c1{"system:capture_1"}, c2{"system:capture_2"}, p1{"system:playback_1"},
        p2{"system:playback_2"}, none{};
    const ConnectionCase cases[] = {
        {"mono default: the first capture port feeds both inputs", {}, c1, c1, p1, p2},
        {"stereo default: the first two", {"--inputs", "stereo"}, c1, c2, p1, p2},
        {"no connections", {"--no-connect"}, none, none, none, none},
        {"patterns", {"--connect-in", "capture_2$", "--connect-out", "^system:playback_2$"}, c2, c2, p2, none},
        {"stereo patterns", {"--inputs", "stereo", "--connect-in", "system:capture_[12]", "--connect-out", "playback"},
         c1, c2, p1, p2},
    };
    Workspace space;
    JackServer server(space.home(), 48000, 256);
    jack_client_t* look = open_client(server.name(), unique_name("look"));
    ASSERT_NE(look, nullptr);
    for (const ConnectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string client = unique_name("zl");
        LiveApp app(space, server.name(), with_args({"--headless", "--name", client}, c.args));
        ASSERT_TRUE(app.wait_log("playing on JACK")) << app.log();
        // The server tells other clients of new connections in its own time.
        eventually([&] {
            return connections_of(look, client + ":in_1") == c.in_1 && connections_of(look, client + ":in_2") == c.in_2 &&
                   connections_of(look, client + ":out_1") == c.out_1 && connections_of(look, client + ":out_2") == c.out_2;
        });
        EXPECT_EQ(connections_of(look, client + ":in_1"), c.in_1);
        EXPECT_EQ(connections_of(look, client + ":in_2"), c.in_2);
        EXPECT_EQ(connections_of(look, client + ":out_1"), c.out_1);
        EXPECT_EQ(connections_of(look, client + ":out_2"), c.out_2);
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
    jack_client_close(look);
}

// A settings file of a run before, byte for byte, to see that nothing
// touches it.
std::string settings_of_an_earlier_run(const Workspace& space, const std::string& server) {
    LiveApp app(space, server, {"--headless", "--no-connect", "--name", unique_name("zl"), "--distortion", "0.25"});
    if (!app.wait_log("playing on JACK") || app.quit() != 0) return {};
    return slurp(space.settings_file());
}

struct BadStart {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
};

TEST(LiveJack, BadStartsSayOneLineAndKeepTheSettings) {
    const BadStart cases[] = {
        {"no server of that name", {"--server", "zive-no-such-server"}, 1, "no JACK server named"},
        {"a pattern no port matches", {"--connect-in", "nosuch_port"}, 1, "no capture port matches --connect-in"},
        {"an output pattern no port matches", {"--connect-out", "nosuch_port"}, 1, "no playback port matches"},
        {"a pattern that is no regular expression", {"--connect-in", "("}, 2, "is not a regular expression"},
        {"a Windows option", {"--list-devices"}, 2, "is for the Windows audio system"},
        {"an unknown option", {"--frobnicate"}, 2, "unknown option --frobnicate"},
        {"a bad pedal value", {"--distortion", "2"}, 2, "--distortion 2 is out of range"},
        {"contradicting connections", {"--no-connect", "--connect-in", "x"}, 2, "cannot go with --connect-in"},
    };
    Workspace space;
    JackServer server(space.home(), 48000, 256);
    const std::string before = settings_of_an_earlier_run(space, server.name());
    ASSERT_FALSE(before.empty());
    for (const BadStart& c : cases) {
        SCOPED_TRACE(c.name);
        // The last --server wins: the first case names a server that is not there.
        LiveApp app(space, server.name(), with_args({"--headless", "--name", unique_name("zl")}, c.args));
        EXPECT_EQ(app.process().wait_exit(), c.status);
        const auto lines = app.log_lines();
        ASSERT_EQ(lines.size(), 1u) << app.log();
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].rfind("zive-live: ", 0), 0u) << lines[0];
        EXPECT_EQ(slurp(space.settings_file()), before);
    }
}

TEST(LiveJack, DamagedSettingsGiveDefaultsOneLineAndAreKept) {
    Workspace space;
    JackServer server(space.home(), 48000, 256);
    std::filesystem::create_directories(space.settings_file().parent_path());
    const std::string damaged = "{\"state\": {\"params\": tru";
    std::ofstream(space.settings_file()) << damaged;
    LiveApp app(space, server.name(), {"--headless", "--no-connect", "--name", unique_name("zl")});
    ASSERT_TRUE(app.wait_log("playing on JACK")) << app.log();
    EXPECT_EQ(app.quit(), 0);
    const auto lines = app.log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("is damaged") != std::string::npos; }),
              1)
        << app.log();
    auto kept = space.settings_file();
    kept += ".damaged";
    EXPECT_EQ(slurp(kept), damaged);
    // The new file is whole again, with the defaults.
    const auto saved = nlohmann::json::parse(slurp(space.settings_file()), nullptr, false);
    ASSERT_FALSE(saved.is_discarded());
    EXPECT_EQ(saved["state"]["params"]["distortion"]["f32"], 0.0);
}

// SIGINT and SIGTERM save and quit; the next start takes up where the last
// one stopped.
TEST(LiveJack, QuitSavesAndTheNextStartRestores) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Workspace space;
        JackServer server(space.home(), 48000, 256);
        jack_client_t* look = open_client(server.name(), unique_name("look"));
        ASSERT_NE(look, nullptr);
        {
            LiveApp app(space, server.name(),
                        {"--headless", "--name", "first", "--inputs", "stereo", "--engine", "worker", "--preset",
                         "Heavy", "--volume", "0.3"});
            ASSERT_TRUE(app.wait_log("playing on JACK")) << app.log();
            EXPECT_EQ(app.quit(sig), 0) << app.log();
        }
        const auto first = nlohmann::json::parse(slurp(space.settings_file()), nullptr, false);
        ASSERT_FALSE(first.is_discarded());
        EXPECT_EQ(first["audio"]["inputs"], "stereo");
        EXPECT_EQ(first["state"]["fields"]["live-mode"], "false");
        EXPECT_NEAR(first["state"]["params"]["volume"]["f32"].get<double>(), 0.3, 1e-6);
        EXPECT_NE(first["state"]["fields"]["ui-state"].get<std::string>().find("\"Heavy\""), std::string::npos);

        // Nothing on the command line: stereo connections and the worker's latency again.
        LiveApp again(space, server.name(), {"--headless", "--name", "second"});
        ASSERT_TRUE(again.wait_log("playing on JACK")) << again.log();
        const std::vector<std::string> stereo_second{"system:capture_2"};
        eventually([&] { return connections_of(look, "second:in_2") == stereo_second; });
        EXPECT_EQ(connections_of(look, "second:in_2"), stereo_second);
        EXPECT_NE(again.log().find("worker engine, 256 frames latency"), std::string::npos) << again.log();
        jack_latency_range_t range{};
        jack_port_get_latency_range(jack_port_by_name(look, "second:out_1"), JackCaptureLatency, &range);
        EXPECT_EQ(range.max, 256u + 256u);  // the capture port's period, then the worker's
        EXPECT_EQ(again.quit(), 0);
        const auto second = nlohmann::json::parse(slurp(space.settings_file()), nullptr, false);
        EXPECT_EQ(second["state"], first["state"]);
        jack_client_close(look);
    }
}

}  // namespace
