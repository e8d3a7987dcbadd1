// The VST3 side of the host harnesses: the module's entry and factory, the
// host objects (application, component handler, stream, parameter changes),
// and one instance driven through the interfaces only. Host objects live on
// the test's stack; their reference counts are not what keeps them alive.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness_support.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace zive::harness {

#define ZIVE_HARNESS_NO_REFCOUNT                                       \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }       \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

// Answers a query for the one interface a host object implements.
template <class Object>
Steinberg::tresult answer_query(Object* self, const Steinberg::TUID query_iid, const Steinberg::TUID own_iid,
                                void** obj)
{
    using namespace Steinberg;
    if (FUnknownPrivate::iidEqual(query_iid, own_iid) || FUnknownPrivate::iidEqual(query_iid, FUnknown_iid)) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// A String128 or other terminated text of the interfaces, as it came.
inline std::u16string u16(const Steinberg::char16* s)
{
    std::u16string out;
    for (size_t i = 0; s[i] != 0 && i < 128; ++i)
        out += static_cast<char16_t>(s[i]);
    return out;
}

// The same text in UTF-8.
inline std::string utf8(const Steinberg::char16* s)
{
    std::string out;
    for (size_t i = 0; s[i] != 0 && i < 128; ++i) {
        const auto c = static_cast<uint32_t>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Windows reads a class id as a COM GUID, other systems as plain bytes; the
// plug-in's bytes differ so that its text is the same everywhere.
#ifdef _WIN32
inline constexpr char vst3_class_id[17] = "VorlixLumoraFx03";
#else
inline constexpr char vst3_class_id[17] = "lroVxiuLmoraFx03";
#endif

// ---- the module ---------------------------------------------------------------------------

// A module entered as a VST3 host enters it (InitDll on Windows,
// ModuleEntry elsewhere), its factory taken from GetPluginFactory; left
// again when the factory was had.
struct Vst3Module {
    explicit Vst3Module(const std::string& path) : module(path)
    {
        isolate_settings();
#ifdef _WIN32
        auto init = reinterpret_cast<bool (*)()>(module.symbol("InitDll"));
        const bool entered = init && init();
#else
        auto init = reinterpret_cast<bool (*)(void*)>(module.symbol("ModuleEntry"));
        const bool entered = init && init(nullptr);
#endif
        auto get = reinterpret_cast<Steinberg::IPluginFactory*(PLUGIN_API*)()>(module.symbol("GetPluginFactory"));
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
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    Module module;
    Steinberg::IPluginFactory* factory = nullptr;
};

// The module at `path`, entered once for the process.
inline Vst3Module& vst3_module(const std::string& path)
{
    static std::map<std::string, std::unique_ptr<Vst3Module>> modules;
    std::unique_ptr<Vst3Module>& m = modules[path];
    if (!m)
        m = std::make_unique<Vst3Module>(path);
    return *m;
}

// ---- host objects -------------------------------------------------------------------------

#ifndef _WIN32
// A run loop whose timers fire when the test says; descriptors it refuses.
class Vst3RunLoop final : public Steinberg::Linux::IRunLoop {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID query_iid, void** obj) override
    {
        return answer_query(this, query_iid, Steinberg::Linux::IRunLoop_iid, obj);
    }
    ZIVE_HARNESS_NO_REFCOUNT
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler*,
                                                       Steinberg::Linux::FileDescriptor) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler*) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval) override
    {
        timers.push_back(handler);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override
    {
        std::erase(timers, handler);
        return Steinberg::kResultOk;
    }
    void fire()
    {
        for (auto* t : std::vector<Steinberg::Linux::ITimerHandler*>(timers))
            t->onTimer();
    }
    std::vector<Steinberg::Linux::ITimerHandler*> timers;
};
#endif

// The host's application object, under a name; on Linux it offers its run
// loop when asked to (`with_run_loop`), as the hosts that run an editor do.
class HostApplication final : public Steinberg::Vst::IHostApplication {
public:
    explicit HostApplication(std::u16string host_name = u"zive test host", bool with_run_loop = true)
        : name_(std::move(host_name)), with_run_loop_(with_run_loop)
    {
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID query_iid, void** obj) override
    {
#ifndef _WIN32
        if (with_run_loop_ && Steinberg::FUnknownPrivate::iidEqual(query_iid, Steinberg::Linux::IRunLoop_iid)) {
            *obj = &run_loop;
            return Steinberg::kResultOk;
        }
#endif
        return answer_query(this, query_iid, Steinberg::Vst::IHostApplication_iid, obj);
    }
    ZIVE_HARNESS_NO_REFCOUNT
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override
    {
        const size_t n = std::min<size_t>(name_.size(), 127);
        for (size_t i = 0; i < n; ++i)
            name[i] = static_cast<Steinberg::char16>(name_[i]);
        name[n] = 0;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID, Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNotImplemented;
    }

    // Lets the plug-in's main-thread timer run, as a host's event loop does.
    void pump()
    {
#ifdef _WIN32
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        MSG msg;
        while (std::chrono::steady_clock::now() < until) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
#else
        run_loop.fire();
#endif
    }

#ifndef _WIN32
    Vst3RunLoop run_loop;
#endif

private:
    std::u16string name_;
    bool with_run_loop_;
};

// One edit the plug-in reported to the host's component handler.
struct HandlerEdit {
    enum Kind { begin, perform, end } kind;
    Steinberg::Vst::ParamID id;
    double value;  // normalised, for perform; 0 otherwise
};

// Records every edit, in order, and counts the restarts by what they ask
// the host to read again.
class ComponentHandler final : public Steinberg::Vst::IComponentHandler {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID query_iid, void** obj) override
    {
        return answer_query(this, query_iid, Steinberg::Vst::IComponentHandler_iid, obj);
    }
    ZIVE_HARNESS_NO_REFCOUNT
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override
    {
        edits.push_back({HandlerEdit::begin, id, 0.0});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        edits.push_back({HandlerEdit::perform, id, value});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override
    {
        edits.push_back({HandlerEdit::end, id, 0.0});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override
    {
        if (flags & Steinberg::Vst::kLatencyChanged)
            ++latency_restarts;
        if (flags & Steinberg::Vst::kParamValuesChanged)
            ++value_restarts;
        if (flags & ~Steinberg::Vst::kParamValuesChanged)
            ++other_restarts;
        return Steinberg::kResultOk;
    }

    std::vector<HandlerEdit> edits;
    int latency_restarts = 0;
    int value_restarts = 0;
    int other_restarts = 0;  // any flag besides the values'
};

// A host's memory stream: reads give at most `piece` bytes a call, writes
// take at most 100, so the plug-in must keep going either way.
class MemoryStream final : public Steinberg::IBStream {
public:
    explicit MemoryStream(std::string d = {}, Steinberg::int32 piece = 1 << 20) : data(std::move(d)), piece_(piece) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID query_iid, void** obj) override
    {
        return answer_query(this, query_iid, Steinberg::IBStream_iid, obj);
    }
    ZIVE_HARNESS_NO_REFCOUNT
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 bytes, Steinberg::int32* done) override
    {
        const Steinberg::int32 n =
            std::min<Steinberg::int32>({bytes, piece_, static_cast<Steinberg::int32>(data.size() - pos_)});
        std::memcpy(buffer, data.data() + pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        if (done)
            *done = n;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 bytes, Steinberg::int32* done) override
    {
        const Steinberg::int32 n = std::min<Steinberg::int32>(bytes, 100);
        data.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
        if (done)
            *done = n;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32, Steinberg::int64*) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* where) override
    {
        if (where)
            *where = static_cast<Steinberg::int64>(pos_);
        return Steinberg::kResultOk;
    }
    std::string data;

private:
    Steinberg::int32 piece_;
    size_t pos_ = 0;
};

// One parameter's points in a block, at sample offsets, in the order given.
class ParamQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    explicit ParamQueue(Steinberg::Vst::ParamID id) : id_(id) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    ZIVE_HARNESS_NO_REFCOUNT
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32>(points.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                           Steinberg::Vst::ParamValue& value) override
    {
        if (index < 0 || static_cast<size_t>(index) >= points.size())
            return Steinberg::kInvalidArgument;
        offset = points[static_cast<size_t>(index)].first;
        value = points[static_cast<size_t>(index)].second;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override
    {
        index = static_cast<Steinberg::int32>(points.size());
        points.emplace_back(offset, value);
        return Steinberg::kResultOk;
    }

    std::vector<std::pair<Steinberg::int32, double>> points;  // offset, normalised value

private:
    Steinberg::Vst::ParamID id_;
};

// The parameter changes of one block: a queue a parameter, each with as
// many points as were added. Queues keep their addresses while more come.
class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    ZIVE_HARNESS_NO_REFCOUNT
    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32>(queues.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override
    {
        return index >= 0 && static_cast<size_t>(index) < queues.size() ? &queues[static_cast<size_t>(index)]
                                                                         : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override
    {
        index = index_of(id);
        return &queues[static_cast<size_t>(index)];
    }

    // A point for parameter `id` at `offset` in the block, after the ones
    // it already has.
    void add(Steinberg::Vst::ParamID id, double normalized, Steinberg::int32 offset = 0)
    {
        queues[static_cast<size_t>(index_of(id))].points.emplace_back(offset, normalized);
    }
    void clear() { queues.clear(); }

    std::deque<ParamQueue> queues;

private:
    // The queue of parameter `id`, made when it has none.
    Steinberg::int32 index_of(Steinberg::Vst::ParamID id)
    {
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i].getParameterId() == id)
                return static_cast<Steinberg::int32>(i);
        queues.emplace_back(id);
        return static_cast<Steinberg::int32>(queues.size() - 1);
    }
};

// ---- one instance -------------------------------------------------------------------------

struct Vst3Setup {
    double rate;
    Steinberg::int32 max_block;
    Steinberg::int32 mode;  // Vst::kRealtime, kPrefetch or kOffline
};

// One instance of the module's class, initialised with the host's
// application and given this instance's component handler; the plug-in is
// one object, so the controller and the processor come from the component.
// Members the plug-in does not give stay null.
class Vst3Instance {
public:
    Vst3Instance(const Vst3Module& module, Steinberg::Vst::IHostApplication& app)
    {
        using namespace Steinberg;
        IPluginFactory* factory = module.factory;
        if (!factory)
            return;
        void* obj = nullptr;
        if (factory->createInstance(vst3_class_id, Vst::IComponent_iid, &obj) != kResultOk || !obj)
            return;
        component = static_cast<Vst::IComponent*>(obj);
        if (component->initialize(&app) != kResultOk)
            return;
        if (component->queryInterface(Vst::IAudioProcessor_iid, &obj) == kResultOk)
            processor = static_cast<Vst::IAudioProcessor*>(obj);
        if (component->queryInterface(Vst::IEditController_iid, &obj) == kResultOk)
            controller = static_cast<Vst::IEditController*>(obj);
        if (component->queryInterface(Vst::IUnitInfo_iid, &obj) == kResultOk)
            units = static_cast<Vst::IUnitInfo*>(obj);
        if (controller)
            controller->setComponentHandler(&handler);
    }
    ~Vst3Instance()
    {
        if (units)
            units->release();
        if (controller) {
            controller->setComponentHandler(nullptr);
            controller->release();
        }
        if (processor)
            processor->release();
        if (component) {
            component->setActive(false);
            component->terminate();
            component->release();
        }
    }
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    bool ok() const { return component && processor && controller; }

    bool activate(const Vst3Setup& s)
    {
        using namespace Steinberg;
        Vst::ProcessSetup setup{s.mode, Vst::kSample32, s.max_block, s.rate};
        if (processor->setupProcessing(setup) != kResultOk || component->setActive(true) != kResultOk ||
            processor->setProcessing(true) != kResultOk)
            return false;
        rate_ = s.rate;
        return true;
    }
    void deactivate()
    {
        processor->setProcessing(false);
        component->setActive(false);
    }
    uint32_t reported_latency() const { return processor->getLatencySamples(); }

    // The parameter records in the order the controller lists them.
    std::vector<Steinberg::Vst::ParameterInfo> infos() const
    {
        std::vector<Steinberg::Vst::ParameterInfo> out;
        for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == Steinberg::kResultOk)
                out.push_back(info);
        }
        return out;
    }
    // A parameter's id by its title; 0xFFFFFFFF when none has it.
    Steinberg::Vst::ParamID id_of(const std::u16string& title) const
    {
        for (const Steinberg::Vst::ParameterInfo& info : infos())
            if (u16(info.title) == title)
                return info.id;
        return 0xFFFFFFFFu;
    }
    Steinberg::Vst::ParamID id_of(const std::string& title) const
    {
        for (const Steinberg::Vst::ParameterInfo& info : infos())
            if (utf8(info.title) == title)
                return info.id;
        return 0xFFFFFFFFu;
    }
    std::string name_of(Steinberg::Vst::ParamID id) const
    {
        for (const Steinberg::Vst::ParameterInfo& info : infos())
            if (info.id == id)
                return utf8(info.title);
        return "<unknown>";
    }

    std::string save()
    {
        MemoryStream out;
        return component->getState(&out) == Steinberg::kResultOk ? out.data : std::string("<failed>");
    }
    // The state to the component and then to the controller, as hosts hand
    // it over.
    bool load(const std::string& document, Steinberg::int32 piece = 1 << 20)
    {
        MemoryStream in(document, piece);
        if (component->setState(&in) != Steinberg::kResultOk)
            return false;
        MemoryStream again(document, piece);
        return controller->setComponentState(&again) == Steinberg::kResultOk;
    }

    // One block as a host hands it over, in process mode `mode`, `changes`
    // at offsets of the block, `time` its first frame in the project. The
    // output silence flags come back in block.output_silence.
    Steinberg::tresult process(HostBlock& block, Steinberg::int32 mode, Steinberg::Vst::TSamples time,
                               Steinberg::Vst::IParameterChanges* changes = nullptr)
    {
        using namespace Steinberg;
        const auto channels = static_cast<int32>(block.input.size());
        const auto frames = static_cast<int32>(block.input.empty() ? 0 : block.input[0].size());
        std::vector<float*> in_ptrs(static_cast<size_t>(channels)), out_ptrs(static_cast<size_t>(channels));
        block.output.resize(static_cast<size_t>(channels));
        for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
            block.output[c].resize(static_cast<size_t>(frames));
            in_ptrs[c] = block.input[c].data();
            out_ptrs[c] = block.output[c].data();
        }
        Vst::AudioBusBuffers in_bus{};
        in_bus.numChannels = channels;
        in_bus.silenceFlags = block.input_silence;
        in_bus.channelBuffers32 = in_ptrs.data();
        Vst::AudioBusBuffers out_bus{};
        out_bus.numChannels = channels;
        out_bus.silenceFlags = block.output_silence;
        out_bus.channelBuffers32 = out_ptrs.data();
        Vst::ProcessContext context{};
        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid |
                        Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid;
        context.sampleRate = rate_;
        context.projectTimeSamples = time;
        context.tempo = 120.0;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        Vst::ProcessData data{};
        data.processMode = mode;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &in_bus;
        data.outputs = &out_bus;
        data.inputParameterChanges = changes;
        data.processContext = block.playing ? &context : nullptr;
        last_result = processor->process(data);
        block.output_silence = out_bus.silenceFlags;
        return last_result;
    }

    // Processes `input` (one vector per channel) in blocks, separate input
    // and output buffers as most hosts hand them; `first_block` the changes
    // the first block carries. Returns the output.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, BlockSizes sizes,
                                        ParameterChanges* first_block = nullptr,
                                        Steinberg::int32 mode = Steinberg::Vst::kRealtime,
                                        RealTimePacer* pacer = nullptr)
    {
        const size_t channels = input.size();
        const size_t total = input[0].size();
        std::vector<std::vector<float>> output(channels, std::vector<float>(total));
        HostBlock block;
        block.input.resize(channels);
        size_t done = 0;
        while (done < total) {
            const size_t n = std::min<size_t>(sizes.next(), total - done);
            for (size_t c = 0; c < channels; ++c)
                block.input[c].assign(input[c].begin() + static_cast<long>(done),
                                      input[c].begin() + static_cast<long>(done + n));
            block.output.assign(channels, std::vector<float>(n, 0.0f));
            if (pacer)
                pacer->before_block(done);
            process(block, mode, static_cast<Steinberg::Vst::TSamples>(done), done == 0 ? first_block : nullptr);
            if (pacer)
                pacer->after_block();
            for (size_t c = 0; c < channels; ++c)
                std::copy(block.output[c].begin(), block.output[c].end(), output[c].begin() + static_cast<long>(done));
            done += n;
        }
        return output;
    }

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    ComponentHandler handler;
    Steinberg::tresult last_result = Steinberg::kResultOk;

private:
    double rate_ = 48000.0;
};

}  // namespace zive::harness
