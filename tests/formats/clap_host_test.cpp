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

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"
#include "formats/clap_extensions.h"
#include "harness_support.h"

namespace {

using zive::harness::BlockSizes;
using zive::harness::stereo_sine;
using zive::harness::with_live_mode;
using zive::harness::Module;

constexpr const char plugin_id[] = "com.quenfield-marrowby.vorlix-plus-async128";

// ---- the host ---------------------------------------------------------------------

thread_local bool on_host_audio_thread = false;

struct TestHost {
    clap_host_t host{};
    clap_host_params_t params{};
    clap_host_latency_t latency{};
    clap_host_thread_check_t thread_check{};
    clap_host_state_t state{};
    std::atomic<int> restart_requests{0};
    std::atomic<int> flush_requests{0};
    std::atomic<int> latency_changes{0};
    std::atomic<int> value_rescans{0};
    std::thread::id main_thread = std::this_thread::get_id();

    TestHost()
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "zive test host";
        host.vendor = "tests";
        host.url = "";
        host.version = "1";
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* self = static_cast<TestHost*>(h->host_data);
            if (!std::strcmp(id, CLAP_EXT_PARAMS))
                return &self->params;
            if (!std::strcmp(id, CLAP_EXT_LATENCY))
                return &self->latency;
            if (!std::strcmp(id, CLAP_EXT_THREAD_CHECK))
                return &self->thread_check;
            if (!std::strcmp(id, CLAP_EXT_STATE))
                return &self->state;
            return nullptr;
        };
        host.request_restart = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->restart_requests; };
        host.request_process = [](const clap_host_t*) {};
        host.request_callback = [](const clap_host_t*) {};
        params.rescan = [](const clap_host_t* h, clap_param_rescan_flags flags) {
            if (flags & CLAP_PARAM_RESCAN_VALUES)
                ++static_cast<TestHost*>(h->host_data)->value_rescans;
        };
        params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->flush_requests; };
        latency.changed = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->latency_changes; };
        thread_check.is_main_thread = [](const clap_host_t* h) {
            return std::this_thread::get_id() == static_cast<TestHost*>(h->host_data)->main_thread &&
                   !on_host_audio_thread;
        };
        thread_check.is_audio_thread = [](const clap_host_t*) { return on_host_audio_thread; };
        state.mark_dirty = [](const clap_host_t*) {};
    }
};

struct AudioThreadScope {
    AudioThreadScope() { on_host_audio_thread = true; }
    ~AudioThreadScope() { on_host_audio_thread = false; }
};

// ---- streams ----------------------------------------------------------------------------

struct OutStream {
    clap_ostream_t stream{};
    std::string data;
    OutStream()
    {
        stream.ctx = this;
        stream.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
            // A host writing in small pieces; the plug-in must keep going.
            const uint64_t n = std::min<uint64_t>(size, 100);
            static_cast<OutStream*>(s->ctx)->data.append(static_cast<const char*>(buffer), n);
            return static_cast<int64_t>(n);
        };
    }
};

struct InStream {
    clap_istream_t stream{};
    std::string data;
    size_t pos = 0;
    size_t piece = 1 << 20;
    InStream(std::string d, size_t read_piece) : data(std::move(d)), piece(read_piece)
    {
        stream.ctx = this;
        stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
            auto* self = static_cast<InStream*>(s->ctx);
            const size_t n = std::min<size_t>({static_cast<size_t>(size), self->piece, self->data.size() - self->pos});
            std::memcpy(buffer, self->data.data() + self->pos, n);
            self->pos += n;
            return static_cast<int64_t>(n);
        };
    }
};

// ---- events -------------------------------------------------------------------------------

struct InEvents {
    clap_input_events_t list{};
    std::vector<clap_event_param_value_t> events;
    InEvents()
    {
        list.ctx = this;
        list.size = [](const clap_input_events_t* l) {
            return static_cast<uint32_t>(static_cast<const InEvents*>(l->ctx)->events.size());
        };
        list.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            auto* self = static_cast<const InEvents*>(l->ctx);
            return i < self->events.size() ? &self->events[i].header : nullptr;
        };
    }
    void add(clap_id id, double value)
    {
        clap_event_param_value_t e{};
        e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        events.push_back(e);
    }
};

struct OutEvents {
    clap_output_events_t list{};
    std::vector<uint16_t> types;
    OutEvents()
    {
        list.ctx = this;
        list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
            static_cast<OutEvents*>(l->ctx)->types.push_back(e->type);
            return true;
        };
    }
};

// ---- the module and one instance ----------------------------------------------------------

struct LoadedModule {
    const std::string path = zive::harness::module_path("ZIVE_TEST_CLAP_MODULE", ZIVE_TEST_CLAP_PATH);
    Module module{path};
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;

    LoadedModule()
    {
        zive::harness::isolate_settings();
        entry = static_cast<const clap_plugin_entry_t*>(module.symbol("clap_entry"));
        if (entry && entry->init(path.c_str()))
            factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
    ~LoadedModule()
    {
        if (factory)
            entry->deinit();
    }
};

LoadedModule& loaded()
{
    static LoadedModule m;
    return m;
}

struct Config {
    double rate;
    uint32_t max_block;
    bool offline;
};

class Instance {
public:
    explicit Instance(TestHost& host) : host_(host)
    {
        const auto* factory = loaded().factory;
        if (!factory)
            return;
        plugin = factory->create_plugin(factory, &host.host, plugin_id);
        if (!plugin || !plugin->init(plugin)) {
            if (plugin)
                plugin->destroy(plugin);
            plugin = nullptr;
            return;
        }
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        latency = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
        tail = static_cast<const clap_plugin_tail_t*>(plugin->get_extension(plugin, CLAP_EXT_TAIL));
        ports = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
        configs = static_cast<const clap_plugin_audio_ports_config_t*>(
            plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS_CONFIG));
        render = static_cast<const clap_plugin_render_t*>(plugin->get_extension(plugin, CLAP_EXT_RENDER));
    }
    ~Instance()
    {
        if (plugin)
            plugin->destroy(plugin);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return plugin && params && state && latency && ports && configs && render && tail; }

    bool activate(const Config& c)
    {
        if (c.offline && !render->set(plugin, CLAP_RENDER_OFFLINE))
            return false;
        if (!plugin->activate(plugin, c.rate, 1, c.max_block))
            return false;
        AudioThreadScope audio;
        return plugin->start_processing(plugin);
    }
    void deactivate()
    {
        {
            AudioThreadScope audio;
            plugin->stop_processing(plugin);
        }
        plugin->deactivate(plugin);
    }

    clap_id id_of(const std::string& name) const
    {
        for (uint32_t i = 0; i < params->count(plugin); ++i) {
            clap_param_info_t info{};
            if (params->get_info(plugin, i, &info) && name == info.name)
                return info.id;
        }
        return CLAP_INVALID_ID;
    }
    double value(const std::string& name) const
    {
        double v = -12345.0;
        params->get_value(plugin, id_of(name), &v);
        return v;
    }
    std::string text(const std::string& name, double v) const
    {
        char buffer[CLAP_NAME_SIZE] = {};
        if (!params->value_to_text(plugin, id_of(name), v, buffer, sizeof(buffer)))
            return "<refused>";
        return buffer;
    }
    // Parameter changes outside processing go through flush, as a host
    // does when the plug-in is not processing.
    void set_now(const std::map<std::string, double>& values)
    {
        InEvents in;
        for (const auto& [name, v] : values)
            in.add(id_of(name), v);
        OutEvents out;
        params->flush(plugin, &in.list, &out.list);
    }
    std::string save()
    {
        OutStream out;
        return state->save(plugin, &out.stream) ? out.data : std::string("<failed>");
    }
    bool load(const std::string& document, size_t piece = 1 << 20)
    {
        InStream in(document, piece);
        return state->load(plugin, &in.stream);
    }

    // Processes `input` (one vector per channel) in blocks, separate input
    // and output buffers as most hosts hand them. Returns the output.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, BlockSizes sizes,
                                        InEvents* first_block_events = nullptr,
                                        std::vector<clap_process_status>* statuses = nullptr,
                                        zive::harness::RealTimePacer* pacer = nullptr)
    {
        const uint32_t channels = static_cast<uint32_t>(input.size());
        const size_t total = input[0].size();
        std::vector<std::vector<float>> output(channels, std::vector<float>(total, 0.0f));
        std::vector<float> in_block[2];
        std::vector<float> out_block[2];
        size_t done = 0;
        AudioThreadScope audio;
        while (done < total) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizes.next(), total - done));
            float* in_ptrs[2] = {};
            float* out_ptrs[2] = {};
            for (uint32_t c = 0; c < channels; ++c) {
                in_block[c].assign(input[c].begin() + static_cast<long>(done),
                                   input[c].begin() + static_cast<long>(done + n));
                out_block[c].assign(n, 0.0f);
                in_ptrs[c] = in_block[c].data();
                out_ptrs[c] = out_block[c].data();
            }
            clap_audio_buffer_t in_buffer{in_ptrs, nullptr, channels, 0, 0};
            clap_audio_buffer_t out_buffer{out_ptrs, nullptr, channels, 0, 0};
            InEvents empty;
            OutEvents out_events;
            clap_event_transport_t transport{};
            transport.header = {sizeof(transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
            transport.flags = CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
            transport.tempo = 120.0;
            transport.tsig_num = 4;
            transport.tsig_denom = 4;
            clap_process_t process{};
            process.steady_time = static_cast<int64_t>(done);
            process.frames_count = n;
            process.transport = &transport;
            process.audio_inputs = &in_buffer;
            process.audio_outputs = &out_buffer;
            process.audio_inputs_count = 1;
            process.audio_outputs_count = 1;
            process.in_events = (done == 0 && first_block_events) ? &first_block_events->list : &empty.list;
            process.out_events = &out_events.list;
            if (pacer)
                pacer->before_block(done);
            const clap_process_status status = plugin->process(plugin, &process);
            if (pacer)
                pacer->after_block();
            if (statuses)
                statuses->push_back(status);
            for (uint32_t c = 0; c < channels; ++c)
                std::copy(out_block[c].begin(), out_block[c].end(), output[c].begin() + static_cast<long>(done));
            done += n;
        }
        return output;
    }

    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_tail_t* tail = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    const clap_plugin_audio_ports_config_t* configs = nullptr;
    const clap_plugin_render_t* render = nullptr;

private:
    TestHost& host_;
};

// ---- tests ------------------------------------------------------------------------------------

TEST(ClapHost, EntryFactoryAndDescriptor)
{
    LoadedModule& m = loaded();
    ASSERT_TRUE(m.module.loaded());
    ASSERT_NE(m.entry, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(m.entry->clap_version));
    ASSERT_NE(m.factory, nullptr);
    EXPECT_EQ(m.entry->get_factory("clap.no-such-factory"), nullptr);
    EXPECT_EQ(m.entry->get_factory(nullptr), nullptr);

    EXPECT_EQ(m.factory->get_plugin_count(m.factory), 1u);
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
    for (const char* const* f = d->features; f && *f; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, expected_features);

    TestHost host;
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
        EXPECT_FALSE(info.flags & CLAP_PARAM_IS_BYPASS);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, rows[i].stepped);
        EXPECT_NE(info.id, CLAP_INVALID_ID);
        double v = -1.0;
        ASSERT_TRUE(p.params->get_value(p.plugin, info.id, &v));
        EXPECT_DOUBLE_EQ(v, rows[i].def);
        ids.push_back(info.id);
    }
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_NE(ids[i], ids[j]);
    clap_param_info_t info{};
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
    const Row rows[] = {
        {"Filter", 0.5, "6.7 kHz"},     {"Filter", 0.0, "20.0 kHz"},   {"Filter", 1.0, "400 Hz"},
        {"Volume", 0.0, "-∞ dB"},       {"Volume", 0.5, "-15.0 dB"},   {"Input Gain", 0.1, "+0.1 dB"},
        {"Input Gain", 0.0, "0.0 dB"},  {"Input Gain", -3.0, "-3.0 dB"}, {"Input Gain", 6.0, "+6.0 dB"},
        {"Distortion", 0.78, "78%"},    {"Dry / Wet", 0.35, "35%"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(p.text(row.name, row.value), row.text) << row.name << " " << row.value;

    struct Parse {
        const char* name;
        const char* text;
        double value;
    };
    const Parse parses[] = {{"Input Gain", "6", 6.0}, {"Input Gain", "-3.0 dB", -3.0}, {"Bypass", "On", 1.0},
                            {"Bypass", "Off", 0.0},   {"Distortion", "0.25", 0.25}};
    for (const Parse& parse : parses) {
        double v = -99.0;
        ASSERT_TRUE(p.params->text_to_value(p.plugin, p.id_of(parse.name), parse.text, &v)) << parse.text;
        EXPECT_NEAR(v, parse.value, 1e-6) << parse.name << " " << parse.text;
    }
    double v = 0.0;
    EXPECT_FALSE(p.params->text_to_value(p.plugin, p.id_of("Volume"), "loud", &v));
    EXPECT_FALSE(p.params->value_to_text(p.plugin, 0xFFFFFFF0u, 0.5, nullptr, 10));

    // A short buffer gets a terminated prefix and nothing beyond it.
    char small[8];
    std::memset(small, 'x', sizeof(small));
    ASSERT_TRUE(p.params->value_to_text(p.plugin, p.id_of("Volume"), 0.0, small, 4));
    EXPECT_LT(std::strlen(small), 4u);
    EXPECT_EQ(small[4], 'x');
}

TEST(ClapHost, InputGainSnapsToItsStep)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    const std::pair<double, double> cases[] = {{0.13, 0.1}, {0.07, 0.1}, {-2.96, -3.0}, {30.0, 24.0}, {-40.0, -12.0}};
    for (const auto& [sent, kept] : cases) {
        p.set_now({{"Input Gain", sent}});
        EXPECT_NEAR(p.value("Input Gain"), kept, 1e-5) << sent;
    }
}

// CLAP has no prefetch processing; a host that reads ahead still renders
// in realtime.
Config config_for(const zive::harness::Setup& s)
{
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
        ASSERT_TRUE(p.load(with_live_mode(p.save(), true)));
    }
    ASSERT_TRUE(p.activate(config));
    EXPECT_EQ(p.latency->get(p.plugin), c.latency);
    std::vector<clap_process_status> statuses;
    p.run(stereo_sine(config.max_block * 2, config.rate), BlockSizes(config.max_block, config.max_block),
          nullptr, &statuses);
    ASSERT_FALSE(statuses.empty());
    if (c.latency == 0) {
        EXPECT_EQ(statuses.back(), CLAP_PROCESS_CONTINUE);
    } else {
        EXPECT_EQ(statuses.back(), CLAP_PROCESS_TAIL);
        EXPECT_EQ(p.tail->get(p.plugin), c.latency);
    }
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
    const uint32_t frames = latency + 8192;
    const auto out = p.run(stereo_sine(frames, config.rate), BlockSizes(c.block, config.max_block));
    for (const auto& channel : out) {
        EXPECT_TRUE(zive::harness::all_finite(channel));
        EXPECT_GT(zive::harness::rms(channel, latency + 2048), 0.01);
    }
    p.deactivate();
}

INSTANTIATE_TEST_SUITE_P(
    BlockSizes, ClapBlocks,
    ::testing::ValuesIn(zive::harness::cases_and(zive::harness::block_cases,
                                                 {{{44100.0, 4096, zive::harness::Processing::realtime}, 512},
                                                  {{48000.0, 512, zive::harness::Processing::offline}, 1}})));

TEST(ClapHost, AutomationEventsChangeTheSound)
{
    const Config config{48000.0, 512, true};
    const auto input = stereo_sine(48000 / 2, config.rate);
    struct Row {
        const char* name;
        double value;
    };
    const Row rows[] = {{"Volume", 0.0}, {"Distortion", 1.0}, {"Filter", 1.0}, {"Dry / Wet", 0.0}};

    TestHost host;
    Instance reference(host);
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(reference.activate(config));
    const auto base = reference.run(input, BlockSizes(256, config.max_block));
    const double base_rms = zive::harness::rms(base[0], 4096);
    ASSERT_GT(base_rms, 0.01);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Instance p(host);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.activate(config));
        InEvents events;
        events.add(p.id_of(row.name), row.value);
        const auto out = p.run(input, BlockSizes(256, config.max_block), &events);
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
    EXPECT_EQ(b.save(), saved);

    const Config config{48000.0, 512, true};
    ASSERT_TRUE(a.activate(config));
    ASSERT_TRUE(b.activate(config));
    const auto input = stereo_sine(12000, config.rate);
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
    p.set_now({{"Volume", 0.3}});
    const std::string good = p.save();
    const std::string broken[] = {"", "{", "not json", good.substr(0, good.size() / 2),
                                  R"({"version":"0.1.38","params":{"volume":{"f32":"loud"}},"fields":{}})"};
    for (const std::string& doc : broken) {
        EXPECT_FALSE(p.load(doc)) << doc;
        EXPECT_NEAR(p.value("Volume"), 0.3, 1e-6);
    }
    OutStream out;
    EXPECT_FALSE(p.state->save(p.plugin, nullptr));
    EXPECT_FALSE(p.state->load(p.plugin, nullptr));
}

TEST(ClapHost, MonoLayout)
{
    TestHost host;
    Instance p(host);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p.configs->count(p.plugin), 2u);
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
    ASSERT_TRUE(p.configs->select(p.plugin, mono.id));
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
    const int changes_before = host.latency_changes.load();
    const std::string latency_doc = p.save();
    const std::string live_doc = with_live_mode(latency_doc, true);
    ASSERT_NE(live_doc, latency_doc);

    // Toggled several times before the host gets round to restarting.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(p.load(live_doc));
        p.run(stereo_sine(1024, config.rate), BlockSizes(512, 512));
        ASSERT_TRUE(p.load(latency_doc));
        ASSERT_TRUE(p.load(live_doc));
        p.run(stereo_sine(1024, config.rate), BlockSizes(512, 512));
    }
    EXPECT_EQ(host.restart_requests.load(), 1);
    EXPECT_EQ(p.latency->get(p.plugin), 512u) << "under CLAP the latency changes only at activation";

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
    ASSERT_EQ(reference.latency->get(reference.plugin), 0u);
    const auto expected = reference.run(input, BlockSizes(512, 512));
    reference.deactivate();

    for (int run = 0; run < zive::harness::back_to_back_runs; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run);
        Instance p(host);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.activate({c.rate, c.max_block, false}));
        const uint32_t latency = p.latency->get(p.plugin);
        ASSERT_EQ(latency, std::max<uint32_t>(c.max_block, 64));
        const auto out = p.run(input, BlockSizes(c.block, c.max_block));
        for (size_t ch = 0; ch < 2; ++ch) {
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
    const auto out = p.run(input, BlockSizes(512, 512), nullptr, nullptr, &pacer);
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
    EXPECT_EQ(host.value_rescans.load(), 1);
    EXPECT_NEAR(b.value("Distortion"), 0.9, 1e-6);
    ASSERT_TRUE(b.load(saved));
    EXPECT_EQ(host.value_rescans.load(), 1) << "nothing changed";

    // A loaded zero-latency setting needs a restart to change the latency;
    // it is asked for at once, not only when the host next processes.
    ASSERT_TRUE(b.activate({48000.0, 512, false}));
    ASSERT_EQ(b.latency->get(b.plugin), 512u);
    ASSERT_TRUE(b.load(with_live_mode(saved, true)));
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

    EXPECT_FALSE(plugin->activate(plugin, 0.0, 1, 512));
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 0));
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 600, 512));
    EXPECT_FALSE(plugin->init(plugin)) << "a second init";

    // Activation from the host's audio thread is refused.
    bool from_audio = true;
    std::thread([&] {
        AudioThreadScope audio;
        from_audio = plugin->activate(plugin, 48000.0, 1, 512);
    }).join();
    EXPECT_FALSE(from_audio);

    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 512)) << "activated twice";
    // Activated but never started: still no processing.
    {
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
        clap_process_t longer = process;
        longer.frames_count = 1024;
        longer.audio_inputs = &lib;
        longer.audio_outputs = &lob;
        EXPECT_NE(plugin->process(plugin, &longer), CLAP_PROCESS_ERROR);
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
    EXPECT_FALSE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_WIN32, false));
    EXPECT_FALSE(gui->is_api_supported(p.plugin, CLAP_WINDOW_API_WAYLAND, false));
    const char* api = nullptr;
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
    EXPECT_FALSE(gui->get_size(p.plugin, &w, &h));
    gui->destroy(p.plugin);
#endif
}

TEST(ClapHost, HundredLifeCycles)
{
    TestHost host;
    const auto input = stereo_sine(2048, 48000.0);
    for (int cycle = 0; cycle < 100; ++cycle) {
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
