// Silence through both formats: the output flags (VST3 silence flags, CLAP
// constant mask) and CLAP's sleep, before any signal, during it, in the tail
// and after it, in both engines; and the host's input flags, which must not
// change a single output sample.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/params.h"
#include "clap/plugin-factory.h"
#include "formats/clap_extensions.h"
#include "harness_support.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

using namespace Steinberg;
using FUnknownPrivate::iidEqual;

namespace {

constexpr double rate = 48000.0;
constexpr uint32_t block = 256;
constexpr uint32_t max_block = 512;
constexpr uint32_t worker_latency = max_block;
// Garbage a host may leave in a channel it marks: never to be heard.
constexpr float garbage = 0.25f;

// ---- the program: silence, signal, a long silence, signal again, silence ----------------

struct Stretch {
    bool signal;
    uint32_t frames;  // whole blocks
};
const std::vector<Stretch> stretches = {{false, 2048}, {true, 9728}, {false, 14336}, {true, 4864}, {false, 14336}};

struct Program {
    std::vector<std::vector<float>> input;  // two channels
    std::vector<bool> silent_block;
    std::vector<size_t> signal_ends;  // frames where a signal stretch ends
    size_t first_signal = 0;
};

const Program& program()
{
    static const Program p = [] {
        Program made;
        size_t total = 0;
        for (const Stretch& s : stretches)
            total += s.frames;
        made.input = zive::harness::stereo_sine(static_cast<uint32_t>(total), rate);
        size_t at = 0;
        for (const Stretch& s : stretches) {
            if (!s.signal) {
                for (auto& channel : made.input)
                    std::fill(channel.begin() + static_cast<long>(at), channel.begin() + static_cast<long>(at + s.frames),
                              0.0f);
            } else {
                if (made.first_signal == 0)
                    made.first_signal = at;
                made.signal_ends.push_back(at + s.frames);
            }
            for (uint32_t b = 0; b < s.frames / block; ++b)
                made.silent_block.push_back(!s.signal);
            at += s.frames;
        }
        return made;
    }();
    return p;
}

enum class Engine { zero_latency, worker };

// What came out, block by block.
struct Played {
    std::vector<std::vector<float>> output;
    std::vector<uint64_t> flags;   // output silence flags or constant mask
    std::vector<bool> sleeping;    // CLAP: the block asked to sleep
    bool started = false;
};

// One block's input as the host hands it: a silent block the host marks
// gets garbage where the format says it is not to be read.
void fill_block(std::vector<float>& dst, const std::vector<float>& src, size_t at, bool marked, bool clap)
{
    dst.assign(src.begin() + static_cast<long>(at), src.begin() + static_cast<long>(at + block));
    if (marked)
        std::fill(dst.begin() + (clap ? 1 : 0), dst.end(), garbage);
}

// ---- CLAP --------------------------------------------------------------------------------

struct ClapModule {
    const std::string path = zive::harness::module_path("ZIVE_TEST_CLAP_MODULE", ZIVE_TEST_CLAP_PATH);
    zive::harness::Module module{path};
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    ClapModule()
    {
        zive::harness::isolate_settings();
        entry = static_cast<const clap_plugin_entry_t*>(module.symbol("clap_entry"));
        if (entry && entry->init(path.c_str()))
            factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
    ~ClapModule()
    {
        if (factory)
            entry->deinit();
    }
};

ClapModule& clap_module()
{
    static ClapModule m;
    return m;
}

struct ClapEvents {
    clap_input_events_t list{};
    std::vector<clap_event_param_value_t> events;
    ClapEvents()
    {
        list.ctx = this;
        list.size = [](const clap_input_events_t* l) {
            return static_cast<uint32_t>(static_cast<const ClapEvents*>(l->ctx)->events.size());
        };
        list.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            auto* self = static_cast<const ClapEvents*>(l->ctx);
            return i < self->events.size() ? &self->events[i].header : nullptr;
        };
    }
};

Played run_clap(Engine engine, bool bypass, bool mark_inputs)
{
    Played run;
    const ClapModule& m = clap_module();
    if (!m.factory)
        return run;
    clap_host_t host{};
    host.clap_version = CLAP_VERSION;
    host.name = "zive silence host";
    host.vendor = "tests";
    host.url = "";
    host.version = "1";
    host.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    host.request_restart = [](const clap_host_t*) {};
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t*) {};
    const clap_plugin_t* plugin =
        m.factory->create_plugin(m.factory, &host, "com.quenfield-marrowby.vorlix-plus-async128");
    if (!plugin)
        return run;
    if (!plugin->init(plugin)) {
        plugin->destroy(plugin);
        return run;
    }
    auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    auto* render = static_cast<const clap_plugin_render_t*>(plugin->get_extension(plugin, CLAP_EXT_RENDER));
    const bool offline = engine == Engine::zero_latency;
    if (params && render && (!offline || render->set(plugin, CLAP_RENDER_OFFLINE)) &&
        plugin->activate(plugin, rate, 1, max_block) && plugin->start_processing(plugin)) {
        run.started = true;
        ClapEvents first;
        if (bypass) {
            for (uint32_t i = 0; i < params->count(plugin); ++i) {
                clap_param_info_t info{};
                if (params->get_info(plugin, i, &info) && std::string(info.name) == "Bypass") {
                    clap_event_param_value_t e{};
                    e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
                    e.param_id = info.id;
                    e.note_id = -1;
                    e.port_index = -1;
                    e.channel = -1;
                    e.key = -1;
                    e.value = 1.0;
                    first.events.push_back(e);
                }
            }
        }
        ClapEvents none;
        clap_output_events_t out_events{};
        out_events.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
        const Program& p = program();
        const size_t total = p.input[0].size();
        run.output.assign(2, std::vector<float>(total));
        std::vector<float> in_block[2], out_block[2];
        for (size_t at = 0, b = 0; at < total; at += block, ++b) {
            const bool marked = mark_inputs && p.silent_block[b];
            float* in_ptrs[2];
            float* out_ptrs[2];
            for (int c = 0; c < 2; ++c) {
                fill_block(in_block[c], p.input[static_cast<size_t>(c)], at, marked, true);
                out_block[c].assign(block, -1.0f);
                in_ptrs[c] = in_block[c].data();
                out_ptrs[c] = out_block[c].data();
            }
            clap_audio_buffer_t in{in_ptrs, nullptr, 2, 0, marked ? 3u : 0u};
            clap_audio_buffer_t out{out_ptrs, nullptr, 2, 0, 0};
            clap_process_t process{};
            process.steady_time = static_cast<int64_t>(at);
            process.frames_count = block;
            process.audio_inputs = &in;
            process.audio_outputs = &out;
            process.audio_inputs_count = 1;
            process.audio_outputs_count = 1;
            process.in_events = b == 0 ? &first.list : &none.list;
            process.out_events = &out_events;
            const clap_process_status status = plugin->process(plugin, &process);
            EXPECT_NE(status, CLAP_PROCESS_ERROR);
            run.flags.push_back(out.constant_mask);
            run.sleeping.push_back(status == CLAP_PROCESS_SLEEP);
            for (int c = 0; c < 2; ++c)
                std::copy(out_block[c].begin(), out_block[c].end(),
                          run.output[static_cast<size_t>(c)].begin() + static_cast<long>(at));
        }
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
    }
    plugin->destroy(plugin);
    return run;
}

// ---- VST3 --------------------------------------------------------------------------------

#define SILENCE_NO_REFCOUNT                           \
    uint32 PLUGIN_API addRef() override { return 1; } \
    uint32 PLUGIN_API release() override { return 1; }

class HostApplication final : public Vst::IHostApplication {
public:
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override
    {
        if (iidEqual(query_iid, Vst::IHostApplication_iid) || iidEqual(query_iid, FUnknown_iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    SILENCE_NO_REFCOUNT
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char16_t text[] = u"zive silence host";
        for (size_t i = 0; i < std::size(text); ++i)
            name[i] = static_cast<char16>(text[i]);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
};

class OnePoint final : public Vst::IParamValueQueue {
public:
    OnePoint(Vst::ParamID id, double value) : id_(id), value_(value) {}
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    SILENCE_NO_REFCOUNT
    Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index != 0)
            return kInvalidArgument;
        offset = 0;
        value = value_;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }

private:
    Vst::ParamID id_;
    double value_;
};

class Changes final : public Vst::IParameterChanges {
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    SILENCE_NO_REFCOUNT
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && static_cast<size_t>(index) < queues.size() ? &queues[static_cast<size_t>(index)]
                                                                         : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override { return nullptr; }
    std::vector<OnePoint> queues;
};

struct Vst3Module {
    zive::harness::Module module{zive::harness::module_path("ZIVE_TEST_VST3_MODULE", ZIVE_TEST_VST3_PATH)};
    IPluginFactory* factory = nullptr;
    Vst3Module()
    {
        zive::harness::isolate_settings();
#ifdef _WIN32
        auto init = reinterpret_cast<bool (*)()>(module.symbol("InitDll"));
        const bool entered = init && init();
#else
        auto init = reinterpret_cast<bool (*)(void*)>(module.symbol("ModuleEntry"));
        const bool entered = init && init(nullptr);
#endif
        auto get = reinterpret_cast<IPluginFactory*(PLUGIN_API*)()>(module.symbol("GetPluginFactory"));
        if (entered && get)
            factory = get();
    }
    ~Vst3Module()
    {
#ifdef _WIN32
        auto exit = reinterpret_cast<bool (*)()>(module.symbol("ExitDll"));
#else
        auto exit = reinterpret_cast<bool (*)()>(module.symbol("ModuleExit"));
#endif
        if (factory && exit)
            exit();
    }
};

Vst3Module& vst3_module()
{
    static Vst3Module m;
    return m;
}

#ifdef _WIN32
const char vst3_class_id[17] = "VorlixLumoraFx03";
#else
const char vst3_class_id[17] = "lroVxiuLmoraFx03";
#endif

Played run_vst3(Engine engine, bool bypass, bool mark_inputs)
{
    Played run;
    IPluginFactory* factory = vst3_module().factory;
    void* obj = nullptr;
    if (!factory || factory->createInstance(vst3_class_id, Vst::IComponent_iid, &obj) != kResultOk || !obj)
        return run;
    auto* component = static_cast<Vst::IComponent*>(obj);
    HostApplication app;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    if (component->initialize(&app) == kResultOk) {
        if (component->queryInterface(Vst::IAudioProcessor_iid, &obj) == kResultOk)
            processor = static_cast<Vst::IAudioProcessor*>(obj);
        if (component->queryInterface(Vst::IEditController_iid, &obj) == kResultOk)
            controller = static_cast<Vst::IEditController*>(obj);
    }
    const int32 mode = engine == Engine::zero_latency ? Vst::kOffline : Vst::kRealtime;
    Vst::ProcessSetup setup{mode, Vst::kSample32, static_cast<int32>(max_block), rate};
    if (processor && controller && processor->setupProcessing(setup) == kResultOk &&
        component->setActive(true) == kResultOk && processor->setProcessing(true) == kResultOk) {
        run.started = true;
        Changes first;
        if (bypass) {
            for (int32 i = 0; i < controller->getParameterCount(); ++i) {
                Vst::ParameterInfo info{};
                if (controller->getParameterInfo(i, info) == kResultOk && info.title[0] == 'B' &&
                    info.title[1] == 'y' && info.title[2] == 'p')
                    first.queues.emplace_back(info.id, 1.0);
            }
        }
        const Program& p = program();
        const size_t total = p.input[0].size();
        run.output.assign(2, std::vector<float>(total));
        std::vector<float> in_block[2], out_block[2];
        for (size_t at = 0, b = 0; at < total; at += block, ++b) {
            const bool marked = mark_inputs && p.silent_block[b];
            float* in_ptrs[2];
            float* out_ptrs[2];
            for (int c = 0; c < 2; ++c) {
                fill_block(in_block[c], p.input[static_cast<size_t>(c)], at, marked, false);
                out_block[c].assign(block, -1.0f);
                in_ptrs[c] = in_block[c].data();
                out_ptrs[c] = out_block[c].data();
            }
            Vst::AudioBusBuffers in{};
            in.numChannels = 2;
            in.silenceFlags = marked ? 3u : 0u;
            in.channelBuffers32 = in_ptrs;
            Vst::AudioBusBuffers out{};
            out.numChannels = 2;
            // A stale value the plug-in must overwrite.
            out.silenceFlags = 3;
            out.channelBuffers32 = out_ptrs;
            Vst::ProcessData data{};
            data.processMode = mode;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = static_cast<int32>(block);
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &in;
            data.outputs = &out;
            data.inputParameterChanges = b == 0 ? &first : nullptr;
            EXPECT_EQ(processor->process(data), kResultOk);
            run.flags.push_back(out.silenceFlags);
            run.sleeping.push_back(false);
            for (int c = 0; c < 2; ++c)
                std::copy(out_block[c].begin(), out_block[c].end(),
                          run.output[static_cast<size_t>(c)].begin() + static_cast<long>(at));
        }
        processor->setProcessing(false);
        component->setActive(false);
    }
    if (controller)
        controller->release();
    if (processor)
        processor->release();
    component->terminate();
    component->release();
    return run;
}

// ---- the checks ------------------------------------------------------------------------

struct Case {
    const char* name;
    bool clap;
    Engine engine;
    bool bypass;  // the output is the dry path alone, which falls to exactly zero
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const std::vector<Case> cases = {
    {"clap_zero_latency_bypassed", true, Engine::zero_latency, true},
    {"clap_worker_bypassed", true, Engine::worker, true},
    {"clap_zero_latency_circuit", true, Engine::zero_latency, false},
    {"clap_worker_circuit", true, Engine::worker, false},
    {"vst3_zero_latency_bypassed", false, Engine::zero_latency, true},
    {"vst3_worker_bypassed", false, Engine::worker, true},
    {"vst3_zero_latency_circuit", false, Engine::zero_latency, false},
    {"vst3_worker_circuit", false, Engine::worker, false},
};

Played run_case(const Case& c, bool mark_inputs)
{
    return c.clap ? run_clap(c.engine, c.bypass, mark_inputs) : run_vst3(c.engine, c.bypass, mark_inputs);
}

bool zero(const Played& run, int channel, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (run.output[static_cast<size_t>(channel)][i] != 0.0f)
            return false;
    return true;
}

uint64_t zero_channels(const Played& run, size_t b)
{
    uint64_t mask = 0;
    for (int c = 0; c < 2; ++c)
        if (zero(run, c, b * block, (b + 1) * block))
            mask |= uint64_t{1} << c;
    return mask;
}

class Silence : public ::testing::TestWithParam<Case> {};

// Flags are set exactly where the output is zero; a plug-in that sleeps has
// nothing more to play until the input comes back.
TEST_P(Silence, FlagsAndSleepTellTheTruth)
{
    const Case& c = GetParam();
    const Played run = run_case(c, false);
    ASSERT_TRUE(run.started);
    const Program& p = program();
    const size_t blocks = run.flags.size();
    ASSERT_EQ(blocks, p.silent_block.size());
    for (size_t b = 0; b < blocks; ++b) {
        EXPECT_EQ(run.flags[b], zero_channels(run, b)) << "block " << b;
        if (run.sleeping[b]) {
            EXPECT_TRUE(p.silent_block[b]) << "block " << b;
            size_t until = b;
            while (until < blocks && p.silent_block[until])
                ++until;
            EXPECT_TRUE(zero(run, 0, b * block, until * block) && zero(run, 1, b * block, until * block))
                << "slept at block " << b << " with audio still to come";
        }
    }
}

// Where each phase stands: before any signal, during it, in the tail (the
// latency and the ringing still play) and after it.
TEST_P(Silence, EachPhaseOfTheStream)
{
    const Case& c = GetParam();
    const Played run = run_case(c, false);
    ASSERT_TRUE(run.started);
    if (c.engine == Engine::worker && zive::harness::worker_may_fall_behind)
        GTEST_SKIP() << "a sanitized worker may be bridged, which silences some of the tail";
    const Program& p = program();
    const size_t latency = c.engine == Engine::worker ? worker_latency : 0;
    const size_t first_signal_block = p.first_signal / block;

    // Before any signal: the worker's latency is silent but not yet at rest.
    for (size_t b = 0; b < latency / block; ++b) {
        EXPECT_EQ(run.flags[b], 3u) << "block " << b;
        EXPECT_FALSE(run.sleeping[b]) << "block " << b;
    }
    if (c.bypass) {
        EXPECT_EQ(run.flags[first_signal_block - 1], 3u);
        if (c.clap) {
            EXPECT_TRUE(run.sleeping[first_signal_block - 1]);
        }
    }

    for (const size_t end : p.signal_ends) {
        // During the signal, as it comes out.
        const size_t playing = (end - block + latency) / block;
        EXPECT_EQ(run.flags[playing], 0u) << "block " << playing;
        EXPECT_FALSE(run.sleeping[playing]) << "block " << playing;
        // The input has stopped; the latency and the circuit's ringing have not.
        for (size_t b = end / block; b <= (end + latency) / block; ++b) {
            EXPECT_EQ(run.flags[b], 0u) << "tail block " << b;
            EXPECT_FALSE(run.sleeping[b]) << "tail block " << b;
        }
        // After the tail: the stretch's last silent block.
        size_t last = end / block;
        while (last + 1 < p.silent_block.size() && p.silent_block[last + 1])
            ++last;
        if (c.bypass) {
            EXPECT_EQ(run.flags[last], 3u) << "block " << last;
            if (c.clap) {
                EXPECT_TRUE(run.sleeping[last]) << "block " << last;
            }
        } else {
            // The circuit comes to rest a hair off zero, never exactly on it.
            EXPECT_EQ(run.flags[last], 0u) << "block " << last;
            EXPECT_FALSE(run.sleeping[last]) << "block " << last;
        }
    }
}

// The host's input flags save reading the input but change no sample, even
// with garbage where the flags say nothing is to be read.
TEST_P(Silence, InputFlagsChangeNoSample)
{
    const Case& c = GetParam();
    const Played plain = run_case(c, false);
    const Played marked = run_case(c, true);
    ASSERT_TRUE(plain.started && marked.started);
    if (c.engine == Engine::worker && zive::harness::worker_may_fall_behind)
        GTEST_SKIP() << "a sanitized worker may be bridged in either run";
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(zive::harness::first_difference_delayed(marked.output[static_cast<size_t>(ch)],
                                                          plain.output[static_cast<size_t>(ch)], 0),
                  SIZE_MAX)
            << "channel " << ch;
    EXPECT_EQ(marked.flags, plain.flags);
    EXPECT_EQ(marked.sleeping, plain.sleeping);
}

INSTANTIATE_TEST_SUITE_P(BothFormatsBothEngines, Silence, ::testing::ValuesIn(cases), case_name);

}  // namespace
