// A small CLAP host: loads the built module from the build tree, finds its
// entry and factory, and drives the plug-in through the ABI only.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clap/ext/timer-support.h"
#include "clap_harness.h"

namespace {

using zive::harness::AudioThreadScope;
using zive::harness::BlockSizes;
using zive::harness::InEvents;
using zive::harness::stereo_sine;
using zive::harness::with_live_mode;
using Config = zive::harness::ClapConfig;
using zive::harness::ClapOutStream;

// Drives the built module as a host would and checks what comes back: descriptor, parameter list,
// value texts, state documents, port layouts, latency, refusals and rendered sound. The tests
// share one loaded module, while hosts and instances are made per test. An instance comes from the
// module's factory and has to pass ok() before its extension pointers are used. Settings are
// flushed or loaded, activate() starts processing, run() feeds the input block by block, and
// deactivate() or the destructor ends it. What the plug-in asks of the host shows up in the host's
// counters, so tests with two instances on one host read the sum of both.
constexpr const char* plugin_id = zive::harness::clap_plugin_id;

// The module the build made, or the installed copy the variable names.
zive::harness::ClapModule& loaded()
{
    // clap_module keeps modules in a map by path, so the entry's init runs once for the process
    // and later calls return the same object. A test must therefore not deinit the entry, or the
    // tests after it would use a closed module.
    return zive::harness::clap_module(zive::harness::module_path("ZIVE_TEST_CLAP_MODULE", ZIVE_TEST_CLAP_PATH));
}

// A host with params, latency, thread check and state.
struct TestHost : zive::harness::ClapHost {
    // The offered pointers lead into this object, which is why a host can't be copied. They are
    // offered in the constructor so that a plug-in asking during create or init already finds
    // them. The base also fills in the gui and preset tables, but as they are not offered here the
    // plug-in gets null for them.
    TestHost() : ClapHost("zive test host")
    {
        offer(CLAP_EXT_PARAMS, &params);
        offer(CLAP_EXT_LATENCY, &latency);
        offer(CLAP_EXT_THREAD_CHECK, &thread_check);
        offer(CLAP_EXT_STATE, &state);
    }
};

// The plug-in holds a pointer into the host for as long as it lives, so the host has to be
// declared before the instance: locals are destroyed in reverse order.
struct Instance : zive::harness::ClapInstance {
    // A failed create or init doesn't throw. It leaves plugin null, and the extension pointers
    // with it, which is why tests assert ok() first.
    explicit Instance(TestHost& host) : ClapInstance(loaded(), host) {}
};

// ---- tests ------------------------------------------------------------------------------------

TEST(ClapHost, EntryFactoryAndDescriptor)
{
    zive::harness::ClapModule& m = loaded();
    ASSERT_TRUE(m.module.loaded());
    // Fatal checks from here: a refused init leaves entry and factory null, and the lines below
    // dereference both.
    ASSERT_NE(m.entry, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(m.entry->clap_version));
    ASSERT_NE(m.factory, nullptr);
    EXPECT_EQ(m.entry->get_factory("clap.no-such-factory"), nullptr);
    EXPECT_EQ(m.entry->get_factory(nullptr), nullptr);

    EXPECT_EQ(m.factory->get_plugin_count(m.factory), 1u);
    // With one plug-in, index 0 is the only valid one, so 1 is the first index past the end.
    EXPECT_EQ(m.factory->get_plugin_descriptor(m.factory, 1), nullptr);
    const clap_plugin_descriptor_t* d = m.factory->get_plugin_descriptor(m.factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, plugin_id);
    EXPECT_STREQ(d->name, "VORLIX Zive");
    EXPECT_STREQ(d->vendor, "Quenfield & Marrowby");
    EXPECT_STREQ(d->version, ZIVE_TEST_VERSION);
    // The report carries what a host sees, for the package tests to compare.
    RecordProperty("clap_version", d->version);
    EXPECT_STREQ(d->url, "https://quenfield-marrowby.example/vorlix-zive");
    EXPECT_STREQ(d->manual_url, d->url);
    EXPECT_EQ(d->support_url, nullptr);
    EXPECT_STREQ(d->description, "ProCo RAT distortion emulation + Lumora Spatial Spectrogram");
    const std::vector<std::string> expected_features = {"audio-effect", "distortion", "stereo"};
    std::vector<std::string> features;
    // The feature list ends with a null pointer rather than carrying a count. A null list would
    // read as empty and fail the comparison below.
    for (const char* const* f = d->features; f && *f; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, expected_features);

    TestHost host;
    // An unknown id, a null host and a null id must each give no instance. Nothing is destroyed
    // here because nothing should have been created.
    EXPECT_EQ(m.factory->create_plugin(m.factory, &host.host, "com.example.other"), nullptr);
    EXPECT_EQ(m.factory->create_plugin(m.factory, nullptr, plugin_id), nullptr);
    EXPECT_EQ(m.factory->create_plugin(m.factory, &host.host, nullptr), nullptr);
}

#ifdef _WIN32
TEST(ClapHost, WindowsModuleExportsAllFourEntrySymbols)
{
    for (const char* name : {"clap_entry", "GetPluginFactory", "InitDll", "ExitDll"})
        EXPECT_NE(loaded().module.symbol(name), nullptr) << name;
}
#endif

TEST(ClapHost, ParameterListWithRangesAndFlags)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    struct Row {
        const char* name;
        double min, max, def;
        bool stepped;
    };
    // With no settings files the default preset is row 0.
    const Row rows[] = {
        {"Distortion", 0.0, 1.0, 0.0, false}, {"Filter", 0.0, 1.0, 0.0, false},
        {"Volume", 0.0, 1.0, 1.0, false},     {"Dry / Wet", 0.0, 1.0, 1.0, false},
        {"Input Gain", -12.0, 24.0, 0.0, false}, {"Bypass", 0.0, 1.0, 0.0, true},
    };
    // Fatal, because the loop indexes the rows by the plug-in's own parameter index. The order of
    // the list is thereby part of what is checked.
    ASSERT_EQ(p.params->count(p.plugin), std::size(rows));
    std::vector<clap_id> ids;
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        clap_param_info_t info{};
        ASSERT_TRUE(p.params->get_info(p.plugin, i, &info));
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_DOUBLE_EQ(info.min_value, rows[i].min);
        EXPECT_DOUBLE_EQ(info.max_value, rows[i].max);
        EXPECT_DOUBLE_EQ(info.default_value, rows[i].def);
        EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
        // This holds for the parameter named Bypass too. It is an ordinary stepped parameter
        // without CLAP's bypass flag, so a host won't tie its own bypass control to it.
        EXPECT_FALSE(info.flags & CLAP_PARAM_IS_BYPASS);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, rows[i].stepped);
        EXPECT_NE(info.id, CLAP_INVALID_ID);
        // Starts at -1 because no default in the table is -1: a get_value that reports success
        // without writing would fail the comparison.
        double v = -1.0;
        ASSERT_TRUE(p.params->get_value(p.plugin, info.id, &v));
        EXPECT_DOUBLE_EQ(v, rows[i].def);
        ids.push_back(info.id);
    }
    // Hosts address parameters by id, so two sharing one would be indistinguishable. Six ids make
    // 15 pairs.
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_NE(ids[i], ids[j]);
    clap_param_info_t info{};
    // Valid indices run from 0 to 5, so 6 is the first one refused. The second call has a valid
    // index but nowhere to write the info.
    EXPECT_FALSE(p.params->get_info(p.plugin, 6, &info));
    EXPECT_FALSE(p.params->get_info(p.plugin, 0, nullptr));
}

TEST(ClapHost, ValueTextsBothWays)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    struct Row {
        const char* name;
        double value;
        const char* text;
    };
    // Filter runs backwards: a higher value gives a lower frequency, from 20.0 kHz at 0 to 400 Hz
    // at 1. Volume isn't a plain linear gain, as 0.5 would then read about -6 dB and not -15.0 dB.
    // Input Gain shows a plus sign above zero but none at zero.
    const Row rows[] = {
        {"Filter", 0.5, "6.7 kHz"},     {"Filter", 0.0, "20.0 kHz"},   {"Filter", 1.0, "400 Hz"},
        {"Volume", 0.0, "-∞ dB"},       {"Volume", 0.5, "-15.0 dB"},   {"Input Gain", 0.1, "+0.1 dB"},
        {"Input Gain", 0.0, "0.0 dB"},  {"Input Gain", -3.0, "-3.0 dB"}, {"Input Gain", 6.0, "+6.0 dB"},
        {"Distortion", 0.78, "78%"},    {"Dry / Wet", 0.35, "35%"},
    };
    // text() returns "<refused>" when the plug-in declines, so a refusal fails here as a mismatch
    // that names the row.
    for (const Row& row : rows)
        EXPECT_EQ(p.text(row.name, row.value), row.text) << row.name << " " << row.value;

    struct Parse {
        const char* name;
        const char* text;
        double value;
    };
    // The unit is optional when parsing: "6" and "-3.0 dB" both work. A bare "0.25" for Distortion
    // is taken as the parameter value itself, not as 0.25 percent, although the value is displayed
    // in percent.
    const Parse parses[] = {{"Input Gain", "6", 6.0}, {"Input Gain", "-3.0 dB", -3.0}, {"Bypass", "On", 1.0},
                            {"Bypass", "Off", 0.0},   {"Distortion", "0.25", 0.25}};
    for (const Parse& parse : parses) {
        // -99 lies outside the range of every parameter, so an unwritten result can't pass for a
        // parsed one.
        double v = -99.0;
        ASSERT_TRUE(p.params->text_to_value(p.plugin, p.id_of(parse.name), parse.text, &v)) << parse.text;
        EXPECT_NEAR(v, parse.value, 1e-6) << parse.name << " " << parse.text;
    }
    double v = 0.0;
    EXPECT_FALSE(p.params->text_to_value(p.plugin, p.id_of("Volume"), "loud", &v));
    EXPECT_FALSE(p.params->value_to_text(p.plugin, 0xFFFFFFF0u, 0.5, nullptr, 10));

    // A short buffer gets a terminated prefix and nothing beyond it.
    char small[8];
    // The fill makes an overrun visible: only 4 of the 8 bytes are offered below, so byte 4 must
    // still be 'x' afterwards.
    std::memset(small, 'x', sizeof(small));
    // The full text "-∞ dB" takes 7 bytes in UTF-8, 3 of them for the infinity sign, plus the
    // terminator. Four bytes leave room for 3 of text, so the cut falls within that sign.
    // Truncation still counts as success.
    ASSERT_TRUE(p.params->value_to_text(p.plugin, p.id_of("Volume"), 0.0, small, 4));
    EXPECT_LT(std::strlen(small), 4u);
    EXPECT_EQ(small[4], 'x');
}

TEST(ClapHost, InputGainSnapsToItsStep)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    // Within the range the value goes to the nearest 0.1 dB: 0.13 falls to 0.1, 0.07 rises to 0.1
    // and -2.96 becomes -3.0. Outside it the value stops at the end, 30 at 24 and -40 at -12.
    const std::pair<double, double> cases[] = {{0.13, 0.1}, {0.07, 0.1}, {-2.96, -3.0}, {30.0, 24.0}, {-40.0, -12.0}};
    for (const auto& [sent, kept] : cases) {
        // The value goes in through a params flush on an instance that was never activated, so the
        // snapping can't depend on a process call.
        p.set_now({{"Input Gain", sent}});
        EXPECT_NEAR(p.value("Input Gain"), kept, 1e-5) << sent;
    }
}

// CLAP has no prefetch processing; a host that reads ahead still renders
// in realtime.
Config config_for(const zive::harness::Setup& s)
{
    // Anything but offline becomes false, and activate() then leaves the render mode alone instead
    // of setting it to realtime.
    return {s.rate, s.max_block, s.processing == zive::harness::Processing::offline};
}

using zive::harness::BlockCase;
using zive::harness::LatencyCase;

class ClapLatency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(ClapLatency, ReportedByModeAndTailFollows)
{
    const LatencyCase& c = GetParam();
    const Config config = config_for(c.setup);
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    if (c.live) {
        // Zero-latency mode isn't in the parameter list, so it is switched by editing a saved
        // state and loading that back. This has to come before activate(), since the latency is
        // settled at activation.
        ASSERT_TRUE(p.load(with_live_mode(p.save(), true)));
    }
    ASSERT_TRUE(p.activate(config));
    EXPECT_EQ(p.latency->get(p.plugin), c.latency);
    std::vector<clap_process_status> statuses;
    // run() adds one status per block, so the last entry tells how the plug-in answered the final
    // block.
    p.run(stereo_sine(config.max_block * 2, config.rate), BlockSizes(config.max_block, config.max_block),
          nullptr, &statuses);
    ASSERT_FALSE(statuses.empty());
    // Without latency nothing is owed once the input ends, so the plug-in just continues. With
    // latency it reports a tail of exactly that many frames, which a host must keep processing to
    // get the delayed end of the sound.
    if (c.latency == 0) {
        EXPECT_EQ(statuses.back(), CLAP_PROCESS_CONTINUE);
    } else {
        EXPECT_EQ(statuses.back(), CLAP_PROCESS_TAIL);
        EXPECT_EQ(p.tail->get(p.plugin), c.latency);
    }
    // The count also covers the load above: changing the mode while inactive needs no restart,
    // because the coming activation picks it up.
    EXPECT_EQ(host.restart_requests.load(), 0);
    p.deactivate();
}

INSTANTIATE_TEST_SUITE_P(Configurations, ClapLatency, ::testing::ValuesIn(zive::harness::latency_cases));

class ClapBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ClapBlocks, SineComesOutFiniteAndAudible)
{
    const BlockCase& c = GetParam();
    const Config config = config_for(c.setup);
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    p.set_now({{"Distortion", 0.6}, {"Filter", 0.4}, {"Volume", 0.8}});
    ASSERT_TRUE(p.activate(config));
    const uint32_t latency = p.latency->get(p.plugin);
    // The output starts with the latency's worth of delay, so the input is longer by that amount
    // and 8192 frames of processed sound remain at any latency. The level check below leaves out a
    // further 2048 frames for the start-up.
    const uint32_t frames = latency + 8192;
    const auto out = p.run(stereo_sine(frames, config.rate), BlockSizes(c.block, config.max_block));
    for (const auto& channel : out) {
        EXPECT_TRUE(zive::harness::all_finite(channel));
        EXPECT_GT(zive::harness::rms(channel, latency + 2048), 0.01);
    }
    p.deactivate();
}

// Two cases are added to the shared ones: 512-frame blocks under a maximum of 4096, so the block
// is much smaller than announced, and offline blocks of a single frame.
INSTANTIATE_TEST_SUITE_P(
    BlockSizes, ClapBlocks,
    ::testing::ValuesIn(zive::harness::cases_and(zive::harness::block_cases,
                                                 {{{44100.0, 4096, zive::harness::Processing::realtime}, 512},
                                                  {{48000.0, 512, zive::harness::Processing::offline}, 1}})));

TEST(ClapHost, AutomationEventsChangeTheSound)
{
    // Offline rendering has the outputs of separate instances line up frame by frame, so they can
    // be compared without a latency offset.
    const Config config{48000.0, 512, true};
    const auto input = stereo_sine(48000 / 2, config.rate);
    struct Row {
        const char* name;
        double value;
    };
    // Each value is the opposite end of the range from the default: Volume and Dry / Wet start at
    // 1, Distortion and Filter at 0. That gives the largest change from the reference.
    const Row rows[] = {{"Volume", 0.0}, {"Distortion", 1.0}, {"Filter", 1.0}, {"Dry / Wet", 0.0}};

    TestHost host;
    Instance reference(host);
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(reference.activate(config));
    const auto base = reference.run(input, BlockSizes(256, config.max_block));
    const double base_rms = zive::harness::rms(base[0], 4096);
    // A silent reference would make the comparisons below meaningless, so the test stops here.
    ASSERT_GT(base_rms, 0.01);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Instance p(host);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.activate(config));
        InEvents events;
        // No time is given, so the event sits at frame 0 and run() passes it with the first block.
        // It rebases later events to their block: with 256-frame blocks, one at frame 300 would
        // arrive at frame 44 of the second.
        events.add(p.id_of(row.name), row.value);
        const auto out = p.run(input, BlockSizes(256, config.max_block), &events);
        // The automated value must also be readable through the params extension afterwards, not
        // just heard.
        EXPECT_NEAR(p.value(row.name), row.value, 1e-6);
        EXPECT_GT(zive::harness::max_abs_difference(base[0], out[0], 4096), 0.02);
        if (std::string(row.name) == "Volume") {
            EXPECT_LT(zive::harness::rms(out[0], 4096), base_rms * 0.01);  // -40 dB or lower
        }
        if (std::string(row.name) == "Dry / Wet") {
            // The dry path: the input through the oversampler alone, whose
            // phase shifts but whose pass band keeps the level.
            EXPECT_NEAR(zive::harness::rms(out[0], 4096) / zive::harness::rms(input[0], 4096), 1.0, 0.06);
        }
    }
}

TEST(ClapHost, StateTravelsToAFreshInstance)
{
    TestHost host;
    Instance a(host);
    ASSERT_TRUE(a.ok());
    const std::map<std::string, double> values = {{"Distortion", 0.7}, {"Filter", 0.35}, {"Volume", 0.6},
                                                  {"Dry / Wet", 0.8},  {"Input Gain", 4.5}, {"Bypass", 0.0}};
    a.set_now(values);
    const std::string document = with_live_mode(a.save(), true);
    // The edited document goes back into the same instance, so the save that follows is the
    // plug-in's own output with the mode on, not the test's edit.
    ASSERT_TRUE(a.load(document));
    const std::string saved = a.save();
    ASSERT_NE(saved.find("\"live-mode\":\"true\""), std::string::npos);
    ASSERT_NE(saved.find("\"ui-state\""), std::string::npos);

    Instance b(host);
    ASSERT_TRUE(b.ok());
    // A host that reads in small pieces.
    ASSERT_TRUE(b.load(saved, 7));
    for (const auto& [name, v] : values)
        EXPECT_NEAR(b.value(name), v, 1e-6) << name;
    // Compares the whole document as text, which catches anything the parameter loop doesn't
    // cover, such as the mode and the editor's state. It relies on equal state being written the
    // same way each time.
    EXPECT_EQ(b.save(), saved);

    const Config config{48000.0, 512, true};
    ASSERT_TRUE(a.activate(config));
    ASSERT_TRUE(b.activate(config));
    const auto input = stereo_sine(12000, config.rate);
    // Both runs get the same input and block settings in offline mode, so the samples are compared
    // for exact equality, without a tolerance.
    const auto out_a = a.run(input, BlockSizes(0, config.max_block));
    const auto out_b = b.run(input, BlockSizes(0, config.max_block));
    for (size_t c = 0; c < 2; ++c)
        EXPECT_EQ(out_a[c], out_b[c]) << "channel " << c;
}

TEST(ClapHost, BrokenStateChangesNothing)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    // 0.3 differs from the default of 1.0, so a failed load that reset the parameters would show
    // up as well as one that applied part of a document.
    p.set_now({{"Volume", 0.3}});
    const std::string good = p.save();
    // The cases range from text that isn't JSON, through a valid document cut in half, to
    // well-formed JSON whose volume is a word where a number belongs. The last one gets past the
    // parser and has to be refused by the type of its value.
    const std::string broken[] = {"", "{", "not json", good.substr(0, good.size() / 2),
                                  R"({"version":"0.1.38","params":{"volume":{"f32":"loud"}},"fields":{}})"};
    for (const std::string& doc : broken) {
        EXPECT_FALSE(p.load(doc)) << doc;
        EXPECT_NEAR(p.value("Volume"), 0.3, 1e-6);
    }
    ClapOutStream out;
    EXPECT_FALSE(p.state->save(p.plugin, nullptr));
    EXPECT_FALSE(p.state->load(p.plugin, nullptr));
}

TEST(ClapHost, MonoLayout)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p.configs->count(p.plugin), 2u);
    // The order matters: the default stereo layout comes first and mono second, and the selection
    // below takes index 1.
    const std::pair<uint32_t, const char*> layouts[] = {{2, CLAP_PORT_STEREO}, {1, CLAP_PORT_MONO}};
    for (uint32_t i = 0; i < 2; ++i) {
        clap_audio_ports_config_t config{};
        ASSERT_TRUE(p.configs->get(p.plugin, i, &config));
        EXPECT_EQ(config.main_input_channel_count, layouts[i].first);
        EXPECT_EQ(config.main_output_channel_count, layouts[i].first);
        EXPECT_STREQ(config.main_output_port_type, layouts[i].second);
    }
    clap_audio_ports_config_t mono{};
    ASSERT_TRUE(p.configs->get(p.plugin, 1, &mono));
    // select() takes the configuration's id, not its index, so the id is read from the plug-in. It
    // must come before activation, as the layout is fixed from then on.
    ASSERT_TRUE(p.configs->select(p.plugin, mono.id));
    // The ports extension has to follow the selection, on the input and the output side alike.
    for (bool is_input : {true, false}) {
        clap_audio_port_info_t info{};
        ASSERT_EQ(p.ports->count(p.plugin, is_input), 1u);
        ASSERT_TRUE(p.ports->get(p.plugin, 0, is_input, &info));
        EXPECT_EQ(info.channel_count, 1u);
        EXPECT_STREQ(info.port_type, CLAP_PORT_MONO);
    }
    ASSERT_TRUE(p.activate({48000.0, 512, false}));
    EXPECT_FALSE(p.configs->select(p.plugin, 0)) << "layout must stay fixed while active";
    const uint32_t latency = p.latency->get(p.plugin);
    // run() takes the channel count from the input, so a single vector makes mono buffers on both
    // sides.
    const auto out = p.run({zive::harness::sine(latency + 8192, 48000.0)}, BlockSizes(0, 512));
    EXPECT_TRUE(zive::harness::all_finite(out[0]));
    EXPECT_GT(zive::harness::rms(out[0], latency + 2048), 0.01);
    p.deactivate();
}

TEST(ClapHost, ZeroLatencySwitchAsksForOneRestart)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    const Config config{48000.0, 512, false};
    ASSERT_TRUE(p.activate(config));
    ASSERT_EQ(p.latency->get(p.plugin), 512u);
    // Activation may already have reported a latency change, so the check at the end counts from
    // here rather than from zero.
    const int changes_before = host.latency_changes.load();
    const std::string latency_doc = p.save();
    const std::string live_doc = with_live_mode(latency_doc, true);
    // If the edit left the document as it was, the loop would never switch modes and the counts
    // below would prove nothing.
    ASSERT_NE(live_doc, latency_doc);

    // Toggled several times before the host gets round to restarting.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(p.load(live_doc));
        p.run(stereo_sine(1024, config.rate), BlockSizes(512, 512));
        ASSERT_TRUE(p.load(latency_doc));
        ASSERT_TRUE(p.load(live_doc));
        p.run(stereo_sine(1024, config.rate), BlockSizes(512, 512));
    }
    // Nine loads, with processing in between, lead to a single request: while one is outstanding,
    // further switches are covered by it, even those that go back and forth.
    EXPECT_EQ(host.restart_requests.load(), 1);
    EXPECT_EQ(p.latency->get(p.plugin), 512u) << "under CLAP the latency changes only at activation";

    // The host now carries out the restart it was asked for. Only this activation moves the
    // latency from 512 to 0, and it reports that change exactly once.
    p.deactivate();
    ASSERT_TRUE(p.activate(config));
    EXPECT_EQ(p.latency->get(p.plugin), 0u);
    EXPECT_EQ(host.latency_changes.load(), changes_before + 1);
    p.deactivate();
}


// A host without clap.render that exports by calling process back to back
// gets the processed signal from the first frame: the offline render
// delayed by the latency, at every block size, in every run.
class ClapBackToBack : public ::testing::TestWithParam<zive::harness::BackToBackCase> {};

TEST_P(ClapBackToBack, GivesTheOfflineRenderDelayedByTheLatency)
{
    const zive::harness::BackToBackCase c = GetParam();
    const auto input = stereo_sine(static_cast<uint32_t>(zive::harness::back_to_back_seconds * c.rate), c.rate);
    TestHost host;
    Instance reference(host);
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(reference.activate({c.rate, 512, true}));
    // The offline render has to be undelayed, because it serves as the reference that the realtime
    // output is shifted against.
    ASSERT_EQ(reference.latency->get(reference.plugin), 0u);
    const auto expected = reference.run(input, BlockSizes(512, 512));
    reference.deactivate();

    // Repeated with a fresh instance each time, since the result must not depend on how the
    // threads happen to be scheduled in one run.
    for (int run = 0; run < zive::harness::back_to_back_runs; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run);
        Instance p(host);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.activate({c.rate, c.max_block, false}));
        const uint32_t latency = p.latency->get(p.plugin);
        // The latency is the largest block but at least 64 frames: a maximum of 512 gives 512, one
        // of 32 gives 64.
        ASSERT_EQ(latency, std::max<uint32_t>(c.max_block, 64));
        const auto out = p.run(input, BlockSizes(c.block, c.max_block));
        for (size_t ch = 0; ch < 2; ++ch) {
            // SIZE_MAX means no difference was found. A difference is let through only where the
            // harness says the worker may fall behind.
            const size_t at = zive::harness::first_difference_delayed(out[ch], expected[ch], latency);
            EXPECT_TRUE(at == SIZE_MAX || zive::harness::worker_may_fall_behind)
                << "channel " << ch << " differs at frame " << at;
        }
        ASSERT_GT(zive::harness::max_abs_difference(out[0], input[0], latency), 0.05) << "not the dry input";
        EXPECT_EQ(host.restart_requests.load(), 0);
        p.deactivate();
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ClapBackToBack, ::testing::ValuesIn(zive::harness::back_to_back_cases()),
                         [](const auto& info) { return zive::harness::back_to_back_name(info.param); });

TEST(ClapHost, PacedRealtimeHostNeverWaits)
{
    const double rate = 48000.0;
    const auto input = stereo_sine(static_cast<uint32_t>(2.0 * rate), rate);
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.activate({rate, 512, false}));
    zive::harness::RealTimePacer pacer(rate);
    // run() calls the pacer before and after each process call, so the sleeps counted belong to
    // the plug-in's processing and not to the pacing.
    const auto out = p.run(input, BlockSizes(512, 512), nullptr, nullptr, &pacer);
    // Where sleeps can't be counted, the zero would say nothing, so only the sound is checked
    // there.
    if (zive::harness::ThreadSleeps::counted()) {
        EXPECT_EQ(pacer.sleeps.sleeping_calls, 0u);
    }
    EXPECT_GT(zive::harness::rms(out[0], 4096), 0.01);
    p.deactivate();
}

TEST(ClapHost, LoadedStateMakesTheHostRereadValuesAndRestart)
{
    TestHost host;
    Instance a(host);
    ASSERT_TRUE(a.ok());
    a.set_now({{"Distortion", 0.9}});
    const std::string saved = a.save();

    Instance b(host);
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b.load(saved));
    // Both instances report to the same host, so a total of 1 also shows that flushing values into
    // the first caused no rescan.
    EXPECT_EQ(host.value_rescans.load(), 1);
    EXPECT_NEAR(b.value("Distortion"), 0.9, 1e-6);
    ASSERT_TRUE(b.load(saved));
    EXPECT_EQ(host.value_rescans.load(), 1) << "nothing changed";

    // A loaded zero-latency setting needs a restart to change the latency;
    // it is asked for at once, not only when the host next processes.
    ASSERT_TRUE(b.activate({48000.0, 512, false}));
    ASSERT_EQ(b.latency->get(b.plugin), 512u);
    ASSERT_TRUE(b.load(with_live_mode(saved, true)));
    // Read before run() on purpose: the request has to come from the load itself.
    EXPECT_EQ(host.restart_requests.load(), 1);
    b.run(stereo_sine(1024, 48000.0), BlockSizes(512, 512));
    EXPECT_EQ(host.restart_requests.load(), 1) << "one request outstanding";
    b.deactivate();
    ASSERT_TRUE(b.activate({48000.0, 512, false}));
    EXPECT_EQ(b.latency->get(b.plugin), 0u);
    b.deactivate();
}

TEST(ClapHost, RefusesCallsInTheWrongState)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    const clap_plugin_t* plugin = p.plugin;

    // Process before activation: refused, the host's buffers untouched.
    std::vector<float> in(64, 0.25f);
    // 7.0 is a marker that neither silence nor a copy of the 0.25 input could produce, so any
    // write to the output shows.
    std::vector<float> out(64, 7.0f);
    float* in_ptr[1] = {in.data()};
    float* out_ptr[1] = {out.data()};
    clap_audio_buffer_t in_buffer{in_ptr, nullptr, 1, 0, 0};
    clap_audio_buffer_t out_buffer{out_ptr, nullptr, 1, 0, 0};
    clap_process_t process{};
    process.frames_count = 64;
    process.audio_inputs = &in_buffer;
    process.audio_outputs = &out_buffer;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    {
        AudioThreadScope audio;
        EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_ERROR);
        EXPECT_FALSE(plugin->start_processing(plugin));
    }
    EXPECT_EQ(out, std::vector<float>(64, 7.0f));
    EXPECT_EQ(plugin->process(plugin, nullptr), CLAP_PROCESS_ERROR);

    // Refused in turn: a sample rate of zero, a maximum block of zero, and a minimum of 600 above
    // the maximum of 512.
    EXPECT_FALSE(plugin->activate(plugin, 0.0, 1, 512));
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 0));
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 600, 512));
    EXPECT_FALSE(plugin->init(plugin)) << "a second init";

    // Activation from the host's audio thread is refused.
    bool from_audio = true;
    // The audio-thread flag is thread-local, so the scope marks only this new thread. join() makes
    // the result readable afterwards, and from_audio starts as true so that only a real refusal
    // clears it.
    std::thread([&] {
        AudioThreadScope audio;
        from_audio = plugin->activate(plugin, 48000.0, 1, 512);
    }).join();
    EXPECT_FALSE(from_audio);

    // Succeeds only if none of the refused calls above left the instance in a state that blocks
    // activation.
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 512)) << "activated twice";
    // Activated but never started: still no processing.
    {
        // start_processing and process belong to the audio thread, so the scope makes the host's
        // thread check answer that way for the test's own thread.
        AudioThreadScope audio;
        EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_ERROR);
        ASSERT_TRUE(plugin->start_processing(plugin));
        // Longer than the announced maximum: passed through unprocessed.
        std::vector<float> long_in(1024, 0.25f);
        std::vector<float> long_out(1024, 7.0f);
        float* li[1] = {long_in.data()};
        float* lo[1] = {long_out.data()};
        clap_audio_buffer_t lib{li, nullptr, 1, 0, 0};
        clap_audio_buffer_t lob{lo, nullptr, 1, 0, 0};
        // Copies the descriptor and swaps in the longer buffers. Its 1024 frames are twice the 512
        // announced at activation.
        clap_process_t longer = process;
        longer.frames_count = 1024;
        longer.audio_inputs = &lib;
        longer.audio_outputs = &lob;
        EXPECT_NE(plugin->process(plugin, &longer), CLAP_PROCESS_ERROR);
        // The output must equal the input exactly, which also shows that all 1024 frames were
        // written and not just the first 512.
        EXPECT_EQ(long_out, long_in);
    }
    EXPECT_EQ(plugin->get_extension(plugin, nullptr), nullptr);
    EXPECT_EQ(plugin->get_extension(plugin, "clap.no-such-extension"), nullptr);
    // Destroyed while processing: the plug-in winds itself down.
}

TEST(ClapHost, EditorOnlyInThisPlatformsWindows)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    const auto* gui = static_cast<const clap_plugin_gui_t*>(p.plugin->get_extension(p.plugin, CLAP_EXT_GUI));
#ifdef _WIN32
    // The editor is optional on Windows, so its checks run only when the extension is there.
    // Elsewhere it is required.
    if (gui) {
        EXPECT_TRUE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_WIN32, false));
        EXPECT_FALSE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_WIN32, true));
    }
    EXPECT_EQ(p.plugin->get_extension(p.plugin, CLAP_EXT_TIMER_SUPPORT), nullptr);
    EXPECT_EQ(p.plugin->get_extension(p.plugin, CLAP_EXT_POSIX_FD_SUPPORT), nullptr);
#else
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_X11, false));
    // The last argument asks for a floating window. Only embedding into the host's window is
    // supported, so the right API is still refused when floating.
    EXPECT_FALSE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_WIN32, false));
    EXPECT_FALSE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_WAYLAND, false));
    const char* api = nullptr;
    // Both results start at the opposite of what is expected, so a call that leaves them unwritten
    // fails.
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(p.plugin, &api, &floating));
    EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE(floating);
    EXPECT_NE(p.plugin->get_extension(p.plugin, CLAP_EXT_TIMER_SUPPORT), nullptr);
    EXPECT_NE(p.plugin->get_extension(p.plugin, CLAP_EXT_POSIX_FD_SUPPORT), nullptr);
    // This host has no timer or descriptor support: the window would never
    // be ticked, so there is none.
    EXPECT_FALSE(gui->create(p.plugin, CLAP_WINDOW_API_X11, false));
    uint32_t w = 0, h = 0;
    // With no window created there is no size to report, and the destroy that follows has to cope
    // with having nothing to close.
    EXPECT_FALSE(gui->get_size(p.plugin, &w, &h));
    gui->destroy(p.plugin);
#endif
}

TEST(ClapHost, HundredLifeCycles)
{
    TestHost host;
    const auto input = stereo_sine(2048, 48000.0);
    for (int cycle = 0; cycle < 100; ++cycle) {
        // Made inside the loop, so the plug-in is created and destroyed in each cycle while the
        // host and the module stay. If an assertion ends the test early, the destructor still
        // destroys the instance.
        Instance p(host);
        ASSERT_TRUE(p.ok()) << cycle;
        // Realtime latency mode: each cycle starts and stops the worker.
        ASSERT_TRUE(p.activate({48000.0, 256, false})) << cycle;
        const auto out = p.run(input, BlockSizes(256, 256));
        ASSERT_TRUE(zive::harness::all_finite(out[0])) << cycle;
        p.deactivate();
    }
}

}  // namespace
