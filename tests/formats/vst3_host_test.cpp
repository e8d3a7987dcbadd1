// A small VST3 host: loads the binary inside the built bundle, takes the
// factory from GetPluginFactory and drives the plug-in through the
// interfaces only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/vst/vstspeaker.h"
#include "vst3_harness.h"

using namespace Steinberg;
using zive::harness::BlockSizes;
using zive::harness::HostApplication;
using zive::harness::MemoryStream;
using zive::harness::ParameterChanges;
using zive::harness::stereo_sine;
using zive::harness::u16;
using zive::harness::with_live_mode;
using HostSetup = zive::harness::Vst3Setup;

namespace {

constexpr const char* class_id = zive::harness::vst3_class_id;

// The module the build made, or the installed copy the variable names.
zive::harness::Vst3Module& loaded()
{
    return zive::harness::vst3_module(zive::harness::module_path("ZIVE_TEST_VST3_MODULE", ZIVE_TEST_VST3_PATH));
}

// A class id's text as hosts print it on this system.
std::string class_id_text(const TUID cid)
{
    const auto* b = reinterpret_cast<const unsigned char*>(cid);
#ifdef _WIN32
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
    const int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
    std::string text;
    for (int i : order) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02X", b[i]);
        text += digits;
    }
    return text;
}

struct Instance : zive::harness::Vst3Instance {
    explicit Instance(HostApplication& app) : Vst3Instance(loaded(), app) {}
};

// ---- tests --------------------------------------------------------------------------------------------

TEST(Vst3Host, FactoryAndClassInfo)
{
    IPluginFactory* factory = loaded().factory;
    ASSERT_NE(factory, nullptr);
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Quenfield & Marrowby");
    EXPECT_STREQ(info.url, "https://quenfield-marrowby.example/vorlix-zive");
    EXPECT_STREQ(info.email, "");
    EXPECT_TRUE(info.flags & PFactoryInfo::kUnicode);
    ASSERT_EQ(factory->countClasses(), 1);

    PClassInfo ci;
    ASSERT_EQ(factory->getClassInfo(0, &ci), kResultOk);
    EXPECT_EQ(std::memcmp(ci.cid, class_id, 16), 0);
    // The same text on every system, so projects move between them.
    EXPECT_EQ(class_id_text(ci.cid), "6C726F567869754C6D6F726146783033");
    EXPECT_STREQ(ci.category, "Audio Module Class");
    EXPECT_STREQ(ci.name, "VORLIX Zive");
    EXPECT_EQ(ci.cardinality, PClassInfo::kManyInstances);
    EXPECT_NE(factory->getClassInfo(1, &ci), kResultOk);

    void* obj = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2_iid, &obj), kResultOk);
    auto* factory2 = static_cast<IPluginFactory2*>(obj);
    PClassInfo2 ci2;
    ASSERT_EQ(factory2->getClassInfo2(0, &ci2), kResultOk);
    EXPECT_STREQ(ci2.subCategories, "Fx|Distortion");
    EXPECT_STREQ(ci2.vendor, "Quenfield & Marrowby");
    EXPECT_STREQ(ci2.version, ZIVE_TEST_VERSION);
    // The report carries what a host sees, for the package tests to compare.
    RecordProperty("vst3_version", ci2.version);
    factory2->release();

    ASSERT_EQ(factory->queryInterface(IPluginFactory3_iid, &obj), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(obj);
    PClassInfoW ciw;
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &ciw), kResultOk);
    EXPECT_EQ(u16(ciw.name), u"VORLIX Zive");
    EXPECT_EQ(u16(ciw.version), u"" ZIVE_TEST_VERSION);
    factory3->release();

    const char other[17] = "SomethingElse000";
    EXPECT_NE(factory->createInstance(other, Vst::IComponent_iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
    EXPECT_NE(factory->createInstance(class_id, Vst::IComponent_iid, nullptr), kResultOk);
}

#ifdef _WIN32
TEST(Vst3Host, WindowsModuleExportsAllFourEntrySymbols)
{
    for (const char* name : {"clap_entry", "GetPluginFactory", "InitDll", "ExitDll"})
        EXPECT_NE(loaded().module.symbol(name), nullptr) << name;
}
#endif

TEST(Vst3Host, ParametersWithStepsUnitsAndTexts)
{
    HostApplication app;
    Instance p(app);
    ASSERT_TRUE(p.ok());
    struct Row {
        std::u16string title;
        std::u16string units;
        int32 steps;
        double default_normalized;
    };
    const Row rows[] = {
        {u"Distortion", u"%", 0, 0.0}, {u"Filter", u"", 0, 0.0},      {u"Volume", u"", 0, 1.0},
        {u"Dry / Wet", u"%", 0, 1.0},  {u"Input Gain", u"", 360, 12.0 / 36.0}, {u"Bypass", u"", 1, 0.0},
    };
    // The six, then the program change (vst3_presets_test.cpp).
    ASSERT_EQ(p.controller->getParameterCount(), 7);
    for (int32 i = 0; i < 6; ++i) {
        Vst::ParameterInfo info{};
        ASSERT_EQ(p.controller->getParameterInfo(i, info), kResultOk);
        const Row& row = rows[i];
        EXPECT_EQ(u16(info.title), row.title);
        EXPECT_EQ(u16(info.units), row.units);
        EXPECT_EQ(info.stepCount, row.steps);
        EXPECT_NEAR(info.defaultNormalizedValue, row.default_normalized, 1e-6);
        EXPECT_TRUE(info.flags & Vst::ParameterInfo::kCanAutomate);
        EXPECT_FALSE(info.flags & Vst::ParameterInfo::kIsBypass);
        EXPECT_LT(info.id, 0x80000000u);
        EXPECT_NEAR(p.controller->getParamNormalized(info.id), row.default_normalized, 1e-6);
    }
    Vst::ParameterInfo info{};
    EXPECT_NE(p.controller->getParameterInfo(7, info), kResultOk);

    struct Text {
        std::u16string title;
        double plain;
        std::u16string text;
    };
    const Text texts[] = {{u"Filter", 0.5, u"6.7 kHz"},       {u"Volume", 0.0, u"-∞ dB"},
                          {u"Input Gain", 0.1, u"+0.1 dB"},   {u"Input Gain", 0.0, u"0.0 dB"},
                          {u"Distortion", 0.78, u"78%"},      {u"Filter", 1.0, u"400 Hz"}};
    for (const Text& t : texts) {
        const Vst::ParamID id = p.id_of(t.title);
        const double normalized = p.controller->plainParamToNormalized(id, t.plain);
        EXPECT_NEAR(p.controller->normalizedParamToPlain(id, normalized), t.plain, 1e-5);
        Vst::String128 s{};
        ASSERT_EQ(p.controller->getParamStringByValue(id, normalized, s), kResultOk);
        EXPECT_EQ(u16(s), t.text);
    }
    Vst::String128 typed{};
    const char16_t six[] = u"6 dB";
    for (size_t i = 0; i < std::size(six); ++i)
        typed[i] = static_cast<char16>(six[i]);
    Vst::ParamValue normalized = -1.0;
    ASSERT_EQ(p.controller->getParamValueByString(p.id_of(u"Input Gain"), typed, normalized), kResultOk);
    EXPECT_NEAR(normalized, 18.0 / 36.0, 1e-6);
}

using zive::harness::BlockCase;
using zive::harness::LatencyCase;
using zive::harness::Processing;

HostSetup setup_for(const zive::harness::Setup& s)
{
    const int32 mode = s.processing == Processing::offline    ? Vst::kOffline
                       : s.processing == Processing::prefetch ? Vst::kPrefetch
                                                              : Vst::kRealtime;
    return {s.rate, static_cast<int32>(s.max_block), mode};
}

class Vst3Latency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(Vst3Latency, ReportedByModeAndTailFollows)
{
    const LatencyCase& c = GetParam();
    const HostSetup setup = setup_for(c.setup);
    HostApplication app;
    Instance p(app);
    ASSERT_TRUE(p.ok());
    if (c.live) {
        ASSERT_TRUE(p.load(with_live_mode(p.save(), true)));
    }
    ASSERT_TRUE(p.activate(setup));
    EXPECT_EQ(p.processor->getLatencySamples(), c.latency);
    p.run(stereo_sine(static_cast<uint32_t>(setup.max_block) * 2, setup.rate),
          BlockSizes(static_cast<uint32_t>(setup.max_block), static_cast<uint32_t>(setup.max_block)), nullptr,
          setup.mode);
    EXPECT_EQ(p.last_result, kResultOk);
    EXPECT_EQ(p.processor->getTailSamples(), c.latency == 0 ? Vst::kNoTail : c.latency);
    p.deactivate();
}

INSTANTIATE_TEST_SUITE_P(Configurations, Vst3Latency,
                         ::testing::ValuesIn(zive::harness::cases_and(
                             zive::harness::latency_cases, {{{48000.0, 512, Processing::prefetch}, false, 512}})));

class Vst3Blocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Vst3Blocks, SineComesOutFiniteAndAudible)
{
    const BlockCase& c = GetParam();
    const HostSetup setup = setup_for(c.setup);
    HostApplication app;
    Instance p(app);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.activate(setup));
    const uint32_t latency = p.processor->getLatencySamples();
    const auto out = p.run(stereo_sine(latency + 8192, setup.rate),
                           BlockSizes(c.block, static_cast<uint32_t>(setup.max_block)), nullptr, setup.mode);
    for (const auto& channel : out) {
        EXPECT_TRUE(zive::harness::all_finite(channel));
        EXPECT_GT(zive::harness::rms(channel, latency + 2048), 0.01);
    }
    p.deactivate();
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Vst3Blocks,
                         ::testing::ValuesIn(zive::harness::cases_and(
                             zive::harness::block_cases, {{{44100.0, 4096, Processing::prefetch}, 512}})));

TEST(Vst3Host, AutomationQueuesChangeTheSound)
{
    const HostSetup setup{48000.0, 512, Vst::kOffline};
    const auto input = stereo_sine(24000, setup.rate);
    HostApplication app;
    Instance reference(app);
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(reference.activate(setup));
    const auto base = reference.run(input, BlockSizes(256, 512), nullptr, Vst::kOffline);
    const double base_rms = zive::harness::rms(base[0], 4096);
    ASSERT_GT(base_rms, 0.01);

    const std::pair<std::u16string, double> rows[] = {{u"Volume", 0.0}, {u"Distortion", 1.0}, {u"Filter", 1.0}};
    for (const auto& [title, value] : rows) {
        Instance p(app);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.activate(setup));
        ParameterChanges changes;
        // A ramp that ends at the value; the plug-in takes the last point.
        changes.add(p.id_of(title), 0.5, 0);
        changes.add(p.id_of(title), value, 16);
        const auto out = p.run(input, BlockSizes(256, 512), &changes, Vst::kOffline);
        EXPECT_NEAR(p.controller->getParamNormalized(p.id_of(title)), value, 1e-6);
        EXPECT_GT(zive::harness::max_abs_difference(base[0], out[0], 4096), 0.02);
        if (title == u"Volume") {
            EXPECT_LT(zive::harness::rms(out[0], 4096), base_rms * 0.01);
        }
    }
}

TEST(Vst3Host, StateTravelsToAFreshInstance)
{
    HostApplication app;
    Instance a(app);
    ASSERT_TRUE(a.ok());
    const std::pair<std::u16string, double> values[] = {{u"Distortion", 0.7}, {u"Filter", 0.35}, {u"Volume", 0.6},
                                                        {u"Dry / Wet", 0.8},  {u"Input Gain", 0.5}, {u"Bypass", 0.0}};
    for (const auto& [title, v] : values)
        a.controller->setParamNormalized(a.id_of(title), v);
    ASSERT_TRUE(a.load(with_live_mode(a.save(), true)));
    const std::string saved = a.save();
    ASSERT_NE(saved.find("\"live-mode\":\"true\""), std::string::npos);

    Instance b(app);
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b.load(saved, 5));
    for (const auto& [title, v] : values)
        EXPECT_NEAR(b.controller->getParamNormalized(b.id_of(title)), v, 1e-6);
    EXPECT_EQ(b.save(), saved);

    const HostSetup setup{48000.0, 512, Vst::kOffline};
    ASSERT_TRUE(a.activate(setup));
    ASSERT_TRUE(b.activate(setup));
    const auto input = stereo_sine(12000, setup.rate);
    const auto out_a = a.run(input, BlockSizes(0, 512), nullptr, Vst::kOffline);
    const auto out_b = b.run(input, BlockSizes(0, 512), nullptr, Vst::kOffline);
    for (size_t c = 0; c < 2; ++c)
        EXPECT_EQ(out_a[c], out_b[c]) << "channel " << c;

    MemoryStream garbage("{not a state");
    EXPECT_NE(b.component->setState(&garbage), kResultOk);
    EXPECT_NEAR(b.controller->getParamNormalized(b.id_of(u"Volume")), 0.6, 1e-6);
    EXPECT_NE(b.component->setState(nullptr), kResultOk);
}

TEST(Vst3Host, MonoArrangement)
{
    HostApplication app;
    Instance p(app);
    ASSERT_TRUE(p.ok());
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    Vst::SpeakerArrangement mono = Vst::SpeakerArr::kMono;
    Vst::SpeakerArrangement surround = Vst::SpeakerArr::k51;
    EXPECT_NE(p.processor->setBusArrangements(&mono, 1, &stereo, 1), kResultOk);
    EXPECT_NE(p.processor->setBusArrangements(&surround, 1, &surround, 1), kResultOk);
    ASSERT_EQ(p.processor->setBusArrangements(&mono, 1, &mono, 1), kResultOk);
    Vst::SpeakerArrangement arr = 0;
    ASSERT_EQ(p.processor->getBusArrangement(Vst::kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, Vst::SpeakerArr::kMono);
    Vst::BusInfo bus{};
    ASSERT_EQ(p.component->getBusInfo(Vst::kAudio, Vst::kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 1);
    ASSERT_TRUE(p.activate({48000.0, 512, Vst::kRealtime}));
    EXPECT_NE(p.processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk) << "fixed while active";
    const uint32_t latency = p.processor->getLatencySamples();
    const auto out = p.run({zive::harness::sine(latency + 8192, 48000.0)}, BlockSizes(0, 512));
    EXPECT_TRUE(zive::harness::all_finite(out[0]));
    EXPECT_GT(zive::harness::rms(out[0], latency + 2048), 0.01);
    p.deactivate();
}

TEST(Vst3Host, ZeroLatencySwitchTellsTheHostFromTheMainThread)
{
    HostApplication app;
    Instance p(app);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.activate({48000.0, 512, Vst::kRealtime}));
    ASSERT_EQ(p.processor->getLatencySamples(), 512u);
    const std::string latency_doc = p.save();
    ASSERT_TRUE(p.load(with_live_mode(latency_doc, true)));
    p.run(stereo_sine(1024, 48000.0), BlockSizes(512, 512));
    app.pump();
    EXPECT_EQ(p.handler.latency_restarts, 1);
    EXPECT_EQ(p.processor->getLatencySamples(), 0u);
    EXPECT_EQ(p.processor->getTailSamples(), Vst::kNoTail);

    ASSERT_TRUE(p.load(latency_doc));
    p.run(stereo_sine(1024, 48000.0), BlockSizes(512, 512));
    app.pump();
    EXPECT_EQ(p.handler.latency_restarts, 2);
    EXPECT_EQ(p.processor->getLatencySamples(), 512u);
    p.deactivate();
}


// Hosts that render faster than real time without saying so (back to back in
// a realtime set-up), or that mark each block offline, must get the
// processed signal: the offline render delayed by the latency.
struct FastRenderCase {
    const char* name;
    int32 block_mode;  // ProcessData::processMode of every block
    double exact_from_seconds;
};

class Vst3FastRender : public ::testing::TestWithParam<FastRenderCase> {};

TEST_P(Vst3FastRender, GivesTheOfflineRenderDelayedByTheLatency)
{
    const FastRenderCase& c = GetParam();
    const double rate = 48000.0;
    const auto input = stereo_sine(static_cast<uint32_t>(zive::harness::fast_render_seconds * rate), rate);
    HostApplication app;
    Instance reference(app);
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(reference.activate({rate, 512, Vst::kOffline}));
    ASSERT_EQ(reference.processor->getLatencySamples(), 0u);
    const auto expected = reference.run(input, BlockSizes(512, 512), nullptr, Vst::kOffline);

    Instance p(app);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.activate({rate, 512, Vst::kRealtime}));
    ASSERT_EQ(p.processor->getLatencySamples(), 512u);
    const auto out = p.run(input, BlockSizes(512, 512), nullptr, c.block_mode);
    EXPECT_EQ(p.processor->getLatencySamples(), 512u) << "the latency stays what the host compensates";
    const auto from = static_cast<size_t>(c.exact_from_seconds * rate);
    for (size_t ch = 0; ch < 2; ++ch) {
        const size_t at = zive::harness::first_difference_delayed(out[ch], expected[ch], 512, from);
        EXPECT_TRUE(at == SIZE_MAX || zive::harness::worker_may_fall_behind)
            << "channel " << ch << " differs at frame " << at;
    }
    ASSERT_GT(zive::harness::max_abs_difference(out[0], input[0], 512), 0.05) << "not the dry input";
    p.deactivate();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Vst3FastRender,
    ::testing::Values(FastRenderCase{"blocks_marked_offline", Vst::kOffline, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that keeps kRealtime and calls process back to back gets the
// processed signal from the first frame: the offline render delayed by the
// latency, at every block size, in every run.
class Vst3BackToBack : public ::testing::TestWithParam<zive::harness::BackToBackCase> {};

TEST_P(Vst3BackToBack, GivesTheOfflineRenderDelayedByTheLatency)
{
    const zive::harness::BackToBackCase c = GetParam();
    const auto input = stereo_sine(static_cast<uint32_t>(zive::harness::back_to_back_seconds * c.rate), c.rate);
    HostApplication app;
    Instance reference(app);
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(reference.activate({c.rate, 512, Vst::kOffline}));
    const auto expected = reference.run(input, BlockSizes(512, 512), nullptr, Vst::kOffline);
    reference.deactivate();

    for (int run = 0; run < zive::harness::back_to_back_runs; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run);
        Instance p(app);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.activate({c.rate, static_cast<int32>(c.max_block), Vst::kRealtime}));
        const uint32_t latency = p.processor->getLatencySamples();
        ASSERT_EQ(latency, std::max<uint32_t>(c.max_block, 64));
        const auto out = p.run(input, BlockSizes(c.block, c.max_block), nullptr, Vst::kRealtime);
        for (size_t ch = 0; ch < 2; ++ch) {
            const size_t at = zive::harness::first_difference_delayed(out[ch], expected[ch], latency);
            EXPECT_TRUE(at == SIZE_MAX || zive::harness::worker_may_fall_behind)
                << "channel " << ch << " differs at frame " << at;
        }
        ASSERT_GT(zive::harness::max_abs_difference(out[0], input[0], latency), 0.05) << "not the dry input";
        p.deactivate();
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, Vst3BackToBack, ::testing::ValuesIn(zive::harness::back_to_back_cases()),
                         [](const auto& info) { return zive::harness::back_to_back_name(info.param); });

// Offline blocks and live blocks in turn: the worker takes over again
// without a gap, and live blocks never wait.
TEST(Vst3Host, OfflineBlocksThenLivePlaybackStayExactAndNeverWait)
{
    const double rate = 48000.0;
    const auto input = stereo_sine(static_cast<uint32_t>(1.5 * rate), rate);
    HostApplication app;
    Instance reference(app);
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(reference.activate({rate, 512, Vst::kOffline}));
    const auto expected = reference.run(input, BlockSizes(512, 512), nullptr, Vst::kOffline);

    Instance p(app);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.activate({rate, 512, Vst::kRealtime}));
    const size_t third = input[0].size() / 3 / 512 * 512;
    const auto part = [&](size_t from, size_t to) {
        std::vector<std::vector<float>> piece;
        for (const auto& ch : input)
            piece.emplace_back(ch.begin() + static_cast<long>(from), ch.begin() + static_cast<long>(to));
        return piece;
    };
    std::vector<std::vector<float>> out(2);
    const auto append = [&](const std::vector<std::vector<float>>& piece) {
        for (size_t ch = 0; ch < 2; ++ch)
            out[ch].insert(out[ch].end(), piece[ch].begin(), piece[ch].end());
    };
    append(p.run(part(0, third), BlockSizes(512, 512), nullptr, Vst::kOffline));
    zive::harness::RealTimePacer pacer(rate);
    append(p.run(part(third, 2 * third), BlockSizes(512, 512), nullptr, Vst::kRealtime, &pacer));
    append(p.run(part(2 * third, input[0].size()), BlockSizes(512, 512), nullptr, Vst::kOffline));
    for (size_t ch = 0; ch < 2; ++ch) {
#if defined(ZIVE_SANITIZED)
        // A sanitizer's worker is slower than real time: live blocks have
        // gaps there, as the engine bridges them; only the offline start
        // can be held to the render.
        out[ch].resize(third);
#endif
        const size_t at = zive::harness::first_difference_delayed(out[ch], expected[ch], 512);
        EXPECT_EQ(at, SIZE_MAX) << "channel " << ch << " differs at frame " << at;
    }
    // No live call slept, so none waited for the worker; shell_bench's
    // BM_PedalPlugin_Worker_Paced times such calls.
    if (zive::harness::ThreadSleeps::counted()) {
        EXPECT_EQ(pacer.sleeps.sleeping_calls, 0u);
    }
    p.deactivate();
}

// A host playing live, with its audio thread's blocks due in real time,
// never finds process waiting for the worker.
TEST(Vst3Host, PacedRealtimeHostNeverWaits)
{
    const double rate = 48000.0;
    const auto input = stereo_sine(static_cast<uint32_t>(2.0 * rate), rate);
    HostApplication app;
    Instance p(app);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.activate({rate, 512, Vst::kRealtime}));
    zive::harness::RealTimePacer pacer(rate);
    const auto out = p.run(input, BlockSizes(512, 512), nullptr, Vst::kRealtime, &pacer);
    if (zive::harness::ThreadSleeps::counted()) {
        EXPECT_EQ(pacer.sleeps.sleeping_calls, 0u);
    }
    EXPECT_GT(zive::harness::rms(out[0], 4096), 0.01);
    p.deactivate();
}

// Hosts that read the latency between set-up and activation see the one the
// activation then reports.
struct PlannedLatencyCase {
    const char* name;
    HostSetup setup;
    bool live;
    uint32_t latency;
};

class Vst3PlannedLatency : public ::testing::TestWithParam<PlannedLatencyCase> {};

TEST_P(Vst3PlannedLatency, KnownBeforeActivation)
{
    const PlannedLatencyCase& c = GetParam();
    HostApplication app;
    Instance p(app);
    ASSERT_TRUE(p.ok());
    if (c.live) {
        ASSERT_TRUE(p.load(with_live_mode(p.save(), true)));
    }
    Vst::ProcessSetup setup{c.setup.mode, Vst::kSample32, c.setup.max_block, c.setup.rate};
    ASSERT_EQ(p.processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(p.processor->getLatencySamples(), c.latency) << "before activation";
    ASSERT_EQ(p.component->setActive(true), kResultOk);
    EXPECT_EQ(p.processor->getLatencySamples(), c.latency) << "after activation";
    app.pump();
    EXPECT_EQ(p.handler.latency_restarts, 0);
    p.deactivate();

    // The live mode changed between set-up and activation: the host is told.
    ASSERT_EQ(p.processor->setupProcessing(setup), kResultOk);
    ASSERT_TRUE(p.load(with_live_mode(p.save(), !c.live)));
    ASSERT_EQ(p.component->setActive(true), kResultOk);
    const uint32_t now = p.processor->getLatencySamples();
    app.pump();
    EXPECT_EQ(p.handler.latency_restarts, now == c.latency ? 0 : 1);
    p.deactivate();
}

INSTANTIATE_TEST_SUITE_P(
    Setups, Vst3PlannedLatency,
    ::testing::Values(PlannedLatencyCase{"realtime_512", {48000.0, 512, Vst::kRealtime}, false, 512},
                      PlannedLatencyCase{"realtime_32", {44100.0, 32, Vst::kRealtime}, false, 64},
                      PlannedLatencyCase{"zero_latency", {48000.0, 512, Vst::kRealtime}, true, 0},
                      PlannedLatencyCase{"offline", {48000.0, 1024, Vst::kOffline}, false, 0},
                      PlannedLatencyCase{"prefetch_4096", {96000.0, 4096, Vst::kPrefetch}, false, 4096}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Vst3Host, LoadedValuesMakeTheHostRereadItsControls)
{
    HostApplication app;
    Instance a(app);
    ASSERT_TRUE(a.ok());
    a.controller->setParamNormalized(a.id_of(u"Distortion"), 0.9);
    const std::string saved = a.save();

    Instance b(app);
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b.load(saved));
    EXPECT_EQ(b.handler.value_restarts, 1);
    EXPECT_NEAR(b.controller->getParamNormalized(b.id_of(u"Distortion")), 0.9, 1e-6);
    // The same values again change nothing the host shows.
    ASSERT_TRUE(b.load(saved));
    EXPECT_EQ(b.handler.value_restarts, 1);
}

TEST(Vst3Host, RefusesCallsInTheWrongState)
{
    HostApplication app;
    Instance p(app);
    ASSERT_TRUE(p.ok());
    // Activation before any set-up is refused.
    EXPECT_NE(p.component->setActive(true), kResultOk);
    Vst::ProcessSetup wide{Vst::kRealtime, Vst::kSample64, 512, 48000.0};
    EXPECT_NE(p.processor->setupProcessing(wide), kResultOk);
    Vst::ProcessSetup zero{Vst::kRealtime, Vst::kSample32, 0, 48000.0};
    EXPECT_NE(p.processor->setupProcessing(zero), kResultOk);
    EXPECT_EQ(p.processor->canProcessSampleSize(Vst::kSample64), kResultFalse);

    // Process before activation leaves the host's buffers alone.
    std::vector<float> in(64, 0.25f);
    std::vector<float> out(64, 7.0f);
    float* ip[1] = {in.data()};
    float* op[1] = {out.data()};
    Vst::AudioBusBuffers ib{};
    ib.numChannels = 1;
    ib.channelBuffers32 = ip;
    Vst::AudioBusBuffers ob{};
    ob.numChannels = 1;
    ob.channelBuffers32 = op;
    Vst::ProcessData data{};
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 64;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &ib;
    data.outputs = &ob;
    EXPECT_NE(p.processor->process(data), kResultOk);
    EXPECT_EQ(out, std::vector<float>(64, 7.0f));

    ASSERT_TRUE(p.activate({48000.0, 512, Vst::kRealtime}));
    // A flush call without audio and a block without buses are fine.
    Vst::ProcessData flush{};
    flush.symbolicSampleSize = Vst::kSample32;
    EXPECT_EQ(p.processor->process(flush), kResultOk);
    // Longer than announced: passes unprocessed.
    std::vector<float> long_in(1024, 0.25f);
    std::vector<float> long_out(1024, 7.0f);
    ip[0] = long_in.data();
    op[0] = long_out.data();
    data.numSamples = 1024;
    EXPECT_EQ(p.processor->process(data), kResultOk);
    EXPECT_EQ(long_out, long_in);

    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(p.component->queryInterface(IBStream_iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(p.component->queryInterface(IBStream_iid, nullptr), kInvalidArgument);
    Vst::String128 s{};
    EXPECT_NE(p.controller->getParamStringByValue(0xFFFFFFF0u, 0.5, s), kResultOk);
    // A second initialise (as controller) is harmless.
    EXPECT_EQ(p.controller->initialize(&app), kResultOk);
    EXPECT_EQ(p.controller->terminate(), kResultOk);
    EXPECT_EQ(p.controller->getParameterCount(), 7);
}

TEST(Vst3Host, EditorOnlyInThisPlatformsWindows)
{
    HostApplication app;
    Instance p(app);
    ASSERT_TRUE(p.ok());
    IPlugView* view = p.controller->createView(Vst::ViewType::kEditor);
#ifdef _WIN32
    const FIDString own = kPlatformTypeHWND, other = kPlatformTypeX11EmbedWindowID;
    if (view) {
#else
    const FIDString own = kPlatformTypeX11EmbedWindowID, other = kPlatformTypeHWND;
    ASSERT_NE(view, nullptr);
    {
#endif
        EXPECT_EQ(view->isPlatformTypeSupported(own), kResultTrue);
        EXPECT_EQ(view->isPlatformTypeSupported(other), kResultFalse);
        ViewRect rect;
        EXPECT_EQ(view->getSize(&rect), kResultOk);
        EXPECT_EQ(rect.getWidth(), 800);
        view->release();
    }
    EXPECT_EQ(p.controller->createView("no-such-view"), nullptr);
}

TEST(Vst3Host, HundredLifeCycles)
{
    HostApplication app;
    const auto input = stereo_sine(2048, 48000.0);
    for (int cycle = 0; cycle < 100; ++cycle) {
        Instance p(app);
        ASSERT_TRUE(p.ok()) << cycle;
        ASSERT_TRUE(p.activate({48000.0, 256, Vst::kRealtime})) << cycle;
        const auto out = p.run(input, BlockSizes(256, 256));
        ASSERT_TRUE(zive::harness::all_finite(out[0])) << cycle;
        p.deactivate();
    }
}

}  // namespace
