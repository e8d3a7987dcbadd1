// zive-live's command line: what each way of writing it gives, and the one
// line each mistake gets. The pedal's flags are zive-render's own.
#include <gtest/gtest.h>

#include "live/options.h"

namespace {

using namespace zive::live;

// Taking the vector by value lets each test write its command line as a braced list. The result
// holds either the options or one message. The views point at string literals, so they outlive the
// call.
std::variant<LiveOptions, std::string> parse(std::vector<std::string_view> args) { return parse_live_options(args); }

TEST(LiveOptions, ReadsEveryFlag) {
    // Values come both as the next argument and after an equals sign. "-6" must be read as the
    // value of --input-gain although it starts with a dash like an option.
    const auto parsed = parse({"--headless", "--unmute", "--verbose", "--inputs", "stereo", "--engine=worker",
                               "--connect-in", "system:capture_[12]", "--connect-out=playback", "--server", "studio",
                               "--name", "pedal", "--preset", "Heavy", "--distortion=0.25", "--mix", "0.5",
                               "--input-gain", "-6", "--bypass", "--exclusive", "--input-device", "USB",
                               "--output-device", "Speakers"});
    // The message is evaluated only when the check fails, which is when the variant holds the
    // string, so std::get cannot throw there.
    ASSERT_TRUE(std::holds_alternative<LiveOptions>(parsed)) << std::get<std::string>(parsed);
    const LiveOptions& o = std::get<LiveOptions>(parsed);
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.unmute);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.inputs, InputMode::stereo);
    EXPECT_EQ(o.engine, EngineChoice::worker);
    EXPECT_EQ(o.connect_in, "system:capture_[12]");
    EXPECT_EQ(o.connect_out, "playback");
    EXPECT_EQ(o.server, "studio");
    EXPECT_EQ(o.client_name, "pedal");
    // The preset is kept as an index in the order the unknown-preset message lists the names:
    // Default 0, Classic Rat 1, Crunch 2, Heavy 3.
    EXPECT_EQ(o.pedal.preset, 3u);
    // 0.25, 0.5 and -6 have exact float values, so plain equality holds.
    EXPECT_EQ(o.pedal.distortion, 0.25f);
    EXPECT_EQ(o.pedal.mix, 0.5f);
    EXPECT_EQ(o.pedal.input_gain_db, -6.0f);
    EXPECT_FALSE(o.pedal.filter.has_value());
    EXPECT_TRUE(o.pedal.bypass);
    EXPECT_TRUE(o.exclusive);
    EXPECT_EQ(o.input_device, "USB");
    EXPECT_EQ(o.output_device, "Speakers");
}

TEST(LiveOptions, DefaultsLeaveTheSavedChoicesAlone) {
    const auto parsed = parse({});
    ASSERT_TRUE(std::holds_alternative<LiveOptions>(parsed));
    const LiveOptions& o = std::get<LiveOptions>(parsed);
    EXPECT_FALSE(o.headless);
    EXPECT_FALSE(o.unmute);
    // An empty optional means the flag was not given, which a caller can tell apart from every
    // value that can be given.
    EXPECT_FALSE(o.inputs.has_value());
    EXPECT_FALSE(o.engine.has_value());
    EXPECT_FALSE(o.no_connect);
    EXPECT_FALSE(o.pedal.preset.has_value());
    EXPECT_FALSE(o.pedal.distortion.has_value());
    EXPECT_FALSE(o.pedal.bypass);
    EXPECT_EQ(o.client_name, "zive-live");
}

TEST(LiveOptions, EachMistakeIsNamed) {
    struct Case {
        std::vector<std::string_view> args;
        const char* message;
    };
    // Messages are compared whole. A flag with nothing after it and a flag ending in an equals
    // sign get different ones: "needs a value" and "needs a non-empty value".
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"capture_1"}, "unexpected argument \"capture_1\""},
        {{"--inputs", "quad"}, "unknown input mode \"quad\"; modes are mono, stereo"},
        {{"--engine", "fast"}, "unknown engine \"fast\"; engines are zero-latency, worker"},
        {{"--connect-in"}, "--connect-in needs a value"},
        {{"--connect-out="}, "--connect-out needs a non-empty value"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"--no-connect", "--connect-out", "x"}, "--no-connect leaves every port alone: it cannot go with --connect-out"},
        {{"--exclusive", "--shared"}, "--exclusive and --shared are two modes: choose one"},
        // The renderer's parser speaks for the pedal's flags.
        {{"--preset", "Loud"}, "unknown preset \"Loud\"; presets are \"Default\", \"Classic Rat\", \"Crunch\", \"Heavy\", \"Clean Blend\""},
        {{"--preset"}, "--preset needs a value"},
        {{"--volume", "1.5"}, "--volume 1.5 is out of range 0..1"},
        {{"--input-gain", "loud"}, "--input-gain needs a number, not \"loud\""},
        {{"--bypass=1"}, "--bypass takes no value"},
        // What only zive-render does is not taken here.
        {{"--block", "64"}, "unknown option --block"},
        {{"--realtime"}, "unknown option --realtime"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse(c.args);
        // A row that parses ends the test here, since std::get below needs the string. A wrong
        // text only marks its row and the loop goes on.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.message;
        EXPECT_EQ(std::get<std::string>(parsed), c.message);
    }
}

TEST(LiveOptions, HelpNeedsNothingElseRight) {
    // --no-connect beside a connect pattern is the kind of pair the table above refuses, yet with
    // --help in front the result is still options, not a message.
    const auto parsed = parse({"--help", "--no-connect", "--connect-in", "x"});
    ASSERT_TRUE(std::holds_alternative<LiveOptions>(parsed));
    EXPECT_TRUE(std::get<LiveOptions>(parsed).help);
    EXPECT_NE(live_usage_text().find("--connect-in PATTERN"), std::string::npos);
}

}  // namespace
